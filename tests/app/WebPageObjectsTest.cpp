#include "app/WebPageObjects.h"

#include "data/AlarmListElement.h"
#include "data/AlarmsManager.h"
#include "devices/config/DeviceConfigFile.h"
#include "devices/config/SchedulerConfig.h"
#include "devices/config/SchedulerManager.h"
#include "devices/links/WebErrorListener.h"
#include "gateway/Time.h"
#include "platform/VornaProviders.h"
#include "settings/ConcentratorConfig.h"
#include "settings/ConfigListener.h"
#include "settings/ConfigManager.h"
#include "settings/DebugToolsConfig.h"
#include "settings/ModemConfig.h"
#include "settings/NetworkConfig.h"
#include "settings/NtpConfig.h"
#include "settings/SerialParameters.h"
#include "settings/ServerConfig.h"
#include "support/AppContextBoard.h"
#include "support/LogCapture.h"
#include "support/RecordingNetworkConfigChecker.h"
#include "support/RecordingWebAlarmListener.h"
#include "support/RecordingWebValuePublisher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace web_page_objects_test {

namespace {

using Tolm2Fw::WebPageObject;

constexpr unsigned kAppLog = 12;
constexpr unsigned kWebLog = 17;

// A page object: only its label, so that the test sees which one lives.
struct FakePage {
    std::string label;
};

// A settings face that notes "<label> <kind>" for each record it receives.
template <class T> class RecordingListener : public platform::ConfigListener<T> {
public:
    RecordingListener(std::shared_ptr<tolmtest::HookCalls> calls, std::string line)
        : m_calls(std::move(calls)), m_line(std::move(line)) {}
    void apply(std::shared_ptr<T>) override { m_calls->add(m_line); }

private:
    std::shared_ptr<tolmtest::HookCalls> m_calls;
    std::string m_line;
};

class CountingTimeRefresh : public platform::WebTimeRefresh {
public:
    void periodicUpdateWebTime() override {}
};

class SilentErrorTable : public Device::WebErrorListener {
public:
    void onDeletedError(std::string) override {}
    void onNewError(std::shared_ptr<Device::CurrentDeviceCommunicationErrorsRowFields>) override {}
};

// Makers of every page-object type and the later folders' registries, noting each call in the
// context's call list. The faces are objects of their own, so that what the owners keep never
// keeps a page alive.
class FakePages {
public:
    explicit FakePages(std::shared_ptr<tolmtest::HookCalls> calls) : m_calls(std::move(calls)) {}

    Tolm2Fw::WebPageMakers makers() {
        Tolm2Fw::WebPageMakers m;
        m.ethernetData = [this](int log, int i) { return make("EthernetData(" + args(log, i) + ")"); };
        m.serialPortsData = [this](int log, int line, const std::string& name) {
            return make("SerialPortsData(" + args(log, line) + "," + name + ")");
        };
        m.driversTable = one("DriversTable");
        m.deviceFamilyTable = one("DeviceFamilyTable");
        m.deviceBrandTable = one("DeviceBrandTable");
        m.scriptTable = one("ScriptTable");
        m.homeData = one("HomeData");
        m.homeAlarm = one("HomeAlarm");
        m.scanDeviceData = one("ScanDeviceData");
        m.changePasswordData = [this] { return make("ChangePasswordData()"); };
        m.dateTimeNtpData = one("DateTimeNtpData");
        m.serverData = [this](int log, int server) { return make("ServerData(" + args(log, server) + ")"); };
        m.schedulerTable = [this](int log, const std::string& name, int server) {
            return make("SchedulerTable(" + std::to_string(log) + "," + name + "," + std::to_string(server) + ")");
        };
        m.firmwareUpdateContext = one("FirmwareUpdateContext");
        m.modemData = one("ModemData");
        m.sdCardStatus = one("SDCardStatus");
        m.dateTimeTimeZoneData = one("DateTimeTimeZoneData");
        m.debugToolsWeb = one("DebugToolsWeb");
        m.concentratorData = one("ConcentratorData");
        m.currentAlarmsTable = one("CurrentAlarmsTable");
        m.currentDeviceCommunicationErrorsTable = one("CurrentDeviceCommunicationErrorsTable");
        m.deviceStatusArray = one("DeviceStatusArray");
        m.deviceDetectionProtocolsArray = one("DeviceDetectionProtocolsArray");
        m.defFileImportContext = one("DefFileImportContext");
        return m;
    }

    Tolm2Fw::WebPageRegistries registries() {
        Tolm2Fw::WebPageRegistries r;
        auto calls = m_calls;
        r.registerWebValue = [calls](std::shared_ptr<void> value) {
            calls->add("webValue " + *std::static_pointer_cast<std::string>(value));
        };
        r.registerScannerWeb = [calls](std::shared_ptr<void> page) {
            calls->add("scanner " + std::static_pointer_cast<FakePage>(page)->label);
        };
        return r;
    }

    // Labels of the pages made, in order, and whether each is still alive.
    std::vector<std::string> made() const { return m_order; }
    bool alive(const std::string& label) const { return !m_pages.at(label).expired(); }

    // The maker of that label throws; or hands back a page without faces, or without object.
    enum class Fault { NONE, THROWS, NO_FACES, NO_OBJECT };
    std::string faultyLabel;
    Fault fault = Fault::NONE;
    std::shared_ptr<tolmtest::RecordingWebAlarmListener> alarmTable =
        std::make_shared<tolmtest::RecordingWebAlarmListener>();
    // The time-status face of each page made, as the time module may keep it.
    std::map<std::string, std::weak_ptr<platform::ConfigListener<TimeMod::TimeStatus>>> timeStatusFaces;

private:
    static std::string args(int a, int b) { return std::to_string(a) + "," + std::to_string(b); }

    std::function<WebPageObject(int)> one(const std::string& type) {
        return [this, type](int log) { return make(type + "(" + std::to_string(log) + ")"); };
    }

    template <class T> std::shared_ptr<RecordingListener<T>> listener(const std::string& label, const char* kind) {
        return std::make_shared<RecordingListener<T>>(m_calls, label + " " + kind);
    }

    WebPageObject make(const std::string& label) {
        m_calls->add("make " + label);
        if (label == faultyLabel && fault == Fault::THROWS)
            throw std::runtime_error("cannot build " + label);
        auto page = std::make_shared<FakePage>(FakePage{label});
        m_order.push_back(label);
        m_pages[label] = page;
        WebPageObject made;
        if (label == faultyLabel && fault == Fault::NO_OBJECT)
            return made;
        made.object = page;
        if (label == faultyLabel && fault == Fault::NO_FACES)
            return made;
        made.webValue = std::make_shared<std::string>(label);
        made.networkListener = listener<platform::NetworkConfig>(label, "network");
        made.serialListener = listener<Device::SerialParameters>(label, "serial");
        made.concentratorListener = listener<platform::ConcentratorConfig>(label, "concentrator");
        made.ntpListener = listener<platform::NtpConfig>(label, "ntp");
        made.serverListener = listener<rsi::ServerConfig>(label, "server");
        made.schedulerListener = listener<platform::SchedulerConfig>(label, "scheduler");
        made.modemListener = listener<platform::ModemConfig>(label, "modem");
        made.debugToolsListener = listener<platform::DebugToolsConfig>(label, "debugTools");
        made.timeStatusListener = listener<TimeMod::TimeStatus>(label, "timeStatus");
        timeStatusFaces[label] = made.timeStatusListener;
        made.timeRefresh = std::make_shared<CountingTimeRefresh>();
        auto calls = m_calls;
        made.takeTimeZoneData = [calls, label](std::shared_ptr<void> zone) {
            calls->add(label + " takes " + std::static_pointer_cast<FakePage>(zone)->label);
        };
        made.alarmTable = alarmTable;
        made.errorTable = std::make_shared<SilentErrorTable>();
        return made;
    }

    std::shared_ptr<tolmtest::HookCalls> m_calls;
    std::vector<std::string> m_order;
    std::map<std::string, std::weak_ptr<FakePage>> m_pages;
};

const std::vector<std::string> kAllPages = {
    "EthernetData(17,0)",
    "EthernetData(17,1)",
    "SerialPortsData(17,0,serial0)",
    "SerialPortsData(17,1,serial1)",
    "SerialPortsData(17,2,serial2)",
    "DriversTable(17)",
    "DeviceFamilyTable(17)",
    "DeviceBrandTable(17)",
    "ScriptTable(17)",
    "HomeData(17)",
    "HomeAlarm(17)",
    "ScanDeviceData(17)",
    "ChangePasswordData()",
    "DateTimeNtpData(17)",
    "ServerData(17,1)",
    "ServerData(17,2)",
    "SchedulerTable(17,server1,1)",
    "SchedulerTable(17,server2,2)",
    "FirmwareUpdateContext(17)",
    "ModemData(17)",
    "SDCardStatus(17)",
    "DateTimeTimeZoneData(17)",
    "DebugToolsWeb(17)",
    "ConcentratorData(17)",
    "CurrentAlarmsTable(17)",
    "CurrentDeviceCommunicationErrorsTable(17)",
    "DeviceStatusArray(17)",
    "DeviceDetectionProtocolsArray(17)",
    "DefFileImportContext(17)",
};

class WebPageObjectsTest : public tolmtest::AppContextBoard {
protected:
    // The context's hooks with the real creation over the fake pages.
    void installPages(bool withMakers = true, bool withRegistries = true) {
        Tolm2Fw::ModuleHooks installed = hooks.make();
        installed.webPages = Tolm2Fw::MakeWebPagesHook();
        if (withMakers)
            installed.webPages.makers = pages.makers();
        if (withRegistries)
            installed.webPages.registries = pages.registries();
        Tolm2Fw::installModuleHooks(installed);
    }
    // The calls between the interface texts and the SMS listener: step 20 alone.
    std::vector<std::string> webStep() const {
        const auto all = calls->all();
        const int from = calls->indexOf("i18n.setI18N");
        const int to = calls->indexOf("Modem.smsListener");
        EXPECT_GE(from, 0);
        EXPECT_GT(to, from);
        return std::vector<std::string>(all.begin() + from + 1, all.begin() + to);
    }
    static void fileAlarm() {
        auto* manager = sidata::AlarmsManager::getConcreteInstance();
        auto alarm = std::make_shared<sidata::AlarmListElement>();
        alarm->m_index.setId(manager->getNextId());
        alarm->m_deviceName = "D0";
        alarm->m_variableName = "V0";
        manager->addAlarm(alarm);
    }

    FakePages pages{calls};
};

TEST_F(WebPageObjectsTest, ObjectsAreMadeAndWiredOneAfterTheOtherInTheirOrder) {
    EXPECT_EQ(Tolm2Fw::kWebPageSlotCount, kAllPages.size());
    installPages();
    tolmtest::ScopedWebValuePublisher publisher;
    tolmtest::LogCapture webLog(kWebLog);
    auto context = makeContext();
    runToStarted(*context);

    EXPECT_EQ(kAllPages, pages.made());
    // Each object's wiring comes before the next object; the registries of later folders get the
    // faces their folders gave.
    std::vector<std::string> expected;
    for (const auto& label : kAllPages) {
        expected.push_back("make " + label);
        const bool webValue = label.rfind("DriversTable", 0) != 0 && label.rfind("DeviceFamily", 0) != 0 &&
                              label.rfind("DeviceBrand", 0) != 0 && label.rfind("ScriptTable", 0) != 0 &&
                              label.rfind("HomeAlarm", 0) != 0 && label.rfind("SchedulerTable", 0) != 0 &&
                              label.rfind("SDCardStatus", 0) != 0 && label.rfind("Current", 0) != 0 &&
                              label.rfind("DeviceStatusArray", 0) != 0 && label.rfind("DeviceDetection", 0) != 0;
        if (webValue)
            expected.push_back("webValue " + label);
        if (label == "ScanDeviceData(17)")
            expected.push_back("scanner " + label);
        if (label == "DateTimeTimeZoneData(17)")
            expected.push_back("DateTimeNtpData(17) takes " + label);
    }
    EXPECT_EQ(expected, webStep());
    EXPECT_FALSE(webLog.contains("not built in"));
    // The stores filled their web forms at once.
    EXPECT_NE("", publisher->latest("status.detectionProtocols._00000000000000000023"));

    // Each listener face reached the owner of its settings.
    calls->add("--");
    platform::ConfigManager::getConcreteInstance()->applyToAllListeners();
    platform::NetworkConfig::setConfigChecker(std::make_shared<tolmtest::RecordingNetworkConfigChecker>());
    {
        auto file = platform::DeviceConfigFile::getInstance()->preemptToChangeConfig("test", 0);
        for (int line = 0; line < 3; ++line)
            file->setSerialConfig(line, std::make_shared<Device::SerialParameters>(line), 0);
        file->setModemConfig(std::make_shared<platform::ModemConfig>(*file->getModemConfig()));
        for (int i = 0; i < 2; ++i)
            file->setNetworkConfig(i, std::make_shared<platform::NetworkConfig>(*file->getNetworkConfig(i)), false, 0);
    }
    auto* schedules = platform::SchedulerManager::getConcreteInstance();
    for (unsigned server = 0; server < 2; ++server)
        schedules->setSchedulerConfig(server, schedules->getSchedulerConfig(server));
    const auto all = calls->all();
    // The reactors record their start on the signal executor whenever its threads get to it.
    std::vector<std::string> applied;
    std::copy_if(all.begin() + calls->indexOf("--") + 1, all.end(), std::back_inserter(applied),
                 [](const std::string& call) { return !call.ends_with(" running"); });
    EXPECT_EQ((std::vector<std::string>{
                  "ServerData(17,1) server", "ServerData(17,2) server", "DateTimeNtpData(17) ntp",
                  "DateTimeTimeZoneData(17) ntp", "HomeData(17) concentrator", "ConcentratorData(17) concentrator",
                  "DebugToolsWeb(17) debugTools", "SerialPortsData(17,0,serial0) serial",
                  "SerialPortsData(17,1,serial1) serial", "SerialPortsData(17,2,serial2) serial", "ModemData(17) modem",
                  "EthernetData(17,0) network", "EthernetData(17,1) network", "SchedulerTable(17,server1,1) scheduler",
                  "SchedulerTable(17,server2,2) scheduler"}),
              applied);
    platform::NetworkConfig::setConfigChecker(nullptr);
    // The alarm table was handed to the alarm manager.
    fileAlarm();
    EXPECT_EQ(1u, pages.alarmTable->m_count.load());
    stopAndRelease(*context);
}

TEST_F(WebPageObjectsTest, TheDateAndTimePageJoinsTheTimeModulesStatusListeners) {
    // The program as it is built: the page folders' makers, none of the later registries.
    installPages(true, false);
    tolmtest::LogCapture webLog(kWebLog);
    auto context = makeContext();
    runToStarted(*context);

    // The module keeps the page's face, and hands it nothing: the page keeps its own status.
    EXPECT_EQ(1u, TimeMod::Time::getInstance()->timeStatusListenerCount());
    EXPECT_FALSE(pages.timeStatusFaces.at("DateTimeNtpData(17)").expired());
    EXPECT_EQ(-1, calls->indexOf("DateTimeNtpData(17) timeStatus"));
    EXPECT_FALSE(webLog.contains("TimeMod not built in"));
    // Only the date and time page listens to the module's status.
    for (const auto& [label, face] : pages.timeStatusFaces)
        EXPECT_EQ(label == "DateTimeNtpData(17)", !face.expired()) << label;

    // The module goes at the stop, and its listeners with it.
    stopAndRelease(*context);
    EXPECT_TRUE(pages.timeStatusFaces.at("DateTimeNtpData(17)").expired());
}

TEST_F(WebPageObjectsTest, TheStopStepReleasesOnlyTheObjectsMarkedSo) {
    installPages();
    auto context = makeContext();
    runToStarted(*context);
    for (const auto& label : kAllPages)
        EXPECT_TRUE(pages.alive(label)) << label;

    stopAndRelease(*context);
    const std::vector<std::string> keptUntilTheEnd = {
        "DeviceFamilyTable(17)",   "DeviceBrandTable(17)",
        "ScanDeviceData(17)",      "SDCardStatus(17)",
        "DebugToolsWeb(17)",       "CurrentDeviceCommunicationErrorsTable(17)",
        "DeviceStatusArray(17)",   "DeviceDetectionProtocolsArray(17)",
        "DefFileImportContext(17)"};
    std::vector<std::string> alive;
    for (const auto& label : kAllPages)
        if (pages.alive(label))
            alive.push_back(label);
    EXPECT_EQ(keptUntilTheEnd, alive);
    size_t releasedAtStop = 0;
    for (const auto& slot : Tolm2Fw::WebPageSlots())
        releasedAtStop += slot.releasedAtStop ? 1 : 0;
    EXPECT_EQ(kAllPages.size() - keptUntilTheEnd.size(), releasedAtStop);

    context.reset();
    for (const auto& label : kAllPages)
        EXPECT_FALSE(pages.alive(label)) << label;
}

TEST_F(WebPageObjectsTest, AFailureIsLoggedKeepsTheObjectsMadeBeforeAndTheStartGoesOn) {
    using Fault = FakePages::Fault;
    struct Case {
        const char* label;
        Fault fault;
        size_t made; // objects made and held, the faulty one included when it exists
        const char* message;
    };
    const Case cases[] = {
        {"DateTimeNtpData(17)", Fault::THROWS, 13, "cannot build DateTimeNtpData(17)"},
        {"EthernetData(17,0)", Fault::NO_FACES, 1, "EthernetData(0) lacks a face its wiring needs"},
        {"CurrentAlarmsTable(17)", Fault::NO_FACES, 25, "CurrentAlarmsTable lacks a face its wiring needs"},
        {"HomeAlarm(17)", Fault::NO_OBJECT, 10, "HomeAlarm was not made"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        calls = std::make_shared<tolmtest::HookCalls>();
        hooks.calls = calls;
        pages = FakePages(calls);
        pages.faultyLabel = c.label;
        pages.fault = c.fault;
        installPages();
        tolmtest::LogCapture log(kAppLog);
        auto context = makeContext();
        runToStarted(*context);

        int reported = 0;
        for (const auto& line : log.lines())
            if (line.text.rfind("Exception during web init : ", 0) == 0 &&
                line.text.find(c.message) != std::string::npos)
                ++reported;
        EXPECT_EQ(1, reported) << c.message;
        EXPECT_FALSE(log.contains("Exception in DoStartModules()"));
        const auto made = pages.made();
        ASSERT_LE(c.made, made.size());
        EXPECT_EQ(std::vector<std::string>(kAllPages.begin(), kAllPages.begin() + static_cast<long>(made.size())),
                  made);
        size_t held = 0;
        for (const auto& label : made)
            held += pages.alive(label) ? 1 : 0;
        EXPECT_EQ(c.made, held);
        // Nothing after the faulty one was made; the rest of the start ran.
        EXPECT_EQ(c.fault == Fault::NO_OBJECT ? c.made + 1 : c.made, made.size());
        for (const char* later : {"Modem.StartModule", "reactors.inputEvent", "reactors.gpio", "signals.reactor"})
            EXPECT_GT(calls->indexOf(later), calls->indexOf("make " + std::string(c.label))) << later;
        stopAndRelease(*context);
        context.reset();
        g_ZODereAppStopAsked.store(0);
    }
}

TEST_F(WebPageObjectsTest, MissingMakersAndRegistriesAreSkippedWithOneLineEach) {
    // Only the time-zone page and the first Ethernet page are built in, and no later registry.
    Tolm2Fw::ModuleHooks installed = hooks.make();
    installed.webPages = Tolm2Fw::MakeWebPagesHook();
    auto all = pages.makers();
    installed.webPages.makers.ethernetData = all.ethernetData;
    installed.webPages.makers.dateTimeTimeZoneData = all.dateTimeTimeZoneData;
    Tolm2Fw::installModuleHooks(installed);
    tolmtest::LogCapture log(kWebLog);
    tolmtest::LogCapture appLog(kAppLog);
    auto context = makeContext();
    runToStarted(*context);

    EXPECT_EQ((std::vector<std::string>{"EthernetData(17,0)", "EthernetData(17,1)", "DateTimeTimeZoneData(17)"}),
              pages.made());
    EXPECT_FALSE(appLog.contains("Exception during web init"));
    std::map<std::string, int> lines;
    for (const auto& line : log.lines())
        if (line.text.find("not built in") != std::string::npos)
            ++lines[line.text];
    for (const char* missing : {"SerialPortsData(0)", "DriversTable", "DateTimeNtpData", "DefFileImportContext"})
        EXPECT_EQ(1, lines[std::string(missing) + " not built in: creation skipped\n"]) << missing;
    EXPECT_EQ(1, lines["ZxModelContext not built in: registerWebValue skipped\n"]);
    EXPECT_EQ(1, lines["DateTimeNtpData not built in: time-zone hand-over skipped\n"]);
    EXPECT_EQ(Tolm2Fw::kWebPageSlotCount - 3 + 2, lines.size());
    stopAndRelease(*context);
}

} // namespace

namespace {

TEST(SystemPageMakers, FillTheSystemPagesAndLeaveTheOthers) {
    Tolm2Fw::WebPageMakers makers;
    Tolm2Fw::InstallSystemPageMakers(makers);
    EXPECT_TRUE(makers.homeData && makers.homeAlarm && makers.changePasswordData && makers.firmwareUpdateContext &&
                makers.sdCardStatus && makers.debugToolsWeb && makers.concentratorData && makers.currentAlarmsTable);
    EXPECT_FALSE(makers.ethernetData || makers.serialPortsData || makers.driversTable || makers.scriptTable ||
                 makers.modemData || makers.dateTimeNtpData || makers.dateTimeTimeZoneData ||
                 makers.currentDeviceCommunicationErrorsTable || makers.defFileImportContext);
}

} // namespace

} // namespace web_page_objects_test
