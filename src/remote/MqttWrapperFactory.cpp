#include "remote/MqttWrapperFactory.h"

#include "foundation/base/Assert.h"
#include "foundation/utils/Exceptions.h"
#include "remote/MqttConnectionStrategy.h"
#include "settings/ServerConfig.h"

#include <string>

namespace Tolm2_RSI2Mod {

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

std::unique_ptr<MqttRunClient> MqttWrapperFactory::MakeMqttRunClient(std::shared_ptr<rsi::ServerConfig> serverConfig,
                                                                     std::shared_ptr<ConnectionStatusManagement>,
                                                                     unsigned, int) {
    U_ASSERT(serverConfig);
    if (!serverConfig)
        throw UtilsCpp::InvalidArgumentException(UTILS_LOCATION);
    throw UtilsCpp::InvalidStateException(std::string("No ") + ClassName(KindOf(*serverConfig)) +
                                          " client on this build");
}

} // namespace Tolm2_RSI2Mod
