#include "app/DiagnosticSignals.h"

#include "app/SmsWhiteList.h"
#include "foundation/base/Signal.h"
#include "foundation/utils/Event.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Runnable.h"
#include "network/modem/WhiteList.h"
#include "support/AppContextBoard.h"
#include "support/LogCapture.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace diagnostic_signals_test {

namespace {

using namespace Tolm2Fw;

constexpr unsigned kAppLog = 12;

// The texts of the captured lines, in order.
std::vector<std::string> Texts(const tolmtest::LogCapture& log) {
    std::vector<std::string> texts;
    for (const auto& line : log.lines())
        texts.push_back(line.text);
    return texts;
}

// How many lines hold the text.
int Count(const tolmtest::LogCapture& log, const std::string& text) {
    int n = 0;
    for (const auto& line : Texts(log))
        n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
}

// Every "!" line is followed by its "done" line before the next "!".
bool InPairs(const tolmtest::LogCapture& log, const std::string& signal) {
    bool open = false;
    for (const auto& line : Texts(log)) {
        if (line.find(signal + " !") != std::string::npos) {
            if (open)
                return false;
            open = true;
        } else if (line.find(signal + " done") != std::string::npos) {
            if (!open)
                return false;
            open = false;
        }
    }
    return !open;
}

// The SMS command entry, noting each SMS it is handed.
struct SmsEntry {
    struct Sms {
        std::string sender, second, text;
    };
    std::vector<Sms> all() const {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }
    SmsCommandEntry entry() {
        return [this](const std::string& sender, const std::string& second, const std::string& text) {
            std::lock_guard<std::mutex> lock(mutex);
            received.push_back({sender, second, text});
            if (throwing)
                throw std::runtime_error("command entry failed");
        };
    }
    mutable std::mutex mutex;
    std::vector<Sms> received;
    bool throwing = false;
};

// The two handlers installed in this process and the signal reactor running on a thread of its
// own, as the signal executor runs it; both events reset before and after.
class SignalsTest : public testing::Test {
protected:
    SignalsTest() {
        g_sigusr1.Reset();
        g_sigusr2.Reset();
        EXPECT_EQ(0, U_SetSignalHandler(SIGUSR2, &Usr2SignalHandler));
        EXPECT_EQ(0, U_SetSignalHandler(SIGUSR1, &Usr1SignalHandler));
    }
    ~SignalsTest() override {
        stopReactor();
        SmsWhiteList::install(nullptr);
        g_sigusr1.Reset();
        g_sigusr2.Reset();
    }
    void startReactor() {
        m_reactor = MakeSignalReactor(kAppLog, sms.entry());
        m_thread = std::thread([r = m_reactor.get()] { r->Run(); });
    }
    void stopReactor() {
        if (!m_reactor)
            return;
        m_reactor->Terminate();
        m_thread.join();
        m_reactor.reset();
    }

    SmsEntry sms;
    std::unique_ptr<UtilsCpp::Runnable> m_reactor;
    std::thread m_thread;
};

TEST_F(SignalsTest, Sigusr1LogsItsTwoLinesOnTheReactorAndAStormCountsAsFewer) {
    tolmtest::LogCapture log(kAppLog);
    // Before the reactor runs, the signal leaves its event set; it is handled once it runs.
    ASSERT_EQ(0, raise(SIGUSR1));
    EXPECT_TRUE(g_sigusr1.WaitQuietly(0));
    EXPECT_EQ(0, Count(log, "SIGUSR1"));
    startReactor();
    ASSERT_TRUE(tolmtest::WaitFor([&] { return Count(log, "SIGUSR1 done") == 1; })) << Count(log, "SIGUSR1");
    EXPECT_EQ((std::vector<std::string>{"SIGUSR1 !\n", "SIGUSR1 done\n"}), Texts(log));
    EXPECT_TRUE(tolmtest::WaitFor([&] { return !g_sigusr1.WaitQuietly(0); })) << "the event was not reset";

    // A storm from several threads at once: each handling resets the event, so a later signal
    // still wakes the reactor; the lines come in whole pairs.
    log.clear();
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t)
        senders.emplace_back([] {
            for (int i = 0; i < 50; ++i)
                kill(getpid(), SIGUSR1);
        });
    for (auto& s : senders)
        s.join();
    ASSERT_TRUE(tolmtest::WaitFor([&] { return !g_sigusr1.WaitQuietly(0) && InPairs(log, "SIGUSR1"); }));
    const int handled = Count(log, "SIGUSR1 done");
    EXPECT_GE(handled, 1);
    EXPECT_LE(handled, 200);
    EXPECT_EQ(0, Count(log, "SIGUSR2"));
    ASSERT_EQ(0, raise(SIGUSR1));
    EXPECT_TRUE(tolmtest::WaitFor([&] { return Count(log, "SIGUSR1 done") == handled + 1; }));
    EXPECT_TRUE(InPairs(log, "SIGUSR1"));
}

TEST_F(SignalsTest, Sigusr2RunsTheTestSmsThroughTheWhiteListRule) {
    // The test SMS has no sender, which no list admits: an empty list admits nobody, and a
    // listed empty number is not a number.
    struct Case {
        const char* name;
        std::vector<std::string> numbers;
    };
    const std::vector<Case> cases = {
        {"empty list: nobody", {}},
        {"listed numbers: never the empty sender", {"+33600000001", "+33600000002"}},
        {"an empty number listed still does not admit it", {"", "+33600000001"}},
    };
    startReactor();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tolmtest::LogCapture log(kAppLog);
        SmsWhiteList::install(nullptr);
        ModemManagerMod::sharedWhiteList()->Replace(c.numbers);
        ASSERT_EQ(0, raise(SIGUSR2));
        ASSERT_TRUE(tolmtest::WaitFor([&] { return Count(log, "SIGUSR2 done") == 1; }));
        EXPECT_EQ((std::vector<std::string>{"SIGUSR2 !\n", "SIGUSR2 done\n"}), Texts(log));
        EXPECT_TRUE(tolmtest::WaitFor([&] { return !g_sigusr2.WaitQuietly(0); }));
    }
    ModemManagerMod::sharedWhiteList()->Clear();
    EXPECT_EQ(0u, sms.all().size());
}

// A rule that admits every sender, the test SMS's empty one included, which the white list never
// admits: with it a test follows the road from the signal to the command entry.
class AdmitAll : public SmsWhiteList {
public:
    bool IsAllowed(const std::string&) override { return true; }
};

// What the command entry or the white list throws is logged by the reactor; the event is reset
// and the next signal is handled.
TEST_F(SignalsTest, AFailureOfTheCommandOrTheListIsLoggedAndTheNextSignalIsHandled) {
    class LockedList : public SmsWhiteList {
    public:
        bool IsAllowed(const std::string&) override { throw UtilsCpp::LockException("white list busy"); }
    };
    struct Case {
        const char* name;
        std::shared_ptr<SmsWhiteList> list;
        bool entryThrows;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"the command entry throws", std::make_shared<AdmitAll>(), true, "command entry failed"},
        {"the list's lock is not taken", std::make_shared<LockedList>(), false, "white list busy"},
    };
    startReactor();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tolmtest::LogCapture log(kAppLog);
        SmsWhiteList::install(c.list);
        {
            std::lock_guard<std::mutex> lock(sms.mutex);
            sms.throwing = c.entryThrows;
        }
        ASSERT_EQ(0, raise(SIGUSR2));
        ASSERT_TRUE(tolmtest::WaitFor([&] { return log.contains(c.error); })) << c.error;
        EXPECT_TRUE(log.contains("SIGUSR2 !"));
        EXPECT_FALSE(log.contains("SIGUSR2 done"));
        EXPECT_TRUE(tolmtest::WaitFor([&] { return !g_sigusr2.WaitQuietly(0); }));
        // The reactor goes on.
        ASSERT_EQ(0, raise(SIGUSR1));
        EXPECT_TRUE(tolmtest::WaitFor([&] { return log.contains("SIGUSR1 done"); }));
    }
}

// Through the context: the init step installs the handlers, the start step runs the reactor on
// the signal executor, and the stop step ends it.
class SignalsContextTest : public tolmtest::AppContextBoard {};

TEST_F(SignalsContextTest, TheContextInstallsTheHandlersAndRunsTheReactorUntilItsStop) {
    SmsEntry entry;
    ModuleHooks h = hooks.make();
    h.signals = MakeDiagnosticSignalsHook(entry.entry());
    installModuleHooks(h);
    g_sigusr1.Reset();
    g_sigusr2.Reset();
    tolmtest::LogCapture log(kAppLog);
    // The test SMS has no sender, which the white list never admits: a rule that admits it shows
    // the road from the signal to the command entry.
    SmsWhiteList::install(std::make_shared<AdmitAll>());
    struct Restore {
        ~Restore() { SmsWhiteList::install(nullptr); }
    } restore;
    auto context = makeContext();
    runToStarted(*context);
    ASSERT_EQ(0, raise(SIGUSR1));
    ASSERT_EQ(0, raise(SIGUSR2));
    ASSERT_TRUE(tolmtest::WaitFor([&] { return log.contains("SIGUSR1 done") && log.contains("SIGUSR2 done"); }));
    ASSERT_EQ(1u, entry.all().size());
    EXPECT_EQ("writeVariable toto DisplayModel 31", entry.all()[0].text);

    stopAndRelease(*context);
    EXPECT_TRUE(log.contains("Sig executor stopped in "));
    // The reactor has ended: a signal now only sets its event.
    log.clear();
    ASSERT_EQ(0, raise(SIGUSR1));
    EXPECT_TRUE(g_sigusr1.WaitQuietly(0));
    EXPECT_FALSE(log.contains("SIGUSR1 !"));
    context.reset();
    g_sigusr1.Reset();
}

} // namespace

} // namespace diagnostic_signals_test
