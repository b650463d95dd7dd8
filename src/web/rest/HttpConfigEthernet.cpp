#include "web/rest/HttpConfigEthernet.h"

#include "devices/config/DeviceConfigFile.h"
#include "foundation/base/NetworkControl.h"
#include "foundation/utils/Exceptions.h"
#include "settings/NetworkConfig.h"
#include "web/http/Request.h"
#include "web/pages/DeviceConfigBorrow.h"
#include "web/rest/RestFields.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <memory>
#include <mutex>

namespace http {

namespace {

constexpr unsigned kPingWaitSec = 5;

class PingResult : public UtilsCpp::JsonFields {
public:
    PingResult() {
        bindString(m_fields, "gateway", &m_gateway);
        bindString(m_fields, "result", &m_result);
    }
    std::string m_gateway;
    std::string m_result;
};

// The interface number of the path: 0 or 1, else 404 "Invalid id".
int interfaceOf(const iRequest& request) {
    const int id = request.getLongId();
    if (static_cast<unsigned>(id) >= static_cast<unsigned>(platform::NB_ETHERNET))
        throw UtilsCpp::RestException("Invalid id", 404, {});
    return id;
}

std::mutex& interfaceLock(int id) {
    static std::mutex locks[platform::NB_ETHERNET];
    return locks[id];
}

platform::DeviceConfigFile& deviceFile() {
    return *platform::DeviceConfigFile::getInstance();
}

} // namespace

void iHttpConfigEthernet::doGet(iRequest& request) {
    request.setResult(deviceFile().getNetworkConfig(interfaceOf(request)));
}

void iHttpConfigEthernet::doPut(iRequest& request) {
    const int id = interfaceOf(request);
    {
        std::lock_guard<std::mutex> lock(interfaceLock(id));
        auto record = std::make_shared<platform::NetworkConfig>(*deviceFile().getNetworkConfig(id));
        request.updateFromBody(record);
        auto lent = borrowDeviceConfig("iHttpConfigEthernet::doPut()");
        lent->setNetworkConfig(id, record, true, request.getLogModule());
    }
    request.setResult(deviceFile().getNetworkConfig(id));
}

void iHttpActionEthernet::doGet(iRequest& request) {
    const auto record = deviceFile().getNetworkConfig(interfaceOf(request));
    auto result = std::make_shared<PingResult>();
    in_addr gateway{};
    if (inet_pton(AF_INET, record->m_gateway.c_str(), &gateway) == 1) {
        int elapsedMs = 0;
        result->m_gateway = record->m_gateway;
        const int status = U_Ping(&gateway, nullptr, 0, kPingWaitSec, &elapsedMs);
        result->m_result = status == 0 ? "ok" : "Destination Host Unreachable";
    } else {
        result->m_result = "No gateway";
    }
    request.setResult(result);
}

} // namespace http
