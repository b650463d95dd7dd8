/*
 * Exercises LogFileTee on real files in temporary folders, mostly by comparing whole file contents
 * after each step. LogRaw appends a text to each enabled file and creates a missing one first;
 * Restart drops the part already sent by building a new file beside the old one. Both creations
 * pass through the _PostCreateEmptyFile hook, which HeaderTee overrides to write a header, record
 * the call and run a test's action. Through that action the tests write re-entrantly, make a
 * restart fail, or hold the tee's lock while another thread waits.
 */
#include "foundation/utils/LogFileTee.h"

#include "foundation/base/Status.h"
#include "foundation/utils/Event.h"
#include "foundation/utils/Exceptions.h"
#include "support/AssertCapture.h"
#include "support/FileSizeLimit.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace log_file_tee_test {

namespace {

using tolmtest::TempDir;
using UtilsCpp::LogFileTee;
namespace fs = std::filesystem;

// A tee whose hook writes a header line into every file it creates afresh, records its calls,
// and runs an optional action (with the lock held).
class HeaderTee : public LogFileTee {
public:
    using LogFileTee::LogFileTee;

    // Mutable because the hook is const. Entries stay in call order, so a count that does not grow
    // shows that a write went to an existing file.
    mutable std::vector<std::pair<unsigned, std::string>> created;
    // Empty by default. An exception thrown here leaves the hook and reaches the code that was
    // creating the file.
    std::function<void(unsigned, const std::string&)> action;

protected:
    // The stream is a temporary that closes at the end of its statement, so the header is in the
    // file before the action runs and before the tee adds any text.
    void _PostCreateEmptyFile(unsigned fsIndex, const std::string& filePath) const override {
        created.emplace_back(fsIndex, filePath);
        std::ofstream(filePath, std::ios::app) << "HEADER " << fsIndex << "\n";
        if (action)
            action(fsIndex, filePath);
    }
};

std::string Read(const std::string& path) {
    return TempDir::read(path);
}

// Looks only in the folder itself, not below it. That is enough because a restart puts its
// temporary file next to the log, under the log's name plus ".tmp.restart".
std::vector<std::string> RestartLeftovers(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().find(".tmp") != std::string::npos)
            names.push_back(entry.path().filename().string());
    return names;
}

TEST(LogFileTee, ConstructionWantsPathsAndCreatesNothing) {
    TempDir dir;
    EXPECT_THROW(LogFileTee(""), UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(LogFileTee(dir.file("a"), ""), UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(LogFileTee("", dir.file("a")), UtilsCpp::InvalidArgumentException);
    try {
        LogFileTee tee("");
    } catch (const UtilsCpp::InvalidArgumentException& e) {
        EXPECT_EQ(EWINVAL, e.GetCode());
        EXPECT_NE(std::string::npos, std::string(e.what()).find("<LogFileTee()|LogFileTee.cpp|")) << e.what();
    }
    LogFileTee tee(dir.file("a"), dir.file("b"));
    EXPECT_FALSE(fs::exists(dir.file("a")));
    EXPECT_FALSE(fs::exists(dir.file("b")));
    // A file not yet created counts as size 0. Two paths give the indices 0 and 1, so 2 is the
    // first one out of range.
    EXPECT_EQ(0u, tee.GetCurrentFileSize(0));
    EXPECT_THROW(tee.GetCurrentFileSize(2), UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(tee.Restart(2, 1), UtilsCpp::InvalidArgumentException);
    tolmtest::AssertCapture asserts;
    // Unlike the two calls above, a bad index here raises no exception: it is reported through an
    // assertion, and the call returns.
    tee.SetFileStreamEnabled(2, false);
    ASSERT_EQ(1u, asserts.count());
    EXPECT_NE(std::string::npos, asserts.messages()[0].find("fsIndex < m_fileStreams.size()"));
}

TEST(LogFileTee, WritesToEveryEnabledFileAndRecreatesDeletedOnes) {
    TempDir dir;
    HeaderTee tee(dir.file("one.log"), dir.file("two.log"));
    tee.LogRaw("first\n");
    // The view covers 7 characters, "second" and its line end. The rest of the literal must not
    // reach the files, so the length decides and not the terminating zero.
    tee.LogRaw(std::string_view("second\nIGNORED", 7));
    EXPECT_EQ("HEADER 0\nfirst\nsecond\n", Read(dir.file("one.log")));
    EXPECT_EQ("HEADER 1\nfirst\nsecond\n", Read(dir.file("two.log")));
    // Two texts went to two files but the hook ran only twice: once per creation, not once per
    // write.
    ASSERT_EQ(2u, tee.created.size());
    EXPECT_EQ(std::make_pair(0u, dir.file("one.log")), tee.created[0]);
    EXPECT_EQ(std::make_pair(1u, dir.file("two.log")), tee.created[1]);

    // Deleted from outside: the next write starts a new file with its header.
    fs::remove(dir.file("one.log"));
    tee.LogRaw("third\n");
    EXPECT_EQ("HEADER 0\nthird\n", Read(dir.file("one.log")));
    EXPECT_EQ("HEADER 1\nfirst\nsecond\nthird\n", Read(dir.file("two.log")));
    // Only one.log was created again; two.log still existed and got no second header.
    EXPECT_EQ(3u, tee.created.size());

    tee.SetFileStreamEnabled(1, false);
    tee.LogRaw("only one\n");
    // Enables file 1 again. The text it missed in between is not made up for, so two.log goes from
    // "third" straight to "both".
    tee.InitFileStreamEnabled();
    tee.LogRaw("both\n");
    EXPECT_EQ("HEADER 0\nthird\nonly one\nboth\n", Read(dir.file("one.log")));
    EXPECT_EQ("HEADER 1\nfirst\nsecond\nthird\nboth\n", Read(dir.file("two.log")));
    EXPECT_EQ(Read(dir.file("one.log")).size(), tee.GetCurrentFileSize(0));

    // Text without a line end stays as it is; an empty text changes nothing.
    tee.LogRaw("a");
    tee.LogRaw("");
    tee.LogRaw("b");
    EXPECT_EQ("HEADER 1\nfirst\nsecond\nthird\nboth\nab", Read(dir.file("two.log")));

    tee.DeleteAll();
    EXPECT_FALSE(fs::exists(dir.file("one.log")));
    EXPECT_FALSE(fs::exists(dir.file("two.log")));
    // Deleting when no file is left is accepted, and the tee stays usable: the next write creates
    // the files afresh.
    tee.DeleteAll();
    tee.LogRaw("again\n");
    EXPECT_EQ("HEADER 0\nagain\n", Read(dir.file("one.log")));
}

TEST(LogFileTee, AFileThatCannotBeWrittenDoesNotStopTheOthers) {
    TempDir dir;
    HeaderTee tee(dir.file("missing/dir/one.log"), dir.file("two.log"));
    tolmtest::AssertCapture asserts;
    // The result counts the files that missed the text, so 0 means that all were served.
    EXPECT_EQ(1u, tee.LogRaw("text\n")) << "one file missed the text";
    EXPECT_EQ("HEADER 1\ntext\n", Read(dir.file("two.log")));
    ASSERT_EQ(1u, asserts.count());
    std::string message = asserts.messages()[0];
    // A find result of 0 means the message starts with this text, not merely contains it.
    EXPECT_EQ(0u, message.find("***** [ASSERT] LogFileTee error writting to " + dir.file("missing/dir/one.log") +
                               " : [FileSystemException]"))
        << message;
    EXPECT_NE(std::string::npos, message.find(" in LogRaw (")) << message;
    // Once the folder exists the file is served again.
    fs::create_directories(dir.file("missing/dir"));
    EXPECT_EQ(0u, tee.LogRaw("later\n"));
    EXPECT_EQ("HEADER 0\nlater\n", Read(dir.file("missing/dir/one.log")));
    EXPECT_EQ(1u, asserts.count());
}

// A full disk (a file-size limit stands in for it) must cost whole texts only: half a text with
// the next one glued to it makes a whole acknowledgement list unreadable.
TEST(LogFileTee, ATextCutShortByAFullDiskLeavesNothingOfItBehind) {
    TempDir dir;
    HeaderTee tee(dir.file("acks.log"));
    ASSERT_EQ(0u, tee.LogRaw("{\"first\":1}\n"));
    const std::string before = Read(dir.file("acks.log"));
    tolmtest::AssertCapture asserts;
    {
        // The file holds 21 bytes here, 9 of header and 12 of text, so the limit is 31. Of the 43
        // bytes of the next text only 10 fit, which forces a write that stops partway.
        tolmtest::FileSizeLimit limit(before.size() + 10);
        ASSERT_TRUE(limit.active());
        EXPECT_EQ(1u, tee.LogRaw("{\"second\":\"ABCDEFGHIJKLMNOPQRSTUVWXYZ012\"}\n"));
        EXPECT_EQ(before, Read(dir.file("acks.log"))) << "nothing of the refused text";
    }
    // The limit has to be gone by now: 21 + 12 = 33 bytes would exceed it as well.
    EXPECT_EQ(0u, tee.LogRaw("{\"after\":3}\n"));
    EXPECT_EQ(before + "{\"after\":3}\n", Read(dir.file("acks.log")));
    EXPECT_EQ(1u, asserts.count());
}

TEST(LogFileTee, RestartKeepsTheHeaderAndTheUnsentTail) {
    TempDir dir;
    HeaderTee tee(dir.file("ack.log"));
    std::string body;
    for (int i = 0; body.size() < 10000; ++i)
        body += "line " + std::to_string(i) + " of the acknowledgements\n";
    tee.LogRaw(body);
    std::string whole = Read(dir.file("ack.log"));
    unsigned size = tee.GetCurrentFileSize(0);
    ASSERT_EQ(whole.size(), size);

    // The count sent is an offset from the start of the file, header included. It may fall inside
    // a line: exactly the last 2000 bytes are kept, behind a new header of 9 bytes.
    unsigned sent = size - 2000;
    tee.Restart(0, sent);
    EXPECT_EQ("HEADER 0\n" + whole.substr(sent), Read(dir.file("ack.log")));
    EXPECT_TRUE(RestartLeftovers(dir.path()).empty());
    // The hook saw the temporary file that became the log file.
    ASSERT_EQ(2u, tee.created.size());
    EXPECT_EQ(dir.file("ack.log.tmp.restart"), tee.created[1].second);
    // Writes go on after the kept tail.
    tee.LogRaw("next\n");
    EXPECT_EQ("HEADER 0\n" + whole.substr(sent) + "next\n", Read(dir.file("ack.log")));

    // Zero bytes sent is refused and changes nothing.
    std::string before = Read(dir.file("ack.log"));
    EXPECT_THROW(tee.Restart(0, 0), UtilsCpp::InvalidArgumentException);
    EXPECT_EQ(before, Read(dir.file("ack.log")));

    // Everything sent (or more): the file goes, and comes back with the next write.
    for (unsigned extra : {0u, 10u}) {
        // The size is read anew in each round. In the second one the file holds 15 bytes ("HEADER
        // 0" and "fresh" with their line ends), so 25 are reported as sent.
        tee.Restart(0, tee.GetCurrentFileSize(0) + extra);
        EXPECT_FALSE(fs::exists(dir.file("ack.log")));
        tee.LogRaw("fresh\n");
        EXPECT_EQ("HEADER 0\nfresh\n", Read(dir.file("ack.log")));
    }
    // A missing file is nothing to restart.
    fs::remove(dir.file("ack.log"));
    tee.Restart(0, 5);
    EXPECT_FALSE(fs::exists(dir.file("ack.log")));
    EXPECT_TRUE(RestartLeftovers(dir.path()).empty());
}

TEST(LogFileTee, AHookWritingThroughTheTeeWritesIntoTheNewFile) {
    TempDir dir;
    HeaderTee tee(dir.file("a.log"));
    // The hook runs with the lock held, so this nested call must neither block on it nor count the
    // file as new again, which would call the hook without end.
    tee.action = [&](unsigned, const std::string&) { tee.LogRaw("via tee\n"); };
    tee.LogRaw("0123456789\n");
    EXPECT_EQ("HEADER 0\nvia tee\n0123456789\n", Read(dir.file("a.log")));
    // That makes 22 of 28 bytes, leaving "56789" and its line end. The old "via tee" lies in the
    // part dropped, so the one expected below was written by the hook during the restart, into the
    // new file.
    tee.Restart(0, 9 + 8 + 5); // the header, "via tee" and "01234"
    EXPECT_EQ("HEADER 0\nvia tee\n56789\n", Read(dir.file("a.log")));
    tee.action = nullptr;
    tee.LogRaw("end\n");
    EXPECT_EQ("HEADER 0\nvia tee\n56789\nend\n", Read(dir.file("a.log")));
}

TEST(LogFileTee, AFailedRestartLeavesTheFileWhole) {
    TempDir dir;
    HeaderTee tee(dir.file("a.log"));
    tee.LogRaw("keep all of this\n");
    std::string whole = Read(dir.file("a.log"));

    // The hook fails while the new file is being built.
    tee.action = [](unsigned, const std::string&) { throw UtilsCpp::IOException("hook failed", EWIO); };
    // By the time the action throws, the header is already in the temporary file. The checks below
    // therefore show that the restart removes what it began and leaves the log untouched.
    EXPECT_THROW(tee.Restart(0, 5), UtilsCpp::IOException);
    EXPECT_EQ(whole, Read(dir.file("a.log")));
    EXPECT_TRUE(RestartLeftovers(dir.path()).empty());
    tee.action = nullptr;
    // The tee must also go on with the old file: the text is appended without a new header.
    tee.LogRaw("more\n");
    EXPECT_EQ(whole + "more\n", Read(dir.file("a.log")));

    // The temporary file cannot be made (a folder that is not empty has its name).
    fs::create_directories(dir.file("a.log.tmp.restart/x"));
    EXPECT_THROW(tee.Restart(0, 5), UtilsCpp::FileSystemException);
    EXPECT_EQ(whole + "more\n", Read(dir.file("a.log")));
    fs::remove_all(dir.file("a.log.tmp.restart"));
    tee.LogRaw("still\n");
    EXPECT_EQ(whole + "more\nstill\n", Read(dir.file("a.log")));

    // A stale temporary file from an interrupted restart is replaced.
    std::ofstream(dir.file("a.log.tmp.restart")) << "stale";
    // The first 26 bytes, the header and "keep all of this" with their line ends, count as sent,
    // so the two later lines remain.
    tee.Restart(0, static_cast<unsigned>(whole.size()));
    EXPECT_EQ("HEADER 0\nmore\nstill\n", Read(dir.file("a.log")));
    EXPECT_TRUE(RestartLeftovers(dir.path()).empty());
}

TEST(LogFileTee, CopyCurrentFileToAPathOrAStream) {
    TempDir dir;
    HeaderTee tee(dir.file("a.log"), dir.file("b.log"));
    // With no source file the copy returns 0 and does not create the destination.
    EXPECT_EQ(0u, tee.CopyCurrentFile(0, dir.file("none.copy")));
    EXPECT_FALSE(fs::exists(dir.file("none.copy")));
    tee.LogRaw("content\n");
    std::string whole = Read(dir.file("a.log"));
    EXPECT_EQ(whole.size(), tee.CopyCurrentFile(0, dir.file("a.copy")));
    EXPECT_EQ(whole, Read(dir.file("a.copy")));
    // An existing destination is refused rather than overwritten.
    EXPECT_THROW(tee.CopyCurrentFile(0, dir.file("a.copy")), UtilsCpp::FileSystemException);
    EXPECT_THROW(tee.CopyCurrentFile(0, std::string_view()), UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(tee.CopyCurrentFile(2, dir.file("x")), UtilsCpp::InvalidArgumentException);
    // The cast selects the overload that takes a stream.
    EXPECT_THROW(tee.CopyCurrentFile(0, static_cast<FILE*>(nullptr)), UtilsCpp::InvalidArgumentException);

    FILE* out = fopen(dir.file("out").c_str(), "w+e");
    ASSERT_NE(nullptr, out);
    fputs("prefix:", out);
    // The prefix may still sit in the stream's buffer, so the copy has to land behind it. The
    // result counts the copied bytes only, without the prefix.
    EXPECT_EQ(Read(dir.file("b.log")).size(), tee.CopyCurrentFile(1, out));
    fclose(out);
    EXPECT_EQ("prefix:" + Read(dir.file("b.log")), Read(dir.file("out")));
    // An emptied file copies nothing.
    std::ofstream(dir.file("b.log"), std::ios::trunc).flush();
    FILE* out2 = fopen(dir.file("out2").c_str(), "we");
    EXPECT_EQ(0u, tee.CopyCurrentFile(1, out2));
    fclose(out2);
    EXPECT_EQ("", Read(dir.file("out2")));
}

TEST(LogFileTee, OptionalOutputsGetEachTextOnce) {
    TempDir dir;
    LogFileTee tee(dir.file("a.log"), dir.file("b.log"));
    tolmtest::LogCapture log(9);
    tee.LogRaw("not logged\n");
    EXPECT_TRUE(log.lines().empty());
    tee.SetOptionalOutput(9, 6);
    // The "%s" must come out unchanged: the text is data and never a format string. One line is
    // logged although two files receive the text.
    tee.LogRaw("logged %s\n");
    ASSERT_EQ(1u, log.lines().size());
    EXPECT_EQ("logged %s\n", log.lines()[0].text);
    EXPECT_EQ(6, log.lines()[0].level);
    // A module of -1 switches this output off again.
    tee.SetOptionalOutput(-1, 6);
    tee.LogRaw("not again\n");
    EXPECT_EQ(1u, log.lines().size());

    TempDir out;
    // Flushed before the switch so that earlier buffered output still goes to the real stdout.
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    FILE* capture = fopen(out.file("stdout").c_str(), "we");
    // From here until stdout is restored, no ASSERT may be added: its early return would leave the
    // whole test program writing into the capture file.
    dup2(fileno(capture), STDOUT_FILENO);
    tee.SetOptionalOutput(true);
    tee.LogRaw("shown\n");
    tee.SetOptionalOutput(false);
    tee.LogRaw("hidden\n");
    // Flushed before the restore, or the buffered text would go to the real stdout and the capture
    // would stay empty.
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    fclose(capture);
    // The marker comes once, though two files got the text, and "hidden" is absent.
    EXPECT_EQ("*** shown\n", Read(out.file("stdout")));
}

TEST(LogFileTee, AWriterWaitingLongerThanTheLimitGetsLockException) {
    TempDir dir;
    HeaderTee tee(dir.file("a.log"));
    UtilsCpp::Event entered;
    UtilsCpp::Event release;
    // Runs inside the holder's first LogRaw, as that call creates the file. It keeps the lock
    // until released, or for 10 seconds at most, which must outlast both waits tried below.
    tee.action = [&](unsigned, const std::string&) {
        entered.SignalAll();
        release.WaitQuietly(10000);
    };
    std::thread holder([&] { tee.LogRaw("holder\n"); });
    // Only after this signal is it certain that the other thread owns the lock; without it the
    // main thread could get there first.
    ASSERT_TRUE(entered.WaitQuietly(10000));
    auto start = std::chrono::steady_clock::now();
    try {
        tee.LogRaw("waiter\n");
        ADD_FAILURE() << "no LockException";
    } catch (const UtilsCpp::LockException& e) {
        EXPECT_EQ(EWTIMEDOUT, e.GetCode());
        EXPECT_NE(std::string::npos, std::string(e.what()).find("LogRaw()")) << e.what();
    }
    // Shows that the call waited for the lock rather than failing at once.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
    // Restart needs the same lock and gives up in the same way.
    EXPECT_THROW(tee.Restart(0, 1), UtilsCpp::LockException);
    release.SignalAll();
    // Joined before the action is cleared, because the holder's thread is still executing it until
    // then.
    holder.join();
    tee.action = nullptr;
    // The text of the writer that gave up was not written later either.
    EXPECT_EQ("HEADER 0\nholder\n", Read(dir.file("a.log")));
}

} // namespace

} // namespace log_file_tee_test
