/*
 * Checks how a reference file directory is picked for a base path and a running version, and the
 * version order behind that choice. Rows of DirCase are laid out as real directories in a TempDir,
 * then the returned path is compared along with what LogCapture and AssertCapture recorded. One
 * table covers rows where a directory is found, with a warning when it is not the running
 * version's; the other covers rows where nothing matches and an assertion is expected. Further
 * tests take relative paths, bad base paths and the comparison alone.
 */
#include "app/ReferenceFiles.h"

#include "foundation/utils/Exceptions.h"
#include "support/AssertCapture.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/WorkingDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace reference_files_test {

namespace {

namespace fs = std::filesystem;
using Tolm2Fw::GetDirForZumlexReferenceFiles;
using Tolm2Fw::IsOlderReferenceVersion;
using tolmtest::AssertCapture;
using tolmtest::LogCapture;
using tolmtest::TempDir;

constexpr int kLogModule = 12;
// Expected candidates are built from this bare number, even for the row whose version argument has
// words and a space around it.
constexpr const char* kRunning = "4.6.5.42288";
constexpr const char* kNotADir = "File::IsDir(theDir) failed";

// The test of rows without a match reads neither expected nor warned: its expectations are the
// same for each row.
struct DirCase {
    const char* what;
    std::vector<std::string> entries; // directories under <tmp>/files
    std::string namePart;             // the base path is <tmp>/files/<namePart>
    std::string version;
    std::string expected; // an entry of <tmp>/files; "" for the running version's candidate
    bool warned;
};

TEST(ReferenceFiles, PicksTheRunningVersionElseTheNewestVersionPresent) {
    // Rows carry decoys that a simpler rule would choose. By bytes def_4.9.0 beats def_4.10.0, as
    // '9' sorts after '1', while by numbers 10 exceeds 9; with the dot as a wildcard, defYx_9.0
    // would beat def.x_1.0.
    const std::vector<DirCase> cases = {
        {"the running version's directory",
         {"def_4.6.4.41000", "def_4.6.5.42288", "def_4.7.0"},
         "def_",
         kRunning,
         "def_4.6.5.42288",
         false},
        {"older versions only: the newest",
         {"def_4.6.4.41000", "def_4.6.5.40000"},
         "def_",
         kRunning,
         "def_4.6.5.40000",
         true},
        {"versions compare by their numbers", {"def_4.9.0", "def_4.10.0"}, "def_", kRunning, "def_4.10.0", true},
        {"a field more is newer", {"def_4.6.5", "def_4.6"}, "def_", kRunning, "def_4.6.5", true},
        {"another name part is not looked at",
         {"def_4.6.4", "scripts_9.0.0", "defx_9.0.0"},
         "def_",
         kRunning,
         "def_4.6.4",
         true},
        {"a dot matches only a dot", {"defYx_9.0", "def.x_1.0"}, "def.x_", kRunning, "def.x_1.0", true},
        {"regex characters are plain characters",
         {"d(e)f[+]*_2.0", "def_9.0", "d(e)f[+]*_10.0"},
         "d(e)f[+]*_",
         kRunning,
         "d(e)f[+]*_10.0",
         true},
        {"the version is the last word",
         {"scripts_4.6.5.42288", "scripts_4.6.5.40000"},
         "scripts_",
         "Version 4.6.5.42288 ",
         "scripts_4.6.5.42288",
         false},
    };
    for (const DirCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        for (const std::string& entry : c.entries) {
            fs::create_directories(tmp.file("files/" + entry));
        }
        const std::string base = tmp.file("files/" + c.namePart);
        // Uses kRunning and not c.version: for "Version 4.6.5.42288 " the directory looked for
        // must still end in 4.6.5.42288.
        const std::string candidate = tmp.file("files/" + c.namePart + kRunning);
        LogCapture log(kLogModule);
        AssertCapture asserts;

        EXPECT_EQ(GetDirForZumlexReferenceFiles(base, kLogModule, c.version), tmp.file("files/" + c.expected));

        EXPECT_EQ(asserts.count(), 0u);
        if (c.warned) {
            // Fatal on purpose, since the next lines index the first log entry, which an empty log
            // does not have.
            ASSERT_EQ(log.lines().size(), 1u);
            EXPECT_EQ(log.lines()[0].level, 4);
            // The warning gives the missing candidate with its full path but the replacement by
            // its entry name alone.
            EXPECT_EQ(log.lines()[0].text, "Dir " + candidate + " doesn't exist -> use " + c.expected + " instead");
        } else {
            EXPECT_TRUE(log.lines().empty());
        }
    }
}

TEST(ReferenceFiles, WithoutAnyMatchTheMissingCandidateComesBackWithAnAssertion) {
    const std::vector<DirCase> cases = {
        {"an empty directory", {}, "def_", kRunning, "", false},
        {"other names only", {"scripts_4.6.5.42288", "defs", "de_4.6.5"}, "def_", kRunning, "", false},
        {"a dot is not any character", {"defYx_9.0"}, "def.x_", kRunning, "", false},
        {"a bracket is not a class", {"def1_9.0"}, "def[0-9]_", kRunning, "", false},
    };
    for (const DirCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        // Made explicitly because the first row has no entries; without it that row would test a
        // missing parent directory instead of an empty one.
        fs::create_directories(tmp.file("files"));
        for (const std::string& entry : c.entries) {
            fs::create_directories(tmp.file("files/" + entry));
        }
        LogCapture log(kLogModule);
        AssertCapture asserts;

        EXPECT_EQ(GetDirForZumlexReferenceFiles(tmp.file("files/" + c.namePart), kLogModule, c.version),
                  tmp.file("files/" + c.namePart + kRunning));

        // Exactly one assertion and no warning, as a warning would announce a replacement that
        // does not exist here.
        EXPECT_EQ(asserts.count(), 1u);
        EXPECT_TRUE(asserts.contains(kNotADir));
        EXPECT_TRUE(log.lines().empty());
    }
}

TEST(ReferenceFiles, RelativeBasePathsStayRelativeToTheWorkingDirectory) {
    TempDir tmp;
    fs::create_directories(tmp.file("files/def_4.6.4.41000"));
    fs::create_directories(tmp.file("files/def_4.6.5.40000"));
    fs::create_directories(tmp.file("scripts_4.0"));
    // Declared after tmp and so destroyed before it. The calls below pass relative paths, so they
    // find the directories made above only while this is the working directory.
    tolmtest::WorkingDirectory cwd(tmp.path());
    LogCapture log(kLogModule);
    AssertCapture asserts;

    // The leading "./" must survive into the result: the path is not normalised or made absolute.
    EXPECT_EQ(GetDirForZumlexReferenceFiles("./files/def_", kLogModule, kRunning), "./files/def_4.6.5.40000");
    // Without a "/" the entries are those of the working directory and the name alone is the path.
    EXPECT_EQ(GetDirForZumlexReferenceFiles("scripts_", kLogModule, kRunning), "scripts_4.0");

    EXPECT_EQ(asserts.count(), 0u);
    EXPECT_TRUE(log.contains("Dir ./files/def_4.6.5.42288 doesn't exist -> use def_4.6.5.40000 instead"));
    EXPECT_TRUE(log.contains("Dir scripts_4.6.5.42288 doesn't exist -> use scripts_4.0 instead"));
}

TEST(ReferenceFiles, BadBasePathsAreReportedAndNeverListAnotherDirectory) {
    TempDir tmp;
    fs::create_directories(tmp.file("files/def_4.6.4"));

    {
        SCOPED_TRACE("a view not followed by a NUL is still read as far as it goes");
        const std::string text = tmp.file("files/def_XYZ");
        // Leaves off "XYZ", so the view ends at "def_" and the byte after it is 'X'. A std::string
        // holding the shorter text would have a NUL there and miss the case.
        const std::string_view base(text.data(), text.size() - 3);
        LogCapture log(kLogModule);
        AssertCapture asserts;
        EXPECT_EQ(GetDirForZumlexReferenceFiles(base, kLogModule, kRunning), tmp.file("files/def_4.6.4"));
        EXPECT_EQ(asserts.count(), 1u);
        EXPECT_TRUE(asserts.contains("IsNullTerminated(basePath) failed"));
    }
    {
        SCOPED_TRACE("a path over 2047 characters is not cut into another one");
        // The 2100 added characters alone exceed the limit; the whole path must come back, with
        // the version appended.
        const std::string base = tmp.file("files/def_") + std::string(2100, 'x');
        AssertCapture asserts;
        LogCapture log(kLogModule);
        EXPECT_EQ(GetDirForZumlexReferenceFiles(base, kLogModule, kRunning), base + kRunning);
        EXPECT_TRUE(asserts.contains("tmp == 0 failed"));
        EXPECT_TRUE(asserts.contains(kNotADir));
        EXPECT_TRUE(log.lines().empty());
    }
    {
        SCOPED_TRACE("a missing directory of versions is a missing directory: no throw");
        AssertCapture asserts;
        // "nowhere" is never created, yet the outcome equals that of an empty directory: the
        // candidate and one assertion.
        EXPECT_EQ(GetDirForZumlexReferenceFiles(tmp.file("nowhere/def_"), kLogModule, kRunning),
                  tmp.file("nowhere/def_") + kRunning);
        EXPECT_EQ(asserts.count(), 1u);
        EXPECT_TRUE(asserts.contains(kNotADir));
    }
    {
        SCOPED_TRACE("a directory of versions that cannot be listed throws the listing's exception");
        // A regular file in the parent's place exists but cannot be listed, which separates this
        // case from the missing parent above.
        tmp.write("plain", "not a directory");
        AssertCapture asserts;
        EXPECT_THROW(GetDirForZumlexReferenceFiles(tmp.file("plain/def_"), kLogModule, kRunning),
                     UtilsCpp::ExceptionRoot);
    }
}

TEST(ReferenceFiles, VersionOrderIsByNumbersThenBytes) {
    struct Order {
        const char* older;
        const char* newer;
    };
    // A missing field is older than a zero one, so "4.6" comes before "4.6.0". In "4.06" and "4.6"
    // both second fields are 6, and then '0' sorts before '6'. The first differing field decides,
    // so "1.x" is older than "2.a" although 'x' sorts after 'a'.
    const Order cases[] = {
        {"4.9.0", "4.10.0"},
        {"4.6.4.41000", "4.6.5.40000"},
        {"4.6.5.40000", "4.6.5.42288"},
        {"4.6", "4.6.0"},
        {"", "0"},
        {"4.06", "4.6"}, // as new by numbers: the bytes decide, so the order stays total
        {"4.6.rc1", "4.6.rc2"},
        {"99999999999999999999", "100000000000000000000"}, // beyond any integer type
        {"1.x", "2.a"},
    };
    for (const Order& c : cases) {
        SCOPED_TRACE(std::string(c.older) + " < " + c.newer);
        // Both directions are checked, because a comparison that is true both ways would be no
        // strict order; equal versions, below, must give false.
        EXPECT_TRUE(IsOlderReferenceVersion(c.older, c.newer));
        EXPECT_FALSE(IsOlderReferenceVersion(c.newer, c.older));
    }
    EXPECT_FALSE(IsOlderReferenceVersion("4.6.5", "4.6.5"));
}

} // namespace

} // namespace reference_files_test
