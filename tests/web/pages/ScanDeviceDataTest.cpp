// The device scan page over the real device scanner of the discovery, whose family scanner
// records its calls and reports from the scanner's own threads (the REST scan board's), driven by
// curl through "/run?model": scans start, refuse a second one, report their progress and results,
// and malformed actions are refused before the scanner is reached.
#include "web/pages/ScanDeviceData.h"

#include "DevicePagesBoard.h"
#include "devices/links/DeviceCommunicationErrors.h"
#include "foundation/json/JsonVal.h"
#include "support/FakeDeviceModel.h"
#include "support/WaitFor.h"
#include "web/model/JsonContext.h"
#include "web/model/JsonCtrl.h"
#include "web/model/ObjectRegistry.h"
#include "web/pages/CurrentDeviceCommunicationErrorsTable.h"
#include "web/pages/DeviceFamilyTable.h"
#include "web/rest/ScanBoard.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace scan_device_data_test {

namespace {

using tolmtest::CurlReply;

std::shared_ptr<UtilsCpp::JsonVal> Json(const std::string& text) {
    auto value = std::make_shared<UtilsCpp::JsonVal>();
    value->parse(text);
    return value;
}

// A fresh model context, made before the scan board starts its web server's threads.
struct FreshModelContext {
    FreshModelContext() {
        tolmtest::RegisterModelControllerOnce();
        jsonCtrl::ZxModelContext::releaseInstance();
        jsonCtrl::ZxModelContext::getConcreteInstance()->setSleep([](unsigned) {});
    }
};

class ScanPage : private FreshModelContext, public tolmtest::ScanBoard {
protected:
    ScanPage() {
        page = std::make_shared<ScanDevices::ScanDeviceData>(17, [this] { return scanner.get(); });
        model()->registerWebValue(std::static_pointer_cast<jsonCtrl::IfWebValueWritable>(page));
    }
    ~ScanPage() override {
        // No report may reach the page after the scanner goes.
        web->server->Stop();
        {
            std::lock_guard<std::mutex> lock(script->mutex);
            script->hold = false;
            script->cv.notify_all();
        }
        tolmtest::WaitFor([this] { return idle(); }, 20000);
        dropScanner();
        jsonCtrl::ZxModelContext::releaseInstance();
    }

    static jsonCtrl::ZxModelContext* model() { return jsonCtrl::ZxModelContext::getConcreteInstance(); }

    CurlReply action(const std::string& name, const std::string& data) {
        return call("POST", "/run?model",
                    R"({"path":"status.devices","action":")" + name + R"(","data":)" + data + "}");
    }
    std::shared_ptr<UtilsCpp::JsonVal> record() { return Json(page->recordJson()); }
    std::string progress() { return record()->getString("progress"); }
    long long inProgress() { return record()->getNumber("inProgress", -1); }

    std::shared_ptr<ScanDevices::ScanDeviceData> page;
};

constexpr const char* kSerialScan = R"({"searchType":"SMA_AUTO","interfaceType":"serial0","timeout":500})";

TEST_F(ScanPage, AScanReportsItsProgressAndResultsAndASecondOneIsRefused) {
    {
        std::lock_guard<std::mutex> lock(script->mutex);
        script->hold = true;
    }
    CurlReply started = action("##launchDetect##", kSerialScan);
    EXPECT_EQ(started.status, 200) << started.body;
    ASSERT_TRUE(tolmtest::WaitFor([this] { return progress().find("Scanning") != std::string::npos; }, 20000))
        << progress();
    EXPECT_EQ(inProgress(), 1);

    CurlReply second = action("##launchDetect##", kSerialScan);
    EXPECT_EQ(second.status, 200) << second.body;
    EXPECT_EQ(progress(), "Concurrent operation already running\n");
    EXPECT_EQ(inProgress(), 0);

    EXPECT_EQ(action("##abortDetect##", "{}").status, 200);
    ASSERT_TRUE(tolmtest::WaitFor([this] { return idle(); }, 20000));
    EXPECT_NE(progress().find("Scan aborted\n"), std::string::npos) << progress();
    EXPECT_EQ(inProgress(), 0);
    EXPECT_EQ(calls().front(), "scan serial0 SMA_AUTO 500 254 -1 -1  502");
}

TEST_F(ScanPage, FoundDevicesAreShownAndTheChosenOnesCreated) {
    ASSERT_EQ(action("##launchDetect##", kSerialScan).status, 200);
    ASSERT_TRUE(tolmtest::WaitFor([this] { return idle() && inProgress() == 0; }, 20000));
    auto table = record()->getValue("deviceTable");
    ASSERT_TRUE(table) << page->recordJson();
    EXPECT_NE(table->toJson(0).find(R"("serial1_3":{)"), std::string::npos) << table->toJson(0);

    script->clear();
    CurlReply created = action("##createDevices##", R"({"searchType":"SMA_AUTO","devices":{)"
                                                    R"("serial1_3":{"enabled":true,"defFile":"rtu"},)"
                                                    R"("serial1_4":{"enabled":false,"defFile":"x"}}})");
    EXPECT_EQ(created.status, 200) << created.body;
    ASSERT_TRUE(tolmtest::WaitFor([this] { return idle() && !calls().empty(); }, 20000));
    EXPECT_EQ(calls(), (std::vector<std::string>{"create serial0 SMA_AUTO devices serial1_3=rtu"}));
}

TEST_F(ScanPage, MalformedActionsAreRefusedBeforeTheScannerRuns) {
    struct Case {
        std::string name, data, answer;
    };
    const std::vector<Case> cases{
        {"##launchDetect##", "null", "error:no data object"},
        {"##createDevices##", "null", "error:no data object"},
        {"##checkOneDevice##", "null", "error:no data object"},
        {"##detectOneDevice##", "null", "error:no data object"},
        {"##createDevices##", R"({"searchType":"SMA_AUTO"})", "error:no devices object"},
        {"##createDevices##", R"({"searchType":"SMA_AUTO","devices":[1]})", "error:no devices object"},
        {"##launchDetect##", R"({"searchType":"NOPE","interfaceType":"serial1"})", "Scan Error: unknown type"},
        {"##createDevices##", R"({"searchType":"","devices":{}})", "Abort Error: unknown type"},
        {"##launchDetect##", R"({"searchType":"SMA_AUTO","interfaceType":"serial1","timeout":-1})",
         "error:timeout or maxDevices out of range"},
        {"##detectOneDevice##", R"({"deviceType":"SMA_AUTO","deviceInterface":"ethernet","ipPort":70000})",
         "error:ipPort out of range"},
        {"##detectOneDevice##", R"({"deviceType":"SMA_AUTO","deviceInterface":"ethernet","slave":256})",
         "error:slave out of range"},
        {"##detectOneDevice##", R"({"deviceType":"KACO","deviceInterface":"serial1","slave":65536})",
         "error:slave out of range"},
        {"##nothing##", "{}", "error:unknown action"},
    };
    for (const Case& c : cases) {
        CurlReply reply = action(c.name, c.data);
        EXPECT_EQ(reply.status, 500) << c.name << " " << c.data;
        EXPECT_EQ(reply.body, c.answer) << c.name << " " << c.data;
    }
    EXPECT_TRUE(calls().empty());
    // An unknown definition file fails the request itself.
    CurlReply check = action("##checkOneDevice##", R"({"defFileIndex":"_none","deviceInterface":"serial1"})");
    EXPECT_EQ(check.status, 500);
    EXPECT_EQ(check.body.rfind("error:", 0), 0u) << check.body;
}

TEST_F(ScanPage, OneDeviceChecksAnswerTheirOutcomeAsAJsonText) {
    CurlReply detected = action("##detectOneDevice##", R"({"deviceType":"SMA_AUTO","deviceInterface":"serial0",)"
                                                       R"("slave":3})");
    ASSERT_EQ(detected.status, 200) << detected.body;
    auto text = Json(detected.body);
    ASSERT_EQ(text->m_type, UtilsCpp::JsonVal::TYPE_STRING) << detected.body;
    auto outcome = Json(text->m_text);
    EXPECT_TRUE(outcome->getBool("status", false)) << text->m_text;
    EXPECT_EQ(outcome->getString("deviceSerialNumber"), "SN-42");
    EXPECT_EQ(outcome->getString("deviceModel"), "PV-5000");

    // No interface: the outcome of a device that does not answer.
    CurlReply silent = action("##detectOneDevice##", R"({"deviceType":"NOPE","deviceInterface":"serial0"})");
    ASSERT_EQ(silent.status, 200) << silent.body;
    auto failed = Json(Json(silent.body)->m_text);
    EXPECT_FALSE(failed->getBool("status", true));
    EXPECT_EQ(failed->getString("errorMessage"), "No device is responding");

    CurlReply tic = action("##detectOneDevice##", R"({"deviceType":"TIC","deviceInterface":"tic"})");
    EXPECT_EQ(tic.status, 500);
    EXPECT_EQ(tic.body.rfind("error:", 0), 0u) << tic.body;
}

TEST_F(ScanPage, TheTicPortAnswerIsAOneElementArray) {
    CurlReply reply = action("##getTicDeviceStatus##", "{}");
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.body == "[true]" || reply.body == "[false]") << reply.body;
}

TEST_F(ScanPage, ReportsAreCleanedJoinedAndCapped) {
    std::unique_ptr<Scan::ScannedDevices> none;
    page->RefreshWebNG(1, "start", true, nullptr, none);
    page->RefreshWebNG(1, "*", false, nullptr, none);
    page->RefreshWebNG(1, "*", false, nullptr, none);
    page->RefreshWebNG(1, "bad\x01\x1b", false, nullptr, none);
    EXPECT_EQ(progress(), "start\n**bad??\n");
    page->RefreshWebNG(1, "", true, nullptr, none);
    EXPECT_EQ(progress(), "");
    const std::string line(1000, 'x');
    for (int i = 0; i < 100; ++i)
        page->RefreshWebNG(1, line, false, nullptr, none);
    EXPECT_EQ(progress().size(), ScanDevices::ScanDeviceData::kProgressLimit);
    EXPECT_EQ(progress().back(), '\n');
}

// The communication-error list's web table, fed by the real list, and cleared from the scan page.
TEST_F(ScanPage, TheErrorTableShowsAtMostTenErrorsUntilTheLogIsCleared) {
    Device::DeviceCommunicationErrors::releaseInstance();
    auto* errors = Device::DeviceCommunicationErrors::getConcreteInstance();
    auto table = std::make_shared<Device::CurrentDeviceCommunicationErrorsTable>(17);
    errors->setWebErrorListener(table);
    errors->fillCurrentErrorsTable();
    auto model = std::make_shared<tolmtest::FakeTemplate>();
    for (int id = 1; id <= 12; ++id)
        errors->addError(std::make_shared<tolmtest::FakeConfiguredDevice>("dev" + std::to_string(id), id, model),
                         sidata::ERROR_TYPE_TIMEOUT, "no answer");
    EXPECT_EQ(table->m_nbRows.load(), 10u);
    auto shown = [] {
        auto out = std::make_shared<UtilsCpp::JsonVal>();
        (void)jsonCtrl::ZxModelContext::getConcreteInstance()->sendDataSet(out);
        std::vector<std::string> texts;
        auto status = out->getValue("status");
        for (size_t i = 0; status && i < status->m_items.size(); ++i)
            if (status->getItem(i)->getString("path").rfind("status.communicationerrors.", 0) == 0)
                texts.push_back(status->getItem(i)->getString("data"));
        return texts;
    };
    size_t live = 0;
    for (const auto& text : shown())
        live += text != "##deleted##" ? 1 : 0;
    EXPECT_EQ(live, 10u);
    const auto path = "status.communicationerrors." + UtilsCpp::JsonVal::getIndexFromId(11);
    EXPECT_EQ(call("POST", "/run?model", R"({"path":")" + path + R"(","data":{}})").body, "Source not found");

    EXPECT_EQ(action("##deleteErrorLog##", "{}").status, 200);
    EXPECT_EQ(table->m_nbRows.load(), 0u);
    for (const auto& text : shown())
        EXPECT_EQ(text, "##deleted##");
    errors->setWebErrorListener(nullptr);
    Device::DeviceCommunicationErrors::releaseInstance();
}

TEST_F(ScanPage, TheFamilyAndBrandListsAreReadOnlyRows) {
    DeviceFamily::DeviceFamilyTable families(17);
    DeviceBrand::DeviceBrandTable brands(17);
    EXPECT_EQ(families.size(), 26u);
    EXPECT_EQ(brands.size(), 19u);
    auto published = [this](const std::string& path) {
        auto out = std::make_shared<UtilsCpp::JsonVal>();
        (void)model()->sendDataSet(out);
        auto status = out->getValue("status");
        for (size_t i = 0; status && i < status->m_items.size(); ++i)
            if (status->getItem(i)->getString("path") == path)
                return Json(status->getItem(i)->getString("data"));
        return std::shared_ptr<UtilsCpp::JsonVal>();
    };
    auto manual = published("config.deviceBrands.modbusRTU");
    ASSERT_TRUE(manual);
    EXPECT_EQ(manual->getString("name"), "None (Manual modbus settings)");
    for (const char* code : {"DELTA", "KACO", "SMANET", "SOLARMAX"})
        EXPECT_TRUE(published(std::string("config.deviceFamilies.") + code)->getBool("isProprietary", false)) << code;
    EXPECT_FALSE(published("config.deviceFamilies.SMA_AUTO")->getBool("isProprietary", true));
    EXPECT_FALSE(published("config.deviceFamilies.SMA_MODBUS")) << "not offered for a scan";
    for (const char* path : {"config.deviceFamilies.TIC", "config.deviceBrands.KACO"}) {
        CurlReply reply = call("POST", "/run?model", std::string(R"({"path":")") + path + R"(","data":{}})");
        EXPECT_EQ(reply.body, "Source not found") << path;
    }
}

} // namespace

} // namespace scan_device_data_test
