#include "remote/commands/DeviceCommands.h"

#include "foundation/base/Convert.h"
#include "foundation/base/Log.h"
#include "foundation/json/JsonFields.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "remote/commands/CommandEnvironment.h"

#include <cctype>
#include <chrono>
#include <sstream>
#include <thread>

namespace Tolm2CmdSMS {

namespace {

class SetRelayParams : public UtilsCpp::JsonFields {
public:
    SetRelayParams() { m_fields["action"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &action); }
    std::string action;
};

class WriteVariableParams : public UtilsCpp::JsonFields {
public:
    WriteVariableParams() {
        m_fields["deviceName"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &deviceName);
        m_fields["tagName"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &tagName);
    }
    std::string deviceName;
    std::string tagName;
};

std::string lowered(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string valueText(const WriteVariableCommand::Value& value) {
    if (const std::string* text = std::get_if<std::string>(&value))
        return *text;
    std::ostringstream out;
    out << std::get<double>(value);
    return out.str();
}

// A text argument: a decimal integer is a number; anything else is text, without one pair of
// enclosing double quotes.
WriteVariableCommand::Value textArgumentValue(const std::string& text) {
    int err = 0;
    int64_t number = U_StrToInt64Radix(text.c_str(), 10, &err);
    if (err == 0 && !text.empty())
        return static_cast<double>(number);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        return text.substr(1, text.size() - 2);
    return text;
}

// The "value" member of a JSON request: a number as its double (12.5 stays 12.5), any other
// scalar as its text.
WriteVariableCommand::Value jsonValue(const std::shared_ptr<UtilsCpp::JsonVal>& value) {
    if (!value || value->m_type == UtilsCpp::JsonVal::TYPE_NULL)
        throw UtilsCpp::InvalidArgumentException("Invalid argument : value");
    if (value->m_type == UtilsCpp::JsonVal::TYPE_NUMBER || value->m_type == UtilsCpp::JsonVal::TYPE_DOUBLE)
        return value->getDouble(0);
    if (value->m_type == UtilsCpp::JsonVal::TYPE_STRING || value->m_type == UtilsCpp::JsonVal::TYPE_BOOL)
        return std::string(value->m_text.view());
    throw UtilsCpp::InvalidArgumentException("Malformed JSON for parameters : value");
}

} // namespace

std::string SetRelayCommand::action() const {
    if (expectsJsonParams(m_call.origin)) {
        SetRelayParams params;
        internal::fromJsonValThrowing(params, m_call.params);
        return params.action;
    }
    internal::throwIfWrongNumberOfArguments(m_call.params, 1);
    return internal::getStringParamFromArray(m_call.params, 0);
}

std::string SetRelayCommand::operator()() const {
    std::string action = this->action();
    U_LogNotice(m_call.logChannel, "Command vorna.setRelay %s\n", action.c_str());
    std::string lower = lowered(action);
    if (lower == "open") {
        internal::setRelayState(false);
    } else if (lower == "close") {
        internal::setRelayState(true);
    } else if (lower == "pulse") {
        internal::setRelayState(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(commandEnvironment().relayPulseMs));
        internal::setRelayState(false);
    } else {
        throw UtilsCpp::InvalidArgumentException("Unknown action : " + action);
    }
    return internal::getStdSuccessResponse(m_call.origin);
}

WriteVariableCommand::Request WriteVariableCommand::request() const {
    if (!expectsJsonParams(m_call.origin)) {
        internal::throwIfWrongNumberOfArguments(m_call.params, 3);
        return {internal::getStringParamFromArray(m_call.params, 0),
                internal::getStringParamFromArray(m_call.params, 1),
                textArgumentValue(internal::getStringParamFromArray(m_call.params, 2))};
    }
    WriteVariableParams params;
    internal::fromJsonValThrowing(params, m_call.params);
    return {params.deviceName, params.tagName, jsonValue(m_call.params->getValue("value"))};
}

std::string WriteVariableCommand::operator()() const {
    Request request = this->request();
    std::string text = valueText(request.value);
    U_LogNotice(m_call.logChannel, "Command vorna.writeVariable '%s' '%s' '%s'\n", request.deviceName.c_str(),
                request.tagName.c_str(), text.c_str());
    internal::writeVariable(request.deviceName, request.tagName, request.value);
    return internal::getStdSuccessResponse(m_call.origin);
}

} // namespace Tolm2CmdSMS
