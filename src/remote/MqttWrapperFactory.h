// The maker of the MQTT clients of the servers: the class of a server's client follows its type
// (plain, TLS, or one of the cloud services), and every client is built from the same four
// values (the settings, the connection's status, the connection number, the log module).
//
// No state; callable from any thread.
#pragma once

#include <memory>

namespace rsi {
class ServerConfig;
} // namespace rsi

namespace Tolm2_RSI2Mod {

class ConnectionStatusManagement;
class MqttRunClient;
class MqttWrapper;

class MqttWrapperFactory {
public:
    // The client classes, in the order the server type is tested.
    enum class Kind { Plain, Secure, Gcloud, Aws, Azure };

    // Plain for a type without TLS; for a TLS type the cloud service it names, else Secure.
    static Kind KindOf(const rsi::ServerConfig& serverConfig);
    // The name of the class of that kind ("MqttWrapper", "MqttSecureWrapper", ...).
    static const char* ClassName(Kind kind);

    // A new MQTT client of the server, of the class of its type, owned by the caller and not yet
    // connected. Missing settings are asserted and refused with UtilsCpp::InvalidArgumentException.
    static std::unique_ptr<MqttWrapper> MakeMqttWrapper(std::shared_ptr<rsi::ServerConfig> serverConfig,
                                                        std::shared_ptr<ConnectionStatusManagement> status,
                                                        unsigned connectionNumber, int logId);
    // The same client as the short-lived client of one exchange of the MQTT strategy.
    static std::unique_ptr<MqttRunClient> MakeMqttRunClient(std::shared_ptr<rsi::ServerConfig> serverConfig,
                                                            std::shared_ptr<ConnectionStatusManagement> status,
                                                            unsigned connectionNumber, int logId);
};

} // namespace Tolm2_RSI2Mod
