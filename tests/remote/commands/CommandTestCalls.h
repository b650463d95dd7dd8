// What the command tests send and read back: request parameters from a JSON text, and the
// outcome of making and running a command as one comparable text.
#pragma once

#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "remote/commands/MakeCommand.h"

#include <memory>
#include <string>

namespace tolmtest {

// The parser takes objects and arrays; the scalars a request may carry are built by hand.
inline std::shared_ptr<UtilsCpp::JsonVal> json(const std::string& text) {
    auto value = std::make_shared<UtilsCpp::JsonVal>();
    if (text == "\"\"")
        value->setString("");
    else if (text == "0")
        value->setNumber(0);
    else if (text == "false")
        value->setBool(false);
    else if (text != "null")
        value->parse(text);
    return value;
}

// "<code> <message>" of what making or running the command throws; "ok <reply>" otherwise.
inline std::string outcome(Tolm2CmdSMS::CommandOrigin origin, const std::string& name,
                           const std::shared_ptr<UtilsCpp::JsonVal>& params, bool blankSeparated = false) {
    try {
        platform::Command command =
            Tolm2CmdSMS::MakeCommand(origin, name, params, blankSeparated, Tolm2CmdSMS::kCommandLogModule);
        return "ok " + command();
    } catch (const UtilsCpp::ExceptionRoot& e) {
        return std::to_string(e.GetCode()) + " " + UtilsCpp::GetWebMsg(e);
    }
}

// As above with the parameters as JSON text; nullptr: no parameters.
inline std::string outcomeOf(Tolm2CmdSMS::CommandOrigin origin, const std::string& name, const char* params) {
    return outcome(origin, name, params ? json(params) : nullptr);
}

} // namespace tolmtest
