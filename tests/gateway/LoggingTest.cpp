#include "gateway/Logging.h"

#include "TraceSandbox.h"
#include "gateway/Logger.h"
#include "support/TextLines.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace logging_test {

namespace {

using tolmtest::Occurrences;

using LoggingMod::Logging;
using trivial_logger::tri_logger;
using trivial_logger::tri_logger_t;
using Module = tri_logger_t::LOG_MODULE_ENUM;

constexpr auto kWait = std::chrono::seconds(10);

bool WaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int Threshold(int module) {
    return tri_logger().module_log_level(static_cast<Module>(module));
}

void SetAll(int level) {
    tri_logger().set_log_level(static_cast<tri_logger_t::LOG_LEVEL_ENUM>(level));
}

// The messages of the trace lines of one module and level.
std::vector<std::string> Messages(const tolmtest::TraceSandbox& trace, const std::string& header) {
    std::vector<std::string> out;
    for (const std::string& line : trace.currentLines()) {
        size_t at = line.find(header);
        if (at != std::string::npos)
            out.push_back(line.substr(at + header.size()));
    }
    return out;
}

// A board with the module's FIFOs and the two daemon logs, the latter already holding text.
class LoggingBoard : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(m_trace.root().host("/tmp"));
        std::filesystem::create_directories(m_trace.root().host("/var/log/boa"));
        ASSERT_EQ(0, mkfifo(m_trace.root().host("/tmp/log_fifo").c_str(), 0600));
        ASSERT_EQ(0, mkfifo(m_trace.root().host("/tmp/log_fifo_fw").c_str(), 0600));
        Append("/var/log/vsftpd.log", "written before the module\n");
        Append("/var/log/boa/login_log", "login before the module\n");
    }

    void Append(const std::string& boardPath, const std::string& text) {
        std::ofstream(m_trace.root().host(boardPath), std::ios::app | std::ios::binary) << text;
    }

    // Writes the text to a FIFO in one write.
    void ToFifo(const std::string& boardPath, const std::string& text) {
        int fd = open(m_trace.root().host(boardPath).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_NE(-1, fd);
        EXPECT_EQ(static_cast<ssize_t>(text.size()), write(fd, text.data(), text.size()));
        close(fd);
    }

    std::vector<std::string> Copied() { return Messages(m_trace, "[5][System  ] "); }

    bool WaitCopied(const std::string& message) {
        return WaitFor([&] {
            for (const auto& line : Copied())
                if (line == message)
                    return true;
            return false;
        });
    }

    tolmtest::TraceSandbox m_trace;
};

TEST_F(LoggingBoard, LinesOfEverySourceReachTheTraceWithTheirPrefixAtLevelFiveInModuleSystem) {
    Logging logging;
    logging.StartModule();
    ToFifo("/tmp/log_fifo", "hello\nworld\n");
    ASSERT_TRUE(WaitCopied("[def stdout] world")) << m_trace.current();
    ToFifo("/tmp/log_fifo_fw", "flash\n\nlast piece without line end");
    Append("/var/log/vsftpd.log", "ftp line\n");
    Append("/var/log/boa/login_log", "login line\n");
    ASSERT_TRUE(WaitCopied("[FW  stdout] last piece without line end")) << m_trace.current();
    ASSERT_TRUE(WaitCopied("[Ftpd] ftp line")) << m_trace.current();
    ASSERT_TRUE(WaitCopied("[Httpd] login line")) << m_trace.current();
    logging.StopModule();

    std::vector<std::string> copied = Copied();
    // Each FIFO keeps its order; an empty line in the middle counts, the end of the text does not.
    std::vector<std::string> fifo, fw;
    for (const auto& line : copied) {
        if (line.rfind("[def stdout] ", 0) == 0)
            fifo.push_back(line);
        if (line.rfind("[FW  stdout] ", 0) == 0)
            fw.push_back(line);
    }
    EXPECT_EQ((std::vector<std::string>{"[def stdout] hello", "[def stdout] world"}), fifo);
    EXPECT_EQ(
        (std::vector<std::string>{"[FW  stdout] flash", "[FW  stdout] ", "[FW  stdout] last piece without line end"}),
        fw);
    // What the daemons wrote before the module was built is never copied.
    EXPECT_EQ(std::string::npos, m_trace.current().find("before the module")) << m_trace.current();
}

TEST_F(LoggingBoard, PasswordsNeverReachTheTrace) {
    Logging logging;
    logging.StartModule();
    ToFifo("/tmp/log_fifo", "> PASS secret1\n> PASS\nUSER admin PASS secret2 and more\n");
    Append("/var/log/vsftpd.log", "Tue [pid 3] FTP command: Client \"1.2.3.4\", \"PASS secret3\"\n"
                                  "Tue [pid 3] FTP command: Client \"1.2.3.4\", \"pass secret4\"\n"
                                  "BYPASS words stay\n");
    ASSERT_TRUE(WaitCopied("[Ftpd] BYPASS words stay")) << m_trace.current();
    ASSERT_TRUE(WaitCopied("[def stdout] USER admin PASS ****")) << m_trace.current();
    logging.StopModule();

    const std::string trace = m_trace.current();
    EXPECT_EQ(std::string::npos, trace.find("secret")) << trace;
    // A line shorter than the dropped prefix is an ordinary line.
    EXPECT_NE(std::string::npos, trace.find("[def stdout] > PASS\n")) << trace;
    EXPECT_NE(std::string::npos, trace.find("[Ftpd] Tue [pid 3] FTP command: Client \"1.2.3.4\", \"PASS ****\n"))
        << trace;
    EXPECT_NE(std::string::npos, trace.find("\"pass ****\n")) << trace;
}

TEST_F(LoggingBoard, ALongWriteIsReadInPiecesOfAtMost8191Bytes) {
    Logging logging;
    // Written before the thread runs, so the whole text waits in the FIFO for the first read.
    ToFifo("/tmp/log_fifo", std::string(10000, 'x'));
    logging.StartModule();
    ASSERT_TRUE(WaitCopied("[def stdout] " + std::string(10000 - Logging::READ_SIZE, 'x'))) << m_trace.current();
    logging.StopModule();
    EXPECT_EQ((std::vector<std::string>{"[def stdout] " + std::string(Logging::READ_SIZE, 'x'),
                                        "[def stdout] " + std::string(10000 - Logging::READ_SIZE, 'x')}),
              Copied());
}

TEST(LoggingSources, MissingOrWrongSourcesAreSkippedAndLevelsStillApply) {
    tolmtest::TraceSandbox trace;
    SetAll(1);
    std::filesystem::create_directories(trace.root().host("/tmp"));
    // A plain file where a FIFO belongs would always read as ready.
    std::ofstream(trace.root().host("/tmp/log_fifo")) << "not a fifo\n";
    Logging logging;
    logging.StartModule();
    logging.apply("2,Time:1");
    ASSERT_TRUE(WaitFor([] { return Threshold(8) == 1 && Threshold(9) == 2; }));
    logging.StopModule();
    const std::string text = trace.current();
    // A source this board has not got is said at notice level; one that is there but cannot
    // serve is an error with its reason.
    const std::vector<std::string> errors = Messages(trace, "][6][Utils   ] ");
    ASSERT_EQ(errors.size(), 1u) << text;
    EXPECT_TRUE(errors[0].ends_with("Logging Cannot open /tmp/log_fifo: not a FIFO")) << errors[0];
    const std::vector<std::string> notices = Messages(trace, "][3][Utils   ] ");
    for (const char* path : {"/tmp/log_fifo_fw", "/var/log/boa/login_log", "/var/log/vsftpd.log"}) {
        const std::string said = std::string("Logging: no ") + path + " on this board, not followed";
        EXPECT_NE(std::find(notices.begin(), notices.end(), said), notices.end()) << said << "\n" << text;
    }
    EXPECT_EQ(std::string::npos, text.find("not a fifo")) << text;
}

TEST_F(LoggingBoard, ANewLevelTextIsAppliedOnTheModulesThreadOnceAndAgainOnlyWhenItChanges) {
    Logging logging;
    logging.StartModule();
    // The first turn applies the empty text: 3 everywhere.
    ASSERT_TRUE(WaitFor([] { return Threshold(0) == 3 && Threshold(27) == 3; }));
    logging.apply("1");
    ASSERT_TRUE(WaitFor([] { return Threshold(2) == 1; }));
    logging.apply("1"); // the same text: not applied again
    logging.apply("1,Time:2");
    ASSERT_TRUE(WaitFor([] { return Threshold(8) == 2; }));
    logging.StopModule();
    // Only the last apply ran with the debug lines of Utils let through.
    EXPECT_EQ(1u, Occurrences(m_trace.current(), "ApplySysConfig\n")) << m_trace.current();
}

struct LevelCase {
    const char* text;
    int global;
    std::map<int, int> modules; // module id -> threshold, where it differs from the global one
    const char* warning;        // expected in the trace, or null
};

TEST(LoggingLevels, LevelTextsSetTheThresholds) {
    const LevelCase cases[] = {
        // An absent setting is no error: the default level, without a warning.
        {"", 3, {}, nullptr},
        {" \t", 3, {}, nullptr},
        {"x", 3, {}, "Error while reading global log level"},
        {"2,Time:1", 2, {{8, 1}}, nullptr},
        {"3;Modem:1;RSI:2", 3, {{5, 1}, {6, 2}}, nullptr},
        {"2,Time", 2, {}, "Error while reading log level"},
        {"2,Time:x,RSI:1", 2, {}, "Error while reading log level"},
        {"2;Time:1;", 2, {{8, 1}}, "Error while reading log level"},
        {"2,modbus:1", 2, {}, nullptr},    // names are case-sensitive
        {"2;Mod:1", 2, {{5, 1}}, nullptr}, // the first module whose name holds the text
        {"2;Nowhere:1", 2, {}, nullptr},
        {"2;:5", 2, {{0, 5}}, nullptr}, // the empty name is module 0's
        {"3;Modem:99", 3, {{5, 7}}, nullptr},
        {"12", 7, {}, nullptr},
        {"-4;Time:-1", 0, {}, nullptr},
        {" 4 Time: 6", 4, {{8, 6}}, nullptr},
        {"99999999999999999999999;Time:99999999999999999999", 7, {}, nullptr},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(std::string("level text \"") + c.text + "\"");
        tolmtest::TraceSandbox trace;
        SetAll(1);
        Logging logging;
        logging.apply(c.text);
        logging.ApplySysConfig();
        for (int m = 0; m < tri_logger_t::LOG_MODULE_COUNT; ++m) {
            auto found = c.modules.find(m);
            EXPECT_EQ(found != c.modules.end() ? found->second : c.global, Threshold(m)) << "module " << m;
        }
        const std::string text = trace.current();
        for (const char* warning : {"Error while reading global log level", "Error while reading log level"}) {
            bool expected = c.warning != nullptr && std::string(c.warning) == warning;
            EXPECT_EQ(expected, text.find(std::string("[4][Utils   ] ") + warning + "\n") != std::string::npos)
                << warning << "\n"
                << text;
        }
    }
}

TEST(LoggingLevels, PasswordMaskKeepsTheCommandAndHidesAllThatFollows) {
    const std::pair<const char*, const char*> cases[] = {
        {"PASS secret", "PASS ****"},           {"a \"PASS x y\" z", "a \"PASS ****"},
        {"pass\tsecret", "pass\t****"},         {"PASS ", "PASS "},
        {"PASSWORD secret", "PASSWORD secret"}, {"BYPASS x", "BYPASS x"},
        {"no command", "no command"},           {"", ""},
    };
    for (const auto& [line, masked] : cases)
        EXPECT_EQ(masked, LoggingMod::MaskPassword(line)) << line;
}

} // namespace

} // namespace logging_test
