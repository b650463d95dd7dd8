#include "web/rest/HttpConfigModem.h"

#include "foundation/json/JsonVal.h"
#include "network/modem/ModemConnectionSettings.h"
#include "network/modem/ModemDeviceTelitUE910.h"
#include "network/modem/ModemExceptions.h"
#include "network/modem/ModemManagerState.h"
#include "network/modem/ModemSimBoard.h"
#include "network/modem/PppdTestConf.h"
#include "settings/ConfigListener.h"
#include "settings/ModemConfig.h"
#include "support/FakeModemLink.h"
#include "support/ToolStub.h"
#include "web/rest/RestBoard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace http_config_modem_test {

namespace {

using tolmtest::CurlReply;

constexpr const char* kBusy =
    R"({"attributes":[],"errorMessage":"Failure because a concurrent operation is in progress. Try again..."})";

class RecordingModemListener : public platform::ConfigListener<platform::ModemConfig> {
public:
    void apply(std::shared_ptr<platform::ModemConfig> config) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_applied.push_back(std::move(config));
    }
    std::vector<std::shared_ptr<platform::ModemConfig>> applied() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_applied;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<platform::ModemConfig>> m_applied;
};

class HttpConfigModemTest : public tolmtest::RestBoard {
protected:
    tolmtest::ScopedModemLink modem;
};

TEST_F(HttpConfigModemTest, DefaultsAndTheScanFlag) {
    CurlReply reply = get("/model/modem");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"apn":"","authType":"None","dns0":"","isScanAvailable":true,"login":"",)"
                          R"("password":"","pinCode":"","smsServer":"","whiteList":[]})");
    modem->setScanAvailable(false);
    EXPECT_NE(get("/model/modem").body.find(R"("isScanAvailable":false)"), std::string::npos);
    for (const char* method : {"POST", "DELETE"})
        EXPECT_EQ(call(method, "/model/modem", "{}").status, 400) << method;
}

TEST_F(HttpConfigModemTest, ChangeOverlaysTheWholeRecordAndMasksTheSecrets) {
    auto listener = std::make_shared<RecordingModemListener>();
    file().registerModemConfigListener(listener);
    CurlReply changed = call("PUT", "/model/modem",
                             R"({"apn":"m2m.fr","pinCode":"1234","password":"p@ss","delay":30,)"
                             R"("isScanAvailable":false,"whiteList":["+33612345678"]})");
    ASSERT_EQ(changed.status, 200) << changed.body;
    EXPECT_EQ(changed.body, R"({"apn":"m2m.fr","authType":"None","dns0":"","isScanAvailable":true,"login":"",)"
                            R"("password":"********","pinCode":"********","smsServer":"",)"
                            R"("whiteList":["+33612345678"]})");
    EXPECT_EQ(get("/model/modem").body, changed.body);
    auto stored = file().getModemConfig();
    EXPECT_EQ(stored->m_delay, 30);
    EXPECT_EQ(stored->m_pinCode, "1234");
    EXPECT_EQ(stored->m_password, "p@ss");
    EXPECT_EQ(stored->whiteListNumbers(), std::vector<std::string>{"+33612345678"});
    ASSERT_EQ(listener->applied().size(), 1u);
    EXPECT_EQ(listener->applied().front()->m_apn, "m2m.fr");

    // The masked text keeps the stored secret; any other text replaces it; "" clears the PIN.
    ASSERT_EQ(call("PUT", "/model/modem", R"({"pinCode":"********","password":"********","apn":"x.fr"})").status, 200);
    EXPECT_EQ(file().getModemConfig()->m_pinCode, "1234");
    EXPECT_EQ(file().getModemConfig()->m_password, "p@ss");
    ASSERT_EQ(call("PUT", "/model/modem", R"({"pinCode":"","password":"new"})").status, 200);
    EXPECT_EQ(file().getModemConfig()->m_pinCode, "");
    EXPECT_EQ(file().getModemConfig()->m_password, "new");
    EXPECT_EQ(devicesJson().find("p@ss"), std::string::npos);
}

TEST_F(HttpConfigModemTest, ALoginAndPasswordWithBlanksAreKeptAsTheyAre) {
    CurlReply changed = call("PUT", "/model/modem", R"({"login":"x connect /path/to/program","password":"a # b"})");
    ASSERT_EQ(changed.status, 200) << changed.body;
    EXPECT_EQ(file().getModemConfig()->m_login, "x connect /path/to/program");
    EXPECT_EQ(file().getModemConfig()->m_password, "a # b");
}

TEST_F(HttpConfigModemTest, ValuesThatWouldReachTheModemAreRefusedNamingTheMember) {
    const std::string longLogin = R"({"login":")" + std::string(256, 'u') + R"("})";
    ASSERT_EQ(call("PUT", "/model/modem", R"({"apn":"keep.fr"})").status, 200);
    const std::string before = devicesJson();
    const struct {
        const char* body;
        const char* member;
    } cases[] = {
        {R"({"whiteList":["0612"]})", "whiteList"},
        {R"({"whiteList":"+33612345678"})", "whiteList"},
        {R"({"pinCode":"12"})", "pinCode"},
        {R"({"apn":"a\"b"})", "apn"},
        {R"({"login":"a\r\nATD"})", "login"},
        {R"({"password":"-p"})", "password"},
        {R"({"dns0":"1.2.3.4; reboot"})", "dns0"},
        {R"({"smsServer":"+33 6"})", "smsServer"},
        {R"({"pinMode":"auto"})", "pinMode"},
        {R"({"authType":"MSCHAP"})", "authType"},
        {longLogin.c_str(), "login"},
        {R"({"password":"a\"b"})", "password"},
        // chat reads "^M" as a carriage return, "^" and any letter as a control character.
        {R"({"login":"a^M^JATD"})", "login"},
        {R"({"password":"p^Mx"})", "password"},
        {R"({"password":"^"})", "password"},
    };
    for (const auto& c : cases) {
        CurlReply reply = call("PUT", "/model/modem", c.body);
        EXPECT_EQ(reply.status, 400) << c.body;
        EXPECT_NE(reply.body.find(std::string(R"("attributes":[")") + c.member + "\"]"), std::string::npos)
            << c.body << " " << reply.body;
    }
    EXPECT_EQ(devicesJson(), before);
    EXPECT_EQ(call("PUT", "/model/modem", "[1").status, 400);
}

// The modem settings changed through REST and then dialled by the modem stack's PPP procedure,
// the modem on the AT-modem simulator and a pppd stub (that fails, as without a network) under
// the board root.
class ModemLoginToPppd : public HttpConfigModemTest {
protected:
    ModemLoginToPppd() {
        for (const char* dir : {"/tmp", "/etc/ppp", "/var/run/ppp"})
            std::filesystem::create_directories(sandbox.host(dir));
        std::ofstream(sandbox.host("/etc/ppp/gprs_connect.chat"))
            << "'' AT+CPIN=$CPIN\nOK AT+CGDCONT=1,\"IP\",\"$APN\"\n";
        tolmtest::InitPppdForTests(tolmtest::kModemLogModule);
        data.modem = board.open<ModemManagerMod::ModemDeviceTelitUE910>(tolmtest::kModemLogModule);
    }
    ~ModemLoginToPppd() override {
        state.TerminateMonitor(data);
        (void)PppdH_Disconnect();
        (void)PppdH_UnInit();
    }
    // The lines of the options file that pppd was started with.
    std::vector<std::string> optionLines() {
        std::istringstream in(tolmtest::TempDir::read(sandbox.host("/tmp/options.ppp")));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    tolmtest::ToolStub pppd{sandbox, "/usr/sbin/pppd", 19};
    tolmtest::ModemSimBoard board{"telit-ue910"};
    ModemManagerMod::ModemManagerData data{tolmtest::kModemLogModule,
                                           ModemManagerMod::TELIT_UE910,
                                           {"/dev/ttyUSB0", board.pty.slavePath(), true},
                                           "/etc/ppp/modem_vs_atilabel.txt",
                                           "UTF-8",
                                           nullptr};
    ModemManagerMod::ModemOffState state{ModemManagerMod::DISCONNECT_UNKNOWN};
};

TEST_F(ModemLoginToPppd, ALoginThatReadsAsPppdOptionsReachesPppdAsOneUserWord) {
    const struct {
        const char* login;
        const char* userLine;    // the options file's one "user" line; null: refused with a field error
        const char* secretsLine; // the secrets file's line for the password "pass word"
    } cases[] = {
        {"-v", nullptr, nullptr},
        {"name x", R"(user "name x")", "\"name x\"\t*\t\"pass word\"\n"},
        {"x connect /path/to/program", R"(user "x connect /path/to/program")",
         "\"x connect /path/to/program\"\t*\t\"pass word\"\n"},
        {"a # b", R"(user "a # b")", "\"a # b\"\t*\t\"pass word\"\n"},
        {"x\" connect \"/bin/sh", nullptr, nullptr},
        {"x\\", nullptr, nullptr},
        {"x^M^JATD", nullptr, nullptr},
    };
    // The options the procedure writes whatever the login: the file without its "user" line.
    std::vector<std::string> withoutUser;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.login);
        UtilsCpp::JsonVal body;
        body.setAttribString("apn", "orange.fr");
        body.setAttribString("authType", "PAP");
        body.setAttribString("login", c.login);
        body.setAttribString("password", "pass word");
        const size_t runs = pppd.Lines().size();
        const CurlReply reply = call("PUT", "/model/modem", body.toJson(0));
        if (c.userLine == nullptr) {
            EXPECT_EQ(reply.status, 400) << reply.body;
            EXPECT_NE(reply.body.find(R"("attributes":["login"])"), std::string::npos) << reply.body;
            EXPECT_NE(file().getModemConfig()->m_login, c.login);
            continue;
        }
        ASSERT_EQ(reply.status, 200) << reply.body;
        const ModemManagerMod::ConnectionSettings settings =
            ModemMod::ModemConfigToConnectionSettings(*file().getModemConfig(), true);
        EXPECT_THROW(state.DoConnect(data, settings), ModemManagerMod::ConnectException);
        ASSERT_EQ(pppd.Lines().size(), runs + 1) << "pppd was started once";
        std::vector<std::string> userLines, others;
        for (const std::string& line : optionLines())
            (line.rfind("user", 0) == 0 ? userLines : others).push_back(line);
        EXPECT_EQ(userLines, std::vector<std::string>{c.userLine});
        if (withoutUser.empty())
            withoutUser = others;
        EXPECT_EQ(others, withoutUser) << "nothing else of the options changes";
        EXPECT_EQ(tolmtest::TempDir::read(sandbox.host("/etc/ppp/pap-secrets")), c.secretsLine);
    }
}

TEST_F(HttpConfigModemTest, ChangeMeetingAnotherHolderIsRefusedAndConcurrentChangesBothTakeEffect) {
    {
        auto held = file().preemptToChangeConfig("modem page", 0);
        CurlReply reply = call("PUT", "/model/modem", R"({"apn":"a.fr"})");
        EXPECT_EQ(reply.status, 503);
        EXPECT_EQ(reply.body, kBusy);
    }
    CurlReply first, second;
    std::thread one([&] { first = call("PUT", "/model/modem", R"({"apn":"b.fr"})"); });
    std::thread two([&] { second = call("PUT", "/model/modem", R"({"smsServer":"+33609001390"})"); });
    one.join();
    two.join();
    EXPECT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(second.status, 200) << second.body;
    EXPECT_EQ(file().getModemConfig()->m_apn, "b.fr");
    EXPECT_EQ(file().getModemConfig()->m_smsServer, "+33609001390");
}

TEST_F(HttpConfigModemTest, StatusShowsWhatTheModemReports) {
    Tolm2_RSI2Mod::ModemNetworkState network;
    network.rssi = 4;
    network.csq = "23,99";
    network.csqValue = -85;
    network.networkConnectionType = ModemManagerMod::NETWORK_4G;
    network.carrierName = "Carrier A";
    Tolm2_RSI2Mod::ModemConnectionState link;
    link.ipAddress = "10.64.1.2";
    link.dnsServers = {"10.0.0.53", "10.0.0.54"};
    Tolm2_RSI2Mod::ModemDeviceData device;
    device.model = "M-100";
    device.firmware = "1.2";
    device.imei = "490154203237518";
    device.smsCenterAddress = "+33609001390";
    device.pinCodeState = ModemManagerMod::CODE_PIN_SIM_NOT_INSERTED;
    modem->setStates(network, link, device);
    CurlReply reply = get("/views/modem/status");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"carrierName":"Carrier A","csq":23,"dbm":-85,"dns":"10.0.0.53","firmware":"1.2",)"
                          R"("imei":"490154203237518","ip":"10.64.1.2","model":"M-100","msisdn":"",)"
                          R"("networkType":"4G","pinCodeState":"sim_not_inserted","rssi":4,)"
                          R"("smsServer":"+33609001390"})");

    const struct {
        const char* csq;
        int type;
        int pinState;
        const char* expected;
    } cases[] = {
        {"", 9, 7, R"("csq":0)"},
        {"  -3,1", 0, 1, R"("csq":-3)"},
        {"x23", 1, 2, R"("csq":0)"},
    };
    for (const auto& c : cases) {
        network.csq = c.csq;
        network.networkConnectionType = static_cast<ModemManagerMod::NetworkConnectionType>(c.type);
        device.pinCodeState = static_cast<ModemManagerMod::CodePinState>(c.pinState);
        link.dnsServers.clear();
        modem->setStates(network, link, device);
        const std::string body = get("/views/modem/status").body;
        EXPECT_NE(body.find(c.expected), std::string::npos) << body;
        EXPECT_NE(body.find(R"("dns":"")"), std::string::npos) << body;
        EXPECT_NE(body.find(std::string(R"("networkType":")") +
                            ModemManagerMod::ToString(network.networkConnectionType) + "\""),
                  std::string::npos)
            << body;
    }
    EXPECT_NE(get("/views/modem/status").body.find(R"("pinCodeState":"pin_needed")"), std::string::npos);
    EXPECT_EQ(call("POST", "/views/modem/status").status, 400);
}

TEST_F(HttpConfigModemTest, ScanListsTheCellsOrTheModemsRefusal) {
    EXPECT_EQ(call("POST", "/actions/modem/scan").body, "[]");
    auto cell = [](int16_t level, int16_t dbm, const char* name) {
        ModemManagerMod::NeighbourCell c;
        c.level = level;
        c.dbm = dbm;
        c.operatorName = name;
        return c;
    };
    modem->setCells({cell(5, -60, "Carrier A"), cell(2, -95, "Carrier A"), cell(0, -110, "Carrier B")});
    CurlReply reply = call("POST", "/actions/modem/scan/ignored", "anything");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"([{"carrierName":"Carrier A","dBm":-60,"rssi":5},)"
                          R"({"carrierName":"Carrier A","dBm":-95,"rssi":2},)"
                          R"({"carrierName":"Carrier B","dBm":-110,"rssi":0}])");
    modem->setScanRefusal("Pas de scan des cellules en état MODEM_OFF.");
    CurlReply off = call("POST", "/actions/modem/scan");
    EXPECT_EQ(off.status, 400);
    EXPECT_EQ(off.body, R"({"attributes":[],"errorMessage":"Pas de scan des cellules en état MODEM_OFF."})");
    EXPECT_EQ(get("/actions/modem/scan").status, 400) << "only POST scans";
    EXPECT_EQ(modem->scans(), 3);
}

TEST(ModemLinkScan, WithoutModemModuleTheModemIsOff) {
    auto none = Tolm2_RSI2Mod::ModemLink::install(nullptr);
    auto modem = Tolm2_RSI2Mod::ModemLink::getInstance();
    EXPECT_TRUE(modem->IsScanNeighbourCellsAvailable());
    try {
        modem->ScanNeighbourCells();
        ADD_FAILURE() << "no refusal";
    } catch (const UtilsCpp::InvalidStateException& e) {
        EXPECT_STREQ(e.GetMessage(), "Pas de scan des cellules en état MODEM_OFF.");
    }
    Tolm2_RSI2Mod::ModemLink::install(none);
}

} // namespace

} // namespace http_config_modem_test
