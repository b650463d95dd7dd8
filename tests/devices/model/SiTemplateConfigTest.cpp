/*
 * Exercises SiTemplateConfig: choosing a template class by protocol, reading and writing V1
 * definition trees, the JSON record, validity, web indexes and comparison. The V1 tests mostly
 * build a tree with Tree, run it through LoadV1 and then inspect the template, the result and the
 * recorded status texts. Other tests put variables made by Var straight into a MinimalTemplate.
 * Passing a connection changes both how a bad definition is treated and where it is reported, so
 * several tests run the same lines both ways. Template makers, the concentrator id and the web
 * updater are set up by helper objects that must exist before the calls that depend on them.
 */
#include "devices/model/SiTemplateConfig.h"
#include "devices/model/DefVariable2.h"
#include "devices/model/ModbusSlaveConfig.h"
#include "devices/model/SiVariableHeaderModbus.h"
#include "devices/model/TemplateManager.h"
#include "devices/model/VirtualDeviceTemplate.h"
#include "foundation/base/Status.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "settings/ConfigManager.h"
#include "support/AssertCapture.h"
#include "support/LogCapture.h"
#include "support/MinimalTemplate.h"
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

namespace si_template_config_test {

namespace {

using Modbus::DefVariable2;
using platform::SiTemplateConfig;
using tolmtest::RecordingStatusLog;
using UtilsCpp::JsonVal;

using tolmtest::InstalledMakers;
using tolmtest::MinimalTemplate;

using ConcentratorId = tolmtest::ScopedConcentratorId;

// A V1 definition tree: "info" of the texts given, "variables" of the lines (";"-separated).
std::shared_ptr<JsonVal> Tree(std::initializer_list<const char*> info, std::initializer_list<const char*> lines) {
    // Both arrays are made even for empty lists, so an empty list gives an empty array and not a
    // missing member. Tests that need a member missing or of another type change the tree
    // afterwards or build their own.
    auto tree = std::make_shared<JsonVal>();
    auto infoArray = tree->setAttribArray("info");
    for (const char* text : info)
        infoArray->addItemString(text);
    auto variables = tree->setAttribArray("variables");
    for (const char* line : lines)
        variables->addItem(tolmtest::Fields(line));
    return tree;
}

// Makes a 16-bit holding register variable whose address follows its index, so index 3 sits at
// address 103 and different indexes never share a register. Action code 4 sets none of the
// ActionFlags.
DefVariable2::Ptr Var(int64_t index, std::string tag, std::string name = "P") {
    auto var = std::make_shared<DefVariable2>();
    var->m_index = index;
    var->m_registerType = Modbus::REGISTER_TYPE_HOLDING;
    var->m_address = 100 + index;
    var->m_variableType = Common::VAR2_UINT16;
    var->m_tag = std::move(tag);
    var->m_name = std::move(name);
    var->m_action = 4;
    return var;
}

// Keeps the order in which the template stores its variables, so comparing the result checks the
// order as well as the content.
std::vector<int64_t> Indexes(const SiTemplateConfig& tmpl) {
    std::vector<int64_t> indexes;
    for (const auto& var : tmpl.getVariables())
        indexes.push_back(var->m_index);
    return indexes;
}

// Keeps the template and the status recorder together with the result, so that a test can inspect
// them after a refused load too.
struct Loaded {
    std::shared_ptr<MinimalTemplate> tmpl = std::make_shared<MinimalTemplate>("C1_pm1.csv", "modbus");
    std::shared_ptr<RecordingStatusLog> status = std::make_shared<RecordingStatusLog>();
    bool ok = false;
};

// Loads the tree as a file brought by a server (with a connection) or read locally.
Loaded LoadV1(const std::shared_ptr<JsonVal>& tree, bool withConnection) {
    Loaded r;
    // Stays null for a local read. The recorder in r.status is then not attached to anything, and
    // local reports have to be looked for in the system log.
    std::shared_ptr<platform::FtpConnection> connection;
    if (withConnection)
        connection = std::make_shared<tolmtest::OfflineConnection>(r.status);
    r.ok = r.tmpl->loadV1Config(connection, tree);
    return r;
}

// A line has eleven fields separated by semicolons. The first is the index, the third the address,
// the sixth the name, the seventh the tag and the last the action code.
const char* const kLine1 = "1;3;100;U16;;P1;p1;1;0;W;4";
const char* const kLine2 = "2;3;101;U16;;P2;p2;1;0;W;4";
// Differs from kLine2 only in the tag, which repeats that of kLine1. The index and the address
// stay unique, so a complaint can only be about the tag.
const char* const kLine2SameTag = "2;3;101;U16;;P2;p1;1;0;W;4";

// The lookup ignores case and returns one fixed spelling per protocol, which may be upper, lower
// or mixed case. "modbus" is accepted as another name for "modbusRTU".
TEST(SiTemplateConfig, NormalizeProtocolName) {
    const struct {
        const char* name;
        const char* canonical;
    } cases[] = {
        {"MODBUS", "modbusRTU"},
        {"modbus", "modbusRTU"},
        {"modbusrtu", "modbusRTU"},
        {"MODBUSTCP", "modbusTCP"},
        {"NONE", "none"},
        {"IO", "io"},
        {"Tic", "tic"},
        {"smanet", "SMANET"},
        {"pw1", "PW1"},
        {"DiehlAko", "DIEHLAKO"},
        {"vaisala", "VAISALA"},
        {"Modbusslave", "ModbusSlave"},
        {"danfoss", "DANFOSS"},
        {"solarmax", "SOLARMAX"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SiTemplateConfig::normalizeProtocolName(c.name), c.canonical) << c.name;

    // The whole text has to match: outer blanks are not trimmed here, and a longer name such as
    // "ModbusSlave2" is not taken for its beginning. The message repeats the name as given, so for
    // an empty name it ends with the blank.
    for (const char* bad : {"", " modbusRTU", "modbusRTU ", "modbus rtu", "SMA", "ModbusSlave2"}) {
        auto e = tolmtest::Thrown<UtilsCpp::InvalidArgumentException>(
            [&] { (void)SiTemplateConfig::normalizeProtocolName(bad); });
        EXPECT_EQ(e.GetCode(), EWINVAL);
        EXPECT_STREQ(e.GetMessage(), (std::string("Unknown protocol name ") + bad).c_str());
    }
}

// The protocol is matched without regard to case, but the short name "Modbus", which
// normalizeProtocolName accepts, gives no template here. An unknown protocol gives a null pointer
// and no exception, so callers have to check the result.
TEST(SiTemplateConfig, CreateTemplateChoosesByProtocolFamily) {
    // The makers have to be installed before createTemplate is called; without them the Modbus and
    // inverter families give no template.
    InstalledMakers makers;
    const struct {
        const char* protocol;
        const char* family; // "" for no template
    } cases[] = {
        {"modbusRTU", "modbus"},
        {"MODBUSTCP", "modbus"},
        {"delta", "inverter"},
        {"SMANET", "inverter"},
        {"Vaisala", "inverter"},
        {"tic", ""},
        {"io", ""},
        {"Modbus", ""},
        {"", ""},
        {"unknown", ""},
    };
    for (const auto& c : cases) {
        auto tmpl = SiTemplateConfig::createTemplate("C1_dev.csv", c.protocol);
        auto minimal = std::dynamic_pointer_cast<MinimalTemplate>(tmpl);
        // An empty family marks a row that expects no template. The loop moves on at once, since
        // the checks below dereference the pointer.
        if (*c.family == '\0') {
            EXPECT_FALSE(tmpl) << c.protocol;
            continue;
        }
        ASSERT_TRUE(minimal) << c.protocol;
        EXPECT_EQ(minimal->m_family, c.family) << c.protocol;
        EXPECT_EQ(minimal->getDefinitionFileName(), "C1_dev.csv");
        EXPECT_TRUE(minimal->isValid());
    }
}

// Depends on no makers being installed at this point. Both protocols belong to known families, so
// each call raises an assertion before giving null, unlike an unsupported protocol in the test
// above.
TEST(SiTemplateConfig, CreateTemplateWithoutAMakerGivesNothing) {
    tolmtest::AssertCapture asserts;
    EXPECT_FALSE(SiTemplateConfig::createTemplate("dev.csv", "modbusRTU"));
    EXPECT_FALSE(SiTemplateConfig::createTemplate("dev.csv", "KACO"));
    EXPECT_EQ(asserts.count(), 2u);
}

// These two classes are created without an installed maker, which the assertion count of zero
// confirms. The protocol argument is matched without regard to case, and the template reports the
// canonical spelling.
TEST(SiTemplateConfig, CreateTemplateOfTheVirtualAndSlaveProtocols) {
    tolmtest::AssertCapture asserts;
    auto virtualDevice = SiTemplateConfig::createTemplate("script.csv", "NONE");
    ASSERT_TRUE(std::dynamic_pointer_cast<platform::VirtualDeviceTemplate>(virtualDevice));
    EXPECT_EQ(virtualDevice->getProtocolName(), "none");
    EXPECT_TRUE(virtualDevice->isVirtual());

    auto slave = SiTemplateConfig::createTemplate("slave", "modbusslave");
    ASSERT_TRUE(std::dynamic_pointer_cast<platform::ModbusSlaveConfig>(slave));
    EXPECT_EQ(slave->getProtocolName(), "ModbusSlave");
    EXPECT_FALSE(slave->isVirtual());
    // Checked before the loop, so that the two assertions counted at the end can only come from
    // the calls inside it.
    EXPECT_EQ(asserts.count(), 0u);

    for (const auto& tmpl : {virtualDevice, slave}) {
        EXPECT_FALSE(tmpl->isWebCanEditTemplate());
        EXPECT_FALSE(tmpl->isWebCanCreateDevice());
        EXPECT_FALSE(tmpl->isWebCanDeleteDevice());
        EXPECT_TRUE(tmpl->isValid());
        EXPECT_FALSE(tmpl->validateProtocolParameters(nullptr, nullptr));
    }
    EXPECT_EQ(asserts.count(), 2u); // the two checks that must not be called
}

TEST(SiTemplateConfig, TheVirtualTemplateIsNotMeantForTheWebAnswers) {
    platform::VirtualDeviceTemplate tmpl("script.csv", "Scripts", "Me", "Counter", "none", true);
    tolmtest::AssertCapture asserts;
    EXPECT_EQ(tmpl.getProtocolName(), "none");
    EXPECT_EQ(tmpl.getModelName(), "Counter");
    EXPECT_EQ(asserts.count(), 0u);
    // The index is still worked out and returned; the assertion only reports that a virtual
    // template was asked for it.
    EXPECT_EQ(tmpl.getWebIndex(), "_script_csv");
    ASSERT_EQ(asserts.count(), 1u);
    EXPECT_NE(asserts.messages()[0].find("!isVirtual()"), std::string::npos) << asserts.messages()[0];

    // A virtual template is expected to carry the protocol "none". With another name the getter
    // raises an assertion but still returns the name it was given.
    platform::VirtualDeviceTemplate wrong("script.csv", "Scripts", "Me", "Counter", "modbusRTU", true);
    // Drops the message from the web index call, so the next count starts from zero.
    asserts.clear();
    EXPECT_EQ(wrong.getProtocolName(), "modbusRTU");
    EXPECT_EQ(asserts.count(), 1u);
}

TEST(SiTemplateConfig, ValidityAndNames) {
    // With this short constructor an empty file name makes the template invalid. The longer one
    // below takes the validity as its last argument, so there a file name alone is not enough.
    MinimalTemplate unnamed("", "modbus");
    EXPECT_FALSE(unnamed.isValid());
    EXPECT_EQ(unnamed.getNbOfVariables(), 0u);

    MinimalTemplate tmpl(" PM 1.csv ", " Energy Meters ", "Acme-Co", "PM1", "modbusRTU", false);
    EXPECT_FALSE(tmpl.isValid());
    // The index drops the outer blanks, turns letters to lower case, replaces the inner blank and
    // the dot with underscores and puts an underscore in front: " PM 1.csv " gives "_pm_1_csv".
    EXPECT_EQ(tmpl.getWebIndex(), "_pm_1_csv");
    EXPECT_EQ(tmpl.getDefinitionFileName(), " PM 1.csv "); // the index does not change the name
    EXPECT_EQ(tmpl.getCategoryName(), " Energy Meters ");
    EXPECT_EQ(tmpl.getTemplateName(), "PM1");
    EXPECT_EQ(tmpl.getModelName(), "PM1");
    EXPECT_EQ(tmpl.getConfigName(), "model");
    EXPECT_FALSE(tmpl.isWebCanEditTemplate());
    EXPECT_TRUE(tmpl.isWebCanCreateDevice());
    EXPECT_TRUE(tmpl.isWebCanDeleteDevice());
    EXPECT_FALSE(tmpl.getTemplateParams());
}

TEST(SiTemplateConfig, CategoryAndManufacturerIndexesComeFromTheCatalogue) {
    // The catalogue is the process's: names of their own for each run of the test.
    static int s_run = 0;
    const std::string run = std::to_string(++s_run);
    // Has to be in place before the first index is asked for, because that request enters the name
    // in the catalogue and announces it.
    tolmtest::ScopedWebdevicesUpdater web;
    MinimalTemplate tmpl("pm1.csv", " Energy Meters " + run, "Acme-Co " + run, "PM1", "modbusRTU", true);
    const std::string category = "_energy_meters_" + run, manufacturer = "_acme_co_" + run;
    EXPECT_EQ(tmpl.getCategoryWebIndex(), category);
    EXPECT_EQ(tmpl.getManufacturerWebIndex(), manufacturer);
    // Asking again gives the same index and no second announcement; the list compared at the end
    // holds one entry for each name.
    EXPECT_EQ(tmpl.getCategoryWebIndex(), category);
    // The catalogue takes the names in without their outer blanks; the template keeps its own.
    EXPECT_EQ(platform::TemplateManager::getConcreteInstance()->getCategoryName(category), "Energy Meters " + run);
    EXPECT_EQ(tmpl.getCategoryName(), " Energy Meters " + run);
    std::vector<std::string> announced;
    for (const auto& announcement : web->announcements())
        announced.push_back(announcement.kind + " " + announcement.key);
    EXPECT_EQ(announced, (std::vector<std::string>{"category " + category, "manufacturer " + manufacturer}));
}

// The file name must begin with the id, with the same case. "C123" alone is enough, "C12" is too
// short, and "X_C123.csv" has the id in the wrong place. The protocol counts too: three of the
// protocols give false even though the file name begins with the id.
TEST(SiTemplateConfig, LocalModelsBeginWithTheConcentratorId) {
    ConcentratorId id("C123");
    const struct {
        const char* protocol;
        const char* defFileName;
        bool local;
    } cases[] = {
        {"DELTA", "C123_inv.csv", true},    {"DELTA", "C123", true},
        {"DELTA", "c123_inv.csv", false},   {"DELTA", "C12", false},
        {"DELTA", "X_C123.csv", false},     {"SMANET", "C123_inv.csv", false},
        {"modbusRTU", "C123_m.csv", false}, {"modbusTCP", "C123_m.csv", false},
        {"ModbusSlave", "C123_s", true},    {"KACO", "", false},
    };
    for (const auto& c : cases) {
        MinimalTemplate tmpl(c.defFileName, "Cat", "Man", "Model", c.protocol, true);
        EXPECT_EQ(tmpl.isLocalModel(), c.local) << c.protocol << " " << c.defFileName;
    }
}

TEST(SiTemplateConfig, CopyFromWithoutVarsTakesTheNamesAndTheValidity) {
    MinimalTemplate from("from.csv", "Cat", "Man", "Model", "KACO", false);
    from.m_forceWriteFunctionCode = true;
    // Has a file name and so starts out valid. The false expected at the end therefore shows that
    // validity is copied along with the names and the write flag.
    MinimalTemplate to("to.csv", "modbus");
    tolmtest::AssertCapture asserts;
    to.copyFromWithoutVars(from);
    EXPECT_EQ(asserts.count(), 0u);
    EXPECT_EQ(to.getDefinitionFileName(), "from.csv");
    EXPECT_EQ(to.getCategoryName(), "Cat");
    EXPECT_EQ(to.getProtocolName(), "KACO");
    EXPECT_TRUE(to.m_forceWriteFunctionCode);
    EXPECT_FALSE(to.isValid());
}

TEST(SiTemplateConfigV1, InfoFieldsAreTrimmedAndTheProtocolMadeCanonical) {
    // The info texts are read by position: protocol, category, manufacturer, model and the
    // optional write flag.
    Loaded r = LoadV1(Tree({"modbusrtu", " Meters ", "Acme", "PM1", "1"}, {kLine1}), true);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.tmpl->m_protocolName, "modbusRTU");
    EXPECT_EQ(r.tmpl->getCategoryName(), "Meters");
    EXPECT_EQ(r.tmpl->getManufacturerName(), "Acme");
    EXPECT_EQ(r.tmpl->getTemplateName(), "PM1");
    EXPECT_TRUE(r.tmpl->m_forceWriteFunctionCode);
    EXPECT_EQ(Indexes(*r.tmpl), std::vector<int64_t>{1});
    EXPECT_TRUE(r.status->texts().empty());

    // Only the text "1" sets the flag: not the text true, nor a boolean (whose text form is "1").
    for (const char* flag : {"true", "0", " 1 x", ""}) {
        Loaded t = LoadV1(Tree({"modbusRTU", "Meters", "Acme", "PM1", flag}, {kLine1}), true);
        EXPECT_FALSE(t.tmpl->m_forceWriteFunctionCode) << flag;
    }
    // Leaves the flag text out, so that the boolean added next lands in the fifth position.
    auto tree = Tree({"modbusRTU", "Meters", "Acme", "PM1"}, {kLine1});
    tree->getValue("info")->addItemBool(true);
    EXPECT_FALSE(LoadV1(tree, true).tmpl->m_forceWriteFunctionCode);
}

// An empty array, a missing member, an object in its place and a null tree are treated alike: the
// load returns false and reports one and the same text.
TEST(SiTemplateConfigV1, WithoutVariablesTheFileIsRefusedAndNothingChanges) {
    auto missing = std::make_shared<JsonVal>();
    missing->setAttribArray("info")->addItemString("modbusRTU");
    auto notAnArray = Tree({"modbusRTU", "Meters", "Acme", "PM1"}, {});
    // Replaces the empty array with an object that has content, so it is the type that gets this
    // tree refused and not a lack of members.
    notAnArray->setAttribObject("variables")->setAttribString("line", "1;3;100");
    for (const auto& tree :
         {Tree({"modbusRTU", "Meters", "Acme", "PM1"}, {}), missing, notAnArray, std::shared_ptr<JsonVal>()}) {
        Loaded r = LoadV1(tree, true);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.status->texts(), std::vector<std::string>{"No variables in file C1_pm1.csv"});
        // Three of the four trees do name a protocol. It is still empty here because the variables
        // are checked before anything is taken from the info.
        EXPECT_EQ(r.tmpl->m_protocolName, "");
        EXPECT_EQ(r.tmpl->getCategoryName(), "");
    }
}

// An info that is not an array is read as if it held no texts, so the protocol name is empty and
// normalizing it throws. Callers of loadV1Config must expect this exception as well as a false
// result.
TEST(SiTemplateConfigV1, AnInfoThatIsMissingOrNoArrayGivesAnUnknownProtocol) {
    auto noInfo = Tree({}, {kLine1});
    noInfo->removeAttrib("info");
    auto objectInfo = Tree({}, {kLine1});
    objectInfo->setAttribObject("info")->setAttribString("protocol", "modbusRTU");
    auto stringInfo = Tree({}, {kLine1});
    stringInfo->setAttribString("info", "modbusRTU");
    for (const auto& tree : {noInfo, objectInfo, stringInfo}) {
        // Built here and not through LoadV1, because the exception would leave that function
        // before the template is returned, and the test still has to look at it.
        Loaded r;
        auto e =
            tolmtest::Thrown<UtilsCpp::InvalidArgumentException>([&] { (void)r.tmpl->loadV1Config(nullptr, tree); });
        EXPECT_STREQ(e.GetMessage(), "Unknown protocol name ");
        EXPECT_TRUE(r.tmpl->getVariables().empty());
    }
}

TEST(SiTemplateConfigV1, ShortInfoLeavesNamesEmptyAndIsReported) {
    tolmtest::AssertCapture asserts;
    // Only the protocol is given, and the variable line leaves the register type and address
    // empty. Both are accepted for this protocol, which is not a Modbus one.
    Loaded r = LoadV1(Tree({"KACO"}, {"1;;;U16;;P1;p1;1;0;W;4"}), true);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.tmpl->m_protocolName, "KACO");
    EXPECT_EQ(r.tmpl->getCategoryName(), "");
    EXPECT_EQ(asserts.count(), 3u); // category, manufacturer and model missing
}

// A local read only warns about a repeated tag: the load succeeds, both variables stay, and the
// captured log lines all have level 4.
TEST(SiTemplateConfigV1, DuplicateTagsWithoutConnectionAreReportedAndKept) {
    tolmtest::LogCapture system(0);
    Loaded r = LoadV1(Tree({"modbusRTU", "Meters", "Acme", "PM1"}, {kLine1, kLine2SameTag}), false);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(Indexes(*r.tmpl), (std::vector<int64_t>{1, 2}));
    EXPECT_TRUE(system.contains("Tag not unique in template PM1, file C1_pm1.csv")) << system.lines().size();
    for (const auto& line : system.lines())
        EXPECT_EQ(line.level, 4) << line.text;
}

// The same two lines as in the test above, now with a connection: the repeated tag makes the load
// fail, and the report goes to the status log with level 5.
TEST(SiTemplateConfigV1, DuplicateTagsFromAServerRefuseTheFile) {
    Loaded r = LoadV1(Tree({"modbusRTU", "Meters", "Acme", "PM1"}, {kLine1, kLine2SameTag}), true);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status->texts(), std::vector<std::string>{"Error loading file C1_pm1.csv : tag must be unique"});
    for (const auto& line : r.status->lines())
        EXPECT_EQ(line.level, 5);
    // What was read stays in the template, which the caller throws away.
    EXPECT_EQ(r.tmpl->m_protocolName, "modbusRTU");
    EXPECT_EQ(Indexes(*r.tmpl), (std::vector<int64_t>{1, 2}));
}

TEST(SiTemplateConfigV1, ASlaveTemplateAcceptsDuplicateTags) {
    // Runs both ways because a repeated tag would be reported in different places: in the status
    // log with a connection, in the system log without one. Both have to stay silent.
    for (bool withConnection : {false, true}) {
        auto status = std::make_shared<RecordingStatusLog>();
        std::shared_ptr<platform::FtpConnection> connection;
        if (withConnection)
            connection = std::make_shared<tolmtest::OfflineConnection>(status);
        // A new template for each pass, so the second load does not start with the variables of
        // the first.
        platform::ModbusSlaveConfig slave("slave");
        tolmtest::LogCapture system(0);
        tolmtest::AssertCapture asserts;
        EXPECT_TRUE(slave.loadV1Config(
            connection, Tree({"modbusslave"}, {"1;9;100;U16;dev1;P1;p;1;0;W;4", "2;9;101;U16;dev1;P2;p;1;0;W;4"})));
        EXPECT_EQ(Indexes(slave), (std::vector<int64_t>{1, 2}));
        EXPECT_EQ(slave.getProtocolName(), "ModbusSlave");
        EXPECT_TRUE(status->texts().empty());
        EXPECT_FALSE(system.contains("Tag not unique"));
        EXPECT_EQ(asserts.count(), 0u); // a slave definition needs no category, maker or model
    }
}

TEST(SiTemplateConfigV1, BadVariableLines) {
    // An item that is no list of fields and a line that a check rejects are left out; the others stay.
    auto tree = Tree({"modbusRTU", "Meters", "Acme", "PM1"}, {kLine1, "3;3;70000;U16;;P3;p3;1;0;W;4", kLine2});
    tree->getValue("variables")->addItemString("4;3;104;U16;;P4;p4;1;0;W;4");
    tree->getValue("variables")->addItemObject();
    Loaded r = LoadV1(tree, true);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(Indexes(*r.tmpl), (std::vector<int64_t>{1, 2}));
    // Counts the string and the object. The line with address 70000 is a proper list of fields and
    // is dropped by a different check, as the address does not fit in 16 bits.
    EXPECT_EQ(r.status->count("is not a list of fields"), 2u);
    EXPECT_TRUE(r.status->contains("Variable line 4 of file C1_pm1.csv is not a list of fields"));

    // From a server a field that cannot be read costs its line, named with the reader's text.
    Loaded bad = LoadV1(Tree({"modbusRTU", "Meters", "Acme", "PM1"}, {kLine1, "x;3;101;U16;;P2;p2;1;0;W;4"}), true);
    // One readable line is enough for the load to succeed, even though another was dropped.
    EXPECT_TRUE(bad.ok);
    EXPECT_EQ(Indexes(*bad.tmpl), (std::vector<int64_t>{1}));
    EXPECT_EQ((std::vector<std::string>{
                  "Variable line 2 of file C1_pm1.csv: Invalid value for index (x). The line is left out."}),
              bad.status->texts());

    // A number past the bounds every other door holds a variable to costs its line the same way.
    Loaded past =
        LoadV1(Tree({"modbusRTU", "Meters", "Acme", "PM1"}, {kLine1, "3000000000;3;101;U16;;P2;p2;1;0;W;4"}), true);
    // 3000000000 is a readable number but lies above 2147483647, the largest signed 32-bit value.
    EXPECT_TRUE(past.ok);
    EXPECT_EQ(Indexes(*past.tmpl), (std::vector<int64_t>{1}));
    EXPECT_TRUE(past.status->contains("index out of range (0 to 2147483647)")) << ::testing::PrintToString(
        past.status->texts());

    // A file of which no line can be read is refused with the reader's text.
    Loaded none = LoadV1(Tree({"modbusRTU", "Meters", "Acme", "PM1"}, {"x;3;101;U16;;P2;p2;1;0;W;4"}), true);
    EXPECT_FALSE(none.ok);
    // Stops here if nothing was reported, since back() on an empty vector is undefined.
    ASSERT_FALSE(none.status->texts().empty());
    // rfind with position 0 matches only at the start of the text, so the result 0 means "begins
    // with". The name of the field that follows is left open.
    EXPECT_EQ(none.status->texts().back().rfind("Error loading file C1_pm1.csv : Invalid value for ", 0), 0u)
        << none.status->texts().back();

    // Read here, the same line refuses the file.
    Loaded local = LoadV1(Tree({"modbusRTU", "Meters", "Acme", "PM1"}, {kLine1, "x;3;101;U16;;P2;p2;1;0;W;4"}), false);
    EXPECT_FALSE(local.ok);
}

TEST(SiTemplateConfigV1, WritesInfoAndVariablesByIndex) {
    MinimalTemplate tmpl("C1_pm1.csv", "Meters", "Acme", "PM1", "modbusTCP", true);
    // Given out of order on purpose: the lines must come out with the indexes 1, 2, 3.
    tmpl.setVariables({Var(3, "c"), Var(1, "a"), Var(2, "b")});
    auto tree = std::make_shared<JsonVal>();
    // An info of the wrong type is already there, to show that saving replaces it with an array.
    tree->setAttribString("info", "stale");
    tmpl.saveV1Config(nullptr, tree);
    EXPECT_EQ(tolmtest::Texts(tree->getValue("info")),
              (std::vector<std::string>{"modbusTCP", "Meters", "Acme", "PM1"}));
    auto lines = tree->getValue("variables");
    ASSERT_EQ(lines->m_items.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        auto texts = tolmtest::Texts(lines->m_items[i]);
        EXPECT_EQ(texts.size(), 11u);
        EXPECT_EQ(texts[0], std::to_string(i + 1));
    }

    // The flag adds a boolean; of two variables with one index the first is written, once reported.
    tmpl.m_forceWriteFunctionCode = true;
    // Index 0 sorts to the front, so the surviving variable with index 1 is the second line
    // written. Three variables give two lines and one assertion.
    tmpl.setVariables({Var(1, "first"), Var(0, "zero"), Var(1, "second")});
    tolmtest::AssertCapture asserts;
    // Writes into the tree used before. The old lines are replaced and not added to, as two items
    // are expected and not five.
    tmpl.saveV1Config(nullptr, tree);
    auto info = tree->getValue("info");
    ASSERT_EQ(info->m_items.size(), 5u);
    EXPECT_EQ(info->m_items[4]->m_type, JsonVal::TYPE_BOOL);
    lines = tree->getValue("variables");
    ASSERT_EQ(lines->m_items.size(), 2u);
    // Position 6, counted from 0, is the tag, which tells the two variables with index 1 apart.
    EXPECT_EQ(tolmtest::Texts(lines->m_items[1])[6], "first");
    ASSERT_EQ(asserts.count(), 1u);
    EXPECT_NE(asserts.messages()[0].find("nb == 0"), std::string::npos);
}

// The lines are read in the order 2, 1 and written by index, so the second template holds them as
// 1, 2. The test has to line the two up before it can compare them.
TEST(SiTemplateConfigV1, WrittenDefinitionsReadBackEqual) {
    Loaded first = LoadV1(Tree({"modbusRTU", "Meters", "Acme", "PM1", "1"},
                               {"2;3;101;U16_bw;;P2;p2;0.5;-1;W;2", "1;4;7_3_4;BITS;;B;b;1;0;;9"}),
                          true);
    ASSERT_TRUE(first.ok);
    auto tree = std::make_shared<JsonVal>();
    tolmtest::AssertCapture asserts;
    first.tmpl->saveV1Config(nullptr, tree);
    EXPECT_EQ(asserts.count(), 0u);
    // The flag is written as a boolean into the tree, and as the text "1" into the file.
    auto info = tree->getValue("info");
    ASSERT_EQ(info->m_items.size(), 5u);
    // Puts the text in place of the boolean, because reading accepts only the text "1" and the
    // flag would otherwise be lost in the second load.
    info->m_items[4] = std::make_shared<JsonVal>();
    info->m_items[4]->setString("1");
    Loaded second = LoadV1(tree, true);
    ASSERT_TRUE(second.ok) << second.status->texts().size();
    ASSERT_EQ(Indexes(*second.tmpl), (std::vector<int64_t>{1, 2}));
    // The raw column texts are those written; every interpreted field is the same, in index order.
    const auto& read = second.tmpl->getVariables();
    const auto& original = first.tmpl->getVariables();
    for (size_t i = 0; i < read.size(); ++i) {
        // Pairs variables of equal index: the first one read back, index 1, belongs to
        // original[1], and the second, index 2, to original[0].
        const auto& from = original[i == 0 ? 1 : 0];
        read[i]->m_info1 = from->m_info1;
        read[i]->m_info2 = from->m_info2;
        read[i]->m_info3 = from->m_info3;
        read[i]->m_info4 = from->m_info4;
    }
    // Puts the first template into index order as well, so both lists run 1, 2 in the comparison.
    first.tmpl->setVariables({original[1], original[0]});
    EXPECT_TRUE(*second.tmpl == *first.tmpl);
}

TEST(SiTemplateConfig, JsonRecordRoundTrip) {
    // Created as not valid, yet the template read back from its record is valid. The two still
    // compare equal, since validity takes no part in the comparison.
    MinimalTemplate tmpl("C1_pm1.csv", "Meters", "Acme", "PM1", "modbusRTU", false);
    tmpl.setVariables({Var(1, "a"), Var(2, "b")});
    auto json = tmpl.toJsonVal();
    ASSERT_TRUE(json->getValue("variables"));
    EXPECT_EQ(json->getValue("variables")->m_items.size(), 2u);
    EXPECT_EQ(json->getString("protocolName"), "modbusRTU");

    MinimalTemplate loaded("", "modbus");
    // fromJsonVal returns a text, which is empty when the record was taken over.
    EXPECT_EQ(loaded.fromJsonVal(json), "");
    EXPECT_TRUE(loaded.isValid());
    EXPECT_TRUE(loaded == tmpl);
    EXPECT_EQ(loaded.getNbOfVariables(), 2u);
    // Compares the two pointers and not the content, so a change made through one is seen through
    // the other.
    EXPECT_EQ(loaded.getTemplateParams(), loaded.m_variables); // shared, not copied
}

TEST(SiTemplateConfig, ARecordWithoutVariablesIsAValidEmptyTemplate) {
    auto json = std::make_shared<JsonVal>();
    json->setAttribString("defFileName", "C1_pm1.csv");
    json->setAttribString("protocolName", "modbusRTU");
    MinimalTemplate loaded("", "modbus");
    EXPECT_EQ(loaded.fromJsonVal(json), "");
    EXPECT_TRUE(loaded.isValid());
    EXPECT_EQ(loaded.getNbOfVariables(), 0u);
    // The pointer itself is set and leads to a JSON value of type null. A caller that tests only
    // the pointer would take this for a list.
    ASSERT_TRUE(loaded.getTemplateParams());
    EXPECT_EQ(loaded.getTemplateParams()->m_type, JsonVal::TYPE_NULL);

    // A "variables" member that is no array gives no variables.
    json->setAttribString("variables", "none");
    // A new template, so that an empty list cannot be left over from the first load.
    MinimalTemplate odd("", "modbus");
    (void)odd.fromJsonVal(json);
    EXPECT_TRUE(odd.getVariables().empty());
}

// Refreshing creates the JSON value even when there is nothing to put in it, and that value is a
// JSON null and not an empty array.
TEST(SiTemplateConfig, RefreshVariablesOfAnEmptyListIsNull) {
    MinimalTemplate tmpl("C1_pm1.csv", "modbus");
    tmpl.refreshVariables();
    ASSERT_TRUE(tmpl.m_variables);
    EXPECT_EQ(tmpl.m_variables->m_type, JsonVal::TYPE_NULL);
}

TEST(SiTemplateConfig, SetVariables) {
    MinimalTemplate tmpl("C1_pm1.csv", "modbus");
    tmpl.setVariables({Var(1, "a")});
    // An empty list is refused with an exception before anything is touched: the variable set
    // earlier and its JSON array are both still there afterwards.
    auto e = tolmtest::Thrown<UtilsCpp::InvalidArgumentException>([&] { tmpl.setVariables({}); });
    EXPECT_EQ(e.GetCode(), EWINVAL);
    EXPECT_EQ(Indexes(tmpl), std::vector<int64_t>{1});
    ASSERT_TRUE(tmpl.m_variables);
    // setVariables also builds the JSON array, without a separate call to refreshVariables.
    EXPECT_EQ(tmpl.m_variables->m_items.size(), 1u);
}

// Setting variables works on an invalid template too, but the count and both header lists act as
// if there were none. The same two variables become visible once the template has a file name.
TEST(SiTemplateConfig, AnInvalidTemplateHandsOutNoVariables) {
    MinimalTemplate tmpl("", "modbus");
    tmpl.setVariables({Var(1, "a"), Var(2, "b")});
    EXPECT_EQ(tmpl.getNbOfVariables(), 0u);
    EXPECT_TRUE(tmpl.getVariableHeadersModbus().empty());
    EXPECT_TRUE(tmpl.getVariableHeaders().empty());

    MinimalTemplate valid("C1_pm1.csv", "modbus");
    valid.setVariables({Var(1, "a"), Var(2, "b")});
    auto headers = valid.getVariableHeaders();
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers[1]->getTag(), "b");
    // The data index of a header is the index of the variable and not its position in the list,
    // which would be 1 here.
    EXPECT_EQ(headers[1]->getDataIndex(), 2);
}

TEST(SiTemplateConfig, FirstUnorderedVariable) {
    // Starts from Var and overrides only what the order check needs. The variables share index 0
    // and an empty tag, so a test has to name the one it wants to recognise.
    auto at = [](int64_t address, Common::VariableType2 kind, int64_t startBit) {
        auto var = Var(0, "");
        var->m_address = address;
        var->m_variableType = kind;
        var->m_startBit = startBit;
        return var;
    };
    MinimalTemplate halves("C1_pm1.csv", "modbus");
    // Two 8-bit values in register 10, starting at bits 0 and 8, fill its two halves without
    // overlapping. They count as ordered, and the result is null.
    halves.setVariables({at(10, Common::VAR2_UINT8, 0), at(10, Common::VAR2_UINT8, 8)});
    EXPECT_FALSE(halves.getFirstUnorderedVariable());

    MinimalTemplate twice("C1_pm1.csv", "modbus");
    auto second = at(10, Common::VAR2_UINT16, 0);
    second->m_tag = "second";
    // Two 16-bit values both claim the whole of register 10. The later of the two is the one
    // returned.
    twice.setVariables({at(10, Common::VAR2_UINT16, 0), second});
    auto header = twice.getFirstUnorderedVariable();
    ASSERT_TRUE(header);
    EXPECT_EQ(header->getTag(), "second");
}

// The same text counts as a tag but not as a name: the second template carries it only in m_name
// and has no capability.
TEST(SiTemplateConfig, RegulationCapabilityIsByTag) {
    MinimalTemplate byTag("C1_pm1.csv", "modbus");
    byTag.setVariables({Var(1, "a"), Var(2, "cmdPwrWatt")});
    EXPECT_TRUE(byTag.hasRegCapability());
    MinimalTemplate byName("C1_pm1.csv", "modbus");
    byName.setVariables({Var(1, "a", "cmdPwrWatt")});
    EXPECT_FALSE(byName.hasRegCapability());
}

TEST(SiTemplateConfig, Equality) {
    // Gives a fresh template equal to base. Calling it again before each change means that a
    // failed comparison comes from that one change alone.
    auto make = [] {
        auto tmpl = std::make_shared<MinimalTemplate>("C1_pm1.csv", "Meters", "Acme", "PM1", "modbusRTU", true);
        tmpl->setVariables({Var(1, "a"), Var(2, "b")});
        return tmpl;
    };
    auto base = make();
    auto other = make();
    EXPECT_TRUE(*base == *other);
    other = make();
    other->m_forceWriteFunctionCode = true;
    EXPECT_FALSE(*base == *other);
    other = make();
    // Same number of variables and same indexes, with one tag changed, so the comparison has to
    // look inside the variables and not only count them.
    other->setVariables({Var(1, "a"), Var(2, "c")});
    EXPECT_FALSE(*base == *other);
    other = make();
    other->setVariables({Var(1, "a")});
    EXPECT_FALSE(*base == *other);
    other = make();
    other->m_categoryName = "Meter";
    EXPECT_FALSE(*base == *other);
    // Validity and the JSON array are not compared.
    auto invalid = std::make_shared<MinimalTemplate>("C1_pm1.csv", "Meters", "Acme", "PM1", "modbusRTU", false);
    invalid->setVariables({Var(1, "a"), Var(2, "b")});
    // Drops only the JSON form; the variables themselves stay, and they are what gets compared.
    invalid->m_variables.reset();
    EXPECT_TRUE(*base == *invalid);
}

} // namespace

} // namespace si_template_config_test
