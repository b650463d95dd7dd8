// What the page and REST tests ask of a logged-in web server and of the stores alike: the model
// requests of a session ("/run?model" and the rest of "POST"), one member of a published record,
// the stored device configuration's text. Header only; link tolm_http and tolm_devices_config.
#pragma once

#include "devices/config/DeviceConfigFile.h"
#include "foundation/json/JsonVal.h"
#include "support/CurlPeer.h"
#include "support/WebServerBoard.h"

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace tolmtest {

// A POST of the session `key` with the body as it is.
inline CurlReply SessionPost(const WebServerBoard& web, const std::string& key, const std::string& pathAndQuery,
                             const std::string& body) {
    return Curl({"-X", "POST", "-b", "zxSessionKey=" + key, "--data-binary", body, web.url(pathAndQuery)});
}

// A run request on the model; an empty action is a set, "##deleted##" an erase.
inline CurlReply ModelRun(const WebServerBoard& web, const std::string& key, const std::string& path,
                          const std::string& action, const std::string& data) {
    std::string body = "{\"path\":\"" + path + "\"";
    if (!action.empty())
        body += ",\"action\":\"" + action + "\"";
    return SessionPost(web, key, "/run?model", body + ",\"data\":" + data + "}");
}

// The member `key` of the JSON record `record`: a string as it is, anything else as its JSON;
// "" when the record has none.
inline std::string RecordMember(const std::string& record, const std::string& key) {
    auto value = std::make_shared<UtilsCpp::JsonVal>();
    value->parse(record);
    auto found = value->getValue(key);
    if (!found)
        return "";
    return found->m_type == UtilsCpp::JsonVal::TYPE_STRING ? value->getString(key) : found->toJson(0);
}

// The stored device configuration file's text, "" without one.
inline std::string DeviceConfigText() {
    std::ifstream in(platform::kDeviceConfigFilePath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace tolmtest
