// The exception tree of the object layers.
//
// Every exception carries a code of the base library's status space and a text composed once,
// at construction: "[Tag] <code> <function()|file|line|detail> message". `what` returns that
// text without allocating, so catching and logging an exception costs nothing more. A second,
// optional text, the web message, is meant for the person at the web interface.
#pragma once

#include "foundation/base/Log.h"
#include "foundation/base/Status.h"

#include <cstdarg>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace UtilsCpp {

namespace Internal {
// prefix followed by message; the message alone for an empty prefix.
std::string Prefixed(const char* prefix, std::string_view message);
} // namespace Internal

class ExceptionRoot : public std::exception {
public:
    ExceptionRoot(std::string_view message, int code, const char* tag, const char* function, const char* file, int line,
                  std::string_view detail);
    ExceptionRoot(std::string_view message, int code, const char* tag);
    ExceptionRoot(const ExceptionRoot&) = default;
    ExceptionRoot& operator=(const ExceptionRoot&) = default;
    ~ExceptionRoot() override = default;

    const char* what() const noexcept override { return m_text.c_str(); }

    // Sets the message for the web user (cut to 1020 characters and "..." beyond 1023).
    void SetWebMsg(const char* format, ...) U_PRINTF_LIKE(2, 3);
    void SetWebMsgInternal(const char* format, va_list args);

    int GetCode() const { return m_code; }
    // The thrower's message alone (after the tag and location); the whole text when it was empty.
    const char* GetMessage() const { return m_text.c_str() + m_msgOffset; }
    const std::string& GetWebMessage() const { return m_webMsg; }

private:
    std::string m_text;
    int m_code;
    unsigned m_msgOffset = 0;
    std::string m_webMsg;
};

// An exception for a refused REST request: HTTP status and the names of the faulty attributes.
class RestException : public ExceptionRoot {
public:
    RestException(std::string_view message, int httpStatus, std::vector<std::string> attributes);

    int GetHttpStatus() const { return m_httpStatus; }
    const std::vector<std::string>& GetAttributes() const { return m_attributes; }

    // The JSON body of the refusal: {"attributes":[names...],"errorMessage":"..."}, compact; the
    // web message when set, else the plain message.
    std::string getErrorPayload() const;

private:
    int m_httpStatus;
    std::vector<std::string> m_attributes;
};

// Where an exception is thrown: func, file, line for the location forms.
#define UTILS_LOCATION __func__, __FILE__, __LINE__

// The root's two argument lists, through which a subclass passes its own tag and code.
#define UTILS_ROOT_FORMS(Cls, Base)                                                                                    \
    Cls(std::string_view message, int code, const char* tag) : Base(message, code, tag) {}                             \
    Cls(std::string_view message, int code, const char* tag, const char* function, const char* file, int line,         \
        std::string_view detail)                                                                                       \
        : Base(message, code, tag, function, file, line, detail) {}

// A class whose code is fixed: message; location; message and location.
#define UTILS_FIXED_FORMS(Cls, Base, TAG, CODE, PREFIX, DEFAULT)                                                       \
    explicit Cls(std::string_view message) : Base(Internal::Prefixed(PREFIX, message), CODE, TAG) {}                   \
    Cls(const char* function, const char* file, int line, std::string_view detail = {})                                \
        : Base(DEFAULT, CODE, TAG, function, file, line, detail) {}                                                    \
    Cls(std::string_view message, const char* function, const char* file, int line, std::string_view detail = {})      \
        : Base(Internal::Prefixed(PREFIX, message), CODE, TAG, function, file, line, detail) {}

// A class whose code the thrower gives, right after the message.
#define UTILS_GIVEN_FORMS(Cls, Base, TAG, PREFIX)                                                                      \
    Cls(std::string_view message, int code) : Base(Internal::Prefixed(PREFIX, message), code, TAG) {}                  \
    Cls(int code, const char* function, const char* file, int line, std::string_view detail = {})                      \
        : Base(std::string_view(), code, TAG, function, file, line, detail) {}                                         \
    Cls(std::string_view message, int code, const char* function, const char* file, int line,                          \
        std::string_view detail = {})                                                                                  \
        : Base(Internal::Prefixed(PREFIX, message), code, TAG, function, file, line, detail) {}

#define UTILS_FIXED_EXCEPTION(Cls, Base, TAG, CODE, PREFIX, DEFAULT)                                                   \
    class Cls : public Base {                                                                                          \
    public:                                                                                                            \
        UTILS_FIXED_FORMS(Cls, Base, TAG, CODE, PREFIX, DEFAULT)                                                       \
    };

#define UTILS_GIVEN_EXCEPTION(Cls, Base, TAG, PREFIX)                                                                  \
    class Cls : public Base {                                                                                          \
    public:                                                                                                            \
        UTILS_GIVEN_FORMS(Cls, Base, TAG, PREFIX)                                                                      \
    };

// Base of all run-time failures; never thrown itself.
class RuntimeException : public ExceptionRoot {
public:
    UTILS_ROOT_FORMS(RuntimeException, ExceptionRoot)
};

UTILS_FIXED_EXCEPTION(InvalidArgumentException, RuntimeException, "[InvalidArgumentException]", EWINVAL, "", "")

class InvalidStateException : public RuntimeException {
public:
    UTILS_ROOT_FORMS(InvalidStateException, RuntimeException)
    UTILS_FIXED_FORMS(InvalidStateException, RuntimeException, "[InvalidStateException]", EWSTATE, "", "")
};

UTILS_FIXED_EXCEPTION(NotAuthorizedException, InvalidStateException, "[NotAuthorizedException]", EWNOTAUTHORIZED, "",
                      "")
UTILS_FIXED_EXCEPTION(NotInitializedException, InvalidStateException, "[NotInitializedException]", EWNOTINIT, "", "")
UTILS_FIXED_EXCEPTION(AlreadyDoneException, InvalidStateException, "[AlreadyDoneException]", EWALREADY, "", "")
UTILS_FIXED_EXCEPTION(CanceledException, InvalidStateException, "[CanceledException]", EWCANCELED, "", "")
UTILS_FIXED_EXCEPTION(NotRecoverableException, InvalidStateException, "[NotRecoverableException]", EWNOTRECOVERABLE, "",
                      "")

class TimeoutException : public RuntimeException {
public:
    UTILS_ROOT_FORMS(TimeoutException, RuntimeException)
    UTILS_FIXED_FORMS(TimeoutException, RuntimeException, "[TimeoutException]", EWTIMEDOUT, "", "")
};

UTILS_FIXED_EXCEPTION(LockException, TimeoutException, "[LockException]", EWTIMEDOUT, "", "")
// Open to subclasses with a tag of their own, as a busy operation is still a try-again error.
class TryAgainException : public RuntimeException {
public:
    UTILS_ROOT_FORMS(TryAgainException, RuntimeException)
    UTILS_FIXED_FORMS(TryAgainException, RuntimeException, "[TryAgainException]", EWTRYAGAIN, "", "")
};
UTILS_FIXED_EXCEPTION(BusyException, RuntimeException, "[BusyException]", EWBUSY, "", "")
UTILS_FIXED_EXCEPTION(NoMemException, RuntimeException, "[NoMemException]", EWNOMEM, "", "")
UTILS_FIXED_EXCEPTION(NotImplementedException, RuntimeException, "[NotImplementedException]", EWNOTIMPL, "", "")

class MalformedDataException : public RuntimeException {
public:
    UTILS_ROOT_FORMS(MalformedDataException, RuntimeException)
    UTILS_FIXED_FORMS(MalformedDataException, RuntimeException, "[MalformedDataException]", EWMALFORMED, "", "")
};

UTILS_FIXED_EXCEPTION(MalformedFileException, MalformedDataException, "[MalformedFileException]", EWMALFORMED,
                      "Malformed file ", "Malformed file")
UTILS_FIXED_EXCEPTION(DecodeException, MalformedDataException, "[DecodeException]", EWDECODE, "", "Decoding failed")

// Base of container failures; never thrown itself.
class ContainerException : public RuntimeException {
public:
    UTILS_ROOT_FORMS(ContainerException, RuntimeException)
};

UTILS_FIXED_EXCEPTION(ContainerFullException, ContainerException, "[ContainerFullException]", EWFULL,
                      "Override container's max capacity ", "Override container's max capacity")
UTILS_FIXED_EXCEPTION(ContainerEmptyException, ContainerException, "[ContainerEmptyException]", EWEMPTY,
                      "Container is empty ", "")
UTILS_FIXED_EXCEPTION(IndexOutOfRangeException, ContainerException, "[IndexOutOfRangeException]", EWINDEX,
                      "Index out of range ", "Index out of range")
UTILS_FIXED_EXCEPTION(DataNotFoundException, ContainerException, "[DataNotFoundException]", EWNODATA, "Data not found ",
                      "Data not found")
UTILS_FIXED_EXCEPTION(DataExistsException, ContainerException, "[DataExistsException]", EWDATAEXISTS, "", "Data exists")

// An operating-system or base-library call failed; the code is that call's status.
class SystemException : public RuntimeException {
public:
    UTILS_ROOT_FORMS(SystemException, RuntimeException)
    UTILS_GIVEN_FORMS(SystemException, RuntimeException, "[SystemException]", "")
};

UTILS_GIVEN_EXCEPTION(ProcessException, SystemException, "[ProcessException]", "Error running process ")

// Input or output failed; the code is the failing call's status, or EWIO.
class IOException : public RuntimeException {
public:
    UTILS_ROOT_FORMS(IOException, RuntimeException)
    UTILS_GIVEN_FORMS(IOException, RuntimeException, "[IOException]", "")
};

UTILS_FIXED_EXCEPTION(SocketClosedException, IOException, "[SocketClosedException]", EWEOF, "", "")
UTILS_GIVEN_EXCEPTION(OpenFileException, IOException, "[OpenFileException]", "")
UTILS_GIVEN_EXCEPTION(NameResolutionException, IOException, "[NameResolutionException]", "Fail to resolve name ")
UTILS_GIVEN_EXCEPTION(RemoteFileNotFoundException, IOException, "[RemoteFileNotFoundException]",
                      "Remote file not found ")
UTILS_GIVEN_EXCEPTION(RemoteFileHasNoProperty, IOException, "[RemoteFileHasNoProperty]",
                      "Remote file has no Last-Modified or Content-Length ")

class FileSystemException : public RuntimeException {
public:
    UTILS_ROOT_FORMS(FileSystemException, RuntimeException)
    UTILS_GIVEN_FORMS(FileSystemException, RuntimeException, "[FileSystemException]", "")
};

UTILS_FIXED_EXCEPTION(FileNotFoundException, FileSystemException, "[FileNotFoundException]", EWNOFILE,
                      "File not found ", "File not found")

// Text not convertible to the requested value; the code is the conversion's status.
UTILS_GIVEN_EXCEPTION(ConvertException, RuntimeException, "[ConvertException]", "")

// The web message, or the plain message; for other exceptions their own text.
const char* GetWebMsg(const std::exception& e);

// What a person at the web page or a REST client is shown: the web message, else the thrower's
// own message; never the exception's type, code or place in the code. A text that is only such a
// diagnostic (no message of its own, or the "Thrown ..." texts below) gives
// "The request could not be carried out (see the trace log)".
std::string GetUserMsg(const std::exception& e);

// The code of an ExceptionRoot, or the default for other exceptions.
int GetError(const std::exception& e, int defaultCode);

// "Thrown [because of <reason> / ]in [object <object> / ]<func>()[ / file <name>][ / line <n>]"
std::string GetStdExceptionMsg(const char* func, const char* file, int line, const char* reason = nullptr,
                               const char* object = nullptr);

// "Thrown for file <path> in <func>()[ / file <name>][ / line <n>]"
std::string GetStdExceptionMsgForFile(const char* func, const char* file, int line, const char* path);

} // namespace UtilsCpp
