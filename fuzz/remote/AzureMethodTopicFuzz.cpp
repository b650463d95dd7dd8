// The topics of the hub's direct-method calls come from the network, up to 65535 bytes: any bytes
// must give a match or none in one pass, never a crash; a match splits the topic exactly into
// the fixed prefix, a method of one byte or more, the request-id mark and an id of ASCII letters
// and digits, which is what the reply topic is built from.
#include "remote/MqttCloudSettings.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Check(bool ok) {
    if (!ok)
        abort();
}

bool IsAsciiAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view topic(reinterpret_cast<const char*>(data), size);
    std::string method;
    std::string id;
    if (!Tolm2_RSI2Mod::cloud::matchAzureMethodTopic(topic, &method, &id))
        return 0;
    Check(!method.empty() && !id.empty());
    for (char c : id)
        Check(IsAsciiAlnum(c));
    Check("$iothub/methods/POST/" + method + "/?$rid=" + id == topic);
    Check(Tolm2_RSI2Mod::cloud::azureResultTopic(0, id) == "$iothub/methods/res/0/?$rid=" + id);
    return 0;
}
