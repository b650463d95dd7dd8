// The firmware upload: names and Base64 texts held to their rules, the web log's lines, sliced and
// one-request uploads that land in the inbox byte for byte, the staging directory that never
// writes through a link, and the same uploads through the web server with curl.
#include "web/pages/FirmwareUpdateContext.h"

#include "PagesBoard.h"
#include "foundation/utils/Base64.h"
#include "protocols/modbus/FirmwareInfoServices.h"
#include "web/http/RequestLogger.h"
#include "web/pages/FirmwareStaging.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <string>
#include <utility>
#include <vector>

namespace firmware_update_context_test {

namespace {

namespace fs = std::filesystem;
using tolmtest::ReadWhole;

class FixedFirmware : public Modbus::FirmwareInfoServices {
public:
    Modbus::FirmwareInfos FwBase_GetInfos() override {
        Modbus::FirmwareInfos infos;
        infos.firmwareVersion = "2.4.1";
        return infos;
    }
};

class FirmwareUpload : public tolmtest::PagesBoard {
protected:
    FirmwareUpload() {
        log()->clearWebLog();
        page = std::make_shared<Update::FirmwareUpdateContext>(17, &firmware, "/INBOX");
        registerPage(page);
    }
    static std::shared_ptr<Http::RequestLogger> log() {
        return Http::WebLogger::getConcreteInstance()->getWebLogger(Update::FirmwareUpdateContext::LOG_NAME);
    }
    static std::vector<std::string> lines() { return tolmtest::LogLines(Update::FirmwareUpdateContext::LOG_NAME); }
    std::string act(const std::string& name, const std::string& data) {
        auto json = std::make_shared<UtilsCpp::JsonVal>();
        if (!data.empty())
            json->parse(data);
        return page->getOwner()->actionRequest(std::make_shared<UtilsCpp::JsonVal>(), name, page, json);
    }
    static std::string slice(const std::string& name, const std::string& text, bool first, bool last) {
        return "{\"fileName\":\"" + name + "\",\"fileContents\":\"" + text +
               "\",\"isFirst\":" + (first ? "true" : "false") + ",\"isLast\":" + (last ? "true" : "false") + "}";
    }
    static std::string file(const std::string& name, const std::string& text) {
        return "{\"fileName\":\"" + name + "\",\"fileContents\":\"" + text + "\"}";
    }
    // The names in the inbox, dot names included.
    std::vector<std::string> inbox() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(sandbox.host("/INBOX")))
            names.push_back(entry.path().filename().string());
        return names;
    }
    // A real package: a bzip2-compressed tar archive of a few files, 40 kB or so.
    std::string makePackage() const {
        const std::string dir = work.path() + "/pkg";
        fs::create_directories(dir + "/bin");
        std::string big;
        for (int i = 0; i < 4000; ++i)
            big += std::to_string(i * 7919 % 10007) + (i % 13 == 0 ? "\n" : " ");
        std::ofstream(dir + "/bin/app", std::ios::binary) << big;
        std::ofstream(dir + "/VERSION") << "2.5.0\n";
        const std::string out = work.path() + "/fw.tar.bz2";
        EXPECT_EQ(std::system(("tar -cjf '" + out + "' -C '" + dir + "' . 2>/dev/null").c_str()), 0)
            << "tar and bzip2 are needed";
        return ReadWhole(out);
    }

    FixedFirmware firmware;
    std::shared_ptr<Update::FirmwareUpdateContext> page;
};

TEST(FirmwareFileName, OnlyAPlainNameEndingInVrnIsTaken) {
    struct Case {
        std::string name;
        std::string refusal;
    } cases[] = {
        {"fw.vrn", ""},
        {"Gateway_2.5.0-rc1.vrn", ""},
        {"", "no file name"},
        {"vrn", "Invalid file name"},
        {"a/b.vrn", "Invalid file name"},
        {"../x.vrn", "Invalid file name"},
        {".vrn", "Invalid file name"},
        {".hidden.vrn", "Invalid file name"},
        {"-rf.vrn", "Invalid file name"},
        {"a\nb.vrn", "Invalid file name"},
        {std::string(124, 'a') + ".vrn", ""},
        {std::string(125, 'a') + ".vrn", "Invalid file name"},
        {std::string(296, 'a') + ".vrn", "Invalid file name"},
        {"fw.VRN", "Invalid file name (.vrn only)"},
        {"fw.vrn ", "Invalid file name (.vrn only)"},
        {"fw.tar.bz2", "Invalid file name (.vrn only)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Update::FirmwareFileNameError(c.name), c.refusal) << c.name;
}

TEST(FirmwareBase64, OnlyStandardTextWithFinalPaddingIsStrict) {
    struct Case {
        const char* text;
        bool strict;
    } cases[] = {
        {"", true},       {"QUJD", true},  {"QUI=", true},      {"QQ==", true},  {"QUI", true},     {"QQ", true},
        {"Q", false},     {"QQ=", false},  {"Q===", false},     {"QU=I", false}, {"QUJD\n", false}, {"QU\nJD", false},
        {"QU JD", false}, {"QU-_", false}, {"QUJD====", false}, {"+/+/", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Update::IsStrictBase64(c.text), c.strict) << c.text;
}

TEST_F(FirmwareUpload, ShowsTheVersionAndIsReadOnly) {
    EXPECT_EQ(member("config.firmware", "version"), "2.4.1");
    EXPECT_EQ(page->getOwner()->setRequest(page, tolmtest::JsonOf(R"({"version":"9"})")), "readOnly");
    EXPECT_EQ(page->getOwner()->eraseRequest(page), "error:not implemented");
    EXPECT_EQ(act("##START##", "{}"), "error:unknown action");
    EXPECT_TRUE(lines().empty());
}

TEST_F(FirmwareUpload, StartAddsExactlyItsTwoLines) {
    for (const char* data : {"", "{}", "[1]", "\"x\""}) {
        log()->clearWebLog();
        EXPECT_EQ(act("##start##", data), "") << data;
        EXPECT_EQ(lines(), (std::vector<std::string>{"Upgrade begin", "Transferring new firmware..."})) << data;
    }
}

TEST_F(FirmwareUpload, SlicesAndOneRequestDeliverTheSamePackageWhole) {
    const std::string package = makePackage();
    const std::string text = UtilsCpp::base64_encode(package);
    ASSERT_GT(text.size(), 3000u);
    ASSERT_EQ(act("##start##", "{}"), "");
    for (size_t at = 0; at < text.size(); at += 1000) {
        const bool last = at + 1000 >= text.size();
        ASSERT_EQ(act("##slice##", slice("sliced.vrn", text.substr(at, 1000), at == 0, last)), "") << at;
        if (!last) {
            EXPECT_TRUE(inbox().empty()) << "nothing reaches the inbox before the last slice";
        }
    }
    // Received: the intake's result (none on this board) is what ends the log.
    EXPECT_EQ(lines(), (std::vector<std::string>{"Upgrade begin", "Transferring new firmware...",
                                                 "End of firmware transfer.", "Firmware file received, checking..."}));
    log()->clearWebLog();
    ASSERT_EQ(act("##file##", file("whole.vrn", text)), "");
    const std::vector<std::string> expectedNames{"sliced.vrn", "whole.vrn"};
    std::vector<std::string> names = inbox();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expectedNames) << "no dot name is left behind";
    const std::string cmp = "cmp -s '" + work.path() + "/fw.tar.bz2' '" + sandbox.host("/INBOX/");
    EXPECT_EQ(std::system((cmp + "sliced.vrn'").c_str()), 0);
    EXPECT_EQ(std::system((cmp + "whole.vrn'").c_str()), 0);
    EXPECT_FALSE(fs::exists(sandbox.host("/tmp/firmwareUpload/sliced.vrn"))) << "the slices go once delivered";
    EXPECT_EQ(fs::status(sandbox.host("/tmp/firmwareUpload")).permissions() & fs::perms::all, fs::perms::owner_all);
    const std::vector<std::string> expected{
        "End of firmware transfer.",
        "Decoding firmware file.",
        "Firmware file received, checking...",
    };
    EXPECT_EQ(lines(), expected);
    // The intake's result ends the log: until the package is taken, no restart is announced.
    EXPECT_EQ(log()->getPublishedText().find("restart"), std::string::npos) << log()->getPublishedText();
}

// One upload is staged at a time: whatever another name left staged goes when a new upload's file
// is started, by a first slice or by a later one that starts it, so that the bound holds for the
// staging directory as a whole.
TEST_F(FirmwareUpload, ANewUploadRemovesWhatOtherNamesLeftStaged) {
    const std::string dir = sandbox.host(Update::FirmwareUpdateContext::STAGING_DIR);
    ASSERT_EQ(act("##slice##", slice("a.vrn", "QUJD", true, false)), "");
    ASSERT_EQ(act("##slice##", slice("b.vrn", "REVG", true, false)), "");
    EXPECT_FALSE(fs::exists(dir + "/a.vrn"));
    EXPECT_EQ(ReadWhole(dir + "/b.vrn"), "REVG");
    ASSERT_EQ(act("##slice##", slice("b.vrn", "QUJD", false, false)), "");
    EXPECT_EQ(ReadWhole(dir + "/b.vrn"), "REVGQUJD") << "a later slice of the same upload keeps it";
    ASSERT_EQ(act("##slice##", slice("c.vrn", "WFla", false, false)), "");
    EXPECT_FALSE(fs::exists(dir + "/b.vrn"));
    std::vector<std::string> staged;
    for (const auto& entry : fs::directory_iterator(dir))
        staged.push_back(entry.path().filename().string());
    EXPECT_EQ(staged, std::vector<std::string>{"c.vrn"});
    EXPECT_TRUE(inbox().empty());
}

TEST_F(FirmwareUpload, RefusedNamesAreLoggedAnsweredAndWriteNothing) {
    struct Case {
        std::string name;
        std::string message;
    } cases[] = {
        {"fw.VRN", "Invalid file name (.vrn only)"},
        {"", "no file name"},
        {"a/b.vrn", "Invalid file name"},
        {".vrn", "Invalid file name"},
        {std::string(296, 'a') + ".vrn", "Invalid file name"},
    };
    for (const auto& c : cases) {
        for (const char* action : {"##slice##", "##file##"}) {
            log()->clearWebLog();
            const std::string data =
                action == std::string("##file##") ? file(c.name, "QUJD") : slice(c.name, "QUJD", true, true);
            EXPECT_EQ(act(action, data), "error:" + c.message) << c.name << " " << action;
            std::vector<std::string> expected;
            if (action == std::string("##file##"))
                expected.push_back("End of firmware transfer.");
            expected.push_back("File transfer error\u00a0: " + c.message);
            EXPECT_EQ(lines(), expected) << c.name << " " << action;
        }
    }
    EXPECT_TRUE(inbox().empty());
    EXPECT_TRUE(!fs::exists(sandbox.host("/tmp/firmwareUpload")) || fs::is_empty(sandbox.host("/tmp/firmwareUpload")));
}

TEST_F(FirmwareUpload, BadDataIsAnsweredAndWritesNothing) {
    struct Case {
        const char* name;
        const char* action;
        std::string data;
        std::string answer;
    } cases[] = {
        {"an array", "##slice##", "[1,2]", "No parameters"},
        {"a string", "##file##", "\"fw.vrn\"", "No parameters"},
        {"no data", "##slice##", "", "No parameters"},
        {"a number as name", "##slice##", R"({"fileName":5,"fileContents":"QUJD","isLast":true})",
         "fileName non 'string'"},
        {"line breaks", "##file##", file("fw.vrn", "QUJD\\nQUJD"), "error:invalid Base64 data"},
        {"blanks", "##slice##", slice("fw.vrn", "QU JD", true, true), "error:invalid Base64 data"},
    };
    for (const auto& c : cases) {
        const std::string answer = act(c.action, c.data);
        EXPECT_NE(answer.find(c.answer), std::string::npos) << c.name << ": " << answer;
    }
    EXPECT_TRUE(inbox().empty());
}

// A refused upload leaves nothing: a slice that would take the staged text past the REST
// upload's bound (the earlier slices stand in a staged file of that size, made by the test), and
// a last slice whose text is no strict Base64 after a long staged text. Each ends the web log
// failed and removes the staged file.
TEST_F(FirmwareUpload, ARefusedUploadRemovesItsStagedText) {
    const std::string staged = sandbox.host("/tmp/firmwareUpload/fw.vrn");
    struct Case {
        const char* what;
        uint64_t stagedSize; // after the first slice's "QUJD": of holes when sparse, of "A" otherwise
        bool sparse;
        const char* last;
        bool isLast;
        const char* answer;
    } cases[] = {
        {"past the bound", Update::FirmwareUploadMax() - 2, true, "QUJD", false, "error:Firmware package too large"},
        {"bad Base64 at the end", 4u << 20, false, "QU@D", true, "error:invalid Base64 data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log()->clearWebLog();
        ASSERT_EQ(act("##slice##", slice("fw.vrn", "QUJD", true, false)), "");
        if (c.sparse) {
            fs::resize_file(staged, c.stagedSize);
        } else {
            std::ofstream out(staged, std::ios::binary | std::ios::app);
            const std::string letters(1u << 20, 'A');
            for (uint64_t left = c.stagedSize; left > 0; left -= std::min<uint64_t>(left, letters.size()))
                out.write(letters.data(), static_cast<std::streamsize>(std::min<uint64_t>(left, letters.size())));
        }
        EXPECT_EQ(act("##slice##", slice("fw.vrn", c.last, false, c.isLast)), c.answer);
        EXPECT_FALSE(fs::exists(staged));
        EXPECT_TRUE(inbox().empty());
        const std::string result = log()->getPublishedText();
        EXPECT_NE(result.find(R"("success":false)"), std::string::npos) << result;
    }
}

TEST_F(FirmwareUpload, SlicesWithoutTheLastStayStagedAndALastSliceAloneDelivers) {
    EXPECT_EQ(act("##slice##", slice("a.vrn", "QUJD", true, false)), "");
    EXPECT_EQ(act("##slice##", slice("a.vrn", "REVG", false, false)), "");
    EXPECT_TRUE(inbox().empty());
    EXPECT_EQ(ReadWhole(sandbox.host("/tmp/firmwareUpload/a.vrn")), "QUJDREVG");
    // A new first slice starts the upload again.
    EXPECT_EQ(act("##slice##", slice("a.vrn", "WFla", true, false)), "");
    EXPECT_EQ(ReadWhole(sandbox.host("/tmp/firmwareUpload/a.vrn")), "WFla");
    // A last slice on a name with no staged text is an upload of its own.
    EXPECT_EQ(act("##slice##", slice("b.vrn", "QUJD", false, true)), "");
    EXPECT_EQ(ReadWhole(sandbox.host("/INBOX/b.vrn")), "ABC");
    EXPECT_EQ(inbox(), std::vector<std::string>{"b.vrn"});
}

TEST_F(FirmwareUpload, AStagedLinkIsNeverWrittenThrough) {
    const std::string target = work.write("outside/target", "keep");
    fs::create_directories(sandbox.host("/tmp/firmwareUpload"));
    fs::permissions(sandbox.host("/tmp/firmwareUpload"), fs::perms::owner_all);
    fs::create_symlink(target, sandbox.host("/tmp/firmwareUpload/fw.vrn"));

    const std::string refused = act("##slice##", slice("fw.vrn", "QUJD", false, false));
    EXPECT_EQ(refused, "Error opening firmware file /tmp/firmwareUpload/fw.vrn. Error code=" + std::to_string(ELOOP));
    EXPECT_EQ(ReadWhole(target), "keep");

    EXPECT_EQ(act("##slice##", slice("fw.vrn", "QUJD", true, false)), "");
    EXPECT_EQ(ReadWhole(target), "keep");
    EXPECT_FALSE(fs::is_symlink(sandbox.host("/tmp/firmwareUpload/fw.vrn")));
    EXPECT_EQ(ReadWhole(sandbox.host("/tmp/firmwareUpload/fw.vrn")), "QUJD");
}

TEST_F(FirmwareUpload, AStagingDirectoryThatIsALinkIsRefused) {
    const std::string elsewhere = work.path() + "/elsewhere";
    fs::create_directories(elsewhere);
    fs::create_symlink(elsewhere, sandbox.host("/tmp/firmwareUpload"));
    const std::string answer = act("##slice##", slice("fw.vrn", "QUJD", true, true));
    EXPECT_EQ(answer.rfind("Error opening firmware file /tmp/firmwareUpload/fw.vrn. Error code=", 0), 0u) << answer;
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_TRUE(inbox().empty());
}

TEST_F(FirmwareUpload, AMissingInboxIsAnsweredWithItsPath) {
    fs::remove(sandbox.host("/INBOX"));
    EXPECT_EQ(act("##file##", file("fw.vrn", "QUJD")),
              "Error opening firmware file /INBOX/fw.vrn. Error code=" + std::to_string(ENOENT));
}

// As the web page does it: curl posts "##start##", then the package cut by split into pieces of
// 1000 Base64 characters, through "/run?model".
TEST_F(FirmwareUpload, CurlUploadsASlicedPackageThroughTheWebServer) {
    startServer();
    const std::string package = makePackage();
    const std::string pieces = work.path() + "/pieces";
    fs::create_directories(pieces);
    ASSERT_EQ(std::system(("base64 -w0 '" + work.path() + "/fw.tar.bz2' | split -b 1000 - '" + pieces + "/p'").c_str()),
              0);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(pieces))
        names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    ASSERT_GT(names.size(), 2u);
    EXPECT_EQ(run("config.firmware", "##start##", "{}").body, "null");
    for (size_t i = 0; i < names.size(); ++i) {
        auto reply =
            run("config.firmware", "##slice##", slice("web.vrn", ReadWhole(names[i]), i == 0, i + 1 == names.size()));
        ASSERT_EQ(reply.status, 200) << reply.body;
    }
    EXPECT_EQ(std::system(("cmp -s '" + work.path() + "/fw.tar.bz2' '" + sandbox.host("/INBOX/web.vrn") + "'").c_str()),
              0);
    auto refused = run("config.firmware", "##file##", file("fw.VRN", "QUJD"));
    EXPECT_EQ(refused.body, "error:Invalid file name (.vrn only)");
    EXPECT_EQ(inbox(), std::vector<std::string>{"web.vrn"});
}

} // namespace

} // namespace firmware_update_context_test
