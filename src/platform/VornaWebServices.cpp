// The report of an exchange to a server's web-services page: one form POST to the page
// "confirm.php" beside the server's web-services address, telling which kind of exchange took
// place. The report is informative: callers never change course on its result, so every failure
// ends here as a log line and false.
//
// The form's values are percent-encoded, each in its own field, so an identifier or an extra text
// holding "&", "=" or a blank cannot add or change a field of the report. Letters, digits and
// "-._~" go unchanged, so usual identifiers reach the page byte for byte as before.
//
// The page's address may carry a user and a password; they never reach the status line.
#include "platform/Vorna.h"

#include "foundation/base/Assert.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/Log.h"
#include "foundation/base/UrlEncode.h"
#include "foundation/transfer/HttpClient.h"
#include "protocols/modbus/FirmwareInfoServices.h"
#include "settings/ConfigManager.h"
#include "settings/ConnectionStatusManagement.h"
#include "settings/FtpConnection.h"
#include "settings/ServerConfig.h"

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

namespace {

constexpr const char* kPageName = "confirm.php";
constexpr const char* kUserAgent = "ZumlexVorna";
constexpr const char* kResponseFile = "/tmp/wsresponse.txt";
// The client's failure codes are this base plus the libcurl code or the HTTP status.
constexpr int kHttpCodeBase = 63000;
// Level of the failure line in the connection's status log (notice: it reaches the web log).
constexpr int kStatusLevelNotice = 5;

struct ActionText {
    const char* action;
    // The action carries an "ACTION-COMP" field: the caller's data, or the firmware version.
    bool complement;
    // The caller must give data (true) or none (false).
    bool needsData;
};

// By e_webServicesAction value.
constexpr ActionText kActions[] = {
    {"UPLOADDATA", false, false}, {"UPLOADALARM", false, false}, {"UPLOADGLOBAL", true, true},
    {"CONFIGGLOBAL", true, true}, {"UPLOADDEF", true, true},     {"CONFIGDEF", true, true},
    {"CMD", false, false},        {"CONFIGBIN", false, false},   {"VERSION", true, false},
};
constexpr int kNbActions = static_cast<int>(sizeof kActions / sizeof kActions[0]);

// The percent-encoded form of a field value; "" when it cannot be encoded (never for a text
// that fits in memory).
std::string FormValue(const std::string& text) {
    std::vector<char> buffer(text.size() * 3 + 1);
    if (U_UrlEncodingAll(text.c_str(), text.size() + 1, buffer.data(), buffer.size()) != 0)
        return std::string();
    return std::string(buffer.data());
}

// The running firmware's version, "" when the shell installed no source or it fails.
std::string FirmwareVersion(int logModule) {
    std::shared_ptr<Modbus::FirmwareInfoServices> firmware = vornaProviders().firmwareInfo;
    if (!firmware)
        return std::string();
    try {
        return firmware->FwBase_GetInfos().firmwareVersion;
    } catch (const std::exception& e) {
        U_LogErr(logModule, "WebServicesURL: no firmware version: %s\n", e.what());
        return std::string();
    }
}

// The URL with any "user[:password]@" of its authority removed.
std::string WithoutUserInfo(const std::string& url) {
    size_t authority = url.find("://");
    if (authority == std::string::npos)
        return url;
    authority += 3;
    size_t end = url.find_first_of("/?#", authority);
    size_t at = url.rfind('@', end == std::string::npos ? std::string::npos : end - 1);
    if (at == std::string::npos || at < authority || (end != std::string::npos && at > end))
        return url;
    return url.substr(0, authority) + url.substr(at + 1);
}

// The HTTP client record, destroyed on every way out once initialised.
class HttpClientScope {
public:
    HttpClientScope() = default;
    ~HttpClientScope() {
        if (m_ready)
            (void)U_HttpClientDestroy(&m_client); // nothing to report once the request is over
    }
    HttpClientScope(const HttpClientScope&) = delete;
    HttpClientScope& operator=(const HttpClientScope&) = delete;

    bool init(const std::string& url) {
        m_ready = U_HttpClientInit(&m_client, url.c_str()) == 0;
        return m_ready;
    }
    U_HttpClientImpl* get() { return &m_client; }

private:
    U_HttpClientImpl m_client{};
    bool m_ready = false;
};

} // namespace

std::string Vorna::webServicesBody(e_webServicesAction action, const std::string& extraData) {
    const ActionText& text = kActions[action];
    std::string body = "NSITE=" + FormValue(ConfigManager::getConcreteInstance()->getConcentratorId());
    body += "&ACTION=";
    body += text.action;
    if (text.complement) {
        body += "&ACTION-COMP=";
        body += FormValue(action == WEB_SERVICES_ACTION_VERSION ? FirmwareVersion(m_logModule) : extraData);
    }
    body += "&RC=0&RC-COMP=";
    return body;
}

bool Vorna::WebServicesSendUrl(e_webServicesAction action, std::shared_ptr<FtpConnection> connection,
                               const std::string& extraData) {
    try {
        if (action < 0 || action >= kNbActions) {
            U_ASSERT_MSG("Invalid action : %d", static_cast<int>(action));
            return false;
        }
        const bool dataAsExpected = kActions[action].needsData != extraData.empty();
        U_ASSERT(dataAsExpected);
        if (!WebServicesEnabled(connection))
            return false;

        const std::string baseUrl = connection->m_serverConfig->m_ftp.m_web_services_url;
        HttpClientScope client;
        if (!client.init(baseUrl))
            return false;

        const std::string body = webServicesBody(action, extraData);
        U_LogDebug(m_logModule, "WebServicesURL: %s - Data=%s\n", kPageName, body.c_str());

        // The User-Agent is one process-wide pointer to a constant; set once, so that two servers
        // reporting at once never write it while the other reads it.
        static std::once_flag s_userAgentSet;
        std::call_once(s_userAgentSet, [] { U_HttpClientSetUserAgent(kUserAgent); });

        const std::string responseFile = U_BoardPath(kResponseFile);
        int rc = U_HttpClientPostRequest(client.get(), kPageName, body.c_str(), responseFile.c_str(), true);
        if (rc != 0) {
            U_LogErr(m_logModule, "U_HttpClientPostRequest() error : %d\n", rc);
            if (connection->m_statusManagement)
                connection->m_statusManagement->log("WebServices error: " + std::to_string(rc - kHttpCodeBase) + " - " +
                                                        WithoutUserInfo(baseUrl) + "/" + kPageName + ";" + body,
                                                    kStatusLevelNotice);
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        U_LogErr(m_logModule, "WebServicesURL: report not sent: %s\n", e.what());
        return false;
    } catch (...) {
        U_LogErr(m_logModule, "WebServicesURL: report not sent\n");
        return false;
    }
}

} // namespace platform
