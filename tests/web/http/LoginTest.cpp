// The login endpoints, the identity of the device, the REST session check and the route table,
// against curl on loopback with the access manager's clock since boot injected.
#include "web/http/Login.h"

#include "platform/VornaProviders.h"
#include "protocols/modbus/FirmwareInfoServices.h"
#include "remote/ModemLink.h"
#include "settings/ConcentratorConfig.h"
#include "settings/ConfigManager.h"
#include "support/CurlPeer.h"
#include "support/FakeModemLink.h"
#include "support/ScopedTz.h"
#include "support/WebServerBoard.h"
#include "web/http/HttpDoc.h"
#include "web/http/HttpRest.h"
#include "web/http/Request.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <regex>
#include <string>

namespace login_test {

namespace {

using tolmtest::Curl;
using tolmtest::CurlReply;

constexpr const char* kGoodLogin = R"({"user":"admin","password":"secret"})";
constexpr const char* kBadLogin = R"({"user":"admin","password":"wrong"})";
constexpr const char* kRefusedAuth = R"({"attributes":["user","password"],"errorMessage":"Bad login or password"})";

// A REST endpoint that answers JSON, so that its replies carry the session cookie.
class JsonEndpoint : public http::iHttpRest {
public:
    void doGet(http::iRequest& request) override { request.setResult(std::make_shared<UtilsCpp::JsonVal>()); }
    std::string getPath() override { return "/test/json"; }
};

class FixedFirmware : public Modbus::FirmwareInfoServices {
public:
    Modbus::FirmwareInfos FwBase_GetInfos() override {
        std::lock_guard<std::mutex> lock(mutex);
        return infos;
    }
    void setLastUpdate(int64_t time) {
        std::lock_guard<std::mutex> lock(mutex);
        infos.lastUpdateTime = time;
    }
    std::mutex mutex;
    Modbus::FirmwareInfos infos;
};

// The value of the reply's "zxSessionKey" cookie; "" when none.
std::string SessionCookie(const CurlReply& reply) {
    for (auto [it, end] = reply.headers.equal_range("set-cookie"); it != end; ++it) {
        std::smatch match;
        if (std::regex_search(it->second, match, std::regex("^zxSessionKey=([^;]*)")))
            return match[1];
    }
    return {};
}

class LoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        board.server->registerInterface(&json);
        board.start();
    }
    void TearDown() override { board.server->Stop(); }

    CurlReply post(const std::string& path, const std::string& body, const std::string& cookie = "") {
        std::vector<std::string> args{"-X", "POST"};
        if (!body.empty())
            args.insert(args.end(), {"-d", body});
        if (!cookie.empty())
            args.insert(args.end(), {"-b", "zxSessionKey=" + cookie});
        args.push_back(board.url(path));
        return Curl(args);
    }
    CurlReply get(const std::string& path, const std::string& cookie = "") {
        std::vector<std::string> args;
        if (!cookie.empty())
            args.insert(args.end(), {"-b", "zxSessionKey=" + cookie});
        args.push_back(board.url(path));
        return Curl(args);
    }

    tolmtest::WebServerBoard board;
    JsonEndpoint json;
};

TEST_F(LoginTest, AuthAnswersTheKeyAsJsonStringWithItsCookieOrA401) {
    CurlReply accepted = post("/auth", kGoodLogin);
    EXPECT_EQ(accepted.status, 200);
    EXPECT_TRUE(std::regex_match(accepted.body, std::regex("\"[A-W]{16}\""))) << accepted.body;
    EXPECT_EQ("\"" + SessionCookie(accepted) + "\"", accepted.body);
    EXPECT_NE(accepted.header("set-cookie").find("; Path=/; SameSite=Strict; HttpOnly"), std::string::npos);

    board.uptime += 100; // past the failed-login window of the refusals below
    CurlReply refused = post("/auth", kBadLogin);
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.body, kRefusedAuth);
    EXPECT_EQ(refused.count("set-cookie"), 0u);
    CurlReply probeWithout = post("/auth", "");
    EXPECT_EQ(probeWithout.status, 401);
    EXPECT_EQ(probeWithout.body, kRefusedAuth);
}

TEST_F(LoginTest, LegacyLoginRefusesWithTheBadLoginLabel) {
    CurlReply refused = post("/login", kBadLogin);
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.body, "#ZX_BADLOGIN/Bad login or password");
    EXPECT_EQ(refused.count("set-cookie"), 0u);
    board.uptime += 100;
    CurlReply accepted = post("/login", kGoodLogin);
    EXPECT_EQ(accepted.status, 200);
    const std::string key = SessionCookie(accepted);
    EXPECT_EQ(accepted.body, "\"" + key + "\"");
    // A probe without body renews the cookie the client holds.
    CurlReply probe = post("/login", "", key);
    EXPECT_EQ(probe.status, 200);
    EXPECT_EQ(probe.body, "null");
    EXPECT_EQ(SessionCookie(probe), key);
    EXPECT_EQ(post("/login", "", "BOGUSBOGUSBOGUSB").body, "#ZX_BADLOGIN/Bad login or password");
    EXPECT_EQ(get("/login").status, 501);
    EXPECT_EQ(get("/login").body, "Not Implemented");
}

// Inside the window the password is not read: the client is told to wait (429, Retry-After with
// the seconds left, a text that says so), never that its password is wrong.
TEST_F(LoginTest, FailedLoginsOpenAWindowInWhichTheClientIsToldToWait) {
    EXPECT_EQ(post("/auth", kBadLogin).status, 401);
    CurlReply wait = post("/auth", kGoodLogin);
    EXPECT_EQ(wait.status, 429) << "inside the 1 s window";
    EXPECT_EQ(wait.header("retry-after"), "1");
    EXPECT_EQ(wait.body,
              R"({"attributes":[],"errorMessage":"Too many failed attempts: wait 1 second before trying again"})");
    board.uptime += 1;
    EXPECT_EQ(post("/auth", kBadLogin).status, 401);
    CurlReply legacy = post("/login", kGoodLogin);
    EXPECT_EQ(legacy.status, 429) << "inside the 2 s window, the legacy login too";
    EXPECT_EQ(legacy.header("retry-after"), "2");
    EXPECT_EQ(legacy.body, "error:Too many failed attempts: wait 2 seconds before trying again");
    EXPECT_EQ(post("/auth", kBadLogin).status, 429) << "a wrong password inside the window is not read either";
    board.uptime += 1;
    EXPECT_EQ(post("/auth", kGoodLogin).header("retry-after"), "1");
    board.uptime += 1;
    EXPECT_EQ(post("/login", kGoodLogin).status, 200);
    EXPECT_EQ(post("/auth", kGoodLogin).status, 200);
}

// Before the start has put the account in place no password can be checked: both logins ask
// the client to come back, and counting those tries as failures would refuse the right
// password once the account is there.
TEST_F(LoginTest, BeforeTheAccountIsLoadedBothLoginsAskToTryAgainAndCountNoFailure) {
    AccessManagerMod::AccessManager::releaseInstance();
    board.access()->SetUpTimeSource([this] { return board.uptime.load(); });
    for (const char* path : {"/auth", "/login"}) {
        SCOPED_TRACE(path);
        for (const char* body : {kGoodLogin, kBadLogin}) {
            const CurlReply early = post(path, body);
            EXPECT_EQ(early.status, 503) << early.raw;
            EXPECT_EQ(early.header("retry-after"), "5");
            EXPECT_NE(early.body.find("Try again"), std::string::npos) << early.body;
            EXPECT_EQ(early.count("set-cookie"), 0u);
        }
    }
    EXPECT_NE(post("/auth", kGoodLogin).body.find(R"("errorMessage":)"), std::string::npos) << "REST error form";
    EXPECT_EQ(post("/login", kGoodLogin).body.rfind("error:", 0), 0u) << "legacy error form";
    board.setPassword(tolmtest::WebServerBoard::PASSWORD);
    EXPECT_EQ(post("/auth", kGoodLogin).status, 200) << "no failed-login window";
    EXPECT_EQ(post("/login", kGoodLogin).status, 200);
}

TEST_F(LoginTest, BadBodiesOfBothLogins) {
    for (const char* path : {"/auth", "/login"}) {
        CurlReply badJson = post(path, "{\"user\":");
        EXPECT_EQ(badJson.status, 400) << path;
        EXPECT_FALSE(badJson.body.empty()) << path;
        CurlReply wrongType = post(path, R"({"user":12,"password":"secret"})");
        EXPECT_EQ(wrongType.status, 500) << path;
        EXPECT_FALSE(wrongType.body.empty()) << path;
        EXPECT_EQ(wrongType.body.find("errorMessage"), std::string::npos) << path << ": plain text";
    }
}

TEST_F(LoginTest, SessionKeyLifeSeenThroughRestRequests) {
    const std::string first = board.restLogin();
    ASSERT_EQ(first.size(), 16u);
    board.uptime += 10;
    EXPECT_EQ(board.restLogin(), first) << "logins 10 s apart share the key";

    CurlReply same = get("/test/json", first);
    EXPECT_EQ(same.status, 200);
    EXPECT_EQ(SessionCookie(same), first);

    board.uptime += 1801;
    CurlReply renewed = get("/test/json", first);
    EXPECT_EQ(renewed.status, 200);
    const std::string second = SessionCookie(renewed);
    EXPECT_EQ(second.size(), 16u);
    EXPECT_NE(second, first);
    board.uptime += 100;
    EXPECT_EQ(SessionCookie(get("/test/json", first)), second) << "the old key answered with the new one";

    board.uptime += 3601;
    CurlReply idle = get("/test/json", second);
    EXPECT_EQ(idle.status, 403);
    EXPECT_EQ(idle.body, R"({"attributes":[],"errorMessage":"session expired"})");

    const std::string fresh = board.restLogin();
    ASSERT_EQ(get("/test/json", fresh).status, 200);
    board.setPassword("changed");
    EXPECT_EQ(get("/test/json", fresh).status, 403) << "a password change ends the sessions";
    EXPECT_EQ(board.restLogin(), "");
}

TEST_F(LoginTest, RestStubsNeedTheCookieAndAnswerRefusalsByKind) {
    CurlReply none = get("/model/devices/3");
    EXPECT_EQ(none.status, 403);
    EXPECT_EQ(none.body, "error:Session expired");
    CurlReply bogus = get("/model/devices/3", "BOGUSBOGUSBOGUSB");
    EXPECT_EQ(bogus.status, 403);
    EXPECT_EQ(bogus.body, R"({"attributes":[],"errorMessage":"session expired"})");
    const std::string key = board.restLogin();
    CurlReply stub = get("/model/devices/3", key);
    EXPECT_EQ(stub.status, 400);
    EXPECT_EQ(stub.body, "Not implemented");
    EXPECT_EQ(get("/model/schedulers/2", key).body, "<html>index</html>");
}

TEST_F(LoginTest, RouteTableRowsByLongestPrefix) {
    struct Case {
        const char* url;
        int row;
    } cases[] = {
        {"/model/devices/forCategory/x", 25},
        {"/model/devices/7", 26},
        {"/model/devicesX", 26},
        {"/model/schedulers/0", 12},
        {"/model/schedulers/1", 13},
        {"/model/defFiles/forProtocol/a", 18},
        {"/model/defFiles/x", 19},
        {"/log/ntp", 35},
        {"/views/scanInfo", 45},
        {"/actions/devices/refreshDataDeviceFiltered/3", 28},
        {"/actions/devices/refreshDataDevice/3", 29},
    };
    for (const auto& c : cases) {
        auto* stub = dynamic_cast<http::iHttpRestStub*>(board.server->findHandler(c.url));
        ASSERT_NE(stub, nullptr) << c.url;
        EXPECT_EQ(stub->getRow(), c.row) << c.url;
        EXPECT_TRUE(stub->m_restErrors);
    }
    EXPECT_NE(dynamic_cast<http::iHttpAuth*>(board.server->findHandler("/auth")), nullptr);
    EXPECT_NE(dynamic_cast<http::iHttpDoc*>(board.server->findHandler("/model/schedulers/2")), nullptr);
    EXPECT_EQ(http::http_rest::routeTable().size(), 45u);
}

TEST_F(LoginTest, IdentityWithoutSessionFromSettingsFirmwareAndModem) {
    tolmtest::ScopedTz tz("UTC");
    auto firmware = std::make_shared<FixedFirmware>();
    firmware->infos.uniqueId = "ZVN0011223344";
    firmware->infos.firmwareVersion = "2.4.1";
    firmware->infos.kernelVersion = "6.1";
    firmware->infos.lastUpdateTime = 0;
    platform::VornaProviders providers = platform::vornaProviders();
    providers.firmwareInfo = firmware;
    platform::VornaProviders previous = platform::installVornaProviders(providers);
    auto modem = std::make_shared<tolmtest::FakeModemLink>();
    auto previousModem = Tolm2_RSI2Mod::ModemLink::install(modem);

    const std::string site = platform::ConfigManager::getConcreteInstance()->getConcentratorConfig()->m_identifier;
    CurlReply unknown = get("/auth");
    EXPECT_EQ(unknown.status, 200);
    auto value = std::make_shared<UtilsCpp::JsonVal>();
    value->parse(unknown.body);
    EXPECT_EQ(value->m_attribs.size(), 6u) << unknown.body;
    EXPECT_EQ(value->getString("idsite"), site);
    EXPECT_EQ(value->getString("serialNumber"), "ZVN0011223344");
    EXPECT_EQ(value->getString("firmwareVersion"), "2.4.1");
    EXPECT_EQ(value->getString("kernelVersion"), "6.1");
    EXPECT_EQ(value->getString("lastUpdate"), "Unknown");
    EXPECT_EQ(value->getString("model"), "ZumlexVorna Unknown");

    firmware->setLastUpdate(1700000000);
    modem->setModemType(6);
    CurlReply known = Curl({"-X", "DELETE", board.url("/auth")});
    value->parse(known.body);
    EXPECT_EQ(value->getString("lastUpdate"), "2023-11-14 22:13:20");
    EXPECT_EQ(value->getString("model"), "ZumlexVorna 4G");

    Tolm2_RSI2Mod::ModemLink::install(previousModem);
    platform::installVornaProviders(previous);
}

TEST(ModemTechnology, GenerationsOfTheModemTypes) {
    const char* expected[] = {"Unknown", "2G", "2G", "3G", "3G", "3G", "4G", "4G", ""};
    for (int type = 0; type <= 8; ++type)
        EXPECT_EQ(ModemManagerMod::ToString(
                      ModemManagerMod::GetModemTechnology(static_cast<ModemManagerMod::ModemType>(type))),
                  expected[type])
            << type;
    EXPECT_EQ(http::LastUpdateText(31535999), "Unknown");
}

} // namespace

} // namespace login_test
