#include "foundation/base/BoardRoot.h"
#include "foundation/transfer/HttpClient.h"
#include "platform/Vorna.h"
#include "platform/VornaProviders.h"
#include "protocols/modbus/FirmwareInfoServices.h"
#include "settings/ServerConfig.h"
#include "support/AssertCapture.h"
#include "support/LogCapture.h"
#include "support/NoTransportConnection.h"
#include "support/RecordingHttpServer.h"
#include "support/RecordingStatusLog.h"
#include "support/ScopedConcentratorId.h"
#include "support/TestCa.h"
#include "support/VornaBoard.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace vorna_web_services_test {

namespace {

using platform::WebServices;

class FixedFirmware : public Modbus::FirmwareInfoServices {
public:
    Modbus::FirmwareInfos FwBase_GetInfos() override {
        Modbus::FirmwareInfos infos;
        infos.firmwareVersion = "2.4.1-rc";
        return infos;
    }
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The running module reports for a server whose web-services page is the test's recording
// server; the concentrator is "ABC".
class VornaWebServicesTest : public tolmtest::VornaBoard {
protected:
    void SetUp() override {
        ASSERT_EQ(0, U_HttpClientLibInit());
        startVorna();
        // After init, which loads the settings anew.
        id = std::make_unique<tolmtest::ScopedConcentratorId>("ABC");
    }
    void TearDown() override {
        id.reset();
        EXPECT_EQ(0, U_HttpClientLibUnInit());
    }

    // A connection of server 0 whose web services are on, at that base URL.
    std::shared_ptr<platform::FtpConnection> connectionTo(const std::string& url, bool enabled = true) {
        auto config = std::make_shared<rsi::ServerConfig>(0);
        config->m_ftp.m_web_services_enable = enabled;
        config->m_ftp.m_web_services_url = url;
        return std::make_shared<tolmtest::NoTransportConnection>(0, status, config);
    }

    std::unique_ptr<tolmtest::ScopedConcentratorId> id;
    std::shared_ptr<tolmtest::RecordingStatusLog> status = std::make_shared<tolmtest::RecordingStatusLog>();
};

// Each report is one POST to "<base>/confirm.php" with the module's User-Agent and a form whose
// fields are the ones the page reads, every value percent-encoded in its own field.
TEST_F(VornaWebServicesTest, EachActionPostsItsFormToTheConfirmPage) {
    struct Case {
        WebServices::e_webServicesAction action;
        std::string extra;
        std::string body;
    };
    const std::vector<Case> cases{
        {WebServices::WEB_SERVICES_ACTION_UPLOADDATA, "", "NSITE=ABC&ACTION=UPLOADDATA&RC=0&RC-COMP="},
        {WebServices::WEB_SERVICES_ACTION_UPLOADALARM, "", "NSITE=ABC&ACTION=UPLOADALARM&RC=0&RC-COMP="},
        {WebServices::WEB_SERVICES_ACTION_CMD, "", "NSITE=ABC&ACTION=CMD&RC=0&RC-COMP="},
        {WebServices::WEB_SERVICES_ACTION_CONFIGBIN, "", "NSITE=ABC&ACTION=CONFIGBIN&RC=0&RC-COMP="},
        {WebServices::WEB_SERVICES_ACTION_UPLOADGLOBAL, "ABC_config.ini",
         "NSITE=ABC&ACTION=UPLOADGLOBAL&ACTION-COMP=ABC_config.ini&RC=0&RC-COMP="},
        // A text that would add fields of its own stays one value.
        {WebServices::WEB_SERVICES_ACTION_CONFIGGLOBAL, "a&RC=1 b",
         "NSITE=ABC&ACTION=CONFIGGLOBAL&ACTION-COMP=a%26RC%3D1%20b&RC=0&RC-COMP="},
        {WebServices::WEB_SERVICES_ACTION_UPLOADDEF, "dev.json",
         "NSITE=ABC&ACTION=UPLOADDEF&ACTION-COMP=dev.json&RC=0&RC-COMP="},
        {WebServices::WEB_SERVICES_ACTION_CONFIGDEF, "x/y",
         "NSITE=ABC&ACTION=CONFIGDEF&ACTION-COMP=x%2Fy&RC=0&RC-COMP="},
        {WebServices::WEB_SERVICES_ACTION_VERSION, "", "NSITE=ABC&ACTION=VERSION&ACTION-COMP=2.4.1-rc&RC=0&RC-COMP="},
    };
    platform::VornaProviders providers = platform::vornaProviders();
    providers.firmwareInfo = std::make_shared<FixedFirmware>();
    platform::installVornaProviders(providers);

    tolmtest::RecordingHttpServer page;
    tolmtest::AssertCapture asserts;
    tolmtest::LogCapture log(12);
    auto connection = connectionTo(page.url());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_TRUE(vorna().WebServicesSendUrl(c.action, connection, c.extra));
        auto requests = page.requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().method, "POST");
        EXPECT_EQ(requests.back().target, "/confirm.php");
        EXPECT_EQ(requests.back().header("User-Agent"), "ZumlexVorna");
        EXPECT_EQ(requests.back().body, c.body);
        EXPECT_TRUE(log.contains("WebServicesURL: confirm.php - Data=" + c.body));
        // The page's answer is kept for inspection.
        EXPECT_EQ(ReadFile(U_BoardPath("/tmp/wsresponse.txt")),
                  "received " + std::to_string(c.body.size()) + " bytes\n");
    }
    EXPECT_EQ(page.requests().size(), cases.size());
    EXPECT_EQ(asserts.count(), 0u);
    EXPECT_TRUE(status->lines().empty());
}

// What is not reported: a disabled page, an address that is not HTTP, an unknown action; a
// breach of the extra-data rule is reported to the assertion sink and still sent.
TEST_F(VornaWebServicesTest, DisabledOrUnusableReportsSendNothing) {
    tolmtest::RecordingHttpServer page;
    tolmtest::AssertCapture asserts;
    tolmtest::LogCapture log(12);

    EXPECT_FALSE(
        vorna().WebServicesSendUrl(WebServices::WEB_SERVICES_ACTION_UPLOADDATA, connectionTo(page.url(), false), ""));
    EXPECT_FALSE(log.contains("WebServices"));
    EXPECT_FALSE(
        vorna().WebServicesSendUrl(WebServices::WEB_SERVICES_ACTION_UPLOADDATA, connectionTo("ftp://127.0.0.1/x"), ""));
    EXPECT_FALSE(vorna().WebServicesSendUrl(WebServices::WEB_SERVICES_ACTION_UPLOADDATA, connectionTo(""), ""));
    EXPECT_FALSE(
        vorna().WebServicesSendUrl(static_cast<WebServices::e_webServicesAction>(9), connectionTo(page.url()), ""));
    EXPECT_TRUE(asserts.contains("Invalid action : 9"));
    EXPECT_TRUE(page.requests().empty());
    EXPECT_TRUE(status->lines().empty());

    asserts.clear();
    EXPECT_TRUE(
        vorna().WebServicesSendUrl(WebServices::WEB_SERVICES_ACTION_UPLOADGLOBAL, connectionTo(page.url()), ""));
    EXPECT_TRUE(vorna().WebServicesSendUrl(WebServices::WEB_SERVICES_ACTION_CMD, connectionTo(page.url()), "extra"));
    EXPECT_EQ(asserts.count(), 2u);
    ASSERT_EQ(page.requests().size(), 2u);
    EXPECT_EQ(page.requests()[0].body, "NSITE=ABC&ACTION=UPLOADGLOBAL&ACTION-COMP=&RC=0&RC-COMP=");
    EXPECT_EQ(page.requests()[1].body, "NSITE=ABC&ACTION=CMD&RC=0&RC-COMP=");
}

// A page that refuses, or that cannot be trusted, is reported in the connection's status log with
// the status, the page and the form, never with the address's user and password.
TEST_F(VornaWebServicesTest, FailedReportsAreLoggedWithoutUserInformation) {
    tolmtest::RecordingHttpServer page;
    tolmtest::LogCapture log(12);
    const std::string port = std::to_string(page.port());
    auto refused = connectionTo("http://user:s3cret@127.0.0.1:" + port + "/status/404");

    EXPECT_FALSE(vorna().WebServicesSendUrl(WebServices::WEB_SERVICES_ACTION_UPLOADALARM, refused, ""));
    ASSERT_EQ(status->lines().size(), 1u);
    EXPECT_EQ(status->lines()[0].text, "WebServices error: 404 - http://127.0.0.1:" + port +
                                           "/status/404/confirm.php;NSITE=ABC&ACTION=UPLOADALARM&RC=0&RC-COMP=");
    EXPECT_EQ(status->lines()[0].level, 5);
    EXPECT_TRUE(log.contains("U_HttpClientPostRequest() error : 63404"));
    ASSERT_EQ(page.requests().size(), 1u);
    EXPECT_EQ(page.requests()[0].target, "/status/404/confirm.php");

    // A server certificate from an authority the board does not know: not a success.
    tolmtest::TestCa ca;
    tolmtest::RecordingHttpServer untrusted(&ca);
    status = std::make_shared<tolmtest::RecordingStatusLog>();
    EXPECT_FALSE(
        vorna().WebServicesSendUrl(WebServices::WEB_SERVICES_ACTION_UPLOADDATA, connectionTo(untrusted.url()), ""));
    ASSERT_EQ(status->lines().size(), 1u);
    EXPECT_EQ(status->lines()[0].text.rfind("WebServices error: ", 0), 0u) << status->lines()[0].text;
    EXPECT_NE(status->lines()[0].text.find(" - " + untrusted.url() + "/confirm.php;NSITE=ABC&ACTION=UPLOADDATA"),
              std::string::npos);
    EXPECT_TRUE(untrusted.requests().empty());

    for (const auto& line : log.lines())
        EXPECT_EQ(line.text.find("s3cret"), std::string::npos) << line.text;
}

} // namespace

} // namespace vorna_web_services_test
