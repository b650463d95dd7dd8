// The web value "config.ethernet.eth<n>" of Ethernet interface n (0 or 1), with its native web
// context "contexts.eth<n>", whose one method "ping" pings the interface's configured gateway.
//
// The value shows the device configuration's record of the interface, refreshed by `apply`; a set
// request is stored through the writable device configuration, borrowed without waiting, which
// checks the record (in the field-naming form when the page has a log module), saves it and
// applies it to the Ethernet module and to this page. Refusals pass as exceptions: the web server
// answers a RestException with its own body.
//
// Threads: requests and pings on the web server's pool threads (a ping blocks its thread up to
// kPingTimeoutSec); `apply` on whichever thread stores the record. The page mutex guards the
// shown record.
#pragma once

#include "foundation/json/JsonFields.h"
#include "settings/ConfigListener.h"
#include "settings/NetworkConfig.h"
#include "web/model/ZxCppWebContext.h"
#include "web/pages/GuardedSetting.h"

#include <memory>
#include <string>

namespace Ethernet {

// The shown record: of no interface until the stored one is applied.
class ShownNetworkConfig : public platform::NetworkConfig {
public:
    ShownNetworkConfig() : platform::NetworkConfig(-1) {}
};

// The parameters of "ping": none are read.
class WebParamsIn : public UtilsCpp::JsonFields {};

class WebParamsOut : public UtilsCpp::JsonFields {
public:
    WebParamsOut();
    std::string m_gateway;
    std::string m_result;
};

class EthernetData : public ZxCpp::CppWebContext,
                     public Pages::GuardedSettingRw<ShownNetworkConfig>,
                     public platform::ConfigListener<platform::NetworkConfig> {
public:
    static constexpr const char* BORROWER = "EthernetData::set()";
    static constexpr unsigned kPingTimeoutSec = 5;

    // Interface 0 or 1: registers the context in the object registry and shows the stored record.
    EthernetData(int logModule, int networkInterface);

    void apply(std::shared_ptr<platform::NetworkConfig> config) override;
    // "" when stored; the store's refusals pass as exceptions.
    std::string set(ShownNetworkConfig* merged) override;
    // Writes "gateway" and "result" ("ok" or "Destination Host Unreachable") into `result` and
    // answers ""; a gateway that is no IPv4 address answers the exception's text and writes
    // nothing. Never throws.
    std::string ping(ZxCpp::JsonPtr params, ZxCpp::JsonPtr result);

private:
    int m_logModule;
    int m_networkInterface;
    ZxCpp::WebMethod<EthernetData> m_ping;
};

} // namespace Ethernet
