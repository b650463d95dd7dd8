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
    // Empty when the request carries none.
    std::shared_ptr<UtilsCpp::JsonVal> m_parameters;
    std::string m_callerId;
    // Handed as is to the command factory.
    uint8_t m_flag = 0;

    bool isCommand() const { return m_scriptName == kBuiltInScript; }
    // Present and not empty.
    bool hasParameters() const;
};

// The requests of an SMS-like text, in its order: commands separated by ";" (blanks around each
// trimmed, empty ones skipped), each "name=p1:p2..." or "name p1 p2..." (blank-separated). The
// parameters are a JSON array of strings (none: no parameters). A name "script.method" calls a
// script's method; a bare name is a built-in command. Throws UtilsCpp::MalformedDataException for
// a text without any command, or a name that is not one or two non-empty parts of letters, digits
// and "_".
std::vector<SiRpcRequest> parseSmsRpcRequests(std::string_view text);

// The requests of a command file: a JSON array of objects with "rpcName" ("script.method"),
// "parameters" and "callerId"; failing that in any way, one such object; failing that too, the
// first failure is thrown. A file the JSON reader rejects (or cannot read) throws
// UtilsCpp::MalformedDataException "Received message malformed : invalid json file (<code>)"; an
// "rpcName" that is not exactly two non-empty parts throws UtilsCpp::MalformedDataException
// "Received message malformed : invalid rpcName <name>". The flag of every request is 0.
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
// The SMS-like text with every parameter replaced by "***" and bytes that are not printable by
// "?"; command names stay readable.
std::string maskedCommandText(std::string_view text);

} // namespace platform
