// The remote requests that reach the logger (SMS texts, writes to the built-in Modbus slave,
// command files of the servers, MQTT control messages): the parsed request, the readers of the
// two text forms, the reply record of a command file and the built-in reboot and factory reset.
//
// The readers do no I/O beyond reading the one file they are given and change nothing: a bad
// text is an exception whose message the user can read. Every function may be called from any
// thread; nothing is kept between calls.
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace UtilsCpp {
class JsonVal;
}

namespace platform {

// Where a request came from; the command set allows or refuses some commands by origin.
enum class CommandOrigin : int {
    MQTT = 0,         // a control message of the remote link
    FTP_FILE = 1,     // a command file of a server
    SMS = 2,          // an SMS
    MODBUS_SLAVE = 3, // a text written to the built-in slave's command register
    END = 4,
};

// One request: a method of a script, or a built-in command when the script is "vorna".
struct SiRpcRequest {
    static constexpr const char* kBuiltInScript = "vorna";

    std::string m_scriptName;
    std::string m_methodName;
    // Empty when the request carries none; an SMS command always has an array of strings.
    std::shared_ptr<UtilsCpp::JsonVal> m_parameters;
    std::string m_callerId;
    // Handed as is to the command factory: 1 for an SMS command written in the blank-separated
    // form (a URL parameter then arrived whole), 0 for every other request (in the equals form a
    // URL arrives cut at its colons and the command joins it again).
    uint8_t m_flag = 0;

    bool isCommand() const { return m_scriptName == kBuiltInScript; }
    // Present and not empty.
    bool hasParameters() const;
    bool spaceSeparated() const { return m_flag != 0; }
};

// The requests of an SMS-like text, in its order: commands separated by ";", each trimmed of
// white space, empty ones skipped (an empty text gives no request). A command holding "=" is
// "name=p1:p2..." (parameters cut at every ":", kept as written, none after a bare "="); any other
// is "name p1 p2..." cut at blanks, runs of blanks giving no empty parameter (m_flag 1). The
// parameters are always a JSON array of strings. A name "script.method" calls a script's method,
// which takes no parameter over SMS; a bare name is a built-in command. Throws
// UtilsCpp::MalformedDataException "Received message malformed : invalid rpcName <name>" for a
// name that is not one or two non-empty parts of letters, digits and "_", and "Received message
// malformed : no parameter allowed for script method"; no request of the text is returned then.
std::vector<SiRpcRequest> parseSmsRpcRequests(std::string_view text);

// One request of JSON text, read up to the end of the view (no terminating zero expected): an
// object with "rpcName" ("script.method"), "parameters" (any JSON, kept as received) and
// "callerId"; other keys are ignored, JSON null counts as absent. A non-empty override replaces
// the text's "rpcName" or "callerId". Throws UtilsCpp::MalformedDataException "Received message
// malformed : " followed by the parser's message, "<key> non 'string'" for an "rpcName" or
// "callerId" of another JSON type, or "invalid rpcName <name>" for a name that is not exactly two
// non-empty parts.
SiRpcRequest parseStandardRpcRequest(std::string_view text, const std::string& rpcNameOverride = {},
                                     const std::string& callerIdOverride = {});

// One such request read from a file; a file that cannot be read or parsed throws
// UtilsCpp::MalformedDataException "Received message malformed : invalid json file (<code>)",
// -3 when it cannot be opened, -1 when it is not JSON.
SiRpcRequest parseStandardRpcRequestFromFile(const std::string& path);

// The requests of a command file: a JSON array of such objects; failing that in any way, one such
// object; failing that too, the first failure is thrown (for a file that is no array at all, the
// reason its one object was refused). The flag of every request is 0.
std::vector<SiRpcRequest> parseStandardRpcRequestsFromFile(const std::string& path);

// The compact reply record of one request: status 0 gives {"callerId":..,"result":<payload>}
// (null for an empty payload; a payload that is not one whole JSON text is carried as a JSON
// string, so every request still gets its reply), any other status {"callerId":..,"error":
// "<payload>"}.
std::string formatStandardRpcResult(const std::string& payload, int status, const std::string& callerId);

// Waits for the reply: (0, reply text), or (-1, the user message of the exception it holds).
std::pair<int, std::string> getStatusAndPayloadFromExecutionResult(std::future<std::string>& result);

// True when the request is the built-in "reboot" or "factory" (any case), after starting it: a
// reboot, a factory reset, or only a restart of the application when `onlyRestart` is set; from a
// command file 30000 ms later, else at once. The reason is "requested by command <method>". False
// for every other request, which is left alone.
bool handleCmdReebootOrFactory(CommandOrigin origin, const SiRpcRequest& request, bool onlyRestart);

// The reply text as JSON, when the payload is one whole JSON text; else an empty pointer.
std::shared_ptr<UtilsCpp::JsonVal> parseWholeJson(std::string_view payload);

// A copy of the value in which every scalar is "***" (keys and the shape stay), for the log:
// parameters carry passwords and keys.
std::shared_ptr<UtilsCpp::JsonVal> maskedJson(const UtilsCpp::JsonVal& value);
// The parameters of a request for its log line: the masked JSON, or "NONE" when it has none.
std::string maskedParametersText(const SiRpcRequest& request);
// The SMS-like text with every parameter replaced by "***" and bytes that are not printable by
// "?"; command names stay readable.
std::string maskedCommandText(std::string_view text);

} // namespace platform
