/*
 * Exercises one input/output channel record: its kinds, its constructors, its JSON form and its V1
 * form, a row of semicolon-separated cells. A row goes in through RowRead, which loads it into a
 * new record and keeps the verdict and the status-log lines, and comes out through Written, which
 * saves a record and joins the cells again. The table tests state for each row the fields or
 * messages it must give. The writing tests chain the two helpers, so a change in column order,
 * number format or default value shows up as a text difference.
 */
#include "devices/model/IoConfig.h"

#include "foundation/json/JsonVal.h"
#include "support/OfflineConnection.h"
#include "support/RecordingStatusLog.h"
#include "support/V1Fields.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace io_config_test {

namespace {

using io::IoConfig;
using io::IoType;
using io::PhysIoType;
using tolmtest::RecordingStatusLog;

// One V1 row read into a new record over a connection whose status log is kept.
struct RowRead {
    // Constructing a RowRead performs the read: the load runs in the initialiser of accepted, so
    // the verdict, the record and the log can be inspected straight afterwards.
    explicit RowRead(const std::string& line)
        : accepted(record.loadV1Config(std::make_shared<tolmtest::OfflineConnection>(status), tolmtest::Fields(line))) {
    }
    // The order of the three members matters. They are initialised as declared, so the log and the
    // record must stand before accepted, whose initialiser uses both.
    std::shared_ptr<RecordingStatusLog> status = std::make_shared<RecordingStatusLog>();
    IoConfig record;
    bool accepted;
};

// Saves with a null connection and joins the cells with semicolons. The separator is added once
// the line holds some text, which relies on the first column, the index, being written as a number
// and never empty.
std::string Written(IoConfig& record) {
    auto row = std::make_shared<UtilsCpp::JsonVal>();
    record.saveV1Config(nullptr, row);
    std::string line;
    for (const std::string& field : tolmtest::Texts(row))
        line += (line.empty() ? "" : ";") + field;
    return line;
}

TEST(IoKinds, PhysicalKindFollowsTheIoKind) {
    // Kinds 2, 4 and 6 are digital and 3 is the relay. The rest of the table is analogue,
    // including -1, so a value that names no channel kind still gets a physical kind.
    const std::vector<std::pair<int, PhysIoType>> cases = {
        {0, io::PHYS_IO_TYPE_ANALOG},  {1, io::PHYS_IO_TYPE_ANALOG},  {2, io::PHYS_IO_TYPE_DIGITAL},
        {3, io::PHYS_IO_TYPE_RELAY},   {4, io::PHYS_IO_TYPE_DIGITAL}, {5, io::PHYS_IO_TYPE_ANALOG},
        {6, io::PHYS_IO_TYPE_DIGITAL}, {7, io::PHYS_IO_TYPE_ANALOG},  {-1, io::PHYS_IO_TYPE_ANALOG},
    };
    for (const auto& [ioType, phys] : cases)
        EXPECT_EQ(phys, io::getPhysIoTypeFromIoType(static_cast<IoType>(ioType))) << ioType;
}

TEST(IoKinds, IoKindFromTheInfoColumns) {
    struct Case {
        unsigned long long info1, info3;
        IoType expected;
    };
    // The first number picks the family: 1 analogue, 2 digital, and here 3, 0 and 9 all give the
    // relay. The second picks the mode within it. Analogue has two modes, so 2 and 3 give the same
    // kind; digital has three, and a mode of 0 falls to the plain pulse kind.
    const std::vector<Case> cases = {
        {1, 1, io::IO_TYPE_ANALOG},        {1, 2, io::IO_TYPE_ANALOG_2},      {1, 3, io::IO_TYPE_ANALOG_2},
        {2, 1, io::IO_TYPE_DIGITAL_STATE}, {2, 2, io::IO_TYPE_DIGITAL_PULSE}, {2, 3, io::IO_TYPE_DIGITAL_PULSE_2},
        {2, 0, io::IO_TYPE_DIGITAL_PULSE}, {3, 1, io::IO_TYPE_RELAY},         {3, 0, io::IO_TYPE_RELAY},
        {0, 1, io::IO_TYPE_RELAY},         {9, 3, io::IO_TYPE_RELAY},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, io::getIoTypeFromInfo(c.info1, c.info3)) << c.info1 << "/" << c.info3;
}

TEST(IoConfigRecord, ConstructorsGiveTheNamesAndKindsOfEachKind) {
    // The default record has scale 1 and offset 0, and its kinds are both 0. The JSON text is
    // compared whole, so a renamed, added or reordered key fails here.
    IoConfig plain;
    EXPECT_EQ("ioconf", plain.getConfigName());
    EXPECT_EQ(R"({"action":0,"index":0,"ioNumber":0,"ioType":0,"name":"","offset":0,)"
              R"("physIoType":0,"scale":1,"tag":"","unit":""})",
              plain.toJson());

    struct Case {
        const char* kind;
        int number, index;
        const char* configName;
        const char* name;
        IoType ioType;
        PhysIoType phys;
    };
    // The configuration name is the kind followed by the number, whatever the kind. The channel
    // name follows its own rule: "input" 3 becomes "digital3", "output" 1 stays "output" without
    // its number, and an unknown kind such as "pump" gets an empty name and is taken as a digital
    // state input.
    const std::vector<Case> cases = {
        {"analog", 2, 4, "analog2", "analog2", io::IO_TYPE_ANALOG, io::PHYS_IO_TYPE_ANALOG},
        {"input", 3, 2, "input3", "digital3", io::IO_TYPE_DIGITAL_STATE, io::PHYS_IO_TYPE_DIGITAL},
        {"output", 1, 7, "output1", "output", io::IO_TYPE_RELAY, io::PHYS_IO_TYPE_RELAY},
        {"pump", 5, 9, "pump5", "", io::IO_TYPE_DIGITAL_STATE, io::PHYS_IO_TYPE_DIGITAL},
    };
    for (const Case& c : cases) {
        IoConfig record(c.kind, c.number, c.index);
        EXPECT_EQ(c.configName, record.getConfigName());
        EXPECT_EQ(c.name, record.m_name) << c.kind;
        EXPECT_EQ(c.number, record.m_ioNumber);
        EXPECT_EQ(c.index, record.m_index);
        EXPECT_EQ(c.ioType, record.m_ioType) << c.kind;
        EXPECT_EQ(c.phys, record.m_physIoType) << c.kind;
        EXPECT_EQ(1.0, record.m_scale);
        EXPECT_EQ(0.0, record.m_offset);
        EXPECT_EQ(0, record.m_action);
        // The joined text is empty only when the unit and the tag are both empty.
        EXPECT_EQ("", record.m_unit + record.m_tag);
    }
}

TEST(IoConfigRecord, JsonReadRecomputesThePhysicalKind) {
    IoConfig record;
    // An empty string returned means the text was accepted. The text carries a physIoType of its
    // own, but the expected physical kind is the one that belongs to ioType 6.
    EXPECT_EQ("", record.fromJson(R"({"index":3,"ioNumber":2,"ioType":6,"physIoType":1,"name":"Counter",)"
                                  R"("scale":0.25,"offset":-1.5,"action":2,"unit":"Wh","tag":"E"})"));
    EXPECT_EQ(io::IO_TYPE_DIGITAL_PULSE_2, record.m_ioType);
    EXPECT_EQ(io::PHYS_IO_TYPE_DIGITAL, record.m_physIoType);
    EXPECT_EQ("Counter", record.m_name);
    EXPECT_EQ(0.25, record.m_scale);
    EXPECT_EQ(-1.5, record.m_offset);

    // Comparing the two JSON texts also covers the fields not checked one by one above, such as
    // the index, the action, the unit and the tag.
    IoConfig again;
    EXPECT_EQ("", again.fromJsonVal(record.toJsonVal()));
    EXPECT_EQ(record.toJson(), again.toJson());
}

// What a row gives: the accepted record's fields, or the refusal and the message it logs.
struct RowCase {
    // Cells in order: index, Info1 (family), number, Info3 (mode), a fifth cell empty in these
    // rows, name, tag, scale, offset, unit, action. In "0;1;1;1;;Temp;T1;0.5;-10;V;4" the scale is
    // 0.5, the offset -10 and the action 4.
    const char* line;
    // When this is false the expected fields below are fillers that the loop does not compare; the
    // messages still are.
    bool accepted;
    int64_t index;
    int64_t number;
    IoType ioType;
    const char* name;
    double scale, offset;
    // An eleventh cell left empty gives 4, while a row that stops at ten cells gives a new record
    // 0, as the row named "In" does.
    int action;
    std::vector<std::string> messages; // the status-log lines
};

TEST(IoConfigV1, RowsAreReadByTheFieldRules) {
    const std::string kept = "; the value in force is kept";
    const std::string actions = "one of 0, 2, 4, 6, 7, 8, 9 expected";
    // Whole numbers follow C notation: "0x10" is 16 and "010" is 8. A leading space is allowed, as
    // in " 5", but a trailing one refuses the index. Cells after the eleventh are ignored. An
    // empty Info1, Info3, scale or offset takes its default without a message, whereas a wrong one
    // is logged. Allowed values also depend on the kind: number 4 suits an analogue input but not
    // a digital one, and action 9 suits a digital input but not an analogue one.
    const std::vector<RowCase> cases = {
        {"0;1;1;1;;Temp;T1;0.5;-10;V;4", true, 0, 1, io::IO_TYPE_ANALOG, "Temp", 0.5, -10, 4, {}},
        {"7;3;;;;Relay;;;;;", true, 7, 1, io::IO_TYPE_RELAY, "Relay", 1.0, 0, 4, {}},
        {"1;2;1;1;;In;;1;0;", true, 1, 1, io::IO_TYPE_DIGITAL_STATE, "In", 1.0, 0, 0, {}},
        {"1;2;3;3;;Pulses;;1;0;;9", true, 1, 3, io::IO_TYPE_DIGITAL_PULSE_2, "Pulses", 1.0, 0, 9, {}},
        {"0x10;1;4;3;;A4;;;;;", true, 16, 4, io::IO_TYPE_ANALOG_2, "A4", 1.0, 0, 4, {}},
        {"3;1;2;2;;A2;;1e-3;;;6;extra;more", true, 3, 2, io::IO_TYPE_ANALOG_2, "A2", 0.001, 0, 6, {}},
        // The relay is number 1 whatever its number and mode cells hold.
        {"7;3;2;;;Relay;;;;;", true, 7, 1, io::IO_TYPE_RELAY, "Relay", 1.0, 0, 4, {}},
        {"7;3;x;zz;;Relay;;;;;2", true, 7, 1, io::IO_TYPE_RELAY, "Relay", 1.0, 0, 2, {}},
        // A cell its rule refuses costs that field alone: the new record's value stays.
        {"1;2;2;2;;Pulses;;1;0;;5",
         true,
         1,
         2,
         io::IO_TYPE_DIGITAL_PULSE,
         "Pulses",
         1.0,
         0,
         0,
         {"Invalid value for IO_Action (5): " + actions + kept}},
        {"010;7;2;x;;A2;;abc;;;0",
         true,
         8,
         2,
         io::IO_TYPE_ANALOG,
         "A2",
         1.0,
         0,
         0,
         {"Invalid value for IO_Info1 (7): one of 1, 2, 3 expected" + kept,
          "Invalid value for IO_Info3 (x): one of 1, 2, 3 expected" + kept,
          "Invalid value for IO_CoeffA (abc): a finite number expected" + kept}},
        {" 5;;1;;;A1;;nan;inf;;7",
         true,
         5,
         1,
         io::IO_TYPE_ANALOG,
         "A1",
         1.0,
         0,
         7,
         {"Invalid value for IO_CoeffA (nan): a finite number expected" + kept,
          "Invalid value for IO_CoeffB (inf): a finite number expected" + kept}},
        {"3;2;1;1;;D1;;-1e400;;;",
         true,
         3,
         1,
         io::IO_TYPE_DIGITAL_STATE,
         "D1",
         1.0,
         0,
         4,
         {"Invalid value for IO_CoeffA (-1e400): a finite number expected" + kept}},
        {"3;1;1;1;;A1;k\xffW;;;k\xffW;",
         true,
         3,
         1,
         io::IO_TYPE_ANALOG,
         "A1",
         1.0,
         0,
         4,
         {"Invalid value for IO_Tag: a UTF-8 text expected" + kept,
          "Invalid value for IO_Unit: a UTF-8 text expected" + kept}},
        // A new channel has no index, number or name in force to keep: the row is refused.
        {"x;1;1;1;;A;;;;;",
         false,
         0,
         0,
         io::IO_TYPE_NONE,
         "",
         0,
         0,
         0,
         {"Invalid value for IO_Index (x): a number expected" + kept}},
        // An index past what every other door takes for a channel.
        {"3000000000;1;1;1;;A;;;;;",
         false,
         0,
         0,
         io::IO_TYPE_NONE,
         "",
         0,
         0,
         0,
         {"Invalid value for IO_Index (3000000000): from 0 to 2147483647 expected" + kept}},
        {"5 ;1;1;1;;A;;;;;",
         false,
         0,
         0,
         io::IO_TYPE_NONE,
         "",
         0,
         0,
         0,
         {"Invalid value for IO_Index (5 ): a number expected" + kept}},
        {"0;1;5;1;;A;;;;;",
         false,
         0,
         0,
         io::IO_TYPE_NONE,
         "",
         0,
         0,
         0,
         {"Invalid value for IO_Number (5): one of 1, 2, 3, 4 expected" + kept}},
        {"0;2;;1;;A;;;;;",
         false,
         0,
         0,
         io::IO_TYPE_NONE,
         "",
         0,
         0,
         0,
         {"Invalid value for IO_Number (): one of 1, 2, 3, 4 expected" + kept}},
        {"0;1;1;1;;;;;;;",
         false,
         0,
         0,
         io::IO_TYPE_NONE,
         "",
         0,
         0,
         0,
         {"Invalid value for IO_Name (): a value expected" + kept}},
        // Refused as a whole, with the reason.
        {"0;1;1;1;;A;;;",
         false,
         0,
         0,
         io::IO_TYPE_NONE,
         "",
         0,
         0,
         0,
         {"Error. Insufficient number of columns in IO definition file. At least 10 required."}},
        {"0;2;4;1;;D4;;;;;",
         false,
         0,
         0,
         io::IO_TYPE_NONE,
         "",
         0,
         0,
         0,
         {"Error. info2 value invalid (should 1, 2 or 3 for digital inputs)"}},
        {"0;3;1;;;Relay;;;;;8",
         false,
         0,
         0,
         io::IO_TYPE_NONE,
         "",
         0,
         0,
         0,
         {"Relay configured with alarm action => ignore line"}},
        {"0;1;1;1;;A;;;;;9",
         false,
         0,
         0,
         io::IO_TYPE_NONE,
         "",
         0,
         0,
         0,
         {"Analog input configured with alarm action => ignore line"}},
    };
    for (const RowCase& c : cases) {
        // Each row meets a new record, so no value can carry over from the row before it.
        RowRead read(c.line);
        // A wrong verdict ends the test at once, because the field checks below would then compare
        // meaningless values.
        ASSERT_EQ(c.accepted, read.accepted) << c.line;
        // The whole list is compared, in order, so a row expected to be clean must log nothing at
        // all.
        EXPECT_EQ(c.messages, read.status->texts()) << c.line;
        for (const auto& line : read.status->lines())
            EXPECT_EQ(5, line.level);
        if (!c.accepted)
            continue;
        const IoConfig& r = read.record;
        EXPECT_EQ(c.index, r.m_index) << c.line;
        EXPECT_EQ(c.number, r.m_ioNumber) << c.line;
        EXPECT_EQ(c.ioType, r.m_ioType) << c.line;
        // The physical kind is not in the table; it is derived from the expected kind with the
        // function checked by the first test.
        EXPECT_EQ(io::getPhysIoTypeFromIoType(c.ioType), r.m_physIoType) << c.line;
        EXPECT_EQ(c.name, r.m_name) << c.line;
        EXPECT_EQ(c.scale, r.m_scale) << c.line;
        EXPECT_EQ(c.offset, r.m_offset) << c.line;
        EXPECT_EQ(c.action, r.m_action) << c.line;
    }
}

TEST(IoConfigV1, RowOfTenColumnsKeepsTheRecordsAction) {
    IoConfig record("analog", 1, 3);
    record.m_action = 2;
    // The row has ten cells, the fewest accepted, so there is no action cell and the 2 set above
    // must survive. A null connection is enough for a row that raises no message.
    ASSERT_TRUE(record.loadV1Config(nullptr, tolmtest::Fields("3;1;1;1;;A;;;;V")));
    EXPECT_EQ(2, record.m_action);
    IoConfig fresh;
    ASSERT_TRUE(fresh.loadV1Config(nullptr, tolmtest::Fields("3;1;1;1;;A;;;;V")));
    EXPECT_EQ(0, fresh.m_action) << "a new record stays ignored";
    // The one added semicolon makes an eleventh, empty cell, and that alone changes the action
    // from 0 to 4.
    ASSERT_TRUE(fresh.loadV1Config(nullptr, tolmtest::Fields("3;1;1;1;;A;;;;V;")));
    EXPECT_EQ(4, fresh.m_action) << "an empty action cell gives an ordinary variable";
}

TEST(IoConfigV1, RowWrittenHasElevenFieldsAndReadsBack) {
    RowRead analog("0;1;1;1;;Temp;T1;0.5;-10;V;4");
    ASSERT_TRUE(analog.accepted);
    // Scale and offset are written with six decimals, so 0.5 comes back as 0.500000. The rows
    // below already hold their coefficients in that form, since they are compared as text.
    EXPECT_EQ("0;1;1;1;;Temp;T1;0.500000;-10.000000;V;4", Written(analog.record));

    // Every kind, a number it allows, a name, an action from the list.
    const std::vector<std::string> lines = {
        "0;1;1;1;;A;tA;2.000000;-3.000000;mA;2", "1;1;4;2;;B;;1.000000;0.000000;V;4",
        "2;2;1;1;;C;tC;1.000000;0.000000;;8",    "3;2;2;2;;D;;0.001000;0.000000;Wh;6",
        "4;2;3;3;;E;;1.000000;0.000000;;7",      "5;3;1;;;F;rel;1.000000;0.000000;;0",
    };
    for (const std::string& line : lines) {
        RowRead read(line);
        ASSERT_TRUE(read.accepted) << line;
        EXPECT_EQ(line, Written(read.record));
    }
    // Analogue Info3 3 reads as the second mode, written back as 2.
    RowRead analog3("0;1;2;3;;A;;;;;");
    ASSERT_TRUE(analog3.accepted);
    // The cells left empty in the row come back filled with the values the read gave them: scale
    // 1, offset 0 and action 4.
    EXPECT_EQ("0;1;2;2;;A;;1.000000;0.000000;;4", Written(analog3.record));
}

TEST(IoConfigV1, KindOutsideTheSixIsWrittenWithEmptyInfoColumns) {
    IoConfig record;
    // This value matches none of the kinds the V1 form can describe. Saving still succeeds: the
    // family and mode columns stay empty, and the number and action are written as 0.
    record.m_ioType = static_cast<IoType>(9);
    record.m_name = "odd";
    EXPECT_EQ("0;;0;;;odd;;1.000000;0.000000;;0", Written(record));
}

TEST(IoConfigV1, NameHoldingTheSeparatorShiftsTheFieldsReadBack) {
    IoConfig record("analog", 1, 3);
    record.m_name = "a;b";
    record.m_action = 4;
    const std::string line = Written(record);
    // The name is written as it is, without escaping, so the line now has twelve cells instead of
    // eleven.
    EXPECT_EQ("3;1;1;1;;a;b;;1.000000;0.000000;;4", line);
    RowRead read(line);
    // The shifted row still passes. The empty cell in the scale's place leaves 1, the old scale
    // lands in the offset, "0.000000" becomes the unit, and the empty eleventh cell gives the
    // action 4. The real action is in the twelfth cell, which is not read.
    ASSERT_TRUE(read.accepted);
    EXPECT_EQ("a", read.record.m_name);
    EXPECT_EQ("b", read.record.m_tag);
    EXPECT_EQ(1.0, read.record.m_offset) << "the scale column is read as the offset";
}

} // namespace

} // namespace io_config_test
