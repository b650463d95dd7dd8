#include "foundation/utils/Exceptions.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Strings.h"
#include "foundation/json/JsonVal.h"

#include <cstring>
#include <sstream>

namespace UtilsCpp {

namespace {

const char* BaseName(const char* file) {
    const char* slash = strrchr(file, '/');
    return slash ? slash + 1 : file;
}

// Steps shared by both diagnostic builders: "<func>()[ / file <name>][ / line <n>]".
void AppendFunctionFileLine(std::string& out, const char* func, const char* file, int line) {
    out += func ? func : "";
    out += "()";
    if (file != nullptr && *file != '\0') {
        out += " / file ";
        out += BaseName(file);
    }
    if (line > 0) {
        out += " / line ";
        out += std::to_string(line);
    }
}

} // namespace

namespace Internal {

std::string Prefixed(const char* prefix, std::string_view message) {
    std::string out(prefix ? prefix : "");
    out.append(message);
    return out;
}

} // namespace Internal

ExceptionRoot::ExceptionRoot(std::string_view message, int code, const char* tag, const char* function,
                             const char* file, int line, std::string_view detail)
    : m_code(code) {
    std::ostringstream text;
    text << (tag ? tag : "") << " <" << code << "> ";
    if (function != nullptr && file != nullptr) {
        text << "<" << function << "()|" << BaseName(file) << "|" << line;
        if (!detail.empty())
            text << "|" << detail;
        text << "> ";
    }
    text << message;
    m_text = text.str();
    if (!message.empty())
        m_msgOffset = static_cast<unsigned>(m_text.size() - message.size());
}

ExceptionRoot::ExceptionRoot(std::string_view message, int code, const char* tag)
    : ExceptionRoot(message, code, tag, nullptr, nullptr, 0, std::string_view()) {}

void ExceptionRoot::SetWebMsg(const char* format, ...) {
    va_list args;
    va_start(args, format);
    SetWebMsgInternal(format, args);
    va_end(args);
}

void ExceptionRoot::SetWebMsgInternal(const char* format, va_list args) {
    char buf[1024];
    buf[0] = '\0';
    size_t written = 0;
    int err = U_StrVPrintfWithEllipsis2(buf, sizeof buf, &written, format, args);
    U_ASSERT(err == 0 || err == EWBUF2SHORT);
    m_webMsg.assign(buf, strnlen(buf, sizeof buf));
}

RestException::RestException(std::string_view message, int httpStatus, std::vector<std::string> attributes)
    : ExceptionRoot(message, 119000, "[RestException]"), m_httpStatus(httpStatus), m_attributes(std::move(attributes)) {
}

std::string RestException::getErrorPayload() const {
    JsonVal body;
    body.setAttribString("errorMessage", GetWebMsg(*this));
    // An array even when empty, so that the body never says "attributes":null.
    std::shared_ptr<JsonVal> attributes = body.setAttribObject("attributes");
    attributes->m_type = JsonVal::TYPE_ARRAY;
    for (const auto& name : m_attributes)
        attributes->addItemString(name);
    return body.toJson(0);
}

const char* GetWebMsg(const std::exception& e) {
    const auto* root = dynamic_cast<const ExceptionRoot*>(&e);
    if (root == nullptr)
        return e.what();
    if (!root->GetWebMessage().empty())
        return root->GetWebMessage().c_str();
    return root->GetMessage();
}

std::string GetUserMsg(const std::exception& e) {
    const auto* root = dynamic_cast<const ExceptionRoot*>(&e);
    if (root == nullptr)
        return e.what();
    if (!root->GetWebMessage().empty())
        return root->GetWebMessage();
    const std::string_view own = root->GetMessage();
    if (own.data() == root->what() || own.empty() || own.rfind("Thrown ", 0) == 0)
        return "The request could not be carried out (see the trace log)";
    return std::string(own);
}

int GetError(const std::exception& e, int defaultCode) {
    const auto* root = dynamic_cast<const ExceptionRoot*>(&e);
    return root ? root->GetCode() : defaultCode;
}

std::string GetStdExceptionMsg(const char* func, const char* file, int line, const char* reason, const char* object) {
    std::string out;
    out.reserve(128);
    out += "Thrown ";
    if (reason != nullptr && *reason != '\0') {
        out += "because of ";
        out += reason;
        out += " / ";
    }
    out += "in ";
    if (object != nullptr && *object != '\0') {
        out += "object ";
        out += object;
        out += " / ";
    }
    AppendFunctionFileLine(out, func, file, line);
    return out;
}

std::string GetStdExceptionMsgForFile(const char* func, const char* file, int line, const char* path) {
    U_ASSERT(func != NULL);
    std::string out;
    out.reserve(128);
    out += "Thrown for file ";
    out += path ? path : "<NULL>";
    out += " in ";
    AppendFunctionFileLine(out, func, file, line);
    return out;
}

} // namespace UtilsCpp
