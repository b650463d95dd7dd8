/*
 * Checks the configuration record of a TIC meter in its two stored forms, the JSON record and the
 * V1 text line. The JSON tests load a record with fromJson or fromJsonVal and then look at fields,
 * template and error text. The V1 tests write a line with writeV1File and hand the columns behind
 * its leading cell to loadV1Config. The fixture supplies a template manager, and a definition name
 * binds to a template once a template file for it has gone in through manager(). Captured asserts
 * and a recording log turn reported problems into values that can be counted and compared.
 */
#include "devices/config/TicConfig.h"

#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "support/AssertCapture.h"
#include "support/OfflineConnection.h"
#include "support/RecordingStatusLog.h"
#include "support/TemplateManagerBoard.h"
#include "support/V1Fields.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace tic_config_test {

namespace {

using tic::TicConfig;

class TicConfigTest : public tolmtest::TemplateManagerBoard {};

// Collects what writeV1File puts in the stream, closing newline included, so that whole lines can
// be compared.
std::string lineOf(TicConfig& meter) {
    std::ostringstream out;
    meter.writeV1File(0, out);
    return out.str();
}

TEST_F(TicConfigTest, ConstantAnswersAndTemplateBinding) {
    TicConfig meter;
    EXPECT_EQ(meter.m_daqId.getIndex(), "_new");
    EXPECT_EQ(meter.getName(), "tic");
    EXPECT_EQ(meter.getDataIndex(), 10001);
    EXPECT_EQ(meter.getInterfaceType(), Common::InterfaceType::INTERFACE_TYPE_TIC);
    EXPECT_EQ(meter.getInterface(), "");
    EXPECT_EQ(meter.getProtocolParameters()->m_type, UtilsCpp::JsonVal::TYPE_NULL);
    {
        // The capture lives just for this block: it takes the one assert of the missing template
        // and none from the steps below.
        tolmtest::AssertCapture asserts;
        meter.m_defFileName = "T1";
        meter.updateTemplate();
        EXPECT_EQ(meter.getTemplate(), nullptr);
        EXPECT_EQ(asserts.count(), 1u);
    }
    manager().updateTemplate(ticFile("T1"));
    // A meter read from the device file is bound at once.
    ASSERT_EQ(meter.fromJson(R"({"daqId":"_00000000000000010001","defFileName":"T1","serialNumber":"S"})"), "");
    EXPECT_NE(meter.getTemplate(), nullptr);
    EXPECT_EQ(meter.getSerialNumber(), "S");
    EXPECT_EQ(meter.getDataIndex(), 10001);
}

TEST_F(TicConfigTest, JsonRecordTakesOnlyPlainDefinitionFileNames) {
    struct Case {
        std::string name;
        bool taken;
    };
    // The literals with a hex escape are split in two because the escape would otherwise take the
    // following b as one more hex digit.
    const std::vector<Case> cases = {
        {"ABC_TIC_CBEMM.csv", true},
        {"", true} /* a meter without template */,
        {"name with blanks.csv", true},
        {"../x", false},
        {"a/b", false},
        {"/etc/passwd", false},
        {"a..b", false},
        {".hidden", false},
        {"-rf", false},
        {"a\x01"
         "b",
         false},
        {"a\nb", false},
        {"a\x7f"
         "b",
         false},
    };
    tolmtest::AssertCapture asserts; // no template is installed for these names
    for (const Case& c : cases) {
        auto record = std::make_shared<UtilsCpp::JsonVal>();
        record->setAttribString("serialNumber", "S");
        record->setAttribString("defFileName", c.name);
        TicConfig meter;
        // No case uses these two old values, so a field touched by a refused record shows up
        // below.
        meter.m_defFileName = "old.csv";
        meter.m_serialNumber = "old";
        const std::string problem = meter.fromJsonVal(record);
        if (c.taken) {
            EXPECT_EQ(problem, "") << c.name;
            EXPECT_EQ(meter.m_defFileName, c.name);
            EXPECT_NO_THROW(TicConfig::checkDefFileName(c.name));
            continue;
        }
        // rfind with position 0 can match only at the very start, which makes this a test for a
        // prefix.
        EXPECT_EQ(problem.rfind("defFileName Invalid argument: ", 0), 0u) << c.name << ": " << problem;
        EXPECT_NE(problem.find("Invalid definition file name"), std::string::npos) << problem;
        // The refused names include some with the bytes 0x01, 0x0A and 0x7F; none of these may
        // reach the message.
        EXPECT_EQ(problem.find_first_of("\n\x01\x7f"), std::string::npos) << "the name is shown on one line";
        // Refused before any field changes: the caller keeps its record whole.
        EXPECT_EQ(meter.m_defFileName, "old.csv") << c.name;
        EXPECT_EQ(meter.m_serialNumber, "old") << c.name;
        EXPECT_THROW(TicConfig::checkDefFileName(c.name), UtilsCpp::InvalidArgumentException) << c.name;
    }
}

TEST_F(TicConfigTest, V1LineWrittenAndReadBack) {
    TicConfig meter;
    EXPECT_EQ(lineOf(meter), "TIC15;;;;0;;;0;;;\n");
    meter.m_daqId.setId(10001);
    meter.m_acqPeriod = 600;
    meter.m_serialNumber = "S";
    meter.m_baudrate = 1200;
    meter.m_defFileName = "D";
    const std::string line = lineOf(meter);
    EXPECT_EQ(line, "TIC1;;;;600;;S;1200;D;S;D\n");

    TicConfig read;
    // Column 1 starts behind the five characters of "TIC1;". The line has 26 characters, so 26 - 6
    // = 20 are taken, which leaves out the closing newline as well.
    ASSERT_TRUE(read.loadV1Config(nullptr, 10001, tolmtest::Fields(line.substr(5, line.size() - 6))));
    EXPECT_EQ(read.m_daqId.getId(), 10001u);
    // Comparing the JSON of both records covers each field the record saves, not just the ones set
    // above.
    EXPECT_EQ(read.toJson(), meter.toJson());

    // A text left in an old record cannot split the meter's line.
    meter.m_serialNumber = "S;1\r\n";
    // The separator, the carriage return and the newline each become one underscore, in both
    // columns that hold the serial number.
    EXPECT_EQ(lineOf(meter), "TIC1;;;;600;;S_1__;1200;D;S_1__;D\n");
}

TEST_F(TicConfigTest, V1LineReader) {
    // Period and baud rate are checked for refused lines too and show how far the reader came. A
    // period of 0 stops it before the baud rate, which stays 0, while a bad definition name is
    // found after both were set.
    struct Case {
        std::string columns; // columns 1 to 10
        bool loaded;
        long long period;
        long long baudrate;
        std::string logged;
    };
    // 0x3C is read as hexadecimal, 3 * 16 + 12 = 60. An empty period becomes 600 and an empty baud
    // rate 1200. The definition name is taken from column 10, so a line with an empty column 8
    // still loads. The last case ends after column 6: its period is already set, its baud rate is
    // not.
    const std::vector<Case> cases = {
        {";;;0x3C;;S;;;;D", true, 60, 1200, ""},
        {";;;10s;;;2400;;;D", true, 600, 2400, ""},
        {";;;;;;;;;D", true, 600, 1200, ""},
        {";;;600;;S;1200;;;", false, 600, 1200, "Invalid value for TIC_FileDefName ()."},
        {";;;600;;S;1200;;;../D", false, 600, 1200, "Invalid value for TIC_FileDefName (../D)."},
        {";;;0;;S;1200;;;D", false, 0, 0, "Invalid value for TIC_AcqPeriod (0)."},
        {";;;600;;S\x01;1200;;;D", false, 600, 1200, "TIC_SN"},
        {";;;600;;S", false, 600, 0, "parsing failed"},
    };
    for (const Case& c : cases) {
        auto log = std::make_shared<tolmtest::RecordingStatusLog>();
        auto connection = std::make_shared<tolmtest::OfflineConnection>(log);
        TicConfig meter;
        EXPECT_EQ(meter.loadV1Config(connection, 10001, tolmtest::Fields(c.columns)), c.loaded) << c.columns;
        EXPECT_EQ(meter.m_acqPeriod, c.period) << c.columns;
        EXPECT_EQ(meter.m_baudrate, c.baudrate) << c.columns;
        const auto lines = log->lines();
        if (c.loaded) {
            EXPECT_TRUE(lines.empty()) << c.columns;
            continue;
        }
        // A refused line is reported once, for the first problem met, and not once per column.
        ASSERT_EQ(lines.size(), 1u) << c.columns;
        EXPECT_NE(lines[0].text.find(c.logged), std::string::npos) << lines[0].text;
    }
    TicConfig meter;
    // Without columns the answer is false, and with a null connection there is no log to report to
    // either.
    EXPECT_FALSE(meter.loadV1Config(nullptr, 10001, nullptr));
}

} // namespace

} // namespace tic_config_test
