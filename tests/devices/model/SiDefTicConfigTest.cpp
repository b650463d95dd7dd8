/*
 * Tests the template of a TIC meter, which holds an ordered list of label records and one variable
 * header for each of them. Labels enter by addDefConf, by V1 rows, by JSON or from the web form,
 * and leave as V1 rows or JSON. The tests repeatedly compare the labels with the header names,
 * since the headers must be rebuilt whenever the list is replaced. They also pin what happens to
 * bad input: a V1 read drops a cell or a row and goes on, while a web update is refused whole.
 */
#include "devices/model/SiDefTicConfig.h"

#include "devices/model/ModelFields.h"
#include "devices/model/SiVariableHeaderTic.h"
#include "devices/model/TemplateManager.h"
#include "devices/model/TicDefConf.h"
#include "foundation/json/JsonVal.h"
#include "support/ScopedConcentratorId.h"
#include "support/V1Fields.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace si_def_tic_config_test {

namespace {

using si::SiDefTicConfig;
using si::TicDefConf;
using UtilsCpp::JsonVal;

// Builds the parsed value that the tests use both as a V1 row, from an array, and as web
// parameters, from an object.
std::shared_ptr<JsonVal> Json(const std::string& text) {
    auto value = std::make_shared<JsonVal>();
    value->parse(text);
    return value;
}

// Sets just three fields. The others keep the record's defaults, which show up in the saved forms
// as a coefA of 1, a coefB of 0 and empty texts.
std::shared_ptr<TicDefConf> Label(long long index, const std::string& label, int action) {
    auto defConf = std::make_shared<TicDefConf>();
    defConf->m_index = index;
    defConf->m_label = label;
    defConf->m_ticAction = action;
    return defConf;
}

std::vector<std::string> Labels(const SiDefTicConfig& model) {
    std::vector<std::string> labels;
    for (const auto& defConf : model.getDefConfig())
        labels.push_back(defConf->m_label);
    return labels;
}

// Read from the headers and not from the records, so that comparing it with Labels reveals headers
// left over from an earlier list.
std::vector<std::string> HeaderNames(const SiDefTicConfig& model) {
    std::vector<std::string> names;
    for (const auto& header : model.getVariableHeadersTic())
        names.push_back(header->getName());
    return names;
}

TEST(SiDefTicConfig, FreshTemplateHasTheIdentityOfATicMeter) {
    SiDefTicConfig model("ZVN1_TIC_STD.csv");
    EXPECT_TRUE(model.isValid());
    EXPECT_TRUE(model.getVariableHeaders().empty());
    EXPECT_TRUE(model.getVariableHeadersTic().empty());
    EXPECT_EQ("_ticTemplate", model.getWebIndex());
    EXPECT_EQ("ZVN1_TIC_STD.csv", model.getDefinitionFileName());
    EXPECT_EQ("Tic meter", model.getTemplateName());
    EXPECT_EQ("TIC Meter", model.getModelName());
    EXPECT_EQ("tic", model.getProtocolName());
    EXPECT_EQ("Meter", model.getCategoryName());
    EXPECT_EQ("--", model.getManufacturerName());
    EXPECT_TRUE(model.isWebCanEditTemplate());
    EXPECT_FALSE(model.isWebCanCreateDevice());
    EXPECT_TRUE(model.isWebCanDeleteDevice());
    EXPECT_EQ("ticonf", model.getConfigName());

    auto* manager = platform::TemplateManager::getConcreteInstance();
    // The manufacturer shown is "--", yet the web index is that of "Other". The next line confirms
    // that "--" has an index of its own, so the two must not be mixed up.
    EXPECT_EQ(manager->getOrCreateManufacturer("Other"), model.getManufacturerWebIndex());
    EXPECT_NE(manager->getOrCreateManufacturer("--"), model.getManufacturerWebIndex());
    EXPECT_EQ(manager->getOrCreateCategory("Meter"), model.getCategoryWebIndex());
    EXPECT_EQ("Meter", manager->getCategoryName(model.getCategoryWebIndex()));
}

TEST(SiDefTicConfig, LocalModelsBeginWithTheConcentratorIdByteForByte) {
    // Sets the identifier that the names below are compared with. The name may equal it or
    // continue after it, but "ZVN4" is too short, "zvn42" differs in case and "XZVN42" does not
    // begin with it.
    tolmtest::ScopedConcentratorId id("ZVN42");
    struct Case {
        const char* name;
        bool local;
    } cases[] = {
        {"ZVN42", true}, {"ZVN42_TIC_STD.csv", true}, {"ZVN4", false}, {"zvn42_TIC_STD.csv", false},
        {"", false},     {"XZVN42", false},
    };
    for (const Case& c : cases) {
        SiDefTicConfig model(c.name);
        EXPECT_EQ(c.local, model.isLocalModel()) << c.name;
    }
}

TEST(SiDefTicConfig, HeadersAnswerFromTheirLabelRecord) {
    SiDefTicConfig model("t.csv");
    auto acquired = Label(3, "PAPP", 4);
    acquired->m_tag = "P";
    acquired->m_unit = "VA";
    model.addDefConf(acquired);
    model.addDefConf(Label(4, "BASE", 0));
    // Action 9 makes the header neither ignored nor an on-change alarm; the loop below expects
    // both alarm answers to be false for all three labels.
    model.addDefConf(Label(5, "PTEC", 9));

    auto headers = model.getVariableHeaders();
    ASSERT_EQ(3u, headers.size());
    EXPECT_EQ("PAPP", headers[0]->getName());
    EXPECT_EQ("P", headers[0]->getTag());
    EXPECT_EQ(3, headers[0]->getDataIndex());
    EXPECT_EQ("", headers[0]->getUnit()) << "the unit is only exchanged";
    for (const auto& header : headers) {
        EXPECT_EQ(Common::VAR2_STRING, header->getType());
        EXPECT_FALSE(header->isAggregated());
        EXPECT_FALSE(header->isParameter());
        EXPECT_FALSE(header->isVariable67());
        EXPECT_FALSE(header->isOnChangeAlarmImmediate());
        EXPECT_FALSE(header->isOnChangeAlarmDelayed());
    }
    EXPECT_FALSE(headers[0]->isIgnored());
    EXPECT_TRUE(headers[1]->isIgnored());
    EXPECT_FALSE(headers[2]->isIgnored()) << "only action 0 is ignored";

    // The headers share the records: they are not copies.
    auto tic = model.getVariableHeadersTic();
    ASSERT_EQ(3u, tic.size());
    // Compares pointers: the header must refer to the very record that was added, so a later
    // change to the record is seen through the header.
    EXPECT_EQ(acquired, tic[0]->getDefConf());
    EXPECT_EQ(tic[0], model.getVariableHeadersTic()[0]) << "the same header objects at each call";
}

TEST(SiDefTicConfig, V1LinesBecomeLabelsInOrderAndARefusedCellCostsItselfAlone) {
    using tolmtest::Fields;
    SiDefTicConfig model("t.csv");
    auto rows = std::make_shared<JsonVal>();
    // A full row has eleven cells, with the index first, the label second, the name sixth, coefA
    // and coefB eighth and ninth, and the action last.
    rows->addItem(Json(R"([0,"PAPP","","","","","",1,0,"",4])"));
    rows->addItem(Fields("1;SHORT;;;;;;1;0;0")); // ten fields: a new label needs eleven
    rows->addItem(Json(R"([1,"BASE","","","","","",1,0,"",0])"));
    rows->addItem(Json(R"([2,"HCHC","","","","","",1,0,"",4])"));
    // The read succeeds although the short row was left out; true does not mean that every row
    // gave a label.
    EXPECT_TRUE(model.loadV1Config(nullptr, rows));
    EXPECT_EQ((std::vector<std::string>{"PAPP", "BASE", "HCHC"}), Labels(model));
    EXPECT_EQ((std::vector<std::string>{"PAPP", "BASE", "HCHC"}), HeaderNames(model));

    // A new label: its refused action stays ignored, and a refused index leaves it out.
    SiDefTicConfig fresh("t.csv");
    auto bad = std::make_shared<JsonVal>();
    bad->addItem(Json(R"([0,"PAPP","","","","","",1,0,"",4])"));
    bad->addItem(Json(R"([1,"BASE","","","","","",1,0,"",-1])"));
    bad->addItem(Json(R"(["x","NEW","","","","","",1,0,"",4])"));
    // Two labels remain of three rows. The action -1 costs BASE its action alone, but a new label
    // cannot do without its index, so "x" loses the whole NEW row.
    EXPECT_TRUE(fresh.loadV1Config(nullptr, bad));
    EXPECT_EQ((std::vector<std::string>{"PAPP", "BASE"}), Labels(fresh));
    EXPECT_EQ(si::TicDefConf::TIC_ACTION_IGNORED, fresh.getDefConfig()[1]->m_ticAction);

    // Over the labels in force: a refused cell keeps the label's value, a line refused as a whole
    // keeps the label as it is; the labels the file does not list are not kept.
    SiDefTicConfig over("t.csv");
    // Supplies the labels in force, PAPP, BASE and HCHC, which the rows below are matched with by
    // label and not by position or index.
    over.copyInForce(model);
    auto changes = std::make_shared<JsonVal>();
    // HCHC had index 2, coefA 1 and action 4. The index becomes 7 and the name "n", while "x" and
    // -1 are refused, so coefA stays 1 and the action stays 4.
    changes->addItem(Json(R"([7,"HCHC","","","","n","","x",0,"",-1])"));
    // Two cells are enough for a label already in force: the index becomes 8 and the rest is kept.
    // A new label would need all eleven.
    changes->addItem(Json(R"([8,"BASE"])"));
    changes->addItem(Json(R"([])"));
    EXPECT_TRUE(over.loadV1Config(nullptr, changes));
    // The order is that of the rows, not that of the labels in force, and PAPP is gone because no
    // row names it.
    EXPECT_EQ((std::vector<std::string>{"HCHC", "BASE"}), Labels(over));
    EXPECT_EQ(7, over.getDefConfig()[0]->m_index);
    EXPECT_EQ("n", over.getDefConfig()[0]->m_name);
    EXPECT_EQ(1, over.getDefConfig()[0]->m_coefA);
    EXPECT_EQ(4, over.getDefConfig()[0]->m_ticAction);
    EXPECT_EQ(8, over.getDefConfig()[1]->m_index);
    EXPECT_EQ(0, over.getDefConfig()[1]->m_ticAction);
    // The index 7 read into the copy must not reach the source, so the copied labels cannot share
    // their records with it.
    EXPECT_EQ(2, model.getDefConfig()[2]->m_index) << "the template in force is not changed";

    SiDefTicConfig empty("t.csv");
    EXPECT_FALSE(empty.loadV1Config(nullptr, std::make_shared<JsonVal>())) << "a null value is not a list of lines";
    auto none = std::make_shared<JsonVal>();
    // Turns the null value into a list with no items, which is valid and leaves the template
    // without labels.
    none->resize(0);
    EXPECT_TRUE(empty.loadV1Config(nullptr, none));
    EXPECT_TRUE(empty.getDefConfig().empty());
}

TEST(SiDefTicConfig, V1FormHasOneLinePerLabel) {
    SiDefTicConfig model("t.csv");
    model.addDefConf(Label(0, "PAPP", 4));
    model.addDefConf(Label(1, "BASE", 0));
    auto rows = std::make_shared<JsonVal>();
    model.saveV1Config(nullptr, rows);
    ASSERT_EQ(2u, rows->m_items.size());
    // The numbers come out as text, and the cells for which the label has no value are written as
    // empty ones, so the row keeps its eleven columns.
    EXPECT_EQ((std::vector<std::string>{"0", "PAPP", "", "", "", "", "", "1", "0", "", "4"}),
              tolmtest::Texts(rows->m_items[0]));
    EXPECT_EQ((std::vector<std::string>{"1", "BASE", "", "", "", "", "", "1", "0", "", "0"}),
              tolmtest::Texts(rows->m_items[1]));
}

TEST(SiDefTicConfig, JsonFormReadsBackWithTheStoredNameAndNewHeaders) {
    SiDefTicConfig model("stored.csv");
    model.addDefConf(Label(0, "PAPP", 4));
    model.addDefConf(Label(1, "BASE", 0));
    auto tree = model.getTemplateParams();
    ASSERT_TRUE(tree);
    EXPECT_EQ(R"({"defConfig":[{"coefA":1,"coefB":0,"index":0,"label":"PAPP","name":"","tag":"","ticAction":4,)"
              R"("unit":""},{"coefA":1,"coefB":0,"index":1,"label":"BASE","name":"","tag":"","ticAction":0,)"
              R"("unit":""}],"defFileName":"stored.csv"})",
              tree->toJson());

    // The name given here must give way to the one in the JSON, unlike in a web update, where the
    // template keeps its name.
    SiDefTicConfig read("placeholder");
    EXPECT_EQ("", read.fromJsonVal(tree));
    EXPECT_TRUE(read == model);
    EXPECT_EQ("stored.csv", read.getDefinitionFileName());
    // The headers are checked apart from the equality above, as they must be made anew from the
    // labels just read.
    EXPECT_EQ((std::vector<std::string>{"PAPP", "BASE"}), HeaderNames(read));
}

// The web's new label list, keyed by the web client: the keys decide the order.
class FromWeb : public testing::Test {
protected:
    // Passes the parameters as the web form would. The result is an empty string on success and
    // otherwise the text of the problem.
    std::string update(const std::string& parameters) {
        platform::ModelFields fields;
        fields.m_parameters = Json(parameters);
        return model.updateFromWeb(fields);
    }
    SiDefTicConfig model{"ZVN1_TIC_STD.csv"};
};

TEST_F(FromWeb, LabelsComeInByteOrderOfTheirKeysAndTheNameStays) {
    // The bytes decide: "B" is 0x42, "a" 0x61, "b" 0x62, and the accented key starts with 0xC3 in
    // UTF-8, so it comes last. The index values 7, 9, 1 and 0 play no part in the order, nor does
    // the order in which the keys were sent.
    EXPECT_EQ("", update(R"({"defFileName":"other.csv","defConfig":{)"
                         R"("b":{"index":1,"label":"B"},"\u00e9":{"index":0,"label":"E"},)"
                         R"("B":{"index":7,"label":"UPPER"},"a":{"index":9,"label":"A"}}})"));
    EXPECT_EQ((std::vector<std::string>{"UPPER", "A", "B", "E"}), Labels(model));
    EXPECT_EQ((std::vector<std::string>{"UPPER", "A", "B", "E"}), HeaderNames(model));
    EXPECT_EQ("ZVN1_TIC_STD.csv", model.getDefinitionFileName());
}

TEST_F(FromWeb, BadParametersAreRefusedWithTheTemplateUnchanged) {
    // One label is in place beforehand, so that an update applied in part, or one that empties the
    // list, can be noticed.
    model.addDefConf(Label(0, "PAPP", 4));
    // The second case has a good entry before the bad one, and nothing of it may be kept. There
    // 1e30 is a number but too large for an action, and is reported as not numeric. The case with
    // defFileName shows that its type is checked even though a web update does not rename the
    // template.
    struct Case {
        const char* parameters;
        const char* problem;
    } cases[] = {
        {R"({"defConfig":{"a":{"index":"x"}}})", "index non numérique"},
        {R"({"defConfig":{"a":{"index":1},"b":{"ticAction":1e30}}})", "ticAction non numérique"},
        {R"({"defConfig":[{"index":1}]})", "Not an object"},
        {R"({"defConfig":{},"defFileName":3})", "defFileName non 'string'"},
        {R"([1,2])", "Not an object"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.problem, update(c.parameters)) << c.parameters;
        EXPECT_EQ((std::vector<std::string>{"PAPP"}), Labels(model)) << c.parameters;
        // The headers must be untouched too, not just the label records.
        EXPECT_EQ((std::vector<std::string>{"PAPP"}), HeaderNames(model)) << c.parameters;
    }
}

} // namespace

} // namespace si_def_tic_config_test
