// What every remote command shares: where it comes from, the shape of its parameters, the
// standard success reply and the readers of text arguments and JSON parameter records.
//
// Pure functions over the values they are given: callable from any thread.
#pragma once

#include "platform/RemoteRequests.h"

#include <cstdint>
#include <memory>
#include <string>

namespace UtilsCpp {
class JsonVal;
class JsonMap;
} // namespace UtilsCpp

namespace Tolm2CmdSMS {

// The one origin type of every remote request (0 MQTT, 1 command file, 2 SMS, 3 Modbus slave).
using CommandOrigin = platform::CommandOrigin;

// Log module of the command executor ("CmdSMS").
inline constexpr int kCommandLogModule = 14;

// True for the origins whose parameters are a JSON object (MQTT and command files); the others
// give a JSON array of texts, by position.
bool expectsJsonParams(CommandOrigin origin);

namespace internal {

// "\"OK\"" for MQTT and command files, an empty text for SMS and the Modbus slave.
std::string getStdSuccessResponse(CommandOrigin origin);

// True when there are no parameters to speak of: a null pointer, a JSON null, an empty object,
// array or string.
bool parametersAbsent(const std::shared_ptr<UtilsCpp::JsonVal>& params);

// UtilsCpp::InvalidArgumentException "Wrong number of arguments for this command" (30003) unless
// the value is an array of exactly n items, or of min to max items (both included). A null
// pointer or a value that is no array counts as zero items.
void throwIfWrongNumberOfArguments(const std::shared_ptr<UtilsCpp::JsonVal>& array, uint32_t n);
void throwIfWrongNumberOfArguments(const std::shared_ptr<UtilsCpp::JsonVal>& array, uint32_t min, uint32_t max);

// The text of item index (the caller checked the count). A number or boolean gives its text form.
std::string getStringParamFromArray(const std::shared_ptr<UtilsCpp::JsonVal>& array, uint32_t index);
// Item index as a signed 64-bit decimal integer; UtilsCpp::ConvertException with the
// conversion's code (30003 malformed, 30005 overflow) otherwise.
int64_t getNumericParamFromArray(const std::shared_ptr<UtilsCpp::JsonVal>& array, uint32_t index);

// Reads the record from the parameters; UtilsCpp::InvalidArgumentException "Malformed JSON for
// parameters : <problem>" (30003) when the record reports a problem. Absent keys keep defaults.
void fromJsonValThrowing(UtilsCpp::JsonMap& record, const std::shared_ptr<UtilsCpp::JsonVal>& params);

} // namespace internal
} // namespace Tolm2CmdSMS
