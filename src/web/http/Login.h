// The two login endpoints and the identity of the device. "/login" (legacy web pages) and "/auth"
// (REST clients) take {"user", "password"} and answer the session key as a JSON string with the
// cookie "zxSessionKey"; a POST without body probes and refreshes the cookie the client holds. A
// GET of "/auth" (PUT and DELETE alike) answers the device's identity without any session.
// Neither endpoint needs a session. Refusals never tell their cause: "/login" answers 500 with the
// bad-login label, "/auth" 401 "Bad login or password" naming "user" and "password". A client
// address refused once is answered so, unchecked, for a window that grows with each failure.
//
// Threads: no state; the access manager's locks guard the rest.
#pragma once

#include "foundation/json/JsonFields.h"
#include "web/http/Http.h"
#include "web/http/HttpRest.h"

#include <string>

namespace http {

class JsonMapLogin : public UtilsCpp::JsonFields {
public:
    JsonMapLogin();
    std::string m_user;
    std::string m_password;
};

class JsonMapAuth : public UtilsCpp::JsonFieldsNG {
public:
    JsonMapAuth();
    std::string m_user;
    std::string m_password;
};

class AuthFields : public UtilsCpp::JsonFields {
public:
    AuthFields();
    std::string m_idsite;
    std::string m_firmwareVersion;
    std::string m_kernelVersion;
    std::string m_serialNumber;
    std::string m_lastUpdate;
    std::string m_model;
};

// The text of "lastUpdate": "%F %T" in local time from 1971 on, else "Unknown".
std::string LastUpdateText(long long secondsSinceEpoch);
// The bad-login label of the interface texts ("#ZX_BADLOGIN/Bad login or password").
std::string BadLoginLabel();
// The answer to an attempt refused unread inside the client's failed-login window: 429 with a
// Retry-After of `seconds` and the text that says to wait (the REST error form when restErrors,
// else "error:" and the text).
void AnswerLoginWait(iRequest& request, bool restErrors, long seconds);

class iHttpLogin : public iHttp {
public:
    bool checkSession(iRequest&) override { return true; }
    void doGet(iRequest& request) override;
    void doPost(iRequest& request) override;
    void doPut(iRequest& request) override { doGet(request); }
    void doDelete(iRequest& request) override { doGet(request); }
    std::string getPath() override { return "/login"; }
};

class iHttpAuth : public iHttpRest {
public:
    bool checkSession(iRequest&) override { return true; }
    void doGet(iRequest& request) override;
    void doPost(iRequest& request) override;
    void doPut(iRequest& request) override { doGet(request); }
    void doDelete(iRequest& request) override { doGet(request); }
    std::string getPath() override { return "/auth"; }
};

} // namespace http
