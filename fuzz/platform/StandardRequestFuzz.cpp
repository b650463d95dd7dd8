// The payload of a control message is any bytes a client of the broker chose, not terminated by
// a zero. Reading it must give one request whose script and method are each one non-empty part,
// or a refusal; never a read beyond the payload, never a crash. The reply to it is always one
// JSON text.
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "platform/RemoteRequests.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

bool PlainPart(const std::string& part) {
    return !part.empty() && part.find('.') == std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the payload's length, so that the sanitizer sees any read past its end.
    std::unique_ptr<char[]> payload(new char[size ? size : 1]);
    if (size)
        std::memcpy(payload.get(), data, size);
    platform::SiRpcRequest request;
    try {
        request = platform::parseStandardRpcRequest(std::string_view(payload.get(), size));
    } catch (const UtilsCpp::MalformedDataException& e) {
        (void)platform::formatStandardRpcResult(UtilsCpp::GetWebMsg(e), -1, "");
        return 0;
    }
    if (!PlainPart(request.m_scriptName) || !PlainPart(request.m_methodName) || request.m_flag != 0)
        abort();
    (void)platform::maskedParametersText(request);
    // The request echoed as a reply must read back as JSON with the caller's identifier.
    const std::string echoed = request.hasParameters() ? request.m_parameters->toJson(0) : std::string();
    UtilsCpp::JsonVal reply;
    reply.parse(platform::formatStandardRpcResult(echoed, 0, request.m_callerId));
    if (reply.getString("callerId") != request.m_callerId)
        abort();
    return 0;
}
