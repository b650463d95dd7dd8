// The category, manufacturer and model tables over the real template manager and change fan-out:
// rows come only from the manager's announcements, creations go through the manager by name, and
// every request the tables do not take is refused with its text.
#include "DevicePagesBoard.h"

#include "devices/model/DefVariable2.h"
#include "devices/model/SiTemplateFile.h"
#include "devices/model/TemplateManager.h"
#include "protocols/inverter/InvTemplate.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace catalogue_tables_test {

namespace {

using tolmtest::CurlReply;

class CataloguePages : public tolmtest::DevicePagesBoard {
protected:
    // The constructor runs for each test, so each one gets a server that is up before its body
    // begins.
    CataloguePages() { startServer(); }
};

// The index comes from the name alone: " Sensor " is trimmed to "Sensor" and becomes _sensor.
TEST_F(CataloguePages, ANameCreatesOneRowUnderItsTrimmedIndex) {
    EXPECT_EQ(member("config.categories._new", "index"), "_new");
    EXPECT_EQ(run("config.categories._new", "", R"({"name":" Sensor "})").status, 200);
    EXPECT_EQ(member("config.categories._sensor", "name"), "Sensor");
    // "SENSOR" leads to the same index, so the request succeeds without making a row or changing
    // the first name. The index sent along is ignored.
    EXPECT_EQ(run("config.categories._new", "", R"({"name":"SENSOR","index":"_x"})").status, 200);
    EXPECT_EQ(member("config.categories._sensor", "name"), "Sensor") << "the first name stays";
    // An empty text means that nothing was published under the path.
    EXPECT_EQ(published("config.categories._x"), "");
    EXPECT_EQ(run("config.manufacturers._new", "", R"({"name":"PV-Meter 2"})").status, 200);
    // Upper case becomes lower case, and the hyphen and the space each turn into an underscore.
    EXPECT_EQ(member("config.manufacturers._pv_meter_2", "name"), "PV-Meter 2");
    EXPECT_EQ(member("config.categories._new", "name"), "") << "the template row stays as it is";
}

TEST_F(CataloguePages, RequestsTheTablesDoNotTakeAreRefused) {
    // Makes the row first, so that the refusals below are about the request and not about a row
    // that does not exist.
    ASSERT_EQ(run("config.categories._new", "", R"({"name":"Inverter"})").status, 200);
    struct Case {
        // An empty action stands for a set of the data, ##deleted## for an erase, and other texts
        // for an action of that name.
        std::string path, action, data, answer;
    };
    const std::vector<Case> cases{
        {"config.categories._inverter", "", R"({"name":"Other"})", "error:not implemented (rowSetRequest)"},
        {"config.categories._new", "##deleted##", "{}", "error:not implemented (rowEraseRequest)"},
        {"config.categories._inverter", "go", "{}", "error:not implemented (rowActionRequest)"},
        {"config.categories._new", "", R"({"name":5})", "name non 'string'"},
        {"config.models._new", "##deleted##", "{}", "error:not implemented (rowEraseRequest)"},
    };
    for (const Case& c : cases) {
        CurlReply reply = run(c.path, c.action, c.data);
        EXPECT_EQ(reply.status, 500) << c.path << " " << c.data;
        EXPECT_EQ(reply.body, c.answer) << c.path << " " << c.data;
    }
    // The refused set with the name "Other" left the row as it was.
    EXPECT_EQ(member("config.categories._inverter", "name"), "Inverter");
}

// Calls the hook directly, without the web server, so that the creations can really overlap. All
// eight callers must be told of success although a single row results.
TEST_F(CataloguePages, EightThreadsCreatingOneCategoryMakeOneRow) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([this] {
            // Each thread fills its own fields, so the table and the manager behind it are the
            // only things shared.
            Devices::CatalogueFields fields;
            fields.m_name = "Meter Box";
            EXPECT_EQ(categories->rowCreateRequest(fields), "");
        });
    // All creations must be over before the publications are counted.
    for (auto& thread : threads)
        thread.join();
    size_t rows = 0;
    // Compares the beginning of the path, so a second row with something added to the index, such
    // as _meter_box_1, would be counted too.
    for (const auto& [path, text] : publishedAll())
        rows += path.rfind("config.categories._meter_box", 0) == 0 ? 1 : 0;
    EXPECT_EQ(rows, 1u);
    EXPECT_EQ(member("config.categories._meter_box", "name"), "Meter Box");
}

// A model with isGeneric false is not a local one, and a request cannot make it local by sending
// true for that member.
TEST_F(CataloguePages, ModelRowsFollowTheTemplatesAndOnlyLocalModelsChange) {
    // The board's user templates, announced at load.
    const std::string rtuPath = "config.models._rtu";
    // ASSERT, as the members read below would mean nothing without the row.
    ASSERT_NE(published(rtuPath), "") << "announced by the manager";
    EXPECT_EQ(member(rtuPath, "isGeneric"), "false");
    EXPECT_EQ(member(rtuPath, "canCreateDevice"), "true");
    EXPECT_EQ(member(rtuPath, "parameters"), "null");
    EXPECT_EQ(member("config.models._new", "protocol"), "modbusRTU");
    CurlReply refused = run(rtuPath, "", R"({"isGeneric":true,"name":"x"})");
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.body, "Local models only");
}

// A model may name a category and a manufacturer that do not exist yet, and its creation then
// makes them. The protocol is checked before that, so a refusal leaves no stray rows behind.
TEST_F(CataloguePages, ACreationChecksItsProtocolBeforeMakingACategory) {
    CurlReply unknown = run("config.models._new", "",
                            R"({"name":"M","categoryId":"Ghost","manufacturerId":"Nobody","protocol":"foo"})");
    EXPECT_EQ(unknown.status, 500);
    EXPECT_EQ(unknown.body, "Unknown protocol");
    EXPECT_EQ(published("config.categories._ghost"), "") << "no category made for a refused model";
    EXPECT_EQ(published("config.manufacturers._nobody"), "");

    CurlReply made = run("config.models._new", "",
                         R"({"name":"Box 1","categoryId":"Boxes","manufacturerId":"Acme","protocol":"modbusRTU"})");
    EXPECT_EQ(made.status, 200) << made.body;
    EXPECT_EQ(member("config.categories._boxes", "name"), "Boxes");
    // The index is built from c01, category, manufacturer, name and ini, in lower case and joined
    // by underscores, with the space in "Box 1" replaced as well.
    const std::string path = "config.models._c01_boxes_acme_box_1_ini";
    EXPECT_EQ(member(path, "name"), "Box 1");
    EXPECT_EQ(member(path, "isGeneric"), "false") << "a Modbus model is never local";
    // The request gave the category by name, while the row refers to it by index.
    EXPECT_EQ(member(path, "categoryId"), "_boxes");
}

// The web fields do not carry the model's variables. The test therefore compares the file, the
// installed object and its variable count after the refusal.
TEST_F(CataloguePages, AWebChangeOfAnInverterModelIsRefusedAndLeavesItsFileAndVariables) {
    // A local inverter model as the bus search leaves it: named after the concentrator
    // identifier, made by the real inverter maker, with its variables.
    Modbus::InvTemplate::installTemplateMaker();
    const std::string name = "C01_DELTA_found.csv";
    auto made = platform::SiTemplateConfig::createTemplate(name, "DELTA");
    // Proves that the maker installed above built the template; another type would make the rest
    // of the test meaningless.
    ASSERT_NE(std::dynamic_pointer_cast<Modbus::InvTemplate>(made), nullptr);
    made->m_categoryName = "Inverter";
    made->m_manufacturerName = "Acme";
    made->m_templateName = "Found";
    made->m_protocolName = "DELTA";
    std::vector<std::shared_ptr<Modbus::DefVariable2>> variables;
    // Two variables, which is the count expected at the end.
    for (const char* tag : {"P", "E"}) {
        auto v = std::make_shared<Modbus::DefVariable2>();
        v->m_name = tag;
        v->m_info1 = "1";
        variables.push_back(v);
    }
    made->setVariables(variables);
    auto file = std::make_shared<si::SiTemplateFile>(name);
    file->setLocalConfig(made);
    // Installs the model and writes its file, which the test reads back below; the variables have
    // to be set before this.
    platform::TemplateManager::getConcreteInstance()->updateTemplate(file);
    ASSERT_TRUE(made->isValid());
    // Taken from the template rather than spelled out, so the test does not depend on how the
    // index is formed.
    const std::string path = "config.models." + made->getWebIndex();
    ASSERT_EQ(member(path, "isGeneric"), "true");
    const std::string before = tolmtest::TempDir::read(file->getPath());
    // Without this check two empty texts would also compare as equal further down.
    ASSERT_NE(before.find("\"P\""), std::string::npos) << before;

    // The browser sends the row back with its own name only.
    CurlReply refused = run(path, "", R"({"name":"Found"})");
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.body, si::NOT_WEB_EDITABLE);
    EXPECT_EQ(tolmtest::TempDir::read(file->getPath()), before) << "the file is left as it was";
    auto installed = platform::TemplateManager::getConcreteInstance()->getTemplate(made->getWebIndex());
    ASSERT_TRUE(installed);
    // The same object and not an equal one: the refused request must not have replaced the
    // template with a rebuilt copy.
    EXPECT_EQ(installed->getTemplateConfig(), made);
    EXPECT_TRUE(installed->getTemplateConfig()->isValid());
    EXPECT_EQ(installed->getTemplateConfig()->getNbOfVariables(), 2u);

    // The manager refuses it too, for a caller that does not go through the table.
    platform::ModelFields fields;
    // Index, protocol and file name all belong to the installed model, so the refusal is not that
    // of a model that cannot be found.
    fields.m_index = made->getWebIndex();
    fields.m_protocol = "DELTA";
    fields.m_defFileName = name;
    {
        // The borrowed configuration is held for this block alone and goes back before the file is
        // read again.
        auto store = http::borrowDeviceConfig("test");
        EXPECT_EQ(platform::TemplateManager::getConcreteInstance()->updateTemplateFromWeb(fields, *store),
                  si::NOT_WEB_EDITABLE);
    }
    EXPECT_EQ(tolmtest::TempDir::read(file->getPath()), before);
}

} // namespace

} // namespace catalogue_tables_test
