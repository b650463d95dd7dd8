#include "remote/CommandParser.h"

#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"

#include <memory>
#include <mosquitto.h>
#include <new>

namespace Tolm2_RSI2Mod {

namespace {

constexpr const char* kMalformed = "Received message malformed : ";

[[noreturn]] void ThrowMalformed(const std::string& why) {
    throw UtilsCpp::MalformedDataException(kMalformed + why);
}

// The name as it may appear in a message and a log line: one line of printable text whatever the
// sender put in.
std::string Printable(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f)
            c = '?';
    return out;
}

// The text of a string member; "" for an absent or null one; malformed for any other kind.
std::string TextMember(const UtilsCpp::JsonVal& object, const char* key) {
    auto member = object.getValue(key);
    if (!member || member->m_type == UtilsCpp::JsonVal::TYPE_NULL)
        return std::string();
    if (member->m_type != UtilsCpp::JsonVal::TYPE_STRING)
        ThrowMalformed(std::string(key) + " non 'string'");
    return member->m_text;
}

// The one value of the text. The parser stops after a value; inside brackets anything after it is
// a syntax error, so a value followed by more text is refused rather than half read.
std::shared_ptr<UtilsCpp::JsonVal> WholeValue(std::string_view text) {
    UtilsCpp::JsonVal wrapped;
    std::string bracketed;
    bracketed.reserve(text.size() + 2);
    bracketed += '[';
    bracketed += text;
    bracketed += ']';
    try {
        wrapped.parse(bracketed);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        ThrowMalformed(e.what());
    }
    if (wrapped.m_type != UtilsCpp::JsonVal::TYPE_ARRAY || wrapped.m_items.size() != 1 || !wrapped.m_items[0])
        ThrowMalformed("not one JSON value");
    return wrapped.m_items[0];
}

// Script and method of "<script>.<method>"; false for any other shape.
bool SplitRpcName(std::string_view name, SiRpcRequest& request) {
    size_t dot = name.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
        return false;
    if (name.find('.', dot + 1) != std::string_view::npos)
        return false;
    request.m_scriptName = std::string(name.substr(0, dot));
    request.m_methodName = std::string(name.substr(dot + 1));
    return true;
}

} // namespace

SiRpcRequest parseStandardRpcRequest(std::string_view text, const std::string& rpcName, const std::string& callerId) {
    auto object = WholeValue(text);
    if (object->m_type != UtilsCpp::JsonVal::TYPE_OBJECT)
        ThrowMalformed("not an object");
    std::string ownName = TextMember(*object, "rpcName");
    std::string ownCaller = TextMember(*object, "callerId");
    const std::string& name = rpcName.empty() ? ownName : rpcName;
    SiRpcRequest request;
    if (!SplitRpcName(name, request))
        ThrowMalformed("invalid rpcName " + Printable(name));
    request.m_parameters = object->getValue("parameters");
    request.m_callerId = callerId.empty() ? ownCaller : callerId;
    request.m_flag = 0;
    return request;
}

SiRpcRequest parseStandardRpcRequest(const mosquitto_message& message, const std::string& rpcName,
                                     const std::string& callerId) {
    if (message.payload == nullptr || message.payloadlen <= 0)
        ThrowMalformed("empty payload");
    std::string_view payload(static_cast<const char*>(message.payload), static_cast<size_t>(message.payloadlen));
    return parseStandardRpcRequest(payload, rpcName, callerId);
}

} // namespace Tolm2_RSI2Mod
