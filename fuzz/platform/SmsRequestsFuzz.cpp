// Anyone who knows the board's number, or reaches the built-in slave, chooses the bytes of a
// command text. Reading it must give requests or a readable refusal, and the text shown in the
// log must keep no parameter and stay printable.
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "platform/RemoteRequests.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void CheckPrintable(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f)
            abort();
}

void CheckRequest(const platform::SiRpcRequest& request) {
    if (request.m_scriptName.empty() || request.m_methodName.empty() || !request.m_callerId.empty())
        abort();
    CheckPrintable(request.m_scriptName + request.m_methodName);
    // Always an array of strings, and a script's function is reached without any.
    if (!request.m_parameters || request.m_parameters->m_type != UtilsCpp::JsonVal::TYPE_ARRAY)
        abort();
    for (const auto& item : request.m_parameters->m_items)
        if (!item || item->m_type != UtilsCpp::JsonVal::TYPE_STRING)
            abort();
    if (!request.isCommand() && request.hasParameters())
        abort();
    if (request.m_flag > 1)
        abort();
    CheckPrintable(platform::maskedParametersText(request));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckPrintable(platform::maskedCommandText(text));
    try {
        for (const auto& request : platform::parseSmsRpcRequests(text))
            CheckRequest(request);
    } catch (const UtilsCpp::MalformedDataException& e) {
        CheckPrintable(UtilsCpp::GetWebMsg(e));
    }
    return 0;
}
