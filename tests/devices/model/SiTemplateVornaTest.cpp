/*
 * Checks the I/O template of a board: the records it holds by default and what happens to them
 * when a V1 file, its own JSON form, the web's keyed list or a REST request changes them. The
 * cases share a fixture with a concentrator id, a recording log and a pending file name, and they
 * look straight into m_ioConfig to see what was kept. Bad input is treated differently by each way
 * in: V1 and JSON reads keep the records read so far, while a refused web list leaves the template
 * as it was. The variable headers form a second list built from the records, so many cases check
 * both.
 */
#include "devices/model/SiTemplateVorna.h"

#include "devices/model/ModelFields.h"
#include "devices/model/RestIoConfig.h"
#include "devices/model/SiVariableHeaderIo.h"
#include "devices/model/TemplateManager.h"
#include "devices/model/Tools.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "settings/ConfigManager.h"
#include "support/FakeIoFileNameSource.h"
#include "support/OfflineConnection.h"
#include "support/RecordingStatusLog.h"
#include "support/RecordingWebdevicesUpdater.h"
#include "support/ScopedConcentratorId.h"
#include "support/Thrown.h"
#include "support/V1Fields.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace si_template_vorna_test {

namespace {

using io::IoConfig;
using platform::SiTemplateVorna;
using tolmtest::RecordingStatusLog;
using UtilsCpp::JsonVal;

// The V1 tree of an I/O definition file: the information line and the rows (";"-separated).
std::shared_ptr<JsonVal> V1File(std::initializer_list<const char*> rows) {
    auto tree = std::make_shared<JsonVal>();
    tree->setAttribObject("info", tolmtest::Fields("io;ZumlexVorna;Zumlex;ioVorna"));
    // With no rows the member still exists as an empty array, which is a different input from a
    // tree that lacks the member.
    auto variables = tree->setAttribArray("variables");
    // A row has eleven cells: index, kind (1 analogue, 2 digital, 3 relay), number, type within
    // the kind, an empty cell, name, tag, scale, offset, a cell left empty here, and action. So
    // "0;2;1;1;;D1;t1;;;;8" is index 0, digital input 1, named D1, with tag t1 and action 8.
    for (const char* row : rows)
        variables->addItem(tolmtest::Fields(row));
    return tree;
}

// GoogleTest builds a new fixture for each test, so the log and the scoped helpers are created
// afresh and a test can change them without regard to the others.
class IoTemplate : public testing::Test {
protected:
    // One V1 read into a new template named "made.csv", while the connection's pending
    // acquisition configuration names "pending.csv".
    bool load(SiTemplateVorna& tmpl, const std::shared_ptr<JsonVal>& tree) {
        // A test may load several files in a loop; without this its log comparison would also see
        // the lines of the earlier files.
        status->clear();
        names->setPendingIoFileName("pending.csv");
        // The result only tells whether the file was accepted. The records read stay in the
        // template after a refusal too, so callers can compare names_of in both cases.
        return tmpl.loadV1Config(std::make_shared<tolmtest::OfflineConnection>(status), tree);
    }
    // Keeps the order of m_ioConfig, so a comparison checks the order of the records as well as
    // which ones are there.
    std::vector<std::string> names_of(const SiTemplateVorna& tmpl) const {
        std::vector<std::string> out;
        for (const auto& record : tmpl.m_ioConfig)
            out.push_back(record->m_name);
        return out;
    }

    tolmtest::ScopedConcentratorId id{"ZVN9"};
    std::shared_ptr<RecordingStatusLog> status = std::make_shared<RecordingStatusLog>();
    tolmtest::ScopedIoFileNameSource names;
};

// A template made for a file name has its records at once, without any load. The index runs
// through the whole list from 0, while the number starts again at 1 for each kind: the relay has
// index 7 but number 1. Action 0 is what makes a record ignored.
TEST_F(IoTemplate, MadeForANameItHoldsTheEightDefaultRecordsAllIgnored) {
    SiTemplateVorna tmpl("ZVN9_io.csv");
    struct Expected {
        const char* configName;
        const char* name;
        int64_t number;
        io::IoType ioType;
    };
    // The configuration name and the record's name are separate: the first digital input is input1
    // in one and digital1 in the other, and the relay is output1 and output. Only the analogue
    // inputs use the same text for both.
    const std::vector<Expected> expected = {
        {"input1", "digital1", 1, io::IO_TYPE_DIGITAL_STATE}, {"input2", "digital2", 2, io::IO_TYPE_DIGITAL_STATE},
        {"input3", "digital3", 3, io::IO_TYPE_DIGITAL_STATE}, {"analog1", "analog1", 1, io::IO_TYPE_ANALOG},
        {"analog2", "analog2", 2, io::IO_TYPE_ANALOG},        {"analog3", "analog3", 3, io::IO_TYPE_ANALOG},
        {"analog4", "analog4", 4, io::IO_TYPE_ANALOG},        {"output1", "output", 1, io::IO_TYPE_RELAY},
    };
    ASSERT_EQ(expected.size(), tmpl.m_ioConfig.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const IoConfig& r = *tmpl.m_ioConfig[i];
        EXPECT_EQ(expected[i].configName, r.getConfigName());
        EXPECT_EQ(expected[i].name, r.m_name);
        EXPECT_EQ(static_cast<int64_t>(i), r.m_index);
        EXPECT_EQ(expected[i].number, r.m_ioNumber);
        EXPECT_EQ(expected[i].ioType, r.m_ioType);
        EXPECT_EQ(io::getPhysIoTypeFromIoType(expected[i].ioType), r.m_physIoType);
        EXPECT_EQ(0, r.m_action);
    }
    // The device list leaves out ignored records, so it is empty although eight records exist.
    EXPECT_TRUE(tmpl.getIoDeviceList().empty());
    EXPECT_TRUE(tmpl.getVariableHeaders().empty()) << "no header until the headers are built";

    // Builds one header for each record, the ignored ones included; the records alone do not bring
    // headers with them.
    tmpl.postLoadFromJson();
    auto headers = tmpl.getVariableHeaders();
    ASSERT_EQ(8u, headers.size());
    for (size_t i = 0; i < headers.size(); ++i) {
        EXPECT_TRUE(headers[i]->isIgnored());
        EXPECT_EQ(Common::VAR2_UINT32, headers[i]->getType());
        EXPECT_EQ(expected[i].name, headers[i]->getName());
        // The header's data index is the record's index in the whole list, not its number within
        // the kind.
        EXPECT_EQ(static_cast<long long>(i), headers[i]->getDataIndex());
    }
}

TEST_F(IoTemplate, AnswersAsTheTemplateOfTheBoardsInputsAndOutputs) {
    tolmtest::ScopedWebdevicesUpdater updater;
    SiTemplateVorna tmpl("ZVN9_io.csv");
    EXPECT_EQ("io", tmpl.getProtocolName());
    EXPECT_EQ("ioVorna", tmpl.getTemplateName());
    EXPECT_EQ("_vorna", tmpl.getWebIndex());
    EXPECT_EQ("ZVN9_io.csv", tmpl.getDefinitionFileName());
    EXPECT_EQ("ZumlexVorna", tmpl.getCategoryName());
    EXPECT_EQ("ZumlexVorna", tmpl.getModelName());
    EXPECT_EQ("Zumlex", tmpl.getManufacturerName());
    EXPECT_TRUE(tmpl.isWebCanEditTemplate());
    EXPECT_FALSE(tmpl.isWebCanCreateDevice());
    EXPECT_FALSE(tmpl.isWebCanDeleteDevice());
    EXPECT_TRUE(tmpl.isValid());
    // An empty file name is enough to make a template invalid, even though nothing else about it
    // was changed.
    EXPECT_FALSE(SiTemplateVorna("").isValid());

    std::string category = "ZumlexVorna";
    std::string manufacturer = "Zumlex";
    EXPECT_EQ(Tools::stringToIndex(category), tmpl.getCategoryWebIndex());
    EXPECT_EQ(Tools::stringToIndex(manufacturer), tmpl.getManufacturerWebIndex());
    // The shared manager is asked by name here. It and the template must agree on the index of a
    // category, or the same category would appear under two indexes.
    EXPECT_EQ(tmpl.getCategoryWebIndex(), platform::TemplateManager::getConcreteInstance()->getCategory(category));

    // The parameters use the same two members as the JSON form, ioFileName and ioConfig, and list
    // ignored records too, hence eight.
    auto params = tmpl.getTemplateParams();
    ASSERT_TRUE(params);
    EXPECT_EQ("ZVN9_io.csv", params->getString("ioFileName"));
    EXPECT_EQ(8u, params->getValue("ioConfig")->m_items.size());
}

// This is a plain prefix test. "ZVN9" and "ZVN9_io.csv" both begin with the id "ZVN9"; "ZVN" is
// shorter than the id and cannot. With an empty id any name matches, because every string begins
// with the empty one.
TEST_F(IoTemplate, LocalModelWhenTheNameBeginsWithTheConcentratorId) {
    struct Case {
        const char* id;
        const char* name;
        bool local;
    };
    const std::vector<Case> cases = {
        {"ZVN9", "ZVN9", true},    {"ZVN9", "ZVN9_io.csv", true}, {"ZVN9", "ZVN", false},
        {"ZVN9", "io.csv", false}, {"", "io.csv", true},          {"", "", true},
    };
    for (const Case& c : cases) {
        // Takes the place of the fixture's id for one turn of the loop, so it has to exist before
        // the template below is asked.
        tolmtest::ScopedConcentratorId id(c.id);
        EXPECT_EQ(c.local, SiTemplateVorna(c.name).isLocalModel()) << c.id << " / " << c.name;
    }
}

TEST_F(IoTemplate, JsonFormReadsBackWithItsHeaders) {
    SiTemplateVorna tmpl("ZVN9_io.csv");
    // Action 4 takes the first analogue record out of the ignored state, so the headers read back
    // can show that both the action and the tag went through the JSON.
    tmpl.m_ioConfig[3]->m_action = 4;
    tmpl.m_ioConfig[3]->m_tag = "T";
    auto json = tmpl.toJsonVal();

    SiTemplateVorna again("");
    // An empty text means the read succeeded; anything else is the error message.
    EXPECT_EQ("", again.fromJsonVal(json));
    EXPECT_EQ(tmpl.toJson(), again.toJson());
    EXPECT_EQ("ZVN9_io.csv", again.m_ioFileName);
    // No postLoadFromJson is called on this template: reading the JSON has already built the
    // headers.
    auto headers = again.getVariableHeaders();
    ASSERT_EQ(8u, headers.size());
    EXPECT_FALSE(headers[3]->isIgnored());
    EXPECT_EQ("T", headers[3]->getTag());
}

TEST_F(IoTemplate, JsonProblemComesBackAndKeepsTheRecordsReadBeforeIt) {
    SiTemplateVorna notAList("");
    EXPECT_EQ("Not an array", notAList.fromJson(R"({"ioConfig":5,"ioFileName":"x.csv"})"));
    EXPECT_TRUE(notAList.m_ioConfig.empty());

    // The fault sits in the second of three records. Record a is kept, b is dropped because of its
    // scale, and c is not taken because reading stops at b. The one header must match the one
    // record left.
    SiTemplateVorna badRecord("");
    EXPECT_EQ("scale non numérique flotant",
              badRecord.fromJson(R"({"ioConfig":[{"name":"a","ioType":2},{"name":"b","scale":"x"},{"name":"c"}],)"
                                 R"("ioFileName":"x.csv"})"));
    EXPECT_EQ(std::vector<std::string>{"a"}, names_of(badRecord));
    EXPECT_EQ(1u, badRecord.getVariableHeaders().size());
    // The JSON gives no physical kind, only ioType 2, which is a digital type. The record must
    // still have the matching kind, even though the read as a whole failed.
    EXPECT_EQ(io::PHYS_IO_TYPE_DIGITAL, badRecord.m_ioConfig[0]->m_physIoType);
    EXPECT_EQ("", badRecord.m_ioFileName) << "read no further than the faulty list";

    // The JSON read applies none of the V1 checks.
    SiTemplateVorna duplicates("");
    // Both the index and the tag are repeated here; in a V1 file either one would refuse the whole
    // file.
    EXPECT_EQ("", duplicates.fromJson(R"({"ioConfig":[{"index":1,"tag":"t"},{"index":1,"tag":"t"}]})"));
    EXPECT_EQ(2u, duplicates.m_ioConfig.size());
}

TEST_F(IoTemplate, LookUpsByKindAndNumberAndByName) {
    SiTemplateVorna tmpl("ZVN9_io.csv");
    // These two actions leave six records ignored. That is why the device list below holds only
    // digital2 and output, in record order, and why analog3 is not found by name.
    tmpl.m_ioConfig[1]->m_action = 4;
    tmpl.m_ioConfig[7]->m_action = 2;
    // The pointers are compared, so the look-up must hand out the template's own record and not an
    // equal copy. A change made through the result is then a change to the template.
    EXPECT_EQ(tmpl.m_ioConfig[5], tmpl.getIoConfig(io::PHYS_IO_TYPE_ANALOG, 3)) << "ignored records are found too";
    EXPECT_EQ(tmpl.m_ioConfig[7], tmpl.getIoConfig(io::PHYS_IO_TYPE_RELAY, 1));
    EXPECT_FALSE(tmpl.getIoConfig(io::PHYS_IO_TYPE_DIGITAL, 4));
    // The number is 4294967297, whose low 32 bits are 1. Cut to 32 bits, it would wrongly find
    // digital input 1.
    EXPECT_FALSE(tmpl.getIoConfig(io::PHYS_IO_TYPE_DIGITAL, 1 + (1LL << 32))) << "no truncation of the number";
    EXPECT_EQ(tmpl.m_ioConfig[1], tmpl.getIoConfig("digital2"));
    EXPECT_FALSE(tmpl.getIoConfig("analog3")) << "ignored";
    // The whole name has to match: "digital" is only the beginning of three record names.
    EXPECT_FALSE(tmpl.getIoConfig("digital"));
    EXPECT_EQ((std::vector<std::string>{"digital2", "output"}), tmpl.getIoDeviceList());
}

TEST_F(IoTemplate, V1RowsWrittenOnePerRecordWhateverTheAction) {
    SiTemplateVorna tmpl("ZVN9_io.csv");
    auto rows = std::make_shared<JsonVal>();
    rows->resize(0);
    // Ignored records are written as well, so that a saved file still describes all eight
    // channels.
    tmpl.saveV1Config(nullptr, rows);
    ASSERT_EQ(8u, rows->m_items.size());
    // Scale 1 and offset 0 are written with six decimals. The relay's row below differs in leaving
    // its type cell empty, where an input has a number.
    EXPECT_EQ((std::vector<std::string>{"0", "2", "1", "1", "", "digital1", "", "1.000000", "0.000000", "", "0"}),
              tolmtest::Texts(rows->m_items[0]));
    EXPECT_EQ((std::vector<std::string>{"7", "3", "1", "", "", "output", "", "1.000000", "0.000000", "", "0"}),
              tolmtest::Texts(rows->m_items[7]));

    // What is written reads back the same under the pending name.
    for (auto& record : tmpl.m_ioConfig)
        record->m_action = 4;
    auto tree = std::make_shared<JsonVal>();
    // The assignment inside the call makes rows point at the value just placed in the tree, so the
    // rows that saveV1Config adds next become the tree's variables.
    tree->setAttribObject("variables", rows = std::make_shared<JsonVal>());
    tmpl.saveV1Config(nullptr, rows);
    SiTemplateVorna again("made.csv");
    ASSERT_TRUE(load(again, tree));
    // The V1 read gives the new template the pending name. Without the same name here the two JSON
    // texts would differ in ioFileName alone.
    tmpl.m_ioFileName = "pending.csv";
    EXPECT_EQ(tmpl.toJson(), again.toJson());
}

// Faults weigh differently. A refused cell keeps the value in force, a row without a usable number
// is dropped, and in both cases the file is still accepted. A repeated index, tag or channel
// refuses the file. Channels are counted within their kind, so digital 3 and analogue 3 can stand
// together, whereas empty tags do not count as repeated.
TEST_F(IoTemplate, V1FilesAcceptedAndRefusedAsAWhole) {
    struct Case {
        const char* what;
        std::shared_ptr<JsonVal> tree;
        bool accepted;
        std::vector<std::string> names; // of the records read
        std::vector<std::string> log;
    };
    // A file without the variables member must count like one without rows: it is accepted, the
    // default records go, and the template keeps its own name.
    auto noVariables = std::make_shared<JsonVal>();
    noVariables->setAttribObject("info", tolmtest::Fields("io"));
    // Values in force come from the default records: digital input 2 with an empty name cell stays
    // digital2. Numbers 5 and x match no channel, so those rows give no record. Number 4 passes
    // the general range of 1 to 4 but is then dropped for a digital input, which goes up to 3.
    // Repeats are looked for after the rows are read: in the last case the line about number 9,
    // from the third row, comes before the one about analogue input 4, from the first two.
    const std::vector<Case> cases = {
        {"no row", V1File({}), true, {}, {}},
        {"no variables member", noVariables, true, {}, {}},
        {"refused cells keep the values in force",
         V1File({"x;1;1;1;;A;;;;;4", "1;2;2;1;;;;;;;4"}),
         true,
         {"A", "digital2"},
         {"Invalid value for IO_Index (x): a number expected; the value in force is kept",
          "Invalid value for IO_Name (): a value expected; the value in force is kept"}},
        {"rows of new channels refused",
         V1File({"x;1;5;1;;A;;;;;4", "0;2;x;1;;B;;;;;4"}),
         true,
         {},
         {"Invalid value for IO_Index (x): a number expected; the value in force is kept",
          "Invalid value for IO_Number (5): one of 1, 2, 3, 4 expected; the value in force is kept",
          "Invalid value for IO_Number (x): one of 1, 2, 3, 4 expected; the value in force is kept"}},
        {"one of each kind",
         V1File({"0;2;1;1;;D1;t1;;;;8", "1;2;2;2;;D2;;;;;4", "2;2;3;3;;D3;;;;;4", "3;1;1;1;;A1;;;;;4",
                 "4;1;2;2;;A2;;;;;4", "5;1;3;1;;A3;;;;;4", "6;1;4;1;;A4;;;;;4", "7;3;;;;R;;;;;4"}),
         true,
         {"D1", "D2", "D3", "A1", "A2", "A3", "A4", "R"},
         {}},
        {"digital 3 and analogue 3", V1File({"0;2;3;1;;D3;;;;;4", "1;1;3;1;;A3;;;;;4"}), true, {"D3", "A3"}, {}},
        {"empty tags never clash", V1File({"0;2;1;1;;D1;;;;;4", "1;2;2;1;;D2;;;;;4"}), true, {"D1", "D2"}, {}},
        {"a digital 4 row is dropped, the rest read",
         V1File({"0;2;4;1;;D4;;;;;4", "1;2;1;1;;D1;;;;;4"}),
         true,
         {"D1"},
         {"Error. info2 value invalid (should 1, 2 or 3 for digital inputs)"}},
        {"same index, other kinds",
         V1File({"0;2;1;1;;D1;;;;;4", "0;1;1;1;;A1;;;;;4"}),
         false,
         {"D1", "A1"},
         {"Error : duplicated index in IO declaration"}},
        {"same tag",
         V1File({"0;2;1;1;;D1;T;;;;4", "1;1;1;1;;A1;T;;;;4"}),
         false,
         {"D1", "A1"},
         {"Error : tag not unique in IO declaration"}},
        {"tags differ in case", V1File({"0;2;1;1;;D1;T;;;;4", "1;1;1;1;;A1;t;;;;4"}), true, {"D1", "A1"}, {}},
        {"second relay",
         V1File({"0;3;1;;;R1;;;;;4", "1;3;;;;R2;;;;;4"}),
         false,
         {"R1", "R2"},
         {"Error. Output 1 declared more than once."}},
        {"digital number twice",
         V1File({"0;2;2;1;;D2;;;;;4", "1;2;2;2;;P2;;;;;4"}),
         false,
         {"D2", "P2"},
         {"Error. Digital Input 2 declared more than once."}},
        {"analogue number twice",
         V1File({"0;1;4;1;;A4;;;;;4", "1;1;4;2;;B4;;;;;4", "2;1;9;1;;never;;;;;4"}),
         false,
         {"A4", "B4"},
         {"Invalid value for IO_Number (9): one of 1, 2, 3, 4 expected; the value in force is kept",
          "Error. Analog Input 4 declared more than once."}},
    };
    for (const Case& c : cases) {
        // Made anew for each file, because the default records supply the values in force and the
        // name "made.csv" shows whether the pending name was taken.
        SiTemplateVorna tmpl("made.csv");
        EXPECT_EQ(c.accepted, load(tmpl, c.tree)) << c.what;
        EXPECT_EQ(c.names, names_of(tmpl)) << c.what;
        EXPECT_EQ(c.log, status->texts()) << c.what;
        // Refused cells, dropped rows and refused files are logged at the same level, so the level
        // does not tell whether the file was accepted.
        for (const auto& line : status->lines())
            EXPECT_EQ(5, line.level) << c.what;
        if (!c.accepted)
            continue;
        // What counts is whether the file had rows, not whether any record came of them: "rows of
        // new channels refused" ends with no records and still takes the pending name. The member
        // is tested first because one of the trees does not have it.
        const bool hadRows = c.tree->getValue("variables") && !c.tree->getValue("variables")->m_items.empty();
        EXPECT_EQ(hadRows ? "pending.csv" : "made.csv", tmpl.m_ioFileName) << c.what;
        EXPECT_EQ(c.names.size(), tmpl.getVariableHeaders().size()) << c.what;
    }
}

// The web sends an object with keys, not an array, so the order of the records follows from the
// keys and not from the order in which they were added.
TEST_F(IoTemplate, WebListTakesTheKeysInByteOrderAndNewIndexes) {
    SiTemplateVorna tmpl("ZVN9_io.csv");
    auto params = std::make_shared<JsonVal>();
    auto list = params->setAttribObject("ioConfig");
    for (int i = 0; i <= 10; ++i) {
        auto record = std::make_shared<IoConfig>("input", 1, 100 + i);
        record->m_name = "n" + std::to_string(i);
        // The tags have to differ, since a repeated tag refuses the whole list.
        record->m_tag = "t" + std::to_string(i);
        list->setAttribObject("_" + std::to_string(i), record->toJsonVal());
    }
    params->setAttribString("ioFileName", "other.csv");
    platform::ModelFields model;
    // The list travels in the parameters of a whole model here; the refusal cases further down
    // hand over the parameters directly.
    model.m_parameters = params;
    EXPECT_EQ("", tmpl.updateIoTemplateFromWeb(model));
    // Keys are compared byte by byte, and "_10" comes before "_2" because '1' is less than '2'. So
    // n10 lands in third place.
    EXPECT_EQ((std::vector<std::string>{"n0", "n1", "n10", "n2", "n3", "n4", "n5", "n6", "n7", "n8", "n9"}),
              names_of(tmpl));
    // Whatever index a record came with is replaced by its place in the new order, counted from 1
    // and not from 0 as in the default records: n10 gets index 3.
    for (size_t i = 0; i < tmpl.m_ioConfig.size(); ++i)
        EXPECT_EQ(static_cast<int64_t>(i + 1), tmpl.m_ioConfig[i]->m_index);
    EXPECT_EQ("ZVN9_io.csv", tmpl.m_ioFileName) << "the web's name is not taken";
    EXPECT_EQ(11u, tmpl.getVariableHeaders().size());
}

TEST_F(IoTemplate, WebListRefusedLeavesTheTemplateAsItWas) {
    SiTemplateVorna tmpl("ZVN9_io.csv");
    // Builds the headers first, so that their count at the end can show that refused lists left
    // them alone too.
    tmpl.postLoadFromJson();
    const std::string before = tmpl.toJson();
    auto parse = [](const std::string& text) {
        auto value = std::make_shared<JsonVal>();
        value->parse(text);
        return value;
    };
    EXPECT_EQ("Missing I/O list", tmpl.updateIoTemplateFromWeb(nullptr));
    EXPECT_EQ("Missing I/O list", tmpl.updateIoTemplateFromWeb(parse(R"({"ioFileName":"a.csv"})")));
    EXPECT_EQ("Not an object", tmpl.updateIoTemplateFromWeb(parse(R"({"ioConfig":[]})")));
    // The first entry is good and only the second is faulty, so this catches an update that puts
    // records into the template before the whole list has been read.
    EXPECT_EQ("scale non numérique flotant",
              tmpl.updateIoTemplateFromWeb(parse(R"({"ioConfig":{"_0":{"name":"a"},"_1":{"scale":"x"}}})")));
    // A repeated tag is thrown as an exception, while the other problems come back as text, so a
    // caller has to deal with both.
    auto e = tolmtest::Thrown<UtilsCpp::InvalidArgumentException>(
        [&] { (void)tmpl.updateIoTemplateFromWeb(parse(R"({"ioConfig":{"_0":{"tag":"T"},"_1":{"tag":"T"}}})")); });
    EXPECT_STREQ("Tag not unique", e.GetMessage());
    EXPECT_EQ(30003, e.GetCode());
    EXPECT_EQ(before, tmpl.toJson());
    EXPECT_EQ(8u, tmpl.getVariableHeaders().size());

    // An empty list is what the web asked for.
    EXPECT_EQ("", tmpl.updateIoTemplateFromWeb(parse(R"({"ioConfig":{}})")));
    EXPECT_TRUE(tmpl.m_ioConfig.empty());
}

// Uses EXPECT and not ASSERT because the ASSERT macros work only in functions returning void. A
// faulty text is reported together with the JSON, and the test goes on.
std::shared_ptr<Devices::RestIoConfig> Rest(const std::string& json) {
    auto rest = std::make_shared<Devices::RestIoConfig>();
    EXPECT_EQ("", rest->fromJson(json)) << json;
    return rest;
}

TEST_F(IoTemplate, RestChangesOneRecordInPlace) {
    SiTemplateVorna tmpl("ZVN9_io.csv");
    tmpl.postLoadFromJson();
    // Taken before the change on purpose, so that the check through it below shows an already
    // handed out header following the record.
    auto header = tmpl.getVariableHeaders()[1];
    // Physical kind 2 and number 2 select the record at position 1. They serve only to find it,
    // and the index 99 sent along is not taken over: the record keeps index 1.
    tmpl.createRestIo(Rest(R"({"interfaceId":"x","physIoType":2,"ioNumber":2,"ioType":4,"name":"\t","scale":0.5,)"
                           R"("offset":-2,"action":8,"unit":"Wh","tag":"E","index":99})"));
    const IoConfig& r = *tmpl.m_ioConfig[1];
    // The tab is accepted as a name, while three spaces are refused in the next test.
    EXPECT_EQ("\t", r.m_name) << "only blanks make an empty name";
    EXPECT_EQ(io::IO_TYPE_DIGITAL_PULSE, r.m_ioType);
    EXPECT_EQ(0.5, r.m_scale);
    EXPECT_EQ(-2.0, r.m_offset);
    EXPECT_EQ(8, r.m_action);
    EXPECT_EQ("Wh", r.m_unit);
    EXPECT_EQ("E", r.m_tag);
    EXPECT_EQ(1, r.m_index);
    EXPECT_EQ(2, r.m_ioNumber);
    EXPECT_EQ(io::PHYS_IO_TYPE_DIGITAL, r.m_physIoType);
    // Action 8 stands for an immediate alarm on change, and the old header answers with it
    // although the headers were not fetched again.
    EXPECT_TRUE(header->isOnChangeAlarmImmediate()) << "the header shares the record";
    EXPECT_EQ(8u, tmpl.getVariableHeaders().size());
}

TEST_F(IoTemplate, RestChangesRefused) {
    SiTemplateVorna tmpl("ZVN9_io.csv");
    // Gives digital input 1 a tag for the last request to collide with.
    tmpl.m_ioConfig[0]->m_tag = "T";
    const std::string before = tmpl.toJson();

    // There is one relay, so kind 3 with number 2 finds no record. The exception names the two
    // fields that failed to select one, so that the client can tell which part of its request was
    // wrong.
    auto unknown = tolmtest::Thrown<UtilsCpp::RestException>(
        [&] { tmpl.createRestIo(Rest(R"({"physIoType":3,"ioNumber":2,"ioType":3,"name":"R"})")); });
    EXPECT_STREQ("Unknown io", unknown.GetMessage());
    EXPECT_EQ(119000, unknown.GetCode());
    EXPECT_EQ(400, unknown.GetHttpStatus());
    EXPECT_EQ((std::vector<std::string>{"physIoType", "ioNumber"}), unknown.GetAttributes());

    struct Case {
        const char* json;
        const char* message;
    };
    // The type has to fit the kind of the record: type 2 is digital and is refused for analogue
    // input 1. Leaving the type out is refused as well, for analogue and digital inputs alike.
    const std::vector<Case> cases = {
        {R"({"physIoType":1,"ioNumber":1,"ioType":1,"name":""})", "Name can't be empty"},
        {R"({"physIoType":1,"ioNumber":1,"ioType":1,"name":"   "})", "Name can't be empty"},
        {R"({"physIoType":1,"ioNumber":1,"ioType":2,"name":"A"})", "Invalid io type"},
        {R"({"physIoType":2,"ioNumber":3,"name":"D"})", "Invalid io type"},
        {R"({"physIoType":1,"ioNumber":1,"name":"A"})", "Invalid io type"},
    };
    for (const Case& c : cases) {
        auto e = tolmtest::Thrown<UtilsCpp::InvalidArgumentException>([&] { tmpl.createRestIo(Rest(c.json)); });
        EXPECT_STREQ(c.message, e.GetMessage()) << c.json;
        EXPECT_EQ(30003, e.GetCode());
    }
    EXPECT_EQ(before, tmpl.toJson()) << "refused before any change";

    // Tags are unique across kinds: the relay may not take the tag that digital input 1 holds.
    auto clash = tolmtest::Thrown<UtilsCpp::InvalidArgumentException>(
        [&] { tmpl.createRestIo(Rest(R"({"physIoType":3,"ioNumber":1,"ioType":3,"name":"R","tag":"T"})")); });
    EXPECT_STREQ("Tag not unique", clash.GetMessage());
}

} // namespace

} // namespace si_template_vorna_test
