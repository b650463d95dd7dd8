// Login bodies come from anyone who reaches the web server: any text either fails as JSON (a
// 400 reply prepared), or loads into the login records with or without problems, never more.
#include "foundation/json/JsonVal.h"
#include "web/http/Login.h"
#include "web/http/Request.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string body(reinterpret_cast<const char*>(data), size);
    http::iRequest request(nullptr, nullptr, nullptr, "/login", "POST", "HTTP/1.1", nullptr, nullptr, nullptr, &body);
    auto value = std::make_shared<UtilsCpp::JsonVal>();
    if (!request.checkRequest(value, nullptr)) {
        if (request.getStatus() != 400 || !request.hasResponse())
            abort();
        return 0;
    }
    http::JsonMapLogin login;
    (void)login.fromJsonVal(value);
    http::JsonMapAuth auth;
    (void)auth.fromJsonVal(value);
    if (login.m_user != auth.m_user || login.m_password != auth.m_password)
        abort();
    return 0;
}
