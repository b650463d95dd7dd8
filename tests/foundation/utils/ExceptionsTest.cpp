/*
 * Pins the texts, codes and inheritance of the exception classes in UtilsCpp. Rows of a table
 * either throw through TextOf, which catches as a chosen base and returns what(), or build the
 * object and query it directly. Three texts are told apart: what() with tag, code and location,
 * GetWebMsg, which falls back to what() when there is no message, and GetUserMsg, which falls back
 * to a generic sentence instead. Whole strings are compared, so a change of wording, spacing or
 * code in an exception class shows up here.
 */
#include "foundation/utils/Exceptions.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace exceptions_test {

namespace {

using namespace UtilsCpp;

// One row of the tag table. The thrower has to throw, because the row is judged by what TextOf
// catches; one that returns gives "(nothing thrown)" and fails the comparison.
struct TagCase {
    std::function<void()> thrower;
    const char* text; // whole formatted text
    int code;
};

// Catches by reference, so a derived exception keeps its own what() although E is a base. An
// exception that is not an E passes through and fails the test. If f returns normally, *code is
// left as the caller set it.
template <typename E> std::string TextOf(const std::function<void()>& f, int* code = nullptr) {
    try {
        f();
    } catch (const E& e) {
        // The second argument is what GetError returns for an exception that carries no code. No
        // row expects -12345, so an exception without a code cannot pass for a right one.
        if (code)
            *code = GetError(e, -12345);
        return e.what();
    }
    return "(nothing thrown)";
}

// Some classes put fixed words before the thrower's text: IndexOutOfRangeException("7") reads
// "Index out of range 7", while DataExistsException("k") reads just "k".
TEST(ExceptionsTest, EveryClassWritesItsTagCodeAndPrefix) {
    const TagCase cases[] = {
        {[] { throw InvalidArgumentException("bad"); }, "[InvalidArgumentException] <30003> bad", 30003},
        {[] { throw InvalidStateException("s"); }, "[InvalidStateException] <30020> s", 30020},
        {[] { throw NotAuthorizedException("n"); }, "[NotAuthorizedException] <30021> n", 30021},
        {[] { throw NotInitializedException("n"); }, "[NotInitializedException] <30022> n", 30022},
        {[] { throw AlreadyDoneException("a"); }, "[AlreadyDoneException] <30023> a", 30023},
        {[] { throw CanceledException("c"); }, "[CanceledException] <30025> c", 30025},
        {[] { throw NotRecoverableException("r"); }, "[NotRecoverableException] <30026> r", 30026},
        {[] { throw TimeoutException("t"); }, "[TimeoutException] <30027> t", 30027},
        {[] { throw LockException("TimedLockable::Lock failed"); },
         "[LockException] <30027> TimedLockable::Lock failed", 30027},
        {[] { throw TryAgainException("busy"); }, "[TryAgainException] <30040> busy", 30040},
        {[] { throw BusyException("b"); }, "[BusyException] <30041> b", 30041},
        {[] { throw NoMemException("m"); }, "[NoMemException] <30001> m", 30001},
        {[] { throw NotImplementedException("i"); }, "[NotImplementedException] <30002> i", 30002},
        {[] { throw MalformedDataException("d"); }, "[MalformedDataException] <30050> d", 30050},
        {[] { throw MalformedFileException("x.json"); }, "[MalformedFileException] <30050> Malformed file x.json",
         30050},
        {[] { throw DecodeException("d"); }, "[DecodeException] <30053> d", 30053},
        {[] { throw ContainerFullException("q"); },
         "[ContainerFullException] <30072> Override container's max capacity q", 30072},
        {[] { throw ContainerEmptyException("q"); }, "[ContainerEmptyException] <30073> Container is empty q", 30073},
        {[] { throw IndexOutOfRangeException("7"); }, "[IndexOutOfRangeException] <30074> Index out of range 7", 30074},
        {[] { throw DataNotFoundException("k"); }, "[DataNotFoundException] <30075> Data not found k", 30075},
        {[] { throw DataExistsException("k"); }, "[DataExistsException] <30076> k", 30076},
        {[] { throw SystemException("open", 2); }, "[SystemException] <2> open", 2},
        {[] { throw ProcessException("gzip", 31001); }, "[ProcessException] <31001> Error running process gzip", 31001},
        {[] { throw IOException("write", 30103); }, "[IOException] <30103> write", 30103},
        {[] { throw SocketClosedException("Socket closed"); }, "[SocketClosedException] <30101> Socket closed", 30101},
        {[] { throw OpenFileException("f", 13); }, "[OpenFileException] <13> f", 13},
        {[] { throw NameResolutionException("host", -85002); },
         "[NameResolutionException] <-85002> Fail to resolve name host", -85002},
        {[] { throw RemoteFileNotFoundException("/DATA/a", 63550); },
         "[RemoteFileNotFoundException] <63550> Remote file not found /DATA/a", 63550},
        {[] { throw RemoteFileHasNoProperty("/x", 30005); },
         "[RemoteFileHasNoProperty] <30005> Remote file has no Last-Modified or Content-Length /x", 30005},
        {[] { throw FileSystemException("mkdir", 30120); }, "[FileSystemException] <30120> mkdir", 30120},
        {[] { throw FileNotFoundException("/a"); }, "[FileNotFoundException] <30121> File not found /a", 30121},
        {[] { throw ConvertException("abc", 30003); }, "[ConvertException] <30003> abc", 30003},
    };
    for (const auto& c : cases) {
        int code = 0;
        // Catching as ExceptionRoot also shows that every class in the table derives from it.
        EXPECT_EQ(TextOf<ExceptionRoot>(c.thrower, &code), c.text);
        EXPECT_EQ(code, c.code) << c.text;
    }
}

// The tag stays that of the thrown class whichever base catches it. Code that catches a base
// relies on these relations: a handler for TimeoutException, for example, also receives
// LockException.
TEST(ExceptionsTest, SubclassesAreCaughtByTheirBases) {
    EXPECT_EQ(TextOf<TimeoutException>([] { throw LockException("l"); }), "[LockException] <30027> l");
    EXPECT_EQ(TextOf<InvalidStateException>([] { throw CanceledException("c"); }), "[CanceledException] <30025> c");
    EXPECT_EQ(TextOf<IOException>([] { throw SocketClosedException("s"); }), "[SocketClosedException] <30101> s");
    EXPECT_EQ(TextOf<FileSystemException>([] { throw FileNotFoundException("f"); }),
              "[FileNotFoundException] <30121> File not found f");
    EXPECT_EQ(TextOf<ContainerException>([] { throw DataExistsException("d"); }), "[DataExistsException] <30076> d");
    EXPECT_EQ(TextOf<RuntimeException>([] { throw DecodeException("d"); }), "[DecodeException] <30053> d");
    EXPECT_EQ(TextOf<SystemException>([] { throw ProcessException("p", 1); }),
              "[ProcessException] <1> Error running process p");
    EXPECT_EQ(TextOf<std::exception>([] { throw InvalidArgumentException("x"); }),
              "[InvalidArgumentException] <30003> x");
}

// A location is written as <function()|file|line|detail>, with the file cut to its last path
// component: "/src/Port.cpp" becomes "Port.cpp". Without a detail the last bar goes too. A default
// text such as "Decoding failed" follows the location in some classes, while others leave that
// place empty.
TEST(ExceptionsTest, LocationFormsAndTheirDefaults) {
    struct Case {
        // Held by value as the base, so a derived exception is sliced when the row is built. The
        // rows pass only if the text and the message are kept in the base part.
        ExceptionRoot e;
        const char* text;
        // Equals what() where the exception has no message of its own, as in the TimeoutException
        // row; otherwise it is the message without tag, code and location.
        const char* webMsg;
    } cases[] = {
        {TimeoutException("Open", "/src/Port.cpp", 42), "[TimeoutException] <30027> <Open()|Port.cpp|42> ",
         "[TimeoutException] <30027> <Open()|Port.cpp|42> "},
        {FileNotFoundException("Load", "a/b/c.cpp", 7, "cfg"),
         "[FileNotFoundException] <30121> <Load()|c.cpp|7|cfg> File not found", "File not found"},
        {DecodeException("Open", "plain.cpp", 1), "[DecodeException] <30053> <Open()|plain.cpp|1> Decoding failed",
         "Decoding failed"},
        {ContainerEmptyException("Pop", "q.cpp", 3), "[ContainerEmptyException] <30073> <Pop()|q.cpp|3> ",
         "[ContainerEmptyException] <30073> <Pop()|q.cpp|3> "},
        {MalformedFileException("x.json", "Parse", "/p/Json.cpp", 9),
         "[MalformedFileException] <30050> <Parse()|Json.cpp|9> Malformed file x.json", "Malformed file x.json"},
        {IOException("short write", 30103, "Write", "/io.cpp", 5, "fd 3"),
         "[IOException] <30103> <Write()|io.cpp|5|fd 3> short write", "short write"},
        {SystemException(22, "Ioctl", "/s.cpp", 8), "[SystemException] <22> <Ioctl()|s.cpp|8> ",
         "[SystemException] <22> <Ioctl()|s.cpp|8> "},
        // A location lacking its function or its file is dropped whole, detail included.
        {ExceptionRoot("m", 5, "[X]", nullptr, "f.cpp", 3, "detail"), "[X] <5> m", "m"},
        {ExceptionRoot("m", 5, "[X]", "f", nullptr, 3, "detail"), "[X] <5> m", "m"},
        {ExceptionRoot("", -7, "[X]"), "[X] <-7> ", "[X] <-7> "},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.e.what(), c.text);
        EXPECT_STREQ(GetWebMsg(c.e), c.webMsg) << c.text;
    }
}

// What a person is shown never names the exception's type, its code or where the code threw it.
TEST(ExceptionsTest, TheUserMessageIsTheThrowersTextAndNeverTheDiagnostic) {
    // Shown when the exception has no text, and also when its text is itself a diagnostic.
    const std::string generic = "The request could not be carried out (see the trace log)";
    InvalidArgumentException withWeb("interFrameMs");
    // The web message is formatted like printf and takes the place of the constructor's text, so
    // "interFrameMs" alone is not shown.
    withWeb.SetWebMsg("interFrameMs must be 0 to %d", 10000);
    struct Case {
        ExceptionRoot e;
        std::string shown;
    } cases[] = {
        {InvalidArgumentException("data_bits must be 5 to 8"), "data_bits must be 5 to 8"},
        {withWeb, "interFrameMs must be 0 to 10000"},
        {FileNotFoundException("Load", "a/b/c.cpp", 7, "cfg"), "File not found"},
        {SystemException(22, "Ioctl", "/s.cpp", 8), generic},
        {InvalidArgumentException(GetStdExceptionMsg("mergeTo", "HttpConfigSerial.cpp", 103, "interFrameMs")), generic},
        {ExceptionRoot("", -7, "[X]"), generic},
    };
    // The row built with GetStdExceptionMsg does have a text, but one that names a function, a
    // file and a line, so it has to give way to the generic sentence as well.
    for (const auto& c : cases)
        EXPECT_EQ(GetUserMsg(c.e), c.shown) << c.e.what();
    // An exception from outside this family is shown with its what() unchanged.
    EXPECT_EQ(GetUserMsg(std::runtime_error("plain")), "plain");
}

TEST(ExceptionsTest, MessagesKeepAnyBytes) {
    // The explicit length keeps all five bytes: a, NUL, b, newline and quote. Without it the
    // string would end at the NUL and hold only "a".
    std::string msg("a\0b\n\"", 5);
    SocketClosedException e(msg);
    std::string text = e.what(); // stops at the NUL, as a C string does
    EXPECT_EQ(text, "[SocketClosedException] <30101> a");
    // Built with a length for the same reason: a comparison as C strings would end at index 1 and
    // miss the three bytes after the NUL.
    EXPECT_EQ(std::string(e.GetMessage(), msg.size()), msg);
}

TEST(ExceptionsTest, CopyKeepsEverything) {
    RestException orig("bad body", 400, {"ip", "mask"});
    orig.SetWebMsg("Invalid %s", "address");
    // The web message is set before copying, so the copy has to carry it along with the
    // constructor's values.
    RestException copy(orig);
    EXPECT_STREQ(copy.what(), orig.what());
    // The constructor's 400 is the HTTP status only; the code is fixed by the class and appears in
    // the tag.
    EXPECT_EQ(copy.GetCode(), 119000);
    EXPECT_EQ(copy.GetHttpStatus(), 400);
    EXPECT_EQ(copy.GetAttributes(), (std::vector<std::string>{"ip", "mask"}));
    EXPECT_STREQ(GetWebMsg(copy), "Invalid address");
    EXPECT_STREQ(copy.what(), "[RestException] <119000> bad body");
}

// The payload's errorMessage follows the same choice as GetWebMsg: the web message, else the text,
// else the whole what(). The strings are compared exactly, so the order of the keys, the order of
// the attributes and the absence of spaces count too.
TEST(ExceptionsTest, RestErrorPayload) {
    EXPECT_EQ(RestException("Bad \"ip\" value", 400, {}).getErrorPayload(),
              R"({"attributes":[],"errorMessage":"Bad \"ip\" value"})");
    EXPECT_EQ(RestException("", 404, {"ip", "dns"}).getErrorPayload(),
              R"({"attributes":["ip","dns"],"errorMessage":"[RestException] <119000> "})");
    RestException withWeb("plain message", 400, {"gateway"});
    withWeb.SetWebMsg("Passerelle invalide\t%d", 2);
    // In the raw string \t is a backslash and a letter: the tab in the message has to come out
    // escaped.
    EXPECT_EQ(withWeb.getErrorPayload(), R"({"attributes":["gateway"],"errorMessage":"Passerelle invalide\t2"})");
}

TEST(ExceptionsTest, WebMessageIsCutWithAnEllipsis) {
    InvalidArgumentException e("x");
    std::string longText(2000, 'w');
    e.SetWebMsg("%s", longText.c_str());
    // Of 2000 characters 1020 are kept and three dots added, 1023 in all.
    EXPECT_EQ(std::string(GetWebMsg(e)), std::string(1020, 'w') + "...");
    std::string fits(1019, 'f');
    e.SetWebMsg("%s", fits.c_str());
    // A text of 1019 characters comes back whole. It also shows that a second SetWebMsg replaces
    // the first message instead of adding to it.
    EXPECT_EQ(std::string(GetWebMsg(e)), fits);
}

TEST(ExceptionsTest, ReadersOnPlainStandardExceptions) {
    std::runtime_error plain("plain failure");
    EXPECT_STREQ(GetWebMsg(plain), "plain failure");
    // A standard exception has no code, so the fallback comes back; TryAgainException ignores the
    // same fallback and gives its own 30040.
    EXPECT_EQ(GetError(plain, 30026), 30026);
    EXPECT_EQ(GetError(TryAgainException("t"), 30026), 30040);
}

// Parts that are null or empty are left out with their separators, and so is a line that is not
// above zero: line -3 with an empty file leaves just "Thrown in Open()". With a cause, the text
// opens with "because of" and the function stands without "in". A null path is the exception, as
// it is written out as <NULL>.
TEST(ExceptionsTest, StandardDiagnosticMessages) {
    struct Case {
        std::string got;
        const char* expected;
    } cases[] = {
        {GetStdExceptionMsg("Open", "/src/Port.cpp", 42), "Thrown in Open() / file Port.cpp / line 42"},
        {GetStdExceptionMsg("Open", "Port.cpp", 0, "timeout", "ttymxc1"),
         "Thrown because of timeout / in object ttymxc1 / Open() / file Port.cpp"},
        {GetStdExceptionMsg("Open", "", -3, "", ""), "Thrown in Open()"},
        {GetStdExceptionMsg("Open", nullptr, 5, nullptr, nullptr), "Thrown in Open() / line 5"},
        {GetStdExceptionMsgForFile("Load", "/x/File.cpp", 12, "/APP/data/a.json"),
         "Thrown for file /APP/data/a.json in Load() / file File.cpp / line 12"},
        {GetStdExceptionMsgForFile("Load", nullptr, 0, nullptr), "Thrown for file <NULL> in Load()"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected);
}

TEST(ExceptionsTest, NullFunctionForFileMessageIsAsserted) {
    tolmtest::AssertCapture capture;
    std::string msg = GetStdExceptionMsgForFile(nullptr, "f.cpp", 1, "/p");
    // Has to stop the test on failure, because the next line reads the first captured message.
    ASSERT_EQ(capture.count(), 1u);
    EXPECT_NE(capture.messages()[0].find("func != NULL failed"), std::string::npos);
    // The assertion does not end the call: the message is still built, with nothing before the
    // parentheses.
    EXPECT_EQ(msg, "Thrown for file /p in () / file f.cpp / line 1");
}

} // namespace

} // namespace exceptions_test
