/*
 * Wraps the payload of a received MQTT message in a view bounded by its length and hands it to the
 * platform's text parser.
 */
#include "remote/JsonRpc.h"

#include <mosquitto.h>

#include <string_view>

namespace Tolm2_RSI2Mod {

SiRpcRequest parseStandardRpcRequest(const mosquitto_message& message, const std::string& rpcNameOverride,
                                     const std::string& callerIdOverride) {
    // Stays empty for a null or zero-length payload.
    std::string_view payload;
    if (message.payload != nullptr && message.payloadlen > 0)
        payload = std::string_view(static_cast<const char*>(message.payload), static_cast<size_t>(message.payloadlen));
    return platform::parseStandardRpcRequest(payload, rpcNameOverride, callerIdOverride);
}

} // namespace Tolm2_RSI2Mod
