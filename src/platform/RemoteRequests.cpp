#include "platform/RemoteRequests.h"

#include "platform/CommandServices.h"

#include "foundation/base/Assert.h"
#include "foundation/base/File.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Strings.h"

#include <cctype>
#include <exception>

namespace platform {

namespace {

constexpr const char* kMalformed = "Received message malformed : ";
constexpr unsigned kFtpFileActionDelayMs = 30000;

// The white space an SMS command is trimmed of.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view TrimmedRight(std::string_view text) {
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    return TrimmedRight(text);
}

bool IsNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

bool IsNamePart(std::string_view part) {
    if (part.empty())
        return false;
    for (char c : part)
        if (!IsNameChar(c))
            return false;
    return true;
}

// Any byte that is not printable ASCII reads as "?", so a log line or an answer stays one line of
// text whatever the sender put in.
std::string Printable(std::string_view text) {
    return UtilsCpp::ReplaceNonPrintable(std::string(text), '?');
}

// Splits at the separator; every part kept, empty ones too.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

// One trimmed SMS command cut into its name and parameters.
struct SmsCommandShape {
    std::string_view name;
    std::vector<std::string_view> params;
    // "name=p1:p2", else "name p1 p2".
    bool equalsForm = false;
};

SmsCommandShape ShapeOf(std::string_view command) {
    SmsCommandShape shape;
    const size_t equal = command.find('=');
    if (equal != std::string_view::npos) {
        shape.equalsForm = true;
        shape.name = TrimmedRight(command.substr(0, equal));
        // Kept exactly as written: a password may begin or end with a blank.
        std::string_view rest = command.substr(equal + 1);
        if (!rest.empty())
            shape.params = Split(rest, ':');
        return shape;
    }
    auto pieces = Split(command, ' ');
    shape.name = pieces.front();
    for (size_t i = 1; i < pieces.size(); ++i)
        if (!pieces[i].empty())
            shape.params.push_back(pieces[i]);
    return shape;
}

// Fills the script and method names from a dotted name; false unless it is one name part (a
// built-in command, when `bareIsBuiltIn`) or exactly two.
bool SplitRpcName(std::string_view name, bool bareIsBuiltIn, SiRpcRequest& request) {
    auto parts = Split(name, '.');
    if (parts.size() == 1 && bareIsBuiltIn && IsNamePart(parts[0])) {
        request.m_scriptName = SiRpcRequest::kBuiltInScript;
        request.m_methodName = std::string(parts[0]);
        return true;
    }
    if (parts.size() != 2 || parts[0].empty() || parts[1].empty())
        return false;
    if (bareIsBuiltIn && (!IsNamePart(parts[0]) || !IsNamePart(parts[1])))
        return false;
    request.m_scriptName = std::string(parts[0]);
    request.m_methodName = std::string(parts[1]);
    return true;
}

[[noreturn]] void ThrowInvalidName(std::string_view name) {
    throw UtilsCpp::MalformedDataException(std::string(kMalformed) + "invalid rpcName " + Printable(name));
}

SiRpcRequest ParseSmsCommand(std::string_view command) {
    SmsCommandShape shape = ShapeOf(command);
    SiRpcRequest request;
    if (!SplitRpcName(shape.name, true, request))
        ThrowInvalidName(shape.name);
    request.m_parameters = std::make_shared<UtilsCpp::JsonVal>();
    request.m_parameters->m_type = UtilsCpp::JsonVal::TYPE_ARRAY;
    for (auto param : shape.params)
        request.m_parameters->addItemString(std::string(param));
    // A script's function is reached only without parameters: a text carries strings alone, and
    // the script could not tell them from the typed values of the other carriers.
    if (!request.isCommand() && request.hasParameters())
        throw UtilsCpp::MalformedDataException(std::string(kMalformed) + "no parameter allowed for script method");
    request.m_flag = shape.equalsForm ? 0 : 1;
    return request;
}

// The text of a member that must be a string: empty when absent or null; false for another type.
bool StringMember(const UtilsCpp::JsonVal& object, const char* key, std::string& text) {
    auto member = object.getValue(key);
    text.clear();
    if (!member || member->m_type == UtilsCpp::JsonVal::TYPE_NULL)
        return true;
    if (member->m_type != UtilsCpp::JsonVal::TYPE_STRING)
        return false;
    text = member->m_text;
    return true;
}

SiRpcRequest ParseStandardRequest(const UtilsCpp::JsonVal& object, const std::string& rpcNameOverride = {},
                                  const std::string& callerIdOverride = {}) {
    if (object.m_type != UtilsCpp::JsonVal::TYPE_OBJECT)
        throw UtilsCpp::MalformedDataException(std::string(kMalformed) + "a request is not an object");
    // Checked in the order of their keys, the first wrong one named.
    std::string callerId;
    std::string rpcName;
    if (!StringMember(object, "callerId", callerId))
        throw UtilsCpp::MalformedDataException(std::string(kMalformed) + "callerId non 'string'");
    if (!StringMember(object, "rpcName", rpcName))
        throw UtilsCpp::MalformedDataException(std::string(kMalformed) + "rpcName non 'string'");
    const std::string& name = rpcNameOverride.empty() ? rpcName : rpcNameOverride;
    SiRpcRequest request;
    if (!SplitRpcName(name, false, request))
        ThrowInvalidName(name);
    request.m_parameters = object.getValue("parameters");
    request.m_callerId = callerIdOverride.empty() ? callerId : callerIdOverride;
    request.m_flag = 0;
    return request;
}

std::vector<SiRpcRequest> ParseStandardArray(const UtilsCpp::JsonVal& document) {
    if (document.m_type == UtilsCpp::JsonVal::TYPE_NULL)
        return {};
    if (document.m_type != UtilsCpp::JsonVal::TYPE_ARRAY)
        throw UtilsCpp::MalformedDataException(std::string(kMalformed) + "not an array of requests");
    std::vector<SiRpcRequest> requests;
    for (const auto& item : document.m_items) {
        if (!item)
            throw UtilsCpp::MalformedDataException(std::string(kMalformed) + "a request is not an object");
        requests.push_back(ParseStandardRequest(*item));
    }
    return requests;
}

// The whole file as one JSON value; the codes of the message are those of a record's file load.
UtilsCpp::JsonVal LoadRequestFile(const std::string& path) {
    U_ASSERT(U_FileExists(path.c_str()));
    UtilsCpp::JsonVal document;
    int code = document.load(path);
    if (code == -2)
        code = -3; // could not be opened or read
    if (code != 0)
        throw UtilsCpp::MalformedDataException(std::string(kMalformed) + "invalid json file (" + std::to_string(code) +
                                               ")");
    return document;
}

void MaskInto(const UtilsCpp::JsonVal& value, UtilsCpp::JsonVal& out) {
    if (value.m_type == UtilsCpp::JsonVal::TYPE_OBJECT) {
        out.m_type = UtilsCpp::JsonVal::TYPE_OBJECT;
        for (const auto& [key, member] : value.m_attribs) {
            auto masked = std::make_shared<UtilsCpp::JsonVal>();
            if (member)
                MaskInto(*member, *masked);
            out.setAttribObject(key, masked);
        }
    } else if (value.m_type == UtilsCpp::JsonVal::TYPE_ARRAY) {
        out.m_type = UtilsCpp::JsonVal::TYPE_ARRAY;
        for (const auto& item : value.m_items) {
            auto masked = std::make_shared<UtilsCpp::JsonVal>();
            if (item)
                MaskInto(*item, *masked);
            out.addItem(masked);
        }
    } else {
        out.setString("***");
    }
}

} // namespace

bool SiRpcRequest::hasParameters() const {
    return m_parameters && !m_parameters->isEmpty();
}

std::vector<SiRpcRequest> parseSmsRpcRequests(std::string_view text) {
    std::vector<SiRpcRequest> requests;
    for (auto command : Split(text, ';')) {
        command = Trimmed(command);
        if (!command.empty())
            requests.push_back(ParseSmsCommand(command));
    }
    return requests;
}

SiRpcRequest parseStandardRpcRequest(std::string_view text, const std::string& rpcNameOverride,
                                     const std::string& callerIdOverride) {
    UtilsCpp::JsonVal document;
    try {
        document.parse(text);
    } catch (const std::exception& e) {
        throw UtilsCpp::MalformedDataException(std::string(kMalformed) + Printable(e.what()));
    }
    return ParseStandardRequest(document, rpcNameOverride, callerIdOverride);
}

SiRpcRequest parseStandardRpcRequestFromFile(const std::string& path) {
    return ParseStandardRequest(LoadRequestFile(path));
}

std::vector<SiRpcRequest> parseStandardRpcRequestsFromFile(const std::string& path) {
    UtilsCpp::JsonVal document = LoadRequestFile(path);
    try {
        return ParseStandardArray(document);
    } catch (const std::exception&) {
        auto first = std::current_exception();
        try {
            return {ParseStandardRequest(document)};
        } catch (const std::exception&) {
            // For a document that is no array at all, its reading as an array tells nothing: the
            // reason the one request was refused is the one to show.
            if (document.m_type != UtilsCpp::JsonVal::TYPE_ARRAY)
                throw;
            std::rethrow_exception(first);
        }
    }
}

std::shared_ptr<UtilsCpp::JsonVal> parseWholeJson(std::string_view payload) {
    std::string_view text = Trimmed(payload);
    if (text.empty())
        return nullptr;
    // The parser stops after one value; inside an array anything after that value is a syntax
    // error, so the reply is JSON only when the value is all of it.
    UtilsCpp::JsonVal wrapped;
    try {
        wrapped.parse("[" + std::string(text) + "]");
    } catch (const std::exception&) {
        return nullptr;
    }
    if (wrapped.m_type != UtilsCpp::JsonVal::TYPE_ARRAY || wrapped.m_items.size() != 1 || !wrapped.m_items[0])
        return nullptr;
    return wrapped.m_items[0];
}

std::string formatStandardRpcResult(const std::string& payload, int status, const std::string& callerId) {
    UtilsCpp::JsonVal reply;
    reply.setAttribString("callerId", callerId);
    if (status != 0) {
        reply.setAttribString("error", payload);
        return reply.toJson(0);
    }
    if (Trimmed(payload).empty()) {
        reply.setAttribNull("result");
        return reply.toJson(0);
    }
    auto result = parseWholeJson(payload);
    if (!result) {
        result = std::make_shared<UtilsCpp::JsonVal>();
        result->setString(payload);
    }
    reply.setAttribObject("result", result);
    return reply.toJson(0);
}

std::pair<int, std::string> getStatusAndPayloadFromExecutionResult(std::future<std::string>& result) {
    try {
        return {0, result.get()};
    } catch (const std::exception& e) {
        return {-1, UtilsCpp::GetWebMsg(e)};
    } catch (...) {
        return {-1, "Unknown error"};
    }
}

bool handleCmdReebootOrFactory(CommandOrigin origin, const SiRpcRequest& request, bool onlyRestart) {
    if (!request.isCommand())
        return false;
    auto lower = request.m_methodName;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bool reboot = lower == "reboot";
    if (!reboot && lower != "factory")
        return false;
    CommandServices services = commandServices();
    std::string reason = "requested by command " + request.m_methodName;
    unsigned delayMs = origin == CommandOrigin::FTP_FILE ? kFtpFileActionDelayMs : 0;
    if (onlyRestart)
        services.restartApp(delayMs, reason);
    else if (reboot)
        services.rebootSystem(delayMs, reason);
    else
        services.factoryReset(delayMs, reason);
    return true;
}

std::shared_ptr<UtilsCpp::JsonVal> maskedJson(const UtilsCpp::JsonVal& value) {
    auto out = std::make_shared<UtilsCpp::JsonVal>();
    MaskInto(value, *out);
    return out;
}

std::string maskedParametersText(const SiRpcRequest& request) {
    return request.hasParameters() ? maskedJson(*request.m_parameters)->toJson(0) : std::string("NONE");
}

std::string maskedCommandText(std::string_view text) {
    std::string out;
    bool first = true;
    for (auto command : Split(text, ';')) {
        if (!first)
            out += ';';
        first = false;
        command = Trimmed(command);
        if (command.empty())
            continue;
        SmsCommandShape shape = ShapeOf(command);
        out += Printable(shape.name);
        if (shape.equalsForm)
            out += '=';
        else if (!shape.params.empty())
            out += ' ';
        for (size_t i = 0; i < shape.params.size(); ++i)
            out += (i ? std::string(1, shape.equalsForm ? ':' : ' ') : std::string()) + "***";
    }
    return out;
}

} // namespace platform
