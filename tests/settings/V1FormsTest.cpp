/*
 * Pins down the V1 ini and CSV text forms by running ConfigFile's converters both ways. Reading
 * tests pass text through a stream and compare the resulting tree as JSON, while writing tests
 * compare the exact bytes of a file in a temporary directory. A round trip ties the two together.
 * Lines the reader cannot use are skipped, not thrown, so a recording status log is passed in
 * wherever a test needs to see what was reported.
 */
#include "settings/ConfigFile.h"

#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "support/RecordingStatusLog.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

namespace v1_forms_test {

namespace {

using platform::ConfigFile;
using tolmtest::RecordingStatusLog;
using tolmtest::TempDir;
using UtilsCpp::JsonVal;
namespace fs = std::filesystem;

// The log is optional: without one the reader gets a null pointer and must still work. An empty
// tree comes back as the text "null".
std::string Read(const std::string& text, const std::shared_ptr<RecordingStatusLog>& status = nullptr) {
    std::istringstream in(text);
    return ConfigFile::convertV1IniStreamToJsonVal(status, in)->toJson();
}

// The group comes from the key's part before the underscore, not from the bracketed section line.
// Only the first equals sign splits, and spaces around it are kept. An index pads the array with
// nulls, so [2] gives two nulls before the entry; [] counts as 0 and [-1] as no index. A table
// opens only if the brace directly follows the equals sign, and one that is never closed leaves
// its group null.
TEST(V1Ini, TextToTree) {
    struct Case {
        const char* text;
        const char* tree;
    } cases[] = {
        {"[LOG]\nLOG_Level=3\n", R"({"LOG":{"Level":"3"}})"},
        {"[LOG]\r\nLOG_Level=3\r\n", R"({"LOG":{"Level":"3"}})"},
        {"  LOG_Level=3 \t\n\n", R"({"LOG":{"Level":"3"}})"},
        {"A_B = x\n", R"({"A":{"B ":" x"}})"},
        {"A_B=x=y\n", R"({"A":{"B":"x=y"}})"},
        {"A_B=1\nA_B=2\n", R"({"A":{"B":"2"}})"},
        {"A_B_C=1\nAB=2\n; comment\n#A_B\n", "null"},
        {"X_Y[2]=v\n", R"({"X":[null,null,{"Y":"v"}]})"},
        {"X_Y[0]=a\nX_Z[0]=b\n", R"({"X":[{"Y":"a","Z":"b"}]})"},
        {"X_Y[-1]=v\n", R"({"X":{"Y":"v"}})"},
        {"X_Y[]=v\n", R"({"X":[{"Y":"v"}]})"},
        {"X_Y[ 1x]=v\n", R"({"X":[null,{"Y":"v"}]})"},
        {"X_Y[1024]=v\n", nullptr}, // accepted: checked below by size
        {"X_Y={\na;;b\na;\n#a;b\n\nc\n}\n", R"({"X":{"Y":[["a","","b"],["a",""],["c"]]}})"},
        {"X_Y={   \n}\n", R"({"X":{"Y":[]}})"},
        {"X_Y= {\n}\n", R"({"X":{"Y":" {"}})"},
        {"X_Y={\na\n}x\nX_Z=1\n", R"({"X":{"Y":[["a"]],"Z":"1"}})"},
        {"X_Y={\na;b\n", R"({"X":null})"},
        {"", "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A null tree marks a case that is only checked by size, after the loop.
        if (c.tree) {
            EXPECT_EQ(c.tree, Read(c.text));
        }
    }
    std::istringstream in("X_Y[1024]=v\n");
    // Indexes 0 to 1024 make 1025 entries.
    EXPECT_EQ(1025u, ConfigFile::convertV1IniStreamToJsonVal(nullptr, in)->getValue("X")->m_items.size());
}

TEST(V1Ini, UnusableIndexesAreSkippedWithAStatusLine) {
    // Covers a negative index other than -1, indexes too large to use, and a closing bracket with
    // no opening one. Each must leave the tree empty and report exactly one line.
    for (const char* text :
         {"X_Y[-5]=v\n", "X_Y[2000000000]=v\n", "X_Y[99999999999999999999]=v\n", "X_Y]=v\n", "]=v\n"}) {
        SCOPED_TRACE(text);
        auto status = std::make_shared<RecordingStatusLog>();
        EXPECT_EQ("null", Read(text, status));
        EXPECT_EQ(1u, status->lines().size());
    }
    auto status = std::make_shared<RecordingStatusLog>();
    // X_A has already made X an object, so the indexed X_B cannot turn it into an array: the first
    // form wins and the later line is reported.
    EXPECT_EQ(R"({"X":{"A":"1"}})", Read("X_A=1\nX_B[0]=2\n", status));
    EXPECT_TRUE(status->contains("X_B[0]=2"));
}

TEST(V1Ini, TableEndWithTrailingCharactersIsReported) {
    auto status = std::make_shared<RecordingStatusLog>();
    Read("X_Y={\na\n}x\n", status);
    // The closing brace still ends the table; only the characters after it are dropped.
    EXPECT_EQ(std::vector<std::string>{"Invalid format for line (\"}x\"). Ignoring characters after }"},
              status->texts());
    EXPECT_EQ(5, status->lines()[0].level);
}

TEST(V1Ini, HostileTextNeitherThrowsNorLosesTheGoodLines) {
    // A value holding a NUL is no setting: its key is left out (the one in force stays), said once.
    const char text[] = "A_B=x\0y\nA_C=z\nA_T={\n1;a\0b\n2;c\n}\n";
    // The length is given explicitly because building from the bare pointer would stop at the
    // first NUL. Subtracting 1 drops the literal's own terminator.
    std::string nul(text, sizeof text - 1);
    auto status = std::make_shared<RecordingStatusLog>();
    std::string tree = Read(nul, status);
    // B is gone and so is the table's first row, while C and the second row survive.
    EXPECT_EQ(R"({"A":{"C":"z","T":[["2","c"]]}})", tree);
    EXPECT_TRUE(status->contains("Ignoring line holding a NUL character (A_B)")) << tree;
    EXPECT_TRUE(status->contains("Ignoring table line holding a NUL character")) << tree;
    // A value of 10 MiB must arrive uncut, and the line after it must still be read.
    std::string longLine = "A_B=" + std::string(10 * 1024 * 1024, 'v') + "\nA_C=1\n";
    std::istringstream in(longLine);
    auto value = ConfigFile::convertV1IniStreamToJsonVal(nullptr, in);
    EXPECT_EQ(10u * 1024 * 1024, value->getValue("A")->getString("B").size());
    EXPECT_EQ("1", value->getValue("A")->getString("C"));
}

TEST(V1Ini, MissingFileIsReportedAndGivesAnEmptyTree) {
    auto status = std::make_shared<RecordingStatusLog>();
    auto tree = ConfigFile::convertV1IniFileToJsonVal(status, "/nonexistent/dir/x.ini");
    // The caller gets an empty tree, not a null pointer, so it can use the result without a check.
    ASSERT_TRUE(tree);
    EXPECT_TRUE(tree->isEmpty());
    EXPECT_EQ(std::vector<std::string>{"Cannot open input file /nonexistent/dir/x.ini"}, status->texts());
}

TEST(V1Ini, WrittenTreeReadsBackTheSame) {
    TempDir dir;
    auto tree = std::make_shared<JsonVal>();
    tree->parse(R"({"B":{"K":"v","T":[["a","","b"],["c"]]},"X":[{"Y":"a","Z":"b"},null,{"Y":"c"}],"A":{"N":"1"}})");
    ConfigFile::convertJonValToV1IniFile(nullptr, tree, dir.path(), "out.ini");
    // Groups come out in key order, A before B, whatever the order in the source. The null at
    // index 1 writes no line; reading X_Y[2] back pads it in again.
    EXPECT_EQ("A_N=1\nB_K=v\nB_T={\na;;b\nc\n}\nX_Y[0]=a\nX_Z[0]=b\nX_Y[2]=c\n", TempDir::read(dir.file("out.ini")));
    // The file must be readable and writable by its owner and by nobody else.
    EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write,
              fs::status(dir.file("out.ini")).permissions() & fs::perms::all);
    auto back = ConfigFile::convertV1IniFileToJsonVal(std::shared_ptr<RecordingStatusLog>(), dir.file("out.ini"));
    EXPECT_EQ(tree->toJson(), back->toJson());
}

// Unlike reading, where a missing file gives an empty tree, a failed write must reach the caller
// as an exception.
TEST(V1Ini, WritersRaiseWhenTheFileCannotBeWritten) {
    auto tree = std::make_shared<JsonVal>();
    EXPECT_THROW(ConfigFile::convertJonValToV1IniFile(nullptr, tree, "/nonexistent/dir", "x.ini"),
                 UtilsCpp::FileSystemException);
    EXPECT_THROW(ConfigFile::convertJonValToV1CsvFile(tree, "/nonexistent/dir", "x.csv"),
                 UtilsCpp::FileSystemException);
}

TEST(V1Csv, InfoLineThenRows) {
    TempDir dir;
    auto tree = std::make_shared<JsonVal>();
    // The info array becomes the first line and each entry of variables one line after it. Numbers
    // and booleans are written as text; the empty row and the entry "x", which is no array, each
    // leave a blank line.
    tree->parse(R"({"info":["ZVN1","modbus",3],"variables":[["P","1",true],[],"x",["E"]]})");
    ConfigFile::convertJonValToV1CsvFile(tree, dir.path(), "def.csv");
    EXPECT_EQ("ZVN1;modbus;3\nP;1;true\n\n\nE\n", TempDir::read(dir.file("def.csv")));
    std::ostringstream out;
    // A null table writes nothing, not even a line end.
    ConfigFile::serializeTable(nullptr, out);
    EXPECT_EQ("", out.str());
}

} // namespace

} // namespace v1_forms_test
