#include "web/pages/EthernetData.h"

#include "devices/config/DeviceConfigFile.h"
#include "foundation/base/Log.h"
#include "foundation/base/NetworkControl.h"
#include "foundation/base/Status.h"
#include "foundation/utils/Exceptions.h"
#include "web/model/ObjectRegistry.h"

#include <arpa/inet.h>

#include <exception>

namespace Ethernet {

WebParamsOut::WebParamsOut() {
    m_fields["gateway"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_gateway);
    m_fields["result"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_result);
}

EthernetData::EthernetData(int logModule, int networkInterface)
    : ZxCpp::CppWebContext("contexts.eth" + std::to_string(networkInterface)),
      Pages::GuardedSettingRw<ShownNetworkConfig>("config.ethernet.eth" + std::to_string(networkInterface)),
      m_logModule(logModule), m_networkInterface(networkInterface), m_ping(this, &EthernetData::ping, "ping") {
    repos::ObjectRegistry::getConcreteInstance()->registerSharedObject(this);
    registerMethod(&m_ping);
    apply(platform::DeviceConfigFile::getInstance()->getNetworkConfig(networkInterface));
}

void EthernetData::apply(std::shared_ptr<platform::NetworkConfig> config) {
    U_ASSERT(config);
    if (!config)
        return;
    LockScope lock(m_mutex);
    U_ASSERT(m_settings.m_networkInterface == -1 || config->m_networkInterface == m_settings.m_networkInterface);
    static_cast<platform::NetworkConfig&>(m_settings) = *config;
    updated(&m_settings);
}

std::string EthernetData::set(ShownNetworkConfig* merged) {
    U_ASSERT(merged != nullptr);
    if (merged == nullptr)
        return "error:no settings";
    auto record = std::make_shared<platform::NetworkConfig>(*merged);
    record->m_networkInterface = m_networkInterface;
    auto store = platform::DeviceConfigFile::getInstance()->preemptToChangeConfig(BORROWER, 0);
    store->setNetworkConfig(m_networkInterface, record, m_logModule != 0, 0);
    return "";
}

std::string EthernetData::ping(ZxCpp::JsonPtr params, ZxCpp::JsonPtr result) {
    try {
        WebParamsIn in;
        std::string problem = in.fromJsonVal(params);
        if (!problem.empty())
            return problem;
        std::string gateway;
        {
            LockScope lock(m_mutex);
            gateway = m_settings.m_gateway;
        }
        in_addr address{};
        if (inet_pton(AF_INET, gateway.c_str(), &address) != 1)
            throw UtilsCpp::SystemException("No gateway address to ping: set the interface's gateway first", EWMALFORMED);
        int elapsedMs = 0;
        WebParamsOut out;
        out.m_gateway = gateway;
        if (U_Ping(&address, nullptr, 0, kPingTimeoutSec, &elapsedMs) != 0) {
            out.m_result = "Destination Host Unreachable";
        } else {
            U_LogNotice(static_cast<unsigned>(m_logModule), "----------------------- PING KEEP ALIVE DONE in %ums\n",
                        static_cast<unsigned>(elapsedMs));
            out.m_result = "ok";
        }
        if (result)
            out.updateJson(result);
        publish();
        return "";
    } catch (const std::exception& e) {
        U_LogNotice(static_cast<unsigned>(m_logModule),
                    "-----------------------ERRROR OF SETTING DATA NETWORK ------------ %s", e.what());
        return UtilsCpp::GetUserMsg(e);
    }
}

} // namespace Ethernet
