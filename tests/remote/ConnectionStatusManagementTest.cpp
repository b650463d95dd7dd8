#include "remote/ConnectionStatusManagementImpl.h"
#include "remote/InterfaceTexts.h"
#include "remote/WebLogRegistry.h"

#include "foundation/utils/Exceptions.h"
#include "support/AssertCapture.h"
#include "support/FakeWebLogRegistry.h"
#include "support/LogCapture.h"
#include "support/RecordingConnectionStatus.h"
#include "support/RecordingWebService.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace connection_status_management_test {

namespace {

using namespace Tolm2_RSI2Mod;
using tolmtest::AssertCapture;
using tolmtest::LogCapture;
using tolmtest::RecordingConnectionStatus;
using tolmtest::RecordingWebService;
using Entry = RecordingWebService::Entry;

constexpr int kLogId = 6;

// An exception of the tree whose message for the user differs from its own text.
UtilsCpp::InvalidStateException WithWebMessage() {
    UtilsCpp::InvalidStateException e("Modem connection unavailable");
    e.SetWebMsg("No mobile data link");
    return e;
}

const UtilsCpp::LockException kLockFailure("TimedLockable::Lock failed");
const std::runtime_error kPlain("disk gone");
const UtilsCpp::InvalidStateException kWebMessage = WithWebMessage();

struct LogCase {
    const char* name;
    std::function<void(ConnectionStatusManagement&)> call;
    Entry web;        // the one web-log entry
    int level;        // of the one system-log line
    std::string line; // its text, without the line feed
};

// Every log operation: what the web log shows beside what the system log gets.
std::vector<LogCase> LogCases() {
    return {
        {"plain text",
         [](ConnectionStatusManagement& s) { s.log("Serial number : 00a1b2", 5); },
         {-1, "Serial number : 00a1b2"},
         5,
         "Serial number : 00a1b2"},
        {"plain text at debug level",
         [](ConnectionStatusManagement& s) { s.log("Sending a.gz ...", 7); },
         {-1, "Sending a.gz ..."},
         7,
         "Sending a.gz ..."},
        {"interface text",
         [](ConnectionStatusManagement& s) { s.log(ZX_RSI_MSG_CONNECTION_TERMINATED_SUCCESS); },
         {197, ""},
         5,
         "Connection terminated with success"},
        {"interface text with placeholders",
         [](ConnectionStatusManagement& s) { s.log(ZX_RSI_MSG_CONNECTION_NOT_ENABLED); },
         {207, ""},
         5,
         "Connection to {a1}:{a2} server not enabled"},
        {"exception with a message for the user",
         [](ConnectionStatusManagement& s) { s.logException(kWebMessage, 4); },
         {-1, "No mobile data link"},
         4,
         kWebMessage.what()},
        {"exception without one",
         [](ConnectionStatusManagement& s) { s.logException(kLockFailure, 3); },
         {-1, kLockFailure.GetMessage()},
         3,
         kLockFailure.what()},
        {"text and exception",
         [](ConnectionStatusManagement& s) {
             s.logException("Connection to server ftp.example failed", kWebMessage, 4);
         },
         {-1, "Connection to server ftp.example failed -> No mobile data link"},
         4,
         std::string("Connection to server ftp.example failed -> ") + kWebMessage.what()},
        {"text and exception outside the tree",
         [](ConnectionStatusManagement& s) { s.logException("Error during connection 1", kPlain, 4); },
         {-1, "Error during connection 1 -> disk gone"},
         4,
         "Error during connection 1 -> disk gone"},
        {"error code of the tree",
         [](ConnectionStatusManagement& s) { s.logErrorCode("Put file 0001_ALARM.json failed", kLockFailure, 3); },
         {-1, "Put file 0001_ALARM.json failed (" + std::to_string(kLockFailure.GetCode()) + ")"},
         3,
         std::string("Put file 0001_ALARM.json failed -> ") + kLockFailure.what()},
        {"error code outside the tree",
         [](ConnectionStatusManagement& s) { s.logErrorCode("Remove file x failed", kPlain, 3); },
         {-1, "Remove file x failed (-1)"},
         3,
         "Remove file x failed -> disk gone"},
    };
}

// The lines of the log module, as (level, text without the line feed).
std::vector<std::pair<int, std::string>> SystemLines(const LogCapture& capture) {
    std::vector<std::pair<int, std::string>> lines;
    for (const auto& line : capture.lines()) {
        std::string text = line.text;
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        lines.emplace_back(line.level, text);
    }
    return lines;
}

TEST(ConnectionStatusManagementTest, EveryLineGoesToTheWebLogAndTheSystemLogTogether) {
    ASSERT_EQ(30027, kLockFailure.GetCode());
    for (const LogCase& c : LogCases()) {
        SCOPED_TRACE(c.name);
        auto web = std::make_shared<RecordingWebService>();
        LogCapture capture(kLogId);
        ConnectionStatusManagementImpl status(web, kLogId);
        c.call(status);

        EXPECT_EQ(std::vector<Entry>{c.web}, web->entries());
        EXPECT_EQ((std::vector<std::pair<int, std::string>>{{c.level, c.line}}), SystemLines(capture));
    }
}

TEST(ConnectionStatusManagementTest, WithoutAWebLogEveryLineGoesToTheSystemLogAlone) {
    for (const LogCase& c : LogCases()) {
        SCOPED_TRACE(c.name);
        LogCapture capture(kLogId);
        ConnectionStatusManagementImpl status(nullptr, kLogId);
        c.call(status);

        EXPECT_EQ((std::vector<std::pair<int, std::string>>{{c.level, c.line}}), SystemLines(capture));
    }
}

TEST(ConnectionStatusManagementTest, AnInstalledTextTableGivesTheSystemLogItsText) {
    struct FrenchTexts : InterfaceTexts {
        std::string getTextForLog(i18n::langTags id, const std::vector<std::string>& args) override {
            return "texte " + std::to_string(static_cast<int>(id)) + (args.empty() ? "" : " " + args[0]);
        }
    };
    auto previous = InterfaceTexts::install(std::make_shared<FrenchTexts>());
    {
        LogCapture capture(kLogId);
        ConnectionStatusManagementImpl(nullptr, kLogId).log(ZX_RSI_MSG_DISCONNECT_MODEM);
        EXPECT_EQ((std::vector<std::pair<int, std::string>>{{5, "texte 180"}}), SystemLines(capture));
    }
    InterfaceTexts::install(previous);
    EXPECT_EQ("Disconnect modem", InterfaceTexts::getInstance()->getTextForLog(ZX_RSI_MSG_DISCONNECT_MODEM));
}

TEST(ConnectionStatusManagementTest, EnglishTextsFillTheirPlaceholdersOnce) {
    auto texts = InterfaceTexts::getInstance();
    struct TextCase {
        int id;
        std::vector<std::string> args;
        std::string text;
    };
    const TextCase cases[] = {
        {178, {"internet.m2m"}, "Connection to internet.m2m APN in progress..."},
        {182, {"ftp", "ftp.example", "21"}, "Connection to ftp server ftp.example:21 in progress..."},
        {207, {"ftp.example", "u"}, "Connection to ftp.example:u server not enabled"},
        {207, {"ftp.example"}, "Connection to ftp.example:{a2} server not enabled"},
        // An argument that looks like a placeholder is put in as it is.
        {207, {"{a2}", "u"}, "Connection to {a2}:u server not enabled"},
        {181, {}, "Remote acces already in progress. Retry later."},
        {348, {}, "Send web log files failed"},
        // Every id of the table has its English text; an id outside it is named by its number.
        {5, {}, "IP address"},
        {359, {}, "Text 359"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(c.text, texts->getTextForLog(static_cast<i18n::langTags>(c.id), c.args));
    }
}

struct StatusCase {
    RSI2Mod::RSI2_Status status;
    std::vector<Entry> web; // what the web log gets
    bool asserted;
};

// Only the final statuses close the web log, with a result line that tells their outcome.
const StatusCase kStatusCases[] = {
    {RSI2Mod::IDLE, {}, false},
    {RSI2Mod::ROUTE_OPENING, {}, false},
    {RSI2Mod::ROUTE_OPEN, {}, false},
    {RSI2Mod::CONNECTED, {}, false},
    {RSI2Mod::ABORTED, {{198, "", 0}}, false},
    {RSI2Mod::FAILED, {{198, "", 0}}, false},
    {RSI2Mod::SDCARD_MOUNT_FAILED, {}, true},
    {RSI2Mod::SDCARD_WRITE_FAILED, {}, true},
    {RSI2Mod::SDCARD_READ_FAILED, {}, true},
    {RSI2Mod::SUCCESS, {{197, "", 1}}, false},
    {static_cast<RSI2Mod::RSI2_Status>(12), {}, true},
};

TEST(ConnectionStatusManagementTest, SetStatusClosesTheWebLogForFinalStatusesAndStoresEveryStatus) {
    for (const StatusCase& c : kStatusCases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        for (bool withWebLog : {true, false}) {
            auto web = std::make_shared<RecordingWebService>();
            RecordingConnectionStatus stored;
            AssertCapture asserts;
            ConnectionStatusManagementImpl status(withWebLog ? web : nullptr, kLogId);
            status.setStatus(2, c.status);

            EXPECT_EQ(withWebLog ? c.web : std::vector<Entry>{}, web->entries());
            EXPECT_EQ((std::vector<RecordingConnectionStatus::Report>{{2u, c.status}}), stored.reports());
            EXPECT_EQ(c.asserted, asserts.contains("FALSE")) << withWebLog;
        }
    }
}

TEST(ConnectionStatusManagementTest, AStatusThatCannotBeStoredReachesTheCaller) {
    // The remote link refuses connection 5: the web log already has its result line, the caller
    // gets the refusal.
    struct RefusingSetter : RSI2Mod::ConnectionStatusSetter {
        void SetConnectionStatus(unsigned id, RSI2Mod::RSI2_Status) override {
            if (id > 4)
                throw UtilsCpp::InvalidArgumentException("connection id");
        }
    } refusing;
    RSI2Mod::ConnectionStatusSetter* previous = RSI2Mod::InstallConnectionStatusSetter(&refusing);
    auto web = std::make_shared<RecordingWebService>();
    ConnectionStatusManagementImpl status(web, kLogId);
    EXPECT_THROW(status.setStatus(5, RSI2Mod::FAILED), UtilsCpp::InvalidArgumentException);
    EXPECT_NO_THROW(status.setStatus(4, RSI2Mod::SUCCESS));
    RSI2Mod::InstallConnectionStatusSetter(previous);
    EXPECT_EQ((std::vector<Entry>{{198, "", 0}, {197, "", 1}}), web->entries());
}

TEST(ConnectionStatusManagementTest, WebLogsComeFromTheInstalledRegistry) {
    EXPECT_EQ(nullptr, WebLogRegistry::webLog("status.logs.strategy.ntp")); // none installed
    {
        tolmtest::ScopedWebLogRegistry registry;
        auto ntp = WebLogRegistry::webLog("status.logs.strategy.ntp");
        ASSERT_NE(nullptr, ntp);
        EXPECT_EQ(ntp, WebLogRegistry::webLog("status.logs.strategy.ntp"));
        EXPECT_NE(ntp, WebLogRegistry::webLog("status.logs.strategy.connection.server1"));

        // A run's status log writes into the web log it was given from there.
        ConnectionStatusManagementImpl(ntp, kLogId).log("NTP force sync", 5);
        EXPECT_EQ((std::vector<Entry>{{-1, "NTP force sync"}}), registry->log("status.logs.strategy.ntp")->entries());
    }
    EXPECT_EQ(nullptr, WebLogRegistry::webLog("status.logs.strategy.ntp"));
}

} // namespace

} // namespace connection_status_management_test
