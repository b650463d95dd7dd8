/*
 * Checks how a device template moves between its forms: V1 semicolon text, the model held in
 * memory, the JSON file on the board and the copy on an FTP server. The plain fixture feeds text
 * in either as a server's copy, where trouble is logged and costs a line or the exchange, or as a
 * local file, where it throws. The derived fixtures add a live FTP server and run a
 * synchronisation followed by its finalisation, and then look at the action chosen, the counter on
 * disk and the server's text. Relative data paths resolve inside a temporary working directory, so
 * the fixture has to be in place before a template is saved. A recurring check is that a failed
 * load leaves the installed template pointer as it was.
 */
#include "devices/model/SiTemplateFile.h"

#include "devices/model/DefVariable2.h"
#include "devices/model/ModbusSlaveConfig.h"
#include "devices/model/SiTemplateConfig.h"
#include "devices/model/V1DefinitionFile.h"
#include "devices/model/VirtualDeviceTemplate.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/json/JsonVal.h"
#include "foundation/transfer/FtpClient.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/FtpClient.h"
#include "settings/ConfigCheckResult.h"
#include "settings/ConfigHeader.h"
#include "settings/FtpConnection.h"
#include "settings/ServerConfig.h"
#include "support/AssertCapture.h"
#include "support/FtpServer.h"
#include "support/MinimalTemplate.h"
#include "support/OfflineConnection.h"
#include "support/RecordingStatusLog.h"
#include "support/SandboxRoot.h"
#include "support/TempDir.h"
#include "support/Thrown.h"
#include "support/V1Fields.h"
#include "support/WorkingDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace si_template_file_test {

namespace {

namespace fs = std::filesystem;
using Modbus::DefVariable2;
using platform::SiTemplateConfig;
using si::SiTemplateFile;
using tolmtest::RecordingStatusLog;
using tolmtest::TempDir;
using UtilsCpp::JsonVal;

// The definition name doubles as the stem of the JSON file, so this one is stored as
// C1_pm1.csv.json. The header ends in a line feed so that variable lines can be appended to it
// directly, and it has four fields, which leaves the force-write flag off.
const std::string kName = "C1_pm1.csv";
const std::string kHeader = "modbusRTU;Meters;Acme;PM1\n";

// A sandbox board laid out for file exchanges, a working directory with the template folders, and
// the minimal Modbus and inverter templates.
class TemplateFile : public testing::Test {
protected:
    // The two folders are relative paths, so they are made in the body, once cwd has been built on
    // the temporary directory. They match the prefixes that getPath() returns for device and slave
    // files.
    TemplateFile() : cwd(work.path()) {
        sandbox.layOutFileExchange();
        fs::create_directories("data/config/template_dev");
        fs::create_directories("data/config/modbus_slave");
    }

    // Writes the text where a V1 exchange or the web import leaves a fetched copy.
    void fetched(const std::string& text, const std::string& name = kName) {
        // Binary mode keeps carriage returns as given. The stream is a temporary, so it is flushed
        // and closed at the end of this statement, before a test reads the file.
        std::ofstream(connection->getTmpInDir() + "/" + name, std::ios::binary) << text;
    }
    // Reads the text as the server's copy into a fresh file object.
    bool fromServer(SiTemplateFile& file, const std::string& text) {
        // The copy is written under the file object's own definition name, because that is the
        // name the reader looks for in the inbound directory. The result is false when the text is
        // refused, and the reason is then in the status log.
        fetched(text, file.getDefinitionFileName());
        return file.getFutureConfigFromV1File(connection, 0);
    }
    // Loads the text as a local V1 file (the reference library's way) into the file object.
    void fromLocal(SiTemplateFile& file, const std::string& text) { file.loadFromV1File(work.write("def.csv", text)); }
    // Throws when the text is refused, as a local load does. The returned pointer shares
    // ownership, so the template outlives the file object made here.
    std::shared_ptr<SiTemplateConfig> loadedLocally(const std::string& text) {
        SiTemplateFile file(kName);
        fromLocal(file, text);
        return file.getTemplateConfig();
    }

    // Members are built in declaration order, and two of them depend on it: cwd takes work.path(),
    // so work must come first, and connection is constructed from status.
    tolmtest::SandboxRoot sandbox;
    TempDir work;
    tolmtest::WorkingDirectory cwd;
    tolmtest::InstalledMakers makers;
    std::shared_ptr<RecordingStatusLog> status = std::make_shared<RecordingStatusLog>();
    std::shared_ptr<platform::FtpConnection> connection = std::make_shared<tolmtest::OfflineConnection>(status);
};

// ---- file objects ---------------------------------------------------------------------------

TEST_F(TemplateFile, AFreshObjectHasItsPathAndNoTemplate) {
    // Both kinds start without a template and differ here in their folder. The name is used whole,
    // so "abc.csv" gives "abc.csv.json" and its extension is not replaced.
    SiTemplateFile device("A");
    auto slave = SiTemplateFile::makeSiTemplateFileForModbusSlave("A");
    EXPECT_EQ("./data/config/template_dev/A.json", device.getPath());
    EXPECT_EQ("./data/config/modbus_slave/A.json", slave->getPath());
    SiTemplateFile withExtension("abc.csv");
    EXPECT_EQ("./data/config/template_dev/abc.csv.json", withExtension.getPath());
    for (SiTemplateFile* file : {&device, slave.get()}) {
        EXPECT_FALSE(file->isValid());
        EXPECT_FALSE(file->isValidToSendLocal());
        EXPECT_FALSE(file->isVirtual());
        EXPECT_FALSE(file->neverGetRemote());
        EXPECT_EQ(nullptr, file->getTemplateConfig());
    }
    EXPECT_EQ(2, device.getConfigFileType());
    // The web index is derived from the name: "C1_pm1.csv" becomes "_c1_pm1_csv", with a leading
    // underscore, lower case letters and the dot turned into an underscore.
    EXPECT_EQ("_c1_pm1_csv", SiTemplateFile(kName).getWebIndex());
}

TEST_F(TemplateFile, NamesThatAreNotPlainAreRefusedBeforeAnyPathIsBuilt) {
    // The cases are a parent path, a subfolder, an empty name, a leading dot and a leading dash.
    // Both ways of making a file object must refuse them by throwing, so no half-built object
    // exists.
    for (const char* name : {"../x", "a/b", "", ".hidden", "-opt"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(SiTemplateFile file(name), UtilsCpp::InvalidArgumentException);
        EXPECT_THROW(SiTemplateFile::makeSiTemplateFileForModbusSlave(name), UtilsCpp::InvalidArgumentException);
    }
    // From either template folder, "../x" would resolve to data/config/x.json, so this is where a
    // file would turn up if the name were used unchecked.
    EXPECT_FALSE(fs::exists("data/config/x.json"));
}

// ---- reading V1 definition files ------------------------------------------------------------

TEST_F(TemplateFile, AVariableLineReadsColumnByColumn) {
    SiTemplateFile file(kName);
    // Counting columns from 0, this line gives index 0, register type 3 (holding), address 100,
    // type U16 with the modifiers b and w, an empty column 4, name, tag, the two coefficients 0.1
    // and 0, unit W and action 4.
    ASSERT_TRUE(fromServer(file, kHeader + "0;3;100;U16_bw;;Power;P;0.1;0;W;4\n"));
    auto tmpl = file.getTemplateConfig();
    ASSERT_TRUE(tmpl);
    EXPECT_EQ("modbusRTU", tmpl->m_protocolName);
    EXPECT_EQ("Meters", tmpl->m_categoryName);
    EXPECT_EQ("Acme", tmpl->m_manufacturerName);
    EXPECT_EQ("PM1", tmpl->m_templateName);
    EXPECT_EQ(kName, tmpl->getDefinitionFileName());
    ASSERT_EQ(1u, tmpl->getVariables().size());
    const DefVariable2& var = *tmpl->getVariables()[0];
    EXPECT_EQ(0, var.m_index);
    EXPECT_EQ(Modbus::REGISTER_TYPE_HOLDING, var.m_registerType);
    EXPECT_EQ(100, var.m_address);
    EXPECT_EQ(Common::VAR2_UINT16, var.m_variableType);
    EXPECT_TRUE(var.m_swapBytes);
    EXPECT_TRUE(var.m_swapWords);
    EXPECT_EQ("Power", var.m_name);
    EXPECT_EQ("P", var.m_tag);
    EXPECT_DOUBLE_EQ(0.1, var.m_coeffA);
    EXPECT_DOUBLE_EQ(0.0, var.m_coeffB);
    EXPECT_EQ("W", var.m_unit);
    EXPECT_EQ(4, var.m_action);
    EXPECT_FALSE(status->contains("Ignore invalid modifier"));

    // The unknown modifier x is reported while b and w still apply. Comparing whole records, with
    // only the kept column text changed, shows that x altered no other field.
    SiTemplateFile odd(kName);
    ASSERT_TRUE(fromServer(odd, kHeader + "0;3;100;U16_bwx;;Power;P;0.1;0;W;4\n"));
    EXPECT_TRUE(status->contains("Ignore invalid modifier(s) x"));
    DefVariable2 expected = var;
    expected.m_info3 = "U16_bwx"; // the column's text is kept as it stands
    EXPECT_EQ(expected, *odd.getTemplateConfig()->getVariables()[0]) << "the modifier x is only reported";
}

TEST_F(TemplateFile, CarriageReturnsBlankLinesAndAMissingLastLineFeedReadAsPlainLines) {
    auto plain = loadedLocally(kHeader + "0;3;100;U16;;Power;P;1;0;W;4\n1;3;101;U16;;E;E;1;0;Wh;4\n");
    // This text mixes CRLF ends, an empty line, a line of two spaces and a last line without a
    // line feed. It must give the same two variables as the plain text, so blank lines neither
    // count nor end the reading.
    auto crlf = loadedLocally("modbusRTU;Meters;Acme;PM1\r\n0;3;100;U16;;Power;P;1;0;W;4\r\n\r\n  \n"
                              "1;3;101;U16;;E;E;1;0;Wh;4");
    ASSERT_TRUE(plain && crlf);
    EXPECT_TRUE(*plain == *crlf);
    EXPECT_EQ(2u, crlf->getVariables().size());
}

// One expected message serves both routes: it is looked for in the status log after a server read
// and compared with the exception's text after a local load.
struct FirstLineCase {
    const char* text;
    const char* message; // nullptr: accepted
};

TEST_F(TemplateFile, AFirstLineNeedsAKnownProtocolAndFourFieldsExceptForTheSlave) {
    // Starts with a line feed because the case texts have none. With the empty text the file
    // therefore has an empty first line followed by a valid variable line, so the refusal comes
    // from the first line alone.
    const std::string line = "\n0;3;100;U16;;Power;P;1;0;W;4\n";
    const FirstLineCase cases[] = {
        {"modbusTCP;Meters;Acme", "Invalid first line. Aborting."},
        {";Meters;Acme;X", "Protocol missing. Aborting."},
        {"  ;Meters;Acme;X", "Protocol missing. Aborting."},
        {"foo;Meters;Acme;X", "Unknown protocol (foo). Aborting."},
        {"tic;tic;zumlex;tic", "Unknown protocol (tic). Aborting."},
        {"", "Invalid first line. Aborting."},
        {"ModbusSlave", nullptr},
        {"modbusslave", nullptr},
        {"MODBUSTCP;Meters;Acme;PM1", nullptr},
    };
    // Protocol names are matched without regard to case, as "modbusslave" and "MODBUSTCP" are
    // accepted. The slave needs just its protocol name, while "modbusTCP;Meters;Acme" fails for
    // want of a fourth field.
    for (const FirstLineCase& c : cases) {
        SCOPED_TRACE(c.text);
        status->clear();
        SiTemplateFile remote(kName);
        const bool accepted = fromServer(remote, c.text + line);
        EXPECT_EQ(c.message == nullptr, accepted);
        SiTemplateFile local(kName);
        if (c.message) {
            EXPECT_TRUE(status->contains(c.message)) << testing::PrintToString(status->texts());
            EXPECT_FALSE(remote.isValid()) << "nothing installed";
            // The local route has no status log to write to, so the same refusal arrives as an
            // exception with the code EWSTATE, and the object stays without a template.
            auto e = tolmtest::Thrown<UtilsCpp::InvalidStateException>([&] { fromLocal(local, c.text + line); });
            EXPECT_STREQ(c.message, e.GetMessage());
            EXPECT_EQ(EWSTATE, e.GetCode());
            EXPECT_FALSE(local.isValid());
        } else {
            fromLocal(local, c.text + line);
            EXPECT_TRUE(local.isValid());
        }
    }
}

TEST_F(TemplateFile, AZeroByteOrMissingServerCopyLeavesTheInstalledTemplate) {
    SiTemplateFile file(kName);
    ASSERT_TRUE(fromServer(file, kHeader + "0;3;100;U16;;Power;P;1;0;W;4\n"));
    // Kept as a pointer so that the later comparisons prove identity: the very same template
    // object must remain, not an equal one that was rebuilt.
    auto installed = file.getTemplateConfig();

    EXPECT_FALSE(fromServer(file, ""));
    EXPECT_TRUE(status->contains("Invalid first line. Aborting."));
    fs::remove(connection->getTmpInDir() + "/" + kName);
    // Cleared because the next check compares the entire list of texts: a missing copy must log
    // this one message and nothing else.
    status->clear();
    EXPECT_FALSE(file.getFutureConfigFromV1File(connection, 0));
    EXPECT_EQ(std::vector<std::string>{"Cannot open input file " + kName}, status->texts());
    EXPECT_EQ(installed, file.getTemplateConfig());
    // A missing local file throws its own exception type, distinct from the InvalidStateException
    // used for bad content, and it too leaves the installed template alone.
    EXPECT_THROW(file.loadFromV1File(work.file("missing.csv")), UtilsCpp::FileNotFoundException);
    EXPECT_EQ(installed, file.getTemplateConfig());
}

TEST_F(TemplateFile, AGivenDirectoryIsReadInPlaceOfTheConnectionsInboundOne) {
    TempDir upload;
    SiTemplateFile file(kName);
    upload.write(kName, kHeader + "0;3;100;U16;;Power;P;1;0;W;4\n");
    // Passing a directory replaces the inbound one for this read. The next checks show that the
    // model came from there and that no copy was left in the connection's directory.
    ASSERT_TRUE(file.getFutureConfigFromV1File(connection, upload.path()));
    EXPECT_EQ("PM1", file.getTemplateConfig()->getModelName());
    EXPECT_FALSE(fs::exists(connection->getTmpInDir() + "/" + kName));

    auto installed = file.getTemplateConfig();
    fs::remove(upload.path() + "/" + kName);
    EXPECT_FALSE(file.getFutureConfigFromV1File(connection, upload.path()));
    // The log has not been cleared since the start of the test, so this exact comparison also
    // shows that the earlier successful read logged nothing.
    EXPECT_EQ(std::vector<std::string>{"Cannot open input file " + kName}, status->texts());
    EXPECT_EQ(installed, file.getTemplateConfig());
}

TEST_F(TemplateFile, ForceWriteFunctionCodeNeedsExactlyOneInTheFifthField) {
    const std::string line = "0;3;100;U16;;Power;P;1;0;W;4\n";
    // The fifth field of the first line is a flag that is set by "1". Another text such as "yes"
    // is accepted but leaves the flag off, just as a missing field does.
    EXPECT_TRUE(loadedLocally("modbusRTU;Meters;Acme;PM1;1\n" + line)->m_forceWriteFunctionCode);
    EXPECT_FALSE(loadedLocally("modbusRTU;Meters;Acme;PM1;yes\n" + line)->m_forceWriteFunctionCode);
    EXPECT_FALSE(loadedLocally("modbusRTU;Meters;Acme;PM1\n" + line)->m_forceWriteFunctionCode);
}

// The address is wider than a register address so that -1 can mark a rejected line without
// clashing with a valid value from 0 to 65535.
struct AddressCase {
    const char* column2;
    int64_t address; // -1: the line is rejected
};

TEST_F(TemplateFile, AddressesReadLikeStrtollAndOutOfRangeOnesRejectTheLine) {
    // The prefix picks the base: "0x10" is 16 and "010" is octal 8. An empty column reads as 0 and
    // is not an error. 65535 is the last address accepted and 65536 the first refused.
    const AddressCase cases[] = {{"100", 100},     {"0x10", 16},  {"010", 8},   {"", 0},
                                 {"65535", 65535}, {"70000", -1}, {"65536", -1}};
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.column2);
        status->clear();
        SiTemplateFile file(kName);
        // The second line is valid in each case. When the first is rejected, the sole variable
        // left must carry index 1, which shows that reading went on and that the survivor was not
        // renumbered.
        const std::string text = kHeader + "0;3;" + c.column2 + ";U16;;Power;P;1;0;W;4\n1;3;200;U16;;Other;O;1;0;W;4\n";
        ASSERT_TRUE(fromServer(file, text));
        const auto& vars = file.getTemplateConfig()->getVariables();
        if (c.address < 0) {
            ASSERT_EQ(1u, vars.size());
            EXPECT_EQ(1, vars[0]->m_index) << "the rest of the file is still read";
            EXPECT_TRUE(
                status->contains(std::string("Invalid value (") + c.column2 + ") for register address, index: 0"));
        } else {
            ASSERT_EQ(2u, vars.size());
            EXPECT_EQ(c.address, vars[0]->m_address);
        }
    }
}

TEST_F(TemplateFile, HexadecimalAddressesFromCodeBecomeDecimalAndOthersStayAsTheyAre) {
    tolmtest::AssertCapture asserts;
    SiTemplateFile file(kName);
    // The last argument makes plain addresses hexadecimal: "10" becomes 16 and "0x1F" becomes 31.
    // "10_2" cannot be converted because of its suffix, so it is passed on unchanged, read as
    // decimal 10 and reported by one assertion. The elements carry no index, since loadFromV1Def
    // numbers them itself.
    file.loadFromV1Def("modbusRTU", "Meters", "Acme", "PM1", false,
                       {"3;10;U16;;A;A;1;0;W;4", "3;0x1F;U16;;B;B;1;0;W;4", "3;10_2;U16;;C;C;1;0;W;4"}, true);
    const auto& vars = file.getTemplateConfig()->getVariables();
    ASSERT_EQ(3u, vars.size());
    EXPECT_EQ(16, vars[0]->m_address);
    EXPECT_EQ(31, vars[1]->m_address);
    EXPECT_EQ(10, vars[2]->m_address) << "an extension keeps the field in decimal";
    ASSERT_EQ(1u, asserts.count());
    EXPECT_NE(std::string::npos, asserts.messages()[0].find("for regAddr 10_2 in convertRegAddrInHexaQuietly"));

    // A short line is kept as it is, with the line in the assertion.
    asserts.clear();
    // With two fields there is no address column to convert. The line still enters the tree, so
    // dropping or refusing it is left to the later validation step.
    std::istringstream in(kHeader + "0;3\n");
    auto tree = si::convertV1CsvStreamToJsonVal(in, true);
    EXPECT_EQ(1u, tree->getValue("variables")->m_items.size());
    ASSERT_EQ(1u, asserts.count());
    EXPECT_NE(std::string::npos, asserts.messages()[0].find("line 0;3 in convertV1CsvFileToJsonVal"));
}

// The line lacks its final line feed, which the test adds. The second text labels the case in the
// failure trace.
struct WholeFileCase {
    const char* line;
    const char* why;
};

// A required field that cannot be read: from a server it costs its line alone (named in the
// exchange's log), and a file of no readable line is refused; imported here the file is refused.
TEST_F(TemplateFile, ABadRequiredFieldCostsItsLineFromAServerAndTheFileImportedHere) {
    const WholeFileCase cases[] = {
        {";3;100;U16;;Power;P;1;0;W;4", "empty index"},
        {"0;3;100;U12;;Power;P;1;0;W;4", "unknown type"},
        {"0;;100;U16;;Power;P;1;0;W;4", "empty register type"},
        {"0;3;100;U16;;Power;P;nan;0;W;4", "coefficient not a number"},
        {"0;3;100;U16;;Power;P;1;NAN;W;4", "coefficient not a number"},
        {"0;3;100;U16;;Power;P;1;inf;W;4", "coefficient not finite"},
        {"0;3;100_x;STRING;;Power;P;1;0;W;4", "size not a number"},
    };
    // Has index 1 while the bad lines use index 0 or none, so the variable that survives can be
    // recognised by its index.
    const std::string good = "1;3;101;U16;;E;E;1;0;Wh;4\n";
    for (const WholeFileCase& c : cases) {
        SCOPED_TRACE(c.why);
        status->clear();
        SiTemplateFile remote(kName);
        // The file as a whole is accepted because one line could be read. The object is fresh and
        // holds no earlier variable of that index, so the refused line simply drops out.
        EXPECT_TRUE(fromServer(remote, kHeader + c.line + "\n" + good));
        EXPECT_TRUE(status->contains("Variable line 1 of file " + kName + ": Invalid value for "))
            << testing::PrintToString(status->texts());
        ASSERT_TRUE(remote.isValid());
        ASSERT_EQ(1u, remote.getTemplateConfig()->getVariables().size());
        EXPECT_EQ(1, remote.getTemplateConfig()->getVariables()[0]->m_index);
        status->clear();
        // With no good line beside it, the same bad line leaves nothing to install, so the
        // exchange reports an error for the file and the object stays empty.
        SiTemplateFile alone(kName);
        EXPECT_FALSE(fromServer(alone, kHeader + c.line + "\n"));
        EXPECT_TRUE(status->contains("Error loading file " + kName)) << testing::PrintToString(status->texts());
        EXPECT_FALSE(alone.isValid());
        SiTemplateFile local(kName);
        auto e = tolmtest::Thrown<UtilsCpp::InvalidStateException>([&] { fromLocal(local, kHeader + c.line + "\n"); });
        EXPECT_STREQ("Definition file problem.", e.GetMessage());
        EXPECT_FALSE(local.isValid());
    }
}

TEST_F(TemplateFile, MissingTrailingColumnsKeepTheDefaultsAndExtraOnesAreIgnored) {
    // The four lines show how the action column degrades. Absent, it leaves the action at 0
    // although the variable is still created; present but empty, it reads as 4; "7_x" reads as 7,
    // with the suffix dropped. A twelfth field changes nothing.
    auto tmpl = loadedLocally(kHeader + "0;3;100;U16;;Power;P;1;0;W\n" // ten fields
                              + "1;3;101;U16;;E;E;2;0;Wh;2;extra\n"    // twelve fields
                              + "2;3;102;U16;;F;F;1;0;Hz;\n"           // empty action
                              + "3;3;103;U16;;G;G;1;0;V;7_x\n");       // action with a suffix
    ASSERT_TRUE(tmpl);
    const auto& vars = tmpl->getVariables();
    ASSERT_EQ(4u, vars.size());
    EXPECT_EQ(0, vars[0]->m_action) << "a line without column 10 is ignored";
    EXPECT_EQ(2, vars[1]->m_action);
    EXPECT_EQ("Wh", vars[1]->m_unit);
    EXPECT_DOUBLE_EQ(2.0, vars[1]->m_coeffA);
    EXPECT_EQ(4, vars[2]->m_action);
    EXPECT_EQ(7, vars[3]->m_action);
}

TEST_F(TemplateFile, AFileOfTheFirstLineAloneIsRefused) {
    SiTemplateFile remote(kName);
    // A valid header without a variable line is treated as a failure on both routes, so a
    // truncated copy cannot install a template with no variables.
    EXPECT_FALSE(fromServer(remote, kHeader));
    EXPECT_TRUE(status->contains("No variables in file "));
    SiTemplateFile local(kName);
    EXPECT_THROW(fromLocal(local, kHeader), UtilsCpp::InvalidStateException);
}

// A NUL in any line refuses the definition file whole: no variable may hold a text its record
// refuses.
TEST_F(TemplateFile, ADefinitionFileHoldingANulIsRefusedWhole) {
    // The explicit length of 24 is needed because a string built from the bare literal would stop
    // at the NUL, after 12 characters, and the test would see a short line instead.
    const std::string text = kHeader + std::string("0;3;0;U16;;V\0x;;1;0;W;4\n", 24);
    std::istringstream in(text);
    auto tree = si::convertV1CsvStreamToJsonVal(in, false);
    // The parser does not throw: it returns a tree without variables, and the validation step
    // turns that into the refusal. Both steps have to agree for the file to be rejected.
    EXPECT_TRUE(tree->getValue("variables")->m_items.empty());
    EXPECT_THROW(si::validateV1JsonValAndCreateTemplate(tree, "nul.csv"), UtilsCpp::InvalidStateException);
}

// The first half measures the parser alone, with 100000 real lines. The second half runs the full
// load over as many lines, of which 1000 hold a variable.
TEST_F(TemplateFile, AHundredThousandLinesAreAllRead) {
    constexpr int kLines = 100000;
    std::string text = kHeader;
    for (int i = 0; i < kLines; ++i)
        text += std::to_string(i) + ";3;" + std::to_string(i % 65536) + ";U16;;V;;1;0;W;4\n";
    std::istringstream in(text);
    auto tree = si::convertV1CsvStreamToJsonVal(in, false);
    ASSERT_EQ(static_cast<size_t>(kLines), tree->getValue("variables")->m_items.size());
    const std::vector<std::string> last = tolmtest::Texts(tree->getValue("variables")->m_items.back());
    ASSERT_EQ(11u, last.size());
    EXPECT_EQ("99999", last[0]);

    // The whole load, over as many lines of which most are blank (a variable is a heavy record).
    std::string sparse = kHeader;
    // One line in a hundred is real and the others hold a space and a line end. That gives 100000
    // / 100 = 1000 variables, the last with index 99900, which equals kLines - 100.
    for (int i = 0; i < kLines; ++i)
        sparse +=
            i % 100 == 0 ? std::to_string(i) + ";3;" + std::to_string(i % 65536) + ";U16;;V;;1;0;W;4\r\n" : " \r\n";
    auto tmpl = loadedLocally(sparse);
    ASSERT_TRUE(tmpl);
    ASSERT_EQ(static_cast<size_t>(kLines / 100), tmpl->getVariables().size());
    EXPECT_EQ(kLines - 100, tmpl->getVariables().back()->m_index);
}

// ---- definitions in code ----------------------------------------------------------------------

TEST_F(TemplateFile, DefinitionsInCodeAreNumberedFromZeroAndTheirFileIsRemoved) {
    const std::string tmp = U_BoardPath("/tmp");
    // Lists the CSV files in the board's temporary folder, so that each load can be checked for
    // having removed its intermediate file.
    auto csvFiles = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(tmp))
            if (entry.path().extension() == ".csv")
                names.insert(entry.path().string());
        return names;
    };
    tolmtest::AssertCapture asserts;
    SiTemplateFile file(kName);
    // The three elements cover a leading separator, an empty text and a trailing line feed. The
    // empty one raises an assertion and takes no number, so Power is 0 and Energy is 1, as the
    // equal text version below spells out.
    file.loadFromV1Def("modbusRTU", "Meters", "Acme", "PM1", true,
                       {";3;100;U16;;Power;P;1;0;W;4", "", "3;101;U16;;Energy;E;1;0;Wh;2\n"}, false);
    EXPECT_EQ(1u, asserts.count()) << "the empty element";
    auto fromCode = file.getTemplateConfig();
    // The fifth header field "1" matches the true passed to loadFromV1Def, so equality also covers
    // the force-write flag.
    auto fromText =
        loadedLocally("modbusRTU;Meters;Acme;PM1;1\n0;3;100;U16;;Power;P;1;0;W;4\n1;3;101;U16;;Energy;E;1;0;Wh;2\n");
    ASSERT_TRUE(fromCode && fromText);
    EXPECT_TRUE(*fromCode == *fromText);
    EXPECT_TRUE(csvFiles().empty());

    // The unknown type U12 makes the load throw. The checks after it show that the clean-up ran on
    // that path as well and that the template from the first load is still installed.
    EXPECT_THROW(file.loadFromV1Def("modbusRTU", "Meters", "Acme", "PM1", false, {"3;100;U12;;P;P;1;0;W;4"}, false),
                 UtilsCpp::InvalidStateException);
    EXPECT_TRUE(csvFiles().empty()) << "removed also when the load throws";
    EXPECT_EQ(fromCode, file.getTemplateConfig());
}

// ---- the JSON file --------------------------------------------------------------------------

std::shared_ptr<SiTemplateConfig> MakeTemplate(const std::string& name, const std::string& unit = "W") {
    // Each call builds a new template and a new variable, so a test can alter one without touching
    // another. With the default unit its V1 form is the header "modbusTCP;Meters;Acme;PM1" and the
    // line "0;3;100;U16;;Power;P;1.000000;0.000000;W;4".
    auto tmpl = SiTemplateConfig::createTemplate(name, "modbusTCP");
    auto var = std::make_shared<DefVariable2>();
    var->m_index = 0;
    var->m_registerType = Modbus::REGISTER_TYPE_HOLDING;
    var->m_address = 100;
    var->m_variableType = Common::VAR2_UINT16;
    var->m_name = "Power";
    var->m_tag = "P";
    var->m_unit = unit;
    var->m_action = 4;
    tmpl->m_categoryName = "Meters";
    tmpl->m_manufacturerName = "Acme";
    tmpl->m_templateName = "PM1";
    tmpl->m_protocolName = "modbusTCP";
    tmpl->setVariables({var});
    return tmpl;
}

TEST_F(TemplateFile, SetLocalConfigSavesTheModelWithTheCounterRaised) {
    SiTemplateFile file(kName);
    // Installing a template also writes the JSON file, so the test reads the result from disk
    // instead of asking the object.
    file.setLocalConfig(MakeTemplate(kName));
    const std::string path = "./data/config/template_dev/" + kName + ".json";
    auto stored = UtilsCpp::loadJsonVal(path);
    ASSERT_TRUE(stored);
    // The default of -1 tells a missing counter from a real one. The first save raises it to 1.
    EXPECT_EQ(1, stored->getNumber("cptModified", -1));
    EXPECT_EQ("modbusTCP", stored->getXPathValue("configs.model.protocolName")->m_text);
    EXPECT_EQ(kName, stored->getXPathValue("configs.model.defFileName")->m_text);
    EXPECT_EQ(1u, stored->getXPathValue("configs.model.variables")->m_items.size());

    // Without an argument the template already held is saved again, and this counts as another
    // change: the counter goes from 1 to 2.
    file.setLocalConfig();
    EXPECT_EQ(2, UtilsCpp::loadJsonVal(path)->getNumber("cptModified", -1));

    // The name given here is a placeholder. Loading replaces it with the definition name stored in
    // the model, which is how a file can be opened before its name is known.
    SiTemplateFile reread("TmpName");
    reread.loadFromFile(path);
    ASSERT_TRUE(reread.isValid());
    EXPECT_EQ(kName, reread.getDefinitionFileName());
    EXPECT_TRUE(*reread.getTemplateConfig() == *file.getTemplateConfig());
    // The cast shows that loading rebuilt the concrete template class and its own member, not just
    // the fields of the base class.
    auto minimal = std::dynamic_pointer_cast<tolmtest::MinimalTemplate>(reread.getTemplateConfig());
    ASSERT_TRUE(minimal);
    EXPECT_EQ("modbus", minimal->m_family);
}

TEST_F(TemplateFile, StoredFilesWithoutAUsableModelInstallNothing) {
    struct Case {
        const char* json;
        const char* why;
    };
    // Each case breaks a different requirement: a model must be present, its protocol must be
    // given and known, its definition name must be plain, and the text must parse as JSON.
    const Case cases[] = {
        {"{\"cptModified\":1}", "no configs"},
        {"{\"configs\":{\"model\":{\"protocolName\":\"foo\",\"defFileName\":\"x\"}}}", "unknown protocol"},
        {"{\"configs\":{\"model\":{\"defFileName\":\"x\"}}}", "no protocol"},
        {"{\"configs\":{\"model\":{\"protocolName\":\"modbusTCP\",\"defFileName\":\"../x\"}}}", "name not plain"},
        {"not json", "unreadable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Output is captured around the load because the unreadable case prints a message. Each
        // capture has to be ended before the next one starts, so the pair stays inside the loop
        // body.
        testing::internal::CaptureStdout();
        SiTemplateFile file("TmpName");
        file.loadFromFile(work.write("stored.json", c.json));
        (void)testing::internal::GetCapturedStdout(); // "readConfig failed" of the unreadable file
        EXPECT_FALSE(file.isValid());
        // Some cases do carry the name "x", yet the placeholder stays: the stored name is adopted
        // only along with a usable model.
        EXPECT_EQ("TmpName", file.getDefinitionFileName());
    }
    testing::internal::CaptureStdout();
    SiTemplateFile missing("TmpName");
    missing.loadFromFile(work.file("missing.json"));
    (void)testing::internal::GetCapturedStdout();
    EXPECT_FALSE(missing.isValid());
}

TEST_F(TemplateFile, VirtualAndSlaveTemplatesComeBackAsTheirOwnKinds) {
    auto virtualTemplate = std::make_shared<platform::VirtualDeviceTemplate>("C1_script.csv");
    SiTemplateFile scripted("C1_script.csv");
    scripted.setLocalConfig(virtualTemplate);
    EXPECT_TRUE(scripted.isVirtual());
    EXPECT_TRUE(scripted.neverGetRemote());

    SiTemplateFile reread("TmpName");
    // The kind is not given by the caller: the stored JSON alone must be enough to bring back a
    // virtual template.
    reread.loadFromFile(scripted.getPath());
    EXPECT_TRUE(reread.isVirtual());
    EXPECT_TRUE(std::dynamic_pointer_cast<platform::VirtualDeviceTemplate>(reread.getTemplateConfig()));

    auto slave = SiTemplateFile::makeSiTemplateFileForModbusSlave("slave.csv");
    // The slave's first line is its protocol name alone, and the register type column may be
    // empty. In a modbusRTU file that empty column would refuse the line.
    slave->loadFromV1File(work.write("slave.csv", "ModbusSlave\n0;;10;U16;;Power;P;1;0;W;\n"));
    ASSERT_TRUE(slave->isValid());
    EXPECT_TRUE(std::dynamic_pointer_cast<platform::ModbusSlaveConfig>(slave->getTemplateConfig()));
    EXPECT_FALSE(slave->isVirtual());
}

// ---- writing V1 definition files ------------------------------------------------------------

TEST_F(TemplateFile, WrittenDefinitionsReadBackEqual) {
    // The coefficients are written with six decimals, as the writer prints them, because the
    // result is compared as text. The lines cover plain, sized and bit-field addresses: "102_8",
    // for instance, is address 102 with a suffix of 8 that has to survive.
    const std::string text = "modbusTCP;Meters;Acme;PM1;1\n"
                             "0;3;100;U16_BW;;Power;P;0.100000;0.000000;W;4\n"
                             "1;3;102_8;STRING;;Serial;S;1.000000;0.000000;;1\n"
                             "2;4;104_3_5;BITS;;Flags;F;1.000000;0.000000;;8\n";
    auto first = loadedLocally(text);
    ASSERT_TRUE(first);
    auto out = std::make_shared<JsonVal>();
    // Writing takes two steps: the template fills a JSON tree, which is then turned into text. The
    // two comparisons close the loop in both directions, text to template to text and template to
    // text to template.
    first->saveV1Config(nullptr, out);
    const std::string written = si::v1DefinitionText(out);
    EXPECT_EQ(text, written);
    auto again = loadedLocally(written);
    ASSERT_TRUE(again);
    EXPECT_TRUE(*first == *again);
}

// Reads the counter from the stored file, not from the object, so a change that was never saved
// does not show. Returns -1 when the file cannot be loaded or has no counter.
int64_t CounterOnDisk(const SiTemplateFile& file) {
    auto stored = UtilsCpp::loadJsonVal(file.getPath());
    return stored ? stored->getNumber("cptModified", -1) : -1;
}

// Uses lstat, which describes a link itself instead of its target, so a link left at the path
// cannot pass for the file it points to.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(0, lstat(path.c_str(), &st)) << path;
    return st.st_mode;
}

TEST_F(TemplateFile, TheTemporaryCopyIsWrittenInAPrivateDirectoryNeverThroughALink) {
    SiTemplateFile file("B");
    file.setLocalConfig(MakeTemplate("B"));
    const std::string dir = U_BoardPath(si::DEF_TEMP_DIR);
    const std::string expected = dir + "/B";
    const std::string text = "modbusTCP;Meters;Acme;PM1\n0;3;100;U16;;Power;P;1.000000;0.000000;W;4\n";

    EXPECT_EQ(expected, file.createTempFile());
    EXPECT_EQ(text, TempDir::read(expected));
    // The mask drops the file type bits and keeps the permissions: the folder is open to its owner
    // alone, and the file can be read and written by its owner alone.
    EXPECT_EQ(0700u, ModeOf(dir) & 0777);
    EXPECT_EQ(0600u, ModeOf(expected) & 0777);

    // A link planted at the name is replaced, and what it pointed to is left alone.
    const std::string victim = work.write("victim", "keep");
    // The regular file has to go first, since creating a link fails when the name is taken.
    fs::remove(expected);
    fs::create_symlink(victim, expected);
    EXPECT_EQ(expected, file.createTempFile());
    EXPECT_FALSE(fs::is_symlink(expected));
    EXPECT_EQ(text, TempDir::read(expected));
    EXPECT_EQ("keep", TempDir::read(victim));

    // A directory opened to others is closed again; a link in place of it is refused.
    ASSERT_EQ(0, chmod(dir.c_str(), 0777));
    EXPECT_EQ(expected, file.createTempFile());
    EXPECT_EQ(0700u, ModeOf(dir) & 0777);
    fs::remove_all(dir);
    // The link leads to the test's own work folder, so a write that followed it would leave a file
    // "B" there. The returned path is the same whether or not anything was written, so it is no
    // proof of success.
    fs::create_directory_symlink(work.path(), dir);
    EXPECT_EQ(expected, file.createTempFile()) << "the path is still given";
    EXPECT_FALSE(fs::exists(work.file("B"))) << "nothing written through the link";
}

TEST_F(TemplateFile, TheOutFileCarriesTheCounterAndAFailureSendsNothing) {
    SiTemplateFile file(kName);
    file.setLocalConfig(MakeTemplate(kName));
    // The second save brings the counter to 2, and the outgoing file must carry that value, not
    // the one from the first save.
    file.setLocalConfig();
    auto out = file.createV1FtpOutFile(connection);
    ASSERT_TRUE(out);
    EXPECT_EQ(2, out->cptModified);
    EXPECT_EQ(connection->getTmpOutDir(), out->m_dir);
    EXPECT_EQ(kName, out->m_fileName);
    EXPECT_EQ("modbusTCP;Meters;Acme;PM1\n0;3;100;U16;;Power;P;1.000000;0.000000;W;4\n",
              TempDir::read(out->m_dir + "/" + out->m_fileName));

    // With the outbound folder gone the write must fail. The caller then gets a null pointer and
    // has nothing to send, and the reason is the last entry in the log.
    fs::remove_all(connection->getTmpOutDir());
    EXPECT_EQ(nullptr, file.createV1FtpOutFile(connection));
    ASSERT_FALSE(status->lines().empty());
    EXPECT_EQ(4, status->lines().back().level);
    EXPECT_NE(std::string::npos, status->lines().back().text.find("Cannot write file"));
}

} // namespace

// ---- the V1 exchange with a file server ---------------------------------------------------------

namespace {

// A template file kept in step with an FTP server's "/DEF", as the remote link's configuration
// step runs it.
class TemplateFileSync : public TemplateFile {
protected:
    // The FTP library is initialised before a client is made, and the server's folder exists
    // before the client connects. A failed assertion here ends the set-up early.
    void SetUp() override {
        ASSERT_EQ(0, U_FtpClientLibInit());
        server = std::make_unique<tolmtest::FtpServer>();
        fs::create_directories(server->file("DEF"));
        client = std::make_unique<UtilsCpp::FtpClient>(server->url(), "u", "p", 0);
        client->SetOpTimeout(2);
        client->Connect();
    }
    // Undoes the set-up in reverse: the client closes while its server is still running, and the
    // library is released last, once no client uses it.
    void TearDown() override {
        client->Disconnect();
        client.reset();
        server.reset();
        EXPECT_EQ(0, U_FtpClientLibUnInit());
    }
    // Runs one full exchange. The log is cleared first, so the texts seen afterwards belong to
    // this run. The connection is new each time and borrows the fixture's client through a raw
    // pointer; what carries over between runs is the file object, its JSON and the server's copy.
    // The synchronisation's result is handed to the finalising call before a test looks at it.
    std::shared_ptr<platform::ConfigCheckResult> run(SiTemplateFile& file) {
        status->clear();
        auto config = std::make_shared<rsi::ServerConfig>(0);
        auto c = std::make_shared<platform::ConcreteFtpConnection>(0, status, client.get(), nullptr, config);
        auto result = file.ftpSynchroV1(c, false);
        file.finalizeFtpSynchroV1(c, result);
        return result;
    }
    std::string remote() const { return server->file("DEF/" + kName); }
    // The modification time is set by hand, since a change made within the same second could
    // otherwise look unchanged. Callers pass the stored remote time stamp plus an offset to make
    // the copy newer.
    void changeRemote(const std::string& content, time_t when) {
        std::ofstream(remote(), std::ios::trunc | std::ios::binary) << content;
        utimbuf times{when, when};
        // The stream above has already been closed at the end of its statement, so no later write
        // can overwrite the time set here.
        ASSERT_EQ(0, utime(remote().c_str(), &times));
    }

    std::unique_ptr<tolmtest::FtpServer> server;
    std::unique_ptr<UtilsCpp::FtpClient> client;
};

TEST_F(TemplateFileSync, ALocalChangeReachesTheServerAndAServerChangeInstallsANewTemplate) {
    SiTemplateFile file(kName);
    file.setLocalConfig(MakeTemplate(kName));
    auto sent = run(file);
    EXPECT_EQ(platform::ConfigCheckResult::SEND_LOCAL, sent->action);
    EXPECT_TRUE(sent->success);
    EXPECT_EQ("modbusTCP;Meters;Acme;PM1\n0;3;100;U16;;Power;P;1.000000;0.000000;W;4\n", TempDir::read(remote()));
    // Sending does not count as a change, so the counter stays at 1 and the next run finds nothing
    // to do.
    EXPECT_EQ(1, CounterOnDisk(file));
    EXPECT_EQ(platform::ConfigCheckResult::NO_ACTION, run(file)->action);

    auto before = file.getTemplateConfig();
    const int64_t stamp = UtilsCpp::loadJsonVal(file.getPath())->getNumber("remoteTimeStamp", 0);
    // The copy changes the unit and a coefficient and uses CRLF line ends. Its time lies 100
    // seconds after the recorded one, which is what makes the board fetch it.
    changeRemote("modbusTCP;Meters;Acme;PM1\r\n0;3;100;U16;;Power;P;0.001;0;kW;4\r\n", stamp + 100);
    auto fetched = run(file);
    EXPECT_EQ(platform::ConfigCheckResult::GET_REMOTE, fetched->action);
    EXPECT_TRUE(fetched->success) << testing::PrintToString(status->texts());
    auto after = file.getTemplateConfig();
    ASSERT_NE(before, after) << "a new template, the old one untouched";
    EXPECT_EQ("W", before->getVariables()[0]->m_unit);
    EXPECT_EQ("kW", after->getVariables()[0]->m_unit);
    // Taking over the server's version is a change to the stored file, so the counter goes up by
    // one, unlike after a send.
    EXPECT_EQ(2, CounterOnDisk(file));
    SiTemplateFile stored("TmpName");
    stored.loadFromFile(file.getPath());
    ASSERT_TRUE(stored.isValid());
    EXPECT_EQ("kW", stored.getTemplateConfig()->getVariables()[0]->m_unit);

    // A line refused keeps the variable in force of its index; a copy of no readable line keeps
    // the local template.
    changeRemote("modbusTCP;Meters;Acme;PM1\n0;3;100;U12;;Power;P;1;0;W;4\n1;3;101;U16;;E;E;1;0;Wh;4\n", stamp + 200);
    auto kept = run(file);
    EXPECT_EQ(platform::ConfigCheckResult::GET_REMOTE, kept->action);
    EXPECT_TRUE(kept->success);
    EXPECT_TRUE(status->contains("Variable line 1 of file " + kName +
                                 ": Invalid value for type (U12). The variable in force is kept."))
        << testing::PrintToString(status->texts());
    auto merged = file.getTemplateConfig();
    ASSERT_EQ(2u, merged->getVariables().size());
    EXPECT_TRUE(*merged->getVariables()[0] == *after->getVariables()[0]);
    EXPECT_EQ("Wh", merged->getVariables()[1]->m_unit);

    // The only line is refused and its index 5 has no variable in force. The action is still a
    // fetch, but it reports failure and the merged template stays installed as the same object.
    changeRemote("modbusTCP;Meters;Acme;PM1\n5;3;100;U12;;Power;P;1;0;W;4\n", stamp + 300);
    auto refused = run(file);
    EXPECT_EQ(platform::ConfigCheckResult::GET_REMOTE, refused->action);
    EXPECT_FALSE(refused->success);
    EXPECT_TRUE(status->contains("Errors in remote file, keep local"));
    EXPECT_EQ(merged, file.getTemplateConfig());
}

// The variable 0 in force has a value of its own in every column; the server's file gives
// another in each, then one its reader refuses, then stops the line before a column, each column
// in turn (the variable's own list of columns). A refused line keeps the variable in force, a
// column left out keeps its field, and the other lines are taken.
TEST_F(TemplateFileSync, EachColumnRefusedOrLeftOutKeepsTheValueInForce) {
    // Builds a fresh local state for each case. The coefficients 2.5 and -1 differ from the 1 and
    // 0 seen in a plain template, so a kept value cannot be confused with a default.
    auto inForce = [] {
        auto tmpl = MakeTemplate(kName);
        auto zero = std::make_shared<DefVariable2>(*tmpl->getVariables()[0]);
        zero->m_coeffA = 2.5;
        zero->m_coeffB = -1;
        auto one = std::make_shared<DefVariable2>(*zero);
        one->m_index = 1;
        one->m_address = 101;
        one->m_tag = "E";
        tmpl->setVariables({zero, one});
        return tmpl;
    };
    // Turns a variable into its V1 cells, so that two variables can be compared column by column.
    auto cellsOf = [](const DefVariable2& variable) { return tolmtest::Texts(variable.toV1Fields("modbusTCP")); };
    const std::vector<std::string> ours = cellsOf(*inForce()->getVariables()[0]);
    const std::vector<std::string> theirs = {"0", "4", "200", "I16", "2", "Puissance", "pw", "0.5", "3", "kW", "2"};
    // The server's line is read and written once to get the expected cells. Both sides of the
    // comparison are then in the writer's format, whatever it does to a text such as "0.5".
    DefVariable2 theirsRead;
    ASSERT_TRUE(
        theirsRead.fromV1Fields(tolmtest::Fields("0;4;200;I16;2;Puissance;pw;0.5;3;kW;2"), nullptr, "modbusTCP"));
    const std::vector<std::string> theirsWritten = cellsOf(theirsRead);
    // A value each column's reader refuses; the index names the variable, any text is a name,
    // a tag, a unit or a scale factor, and an unknown action code reads as an ordinary variable.
    const std::map<std::string, std::string> refusedValue = {
        {"info1", "9"}, {"info2", "x"}, {"info3", "U12"}, {"coeffA", "x"}, {"coeffB", "nan"}};
    // Guards the test data. A column holding the same value on both sides could not show which one
    // was kept, and a column that can be refused must have a sample in refusedValue. A new column
    // without test data therefore fails here instead of being skipped.
    for (const platform::V1Column& column : DefVariable2::v1Columns()) {
        if (column.key != "index") {
            ASSERT_NE(ours[column.place], theirsWritten[column.place]) << column.key;
        }
        if (column.kind != platform::V1Kind::EmptyText && column.key != "index" && column.key != "action") {
            ASSERT_TRUE(refusedValue.count(column.key)) << column.key;
        }
    }

    // The line holds the cells the server sends for variable 0, and expected holds the cells that
    // variable must have afterwards.
    struct Case {
        std::string what;
        std::vector<std::string> line;
        std::vector<std::string> expected;
    };
    std::vector<Case> cases = {{"every cell another value", theirs, theirsWritten}};
    for (const platform::V1Column& column : DefVariable2::v1Columns()) {
        if (refusedValue.count(column.key)) {
            // One bad cell discards the whole line, so the expected cells are all ours, even for
            // the columns whose new value was readable.
            Case refused{"refused " + column.key, theirs, ours};
            refused.line[column.place] = refusedValue.at(column.key);
            cases.push_back(refused);
        }
        // Cutting before the index would leave an empty line that names no variable.
        if (column.key == "index")
            continue;
        // The line ends just before this column, so earlier cells are taken and the rest are kept.
        // For place 8 the server sends cells 0 to 7, up to "0.5", and cells 8 to 10 are expected
        // from ours.
        Case cut{"cut before " + column.key,
                 {theirs.begin(), theirs.begin() + static_cast<long>(column.place)},
                 theirsWritten};
        for (size_t place = column.place; place < ours.size(); ++place)
            cut.expected[place] = ours[place];
        cases.push_back(cut);
    }
    SiTemplateFile file(kName);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Resets the state left by the previous case. The save marks a local change, so the run
        // that follows sends it and overwrites the earlier copy on the server, and the time stamp
        // read next belongs to that upload.
        file.setLocalConfig(inForce());
        ASSERT_EQ(platform::ConfigCheckResult::SEND_LOCAL, run(file)->action);
        const int64_t stamp = UtilsCpp::loadJsonVal(file.getPath())->getNumber("remoteTimeStamp", 0);
        std::string line;
        // An empty result so far means the first cell, which gets no separator before it. This
        // works because the first cell is the index "0"; a blank one would lose its separator.
        for (const std::string& cell : c.line)
            line += (line.empty() ? "" : ";") + cell;
        changeRemote("modbusTCP;Meters;Acme;PM1\n" + line + "\n1;3;101;U16;;E;E;1;0;Wh;4\n", stamp + 100);
        auto taken = run(file);
        EXPECT_EQ(platform::ConfigCheckResult::GET_REMOTE, taken->action);
        EXPECT_TRUE(taken->success) << testing::PrintToString(status->texts());
        const auto& variables = file.getTemplateConfig()->getVariables();
        ASSERT_EQ(2u, variables.size());
        EXPECT_EQ(c.expected, cellsOf(*variables[0]));
        EXPECT_EQ("Wh", variables[1]->m_unit) << "the other lines are taken";
    }
}

TEST_F(TemplateFileSync, AVirtualDeviceTemplateIsOnlyEverSent) {
    auto tmpl = std::make_shared<platform::VirtualDeviceTemplate>(kName, "Scripts", "Local", "Counter", "none", true);
    SiTemplateFile file(kName);
    file.setLocalConfig(tmpl);
    EXPECT_EQ(platform::ConfigCheckResult::SEND_LOCAL, run(file)->action);
    const int64_t stamp = UtilsCpp::loadJsonVal(file.getPath())->getNumber("remoteTimeStamp", 0);
    // A copy this much newer makes an ordinary template fetch it. Here the run must take no action
    // and the same template object must remain.
    changeRemote("none;Scripts;Local;Other\n0;;;U16;;V;V;1;0;;4\n", stamp + 100);
    EXPECT_EQ(platform::ConfigCheckResult::NO_ACTION, run(file)->action);
    EXPECT_EQ(tmpl, file.getTemplateConfig());
}

// The number of columns of each line of a ";"-separated text.
std::vector<size_t> ColumnsPerLine(const std::string& text) {
    // Counts separators plus one, so "a;b;c" has 3 columns, a trailing separator adds an empty
    // column and an empty line counts as 1. A final line feed adds no further line.
    std::vector<size_t> columns;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        columns.push_back(static_cast<size_t>(std::count(line.begin(), line.end(), ';')) + 1);
    return columns;
}

// The keys of the record's members that are texts, as its own JSON form names them.
std::vector<std::string> TextKeys(UtilsCpp::JsonFields& record) {
    // Taking the keys from the record's own JSON form means that a text field added later is
    // covered without editing a list. Null members are skipped before their type is read.
    std::vector<std::string> keys;
    const std::shared_ptr<JsonVal> json = record.toJsonVal();
    for (const auto& [key, member] : json->m_attribs)
        if (member && member->m_type == JsonVal::TYPE_STRING)
            keys.emplace_back(key);
    return keys;
}

class TemplateFileRoundTrip : public TemplateFileSync {
protected:
    // The server's copy of the file's template, read back by the board.
    std::string sendAndTakeBack(SiTemplateFile& file) {
        // The send must succeed first, because it puts the copy on the server and records the time
        // stamp used below.
        auto sent = run(file);
        EXPECT_EQ(platform::ConfigCheckResult::SEND_LOCAL, sent->action);
        EXPECT_TRUE(sent->success) << testing::PrintToString(status->texts());
        const std::string path = server->file("DEF/" + file.getDefinitionFileName());
        const std::string text = TempDir::read(path);
        const int64_t stamp = UtilsCpp::loadJsonVal(file.getPath())->getNumber("remoteTimeStamp", 0);
        // Only the file's time changes, not its content, so the board fetches back exactly the
        // text it has sent. That text was read before this step and is returned for checks on its
        // columns.
        utimbuf times{stamp + 100, stamp + 100};
        EXPECT_EQ(0, utime(path.c_str(), &times));
        auto taken = run(file);
        EXPECT_EQ(platform::ConfigCheckResult::GET_REMOTE, taken->action);
        EXPECT_TRUE(taken->success) << testing::PrintToString(status->texts());
        return text;
    }
};

// A ";" (or a line break) in any text of a variable or of the first line would add a column:
// every later column would be read one place off. Each text goes blanked, and comes back so.
TEST_F(TemplateFileRoundTrip, SeparatorsInEveryTextOfADefinitionComeBackAsBlanks) {
    DefVariable2 probe;
    const std::vector<std::string> keys = TextKeys(probe);
    ASSERT_FALSE(keys.empty());
    // What the template without any separator comes back as: the V1 form drops what its line
    // does not carry (sizes of a U16, say).
    std::shared_ptr<JsonVal> reference;
    {
        // The scope ends this file object before the loop starts. Removing the JSON file and the
        // server's copy lets each later round begin with a first send, as this one did.
        SiTemplateFile file(kName);
        file.setLocalConfig(MakeTemplate(kName));
        sendAndTakeBack(file);
        ASSERT_TRUE(file.getTemplateConfig());
        reference = file.getTemplateConfig()->getVariables()[0]->toJsonVal();
        fs::remove(file.getPath());
        fs::remove(server->file("DEF/" + kName));
    }
    for (const std::string& key : keys) {
        SCOPED_TRACE(key);
        auto tmpl = MakeTemplate(kName);
        auto var = tmpl->getVariables()[0];
        auto change = std::make_shared<JsonVal>();
        // Holds both separators: a semicolon would add a column and a line break would add a line.
        // Each must come back as one blank, giving "a b c".
        change->setAttribString(key, "a;b\nc");
        // An empty text means that the change was accepted. The variable is shared with the
        // template, so the template to be saved changes with it.
        ASSERT_EQ("", var->fromJsonVal(change));
        SiTemplateFile file(kName);
        file.setLocalConfig(tmpl);
        const std::string text = sendAndTakeBack(file);
        // Four columns in the first line and eleven in the variable line are the counts without
        // separators, so an extra column or line shows here.
        EXPECT_EQ((std::vector<size_t>{4, 11}), ColumnsPerLine(text)) << text;
        auto back = file.getTemplateConfig();
        ASSERT_TRUE(back);
        ASSERT_EQ(1u, back->getVariables().size());
        DefVariable2 got = *back->getVariables()[0];
        auto gotJson = got.toJsonVal();
        // The Modbus line writes columns 1 to 3 from the register, address and type.
        if (key.rfind("info", 0) != 0) {
            EXPECT_EQ("a b c", gotJson->getString(key));
        }
        // Every other field comes back as without the separators.
        for (const auto& [otherKey, member] : reference->m_attribs) {
            const std::string other(otherKey);
            if (other == key || other.rfind("info", 0) == 0)
                continue;
            // A null member and a missing one both compare as an empty text, so the two records
            // may differ in how they leave a field out but not in its value.
            EXPECT_EQ(member ? member->toJson(0) : "",
                      gotJson->getValue(other) ? gotJson->getValue(other)->toJson(0) : "")
                << other;
        }
        fs::remove(file.getPath());
        fs::remove(server->file("DEF/" + kName));
    }

    // The texts of the first line, the template's name among them.
    for (std::string SiTemplateConfig::*text :
         {&SiTemplateConfig::m_categoryName, &SiTemplateConfig::m_manufacturerName,
          &SiTemplateConfig::m_templateName}) {
        auto tmpl = MakeTemplate(kName);
        (*tmpl).*text = "Probe;meter";
        // A separator in the unit as well tests both lines of the file in one round. Left in
        // place, "k;W" would push the action one column further, which is why the action is
        // checked to be 4 after the return.
        tmpl->getVariables()[0]->m_unit = "k;W";
        SiTemplateFile file(kName);
        file.setLocalConfig(tmpl);
        const std::string sent = sendAndTakeBack(file);
        EXPECT_EQ((std::vector<size_t>{4, 11}), ColumnsPerLine(sent)) << sent;
        auto back = file.getTemplateConfig();
        ASSERT_TRUE(back);
        EXPECT_EQ("Probe meter", (*back).*text);
        EXPECT_EQ("k W", back->getVariables()[0]->m_unit);
        EXPECT_EQ(4, back->getVariables()[0]->m_action);
        fs::remove(file.getPath());
        fs::remove(server->file("DEF/" + kName));
    }
}

// The built-in slave's map as the board stores it (register type, address and size in JSON, no
// V1 texts): its V1 copy carries every address, and the board takes that copy back as its own.
TEST_F(TemplateFileRoundTrip, ASlaveMapMadeInJsonKeepsItsAddressesOnTheServer) {
    // The three entries have sizes 2, 8 and 4 at addresses 100, 110 and 120, and no V1 address
    // text. The writer therefore has to build that column from the numbers.
    std::ofstream("data/config/modbus_slave/slave.json")
        << R"({"configs":{"model":{"protocolName":"ModbusSlave","defFileName":"slave","variables":[)"
           R"({"index":0,"registerType":3,"address":100,"size":2,"variableType":10,"name":"u8","info4":"pmb","action":1},)"
           R"({"index":1,"registerType":3,"address":110,"size":8,"variableType":10,"name":"big","info4":"pmb","action":1},)"
           R"({"index":2,"registerType":3,"address":120,"size":4,"variableType":10,"name":"f","info4":"pmb","action":1}]}}})";
    auto file = SiTemplateFile::makeSiTemplateFileForModbusSlave("slave");
    file->loadFromFile("data/config/modbus_slave/slave.json");
    ASSERT_TRUE(file->isValid());
    const std::string sent = sendAndTakeBack(*file);
    // The line for index 1 shows the size carried as a suffix, "110_8", next to empty register
    // type and type columns. Without the suffix the size of 8 would be missing from the copy.
    EXPECT_NE(std::string::npos, sent.find("\n1;;110_8;;pmb;big;;")) << sent;
    auto back = file->getTemplateConfig();
    ASSERT_TRUE(back);
    std::vector<std::pair<int64_t, int64_t>> ranges;
    // Address and size are gathered as pairs, so one comparison covers the values, their pairing
    // and the order of the variables.
    for (const auto& var : back->getVariables())
        ranges.emplace_back(var->m_address, var->m_size);
    EXPECT_EQ((std::vector<std::pair<int64_t, int64_t>>{{100, 2}, {110, 8}, {120, 4}}), ranges);
}

// ---- threads ----------------------------------------------------------------------------------

// Saves from the web, exchanges of both servers and downloads meet on one file: one lock order
// (the file's mutex, then the template lock) lets none of them wait for another's lock.
TEST_F(TemplateFile, SavesExchangesAndDownloadsOnOneFileTakeTheLocksInOneOrder) {
    SiTemplateFile file(kName);
    file.setLocalConfig(MakeTemplate(kName));
    std::atomic<int> failures{0};
    // Wraps a body into a thread function that runs it 40 times. Exceptions are caught inside
    // because one that escapes a std::thread ends the whole process; here it becomes a test
    // failure and a count.
    auto guarded = [&](auto body) {
        return [&failures, body] {
            try {
                for (int i = 0; i < 40; ++i)
                    body(i);
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
                ++failures;
            }
        };
    };
    // Makes the work of one server's thread. The connection is captured by value, so the shared
    // pointer keeps it alive until the thread function is done, while the file is shared by
    // reference, as the test intends.
    auto exchange = [&](int server) {
        auto connection = std::make_shared<tolmtest::OfflineConnection>(status, server);
        return guarded([&file, connection](int) {
            auto result = file.checkRemoteChange(connection, 0);
            EXPECT_EQ(platform::ConfigCheckResult::SEND_LOCAL, result->action);
            file.finalizeFtpSynchroV1(connection, result);
        });
    };
    std::vector<std::thread> threads;
    // Each save installs a new template with its own unit, from W0 to W39, while the other threads
    // read and send the same file.
    threads.emplace_back(guarded([&](int i) { file.setLocalConfig(MakeTemplate(kName, "W" + std::to_string(i))); }));
    threads.emplace_back(exchange(0));
    threads.emplace_back(exchange(1));
    threads.emplace_back(guarded([&](int) { EXPECT_FALSE(file.createTempFile().empty()); }));
    // The threads refer to locals of this test, so they have to be joined before those locals go
    // out of scope and before the results are read.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(0, failures.load());
    // One save before the threads and 40 within them make 41. A lower value would mean a lost
    // update, and a higher one that an exchange or a temporary copy had raised the counter.
    EXPECT_EQ(41, CounterOnDisk(file));
}

} // namespace

} // namespace si_template_file_test
