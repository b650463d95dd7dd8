// A control message is any bytes a broker delivered, without a terminating NUL. Read as the MQTT
// connection reads it, it gives one request whose script and method are each one non-empty part,
// or an exception the connection logs; never a crash, never a read past the payload.
#include "remote/JsonRpc.h"

#include <mosquitto.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

namespace {

bool PlainPart(const std::string& part) {
    return !part.empty() && part.find('.') == std::string::npos;
}

void ReadOne(const mosquitto_message& message, const std::string& rpcName, const std::string& callerId) {
    Tolm2_RSI2Mod::SiRpcRequest request;
    try {
        request = Tolm2_RSI2Mod::parseStandardRpcRequest(message, rpcName, callerId);
    } catch (const std::exception&) {
        return;
    }
    if (!PlainPart(request.m_scriptName) || !PlainPart(request.m_methodName) || request.m_flag != 0)
        abort();
    if (!callerId.empty() && request.m_callerId != callerId)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A buffer of exactly the payload's size: the sanitizer sees any byte read beyond it.
    std::unique_ptr<uint8_t[]> payload(new uint8_t[size == 0 ? 1 : size]);
    if (size != 0)
        memcpy(payload.get(), data, size);
    mosquitto_message message{};
    message.topic = const_cast<char*>("ctrl");
    message.payload = payload.get();
    message.payloadlen = static_cast<int>(size);
    ReadOne(message, "", "");
    // The cloud services put the name and the request id in the topic.
    ReadOne(message, "vorna.status", "1a2b");
    return 0;
}
