#include "remote/MqttWrapperFactory.h"

#include "foundation/base/Assert.h"
#include "foundation/utils/Exceptions.h"
#include "remote/MqttCloudWrappers.h"
#include "remote/MqttConnectionStrategy.h"
#include "remote/MqttWrapper.h"
#include "settings/ServerConfig.h"

#include <string>
#include <utility>

namespace Tolm2_RSI2Mod {

namespace {

// The client of an exchange as the strategy drives it: the wrapper itself publishes the data.
class WrapperRunClient : public MqttRunClient {
public:
    explicit WrapperRunClient(std::unique_ptr<MqttWrapper> wrapper) : m_wrapper(std::move(wrapper)) {}

    int connectTo() override { return m_wrapper->connectTo(); }
    int disconnectFrom() override { return m_wrapper->disconnectFrom(); }
    platform::MqttWrapper& publisher() override { return *m_wrapper; }

private:
    std::unique_ptr<MqttWrapper> m_wrapper;
};

} // namespace

MqttWrapperFactory::Kind MqttWrapperFactory::KindOf(const rsi::ServerConfig& serverConfig) {
    if (!serverConfig.isMqttsType())
        return Kind::Plain;
    if (serverConfig.isMqttsForGcloud())
        return Kind::Gcloud;
    if (serverConfig.isMqttsForAws())
        return Kind::Aws;
    if (serverConfig.isMqttsForAzure())
        return Kind::Azure;
    return Kind::Secure;
}

const char* MqttWrapperFactory::ClassName(Kind kind) {
    switch (kind) {
    case Kind::Plain:
        return "MqttWrapper";
    case Kind::Secure:
        return "MqttSecureWrapper";
    case Kind::Gcloud:
        return "GcloudWrapper";
    case Kind::Aws:
        return "AwsWrapper";
    case Kind::Azure:
        return "AzureWrapper";
    }
    return "";
}

std::unique_ptr<MqttWrapper> MqttWrapperFactory::MakeMqttWrapper(std::shared_ptr<rsi::ServerConfig> serverConfig,
                                                                 std::shared_ptr<ConnectionStatusManagement> status,
                                                                 unsigned connectionNumber, int logId) {
    U_ASSERT(serverConfig);
    if (!serverConfig)
        throw UtilsCpp::InvalidArgumentException(UTILS_LOCATION);
    const Kind kind = KindOf(*serverConfig);
    switch (kind) {
    case Kind::Plain:
        return std::make_unique<MqttWrapper>(std::move(serverConfig), std::move(status), connectionNumber, logId);
    case Kind::Secure:
        return std::make_unique<MqttSecureWrapper>(std::move(serverConfig), std::move(status), connectionNumber, logId);
    case Kind::Gcloud:
        return std::make_unique<GcloudWrapper>(std::move(serverConfig), std::move(status), connectionNumber, logId);
    case Kind::Aws:
        return std::make_unique<AwsWrapper>(std::move(serverConfig), std::move(status), connectionNumber, logId);
    case Kind::Azure:
        return std::make_unique<AzureWrapper>(std::move(serverConfig), std::move(status), connectionNumber, logId);
    }
    // Unreachable while every kind has its client; never the plain or generic TLS client in place
    // of a cloud one, whose identity and topics differ.
    throw UtilsCpp::InvalidStateException(std::string("No ") + ClassName(kind) + " client on this build");
}

std::unique_ptr<MqttRunClient> MqttWrapperFactory::MakeMqttRunClient(std::shared_ptr<rsi::ServerConfig> serverConfig,
                                                                     std::shared_ptr<ConnectionStatusManagement> status,
                                                                     unsigned connectionNumber, int logId) {
    return std::make_unique<WrapperRunClient>(
        MakeMqttWrapper(std::move(serverConfig), std::move(status), connectionNumber, logId));
}

} // namespace Tolm2_RSI2Mod
