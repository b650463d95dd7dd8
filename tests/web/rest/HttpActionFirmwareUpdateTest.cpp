// The firmware upload endpoint on the real web server: a package sent in slices (one of them
// broken into lines) or in one request arrives whole in the inbox, by rename only; refused names,
// bodies and Base64 texts write nothing; a link at the staging path is never written through.
#include "web/rest/HttpActionFirmwareUpdate.h"

#include "foundation/utils/Base64.h"
#include "support/TempDir.h"
#include "web/http/RequestLogger.h"
#include "web/pages/FirmwareUpdateContext.h"
#include "web/rest/RestBoard.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace http_action_firmware_update_test {

namespace {

using tolmtest::CurlReply;
namespace fs = std::filesystem;

// The names and kinds of what happens in a directory.
class DirectoryEvents {
public:
    // The descriptor is non-blocking, so read() can drain what is queued and come back instead of
    // waiting for more. Only what happens after construction is seen, so build the object before
    // the request to be observed.
    explicit DirectoryEvents(const std::string& dir) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (m_fd >= 0)
            (void)inotify_add_watch(m_fd, dir.c_str(), IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO);
    }
    ~DirectoryEvents() {
        if (m_fd >= 0)
            close(m_fd);
    }
    // "create x", "close x", "moved x", in their order.
    std::vector<std::string> read() {
        std::vector<std::string> events;
        // The kernel writes inotify_event records straight into these bytes, and the cast below
        // needs them aligned as that type requires.
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            // Once the queue is empty the non-blocking read returns -1, which ends the drain with
            // the events gathered so far.
            if (n <= 0)
                return events;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // len counts the NUL padding behind the name, so the name is taken as a C string
                // up to its first NUL. It is 0 when the event concerns the watched directory
                // itself.
                const std::string name = event->len > 0 ? event->name : "";
                if (event->mask & IN_CREATE)
                    events.push_back("create " + name);
                if (event->mask & IN_CLOSE_WRITE)
                    events.push_back("close " + name);
                if (event->mask & IN_MOVED_TO)
                    events.push_back("moved " + name);
                // Records vary in length: the next one starts after the fixed header and this
                // record's len bytes of name.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int m_fd;
};

class FirmwareUpload : public tolmtest::RestBoard {
protected:
    FirmwareUpload() {
        fs::create_directories(sandbox.host("/INBOX"));
        // A fixed seed gives the same 3000 bytes on each run. They are arbitrary byte values, so
        // handling the package as text would show in the comparison. Being a multiple of 3, they
        // encode to 4000 characters without padding.
        std::mt19937 random(7);
        for (int i = 0; i < 3000; ++i)
            package.push_back(static_cast<char>(random() & 0xff));
    }
    // nameJson goes into the body as it is, so the caller brings the quotes and can send any JSON
    // there. text is put between quotes without escaping, so line breaks in it must already be
    // written as JSON escapes.
    CurlReply slice(const std::string& nameJson, const std::string& text, bool first, bool last) {
        return call("PUT", "/actions/firmware/slice",
                    R"({"fileName":)" + nameJson + R"(,"fileContents":")" + text + R"(","isFirst":)" +
                        (first ? "true" : "false") + R"(,"isLast":)" + (last ? "true" : "false") + "}");
    }
    CurlReply file(const std::string& nameJson, const std::string& text) {
        return call("PUT", "/actions/firmware/file",
                    R"({"fileName":)" + nameJson + R"(,"fileContents":")" + text + R"("})");
    }
    // The directory order is unspecified, so comparing the result with a list holds only while at
    // most one file is expected.
    std::vector<std::string> inbox() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(sandbox.host("/INBOX")))
            names.push_back(entry.path().filename().string());
        return names;
    }
    std::string staged(const std::string& name) const {
        return sandbox.host(Update::FirmwareUpdateContext::STAGING_DIR) + "/" + name;
    }
    // The log belongs to a process-wide logger, not to this fixture, so it can still hold text
    // from an earlier upload until it is cleared or written again.
    static std::string lastResult() {
        return Http::WebLogger::getConcreteInstance()
            ->getWebLogger(Update::FirmwareUpdateContext::LOG_NAME)
            ->getPublishedText();
    }

    std::string package;
};

TEST_F(FirmwareUpload, SlicesOnMultiplesOfFourOneBrokenIntoLinesArriveWholeByRenameOnly) {
    const std::string text = UtilsCpp::base64_encode(package);
    ASSERT_EQ(text.size() % 4, 0u);
    // The cuts fall at 1000 and 2600, both multiples of four, so each slice holds whole Base64
    // groups: 1000, 1600 and 1400 characters.
    const std::string a = text.substr(0, 1000), b = text.substr(1000, 1600), c = text.substr(2600);
    std::string broken;
    // 1600 characters make 21 lines of 76 and a last one of 4. The doubled backslashes put the
    // JSON escapes \r\n into the body, which the parser turns into a real CR and LF inside the
    // text.
    for (size_t at = 0; at < b.size(); at += 76)
        broken += b.substr(at, 76) + "\\r\\n";
    ASSERT_EQ(call("PUT", "/actions/firmware/start").body, "OK");
    // The watch begins after the start action and before the first slice, so it covers whatever
    // the three slices do in the inbox.
    DirectoryEvents events(sandbox.host("/INBOX"));
    EXPECT_EQ(slice(R"("fw.vrn")", a, true, false).body, "OK");
    EXPECT_EQ(slice(R"("fw.vrn")", broken, false, false).body, "OK");
    EXPECT_TRUE(inbox().empty());
    CurlReply last = slice(R"("fw.vrn")", c, false, true);
    ASSERT_EQ(last.status, 200) << last.body;
    EXPECT_EQ(tolmtest::TempDir::read(sandbox.host("/INBOX/fw.vrn")), package);
    EXPECT_EQ(inbox(), std::vector<std::string>{"fw.vrn"});
    for (const auto& event : events.read()) {
        // Files under other names may come and go, but the final name may appear by a move alone.
        // A create or close event for it would mean it was written in place, where a reader could
        // pick up half a package. The leading blank keeps longer names with the same ending out.
        if (event.ends_with(" fw.vrn")) {
            EXPECT_EQ(event, "moved fw.vrn");
        }
    }
    EXPECT_FALSE(fs::exists(staged("fw.vrn"))) << "the staged text is removed";
    // Received and being checked: the intake's result ends the log.
    EXPECT_NE(lastResult().find("Firmware file received, checking..."), std::string::npos) << lastResult();
    EXPECT_EQ(lastResult().find(R"("success")"), std::string::npos) << lastResult();
}

// A file given whole is only received: the intake has yet to find whether it is a package, so the
// log neither ends nor announces the restart.
TEST_F(FirmwareUpload, AFileThatReachesTheInboxIsReceivedAndCheckedNeverAnnouncedAsARestart) {
    // The logger outlives a test, so text left by an earlier one could satisfy or spoil the
    // searches below.
    Http::WebLogger::getConcreteInstance()->getWebLogger(Update::FirmwareUpdateContext::LOG_NAME)->clearWebLog();
    ASSERT_EQ(call("PUT", "/actions/firmware/start").body, "OK");
    EXPECT_EQ(file(R"("notes.vrn")", UtilsCpp::base64_encode("not a package")).body, "OK");
    EXPECT_EQ(tolmtest::TempDir::read(sandbox.host("/INBOX/notes.vrn")), "not a package");
    const std::string log = lastResult();
    EXPECT_NE(log.find("Firmware file received, checking..."), std::string::npos) << log;
    EXPECT_EQ(log.find("restart"), std::string::npos) << log;
    EXPECT_EQ(log.find(R"("success")"), std::string::npos) << log;
    EXPECT_NE(log.find(R"("state":"running")"), std::string::npos) << log;
}

// One upload is staged at a time: the first slice of a new name removes what another left, so
// that uploads under several names never hold more than the bound of one in the board's RAM.
TEST_F(FirmwareUpload, TheFirstSliceOfANewNameEndsTheUploadStagedBefore) {
    // The texts decode group by group: QUJD is ABC, REVG is DEF and WFla is XYZ.
    ASSERT_EQ(slice(R"("a.vrn")", "QUJD", true, false).status, 200);
    ASSERT_EQ(slice(R"("a.vrn")", "REVG", false, false).status, 200);
    ASSERT_EQ(slice(R"("b.vrn")", "WFla", true, false).status, 200);
    EXPECT_FALSE(fs::exists(staged("a.vrn")));
    // The staged file holds the Base64 text as received; decoding waits for the last slice.
    EXPECT_EQ(tolmtest::TempDir::read(staged("b.vrn")), "WFla");
    EXPECT_EQ(slice(R"("a.vrn")", "QUJD", false, true).status, 400) << "the upload of a.vrn is over";
    ASSERT_EQ(slice(R"("b.vrn")", "QUJD", false, true).status, 200);
    // WFla and QUJD joined decode to XYZABC, with nothing of a.vrn mixed in.
    EXPECT_EQ(tolmtest::TempDir::read(sandbox.host("/INBOX/b.vrn")), "XYZABC");
    EXPECT_EQ(inbox(), std::vector<std::string>{"b.vrn"});
}

TEST_F(FirmwareUpload, AOneRequestPackageArrivesWholeAndAnInvalidTextFailsWithNothingWritten) {
    EXPECT_EQ(file(R"("one.vrn")", UtilsCpp::base64_encode(package)).body, "OK");
    EXPECT_EQ(tolmtest::TempDir::read(sandbox.host("/INBOX/one.vrn")), package);
    // Removed so that the empty inbox checked at the end speaks for two.vrn alone.
    fs::remove(sandbox.host("/INBOX/one.vrn"));
    // The first group is valid and @ is outside the Base64 alphabet, so a decoder that wrote as it
    // went would leave ABC behind.
    CurlReply bad = file(R"("two.vrn")", "QUJD@@@@");
    EXPECT_EQ(bad.status, 500);
    EXPECT_EQ(bad.body, R"({"attributes":[],"errorMessage":"invalid Base64 data"})");
    EXPECT_NE(lastResult().find(R"("success":false)"), std::string::npos) << lastResult();
    EXPECT_TRUE(inbox().empty());
}

TEST_F(FirmwareUpload, RefusedNamesAndBodiesWriteNothing) {
    const std::string text = UtilsCpp::base64_encode("abc");
    const struct {
        std::string name;
        // Most of these are refused as names with 400: an upper-case suffix, dot entries, a path
        // separator, 304 characters, and a suffix with nothing before it. The empty name takes
        // another path and answers 500 with its own message, checked below.
        int status;
    } names[] = {{R"("FW.VRN")", 400},
                 {R"("..")", 400},
                 {R"(".")", 400},
                 {R"("a/b.vrn")", 400},
                 {"\"" + std::string(300, 'n') + ".vrn\"", 400},
                 {R"(".vrn")", 400},
                 {R"("")", 500}};
    for (const auto& n : names) {
        SCOPED_TRACE(n.name);
        EXPECT_EQ(file(n.name, text).status, n.status);
        // First and last at once make a complete upload in one slice, so a name that slipped
        // through would reach the inbox.
        EXPECT_EQ(slice(n.name, text, true, true).status, n.status);
    }
    // A NUL byte in the name: the body is refused or the name is.
    EXPECT_EQ(callBytes("PUT", "/actions/firmware/file",
                        std::string("{\"fileName\":\"a") + '\0' + ".vrn\",\"fileContents\":\"" + text + "\"}")
                  .status,
              400);
    EXPECT_EQ(file(R"("")", text).body, R"({"attributes":[],"errorMessage":"error:no file name"})");
    // An array is valid JSON but has no named members, so it fails differently from the unparsable
    // text that follows.
    EXPECT_EQ(call("PUT", "/actions/firmware/slice", "[1]").body,
              R"({"attributes":[],"errorMessage":"No parameters"})");
    EXPECT_EQ(call("PUT", "/actions/firmware/slice", "{bad").status, 400);
    EXPECT_EQ(call("PUT", "/actions/firmware/abort").status, 404);
    EXPECT_EQ(call("PUT", "/actions/firmware/").body, R"({"attributes":[],"errorMessage":"error:unknown action"})");
    // Beyond the server's body limit.
    EXPECT_NE(file(R"("big.vrn")", std::string(kBodyLimit + 10, 'A')).status, 200);
    // Checked once at the end, this covers all the requests above, including the oversized one.
    EXPECT_TRUE(inbox().empty());
    EXPECT_FALSE(fs::exists(sandbox.host("/tmp/FW.VRN")));
}

TEST_F(FirmwareUpload, ALaterSliceNeedsAStartedUploadAndALinkIsNeverWrittenThrough) {
    EXPECT_EQ(slice(R"("late.vrn")", "QUJD", false, false).status, 400);
    EXPECT_FALSE(fs::exists(staged("late.vrn")));

    // An upload under another name is in progress when the link is laid, and link.vrn itself has
    // not been started.
    ASSERT_EQ(slice(R"("first.vrn")", "QUJD", true, false).status, 200);
    const std::string target = sandbox.host("/outside");
    // The temporary stream is destroyed at the end of this statement, so the text is on disk
    // before the link points to it.
    std::ofstream(target) << "untouched";
    // Removing a path that does not exist is no error; it only makes sure that create_symlink
    // finds the name free.
    fs::remove(staged("link.vrn"));
    fs::create_symlink(target, staged("link.vrn"));
    // A later slice finds something at the staging path, so this is not the 400 of an upload that
    // was not started. Appending through the link would change the target, which is compared next.
    EXPECT_EQ(slice(R"("link.vrn")", "QUJD", false, false).status, 500);
    EXPECT_EQ(tolmtest::TempDir::read(target), "untouched");
    // A new upload replaces the link itself.
    EXPECT_EQ(slice(R"("link.vrn")", "QUJD", true, true).status, 200);
    EXPECT_EQ(tolmtest::TempDir::read(target), "untouched");
    // QUJD, sent as first and last slice, arrives decoded as ABC, in a regular upload that no
    // longer involves the link's target.
    EXPECT_EQ(tolmtest::TempDir::read(sandbox.host("/INBOX/link.vrn")), "ABC");
}

} // namespace

} // namespace http_action_firmware_update_test
