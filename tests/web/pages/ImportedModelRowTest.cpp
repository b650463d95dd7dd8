// A definition file imported through the browser reaches the model table by the change fan-out:
// its row is published at once, and a refused re-import leaves the row and the stored file as
// they were.
#include "DevicePagesBoard.h"
#include "devices/model/SiTemplateFile.h"
#include "devices/model/TemplateManager.h"
#include "foundation/utils/Base64.h"
#include "support/DefFileTree.h"
#include "support/TempDir.h"
#include "web/pages/DefFileImport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace imported_model_row_test {

namespace {

using tolmtest::CurlReply;
using tolmtest::v1Definition;

class ImportedModelRow : public tolmtest::DevicePagesBoard {
protected:
    ImportedModelRow() {
        std::filesystem::create_directories(sandbox.host("/tmp"));
        model()->registerWebValue(std::static_pointer_cast<jsonCtrl::IfWebValueWritable>(page));
        startServer();
    }

    CurlReply import(const std::string& name, const std::string& text) {
        return run("config.deffile", "##file##",
                   R"({"fileName":")" + name + R"(","fileContents":")" + UtilsCpp::base64_encode(text) + R"("})");
    }
    static std::string stored(const std::string& name) {
        return tolmtest::TempDir::read(std::string(si::TEMPLATE_DEV_DIR) + "/" + name + ".json");
    }

    std::shared_ptr<WebContext::DefFileImportContext> page = std::make_shared<WebContext::DefFileImportContext>(17);
};

TEST_F(ImportedModelRow, AnImportPublishesItsRowAndARefusedOneLeavesRowAndFile) {
    const std::string path = "config.models._meter_ini";
    ASSERT_EQ(published(path), "");
    CurlReply reply = import("meter.ini", v1Definition("modbusTCP", "Meter", "Acme", "PM1"));
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(member(path, "name"), "PM1");
    EXPECT_EQ(member(path, "protocol"), "modbusTCP");
    EXPECT_EQ(member(path, "categoryId"), "_meter");
    EXPECT_EQ(member("config.categories._meter", "name"), "Meter");
    const std::string row = published(path);
    const std::string file = stored("meter.ini");

    reply = import("meter.ini", v1Definition("modbusTCP", "Inverter", "Acme", "PM1"));
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "Cannot change category");
    EXPECT_EQ(published(path), row);
    EXPECT_EQ(stored("meter.ini"), file);
    EXPECT_EQ(published("config.categories._inverter"), "") << "nothing of the refused file reaches the tables";
}

// A user file removed as unused (the clean-up of old definition files) takes its model row: the
// page offers no model whose file is gone.
TEST_F(ImportedModelRow, ADeletedFileTakesItsRow) {
    const std::string path = "config.models._meter_ini";
    CurlReply reply = import("meter.ini", v1Definition("modbusTCP", "Meter", "Acme", "PM1"));
    ASSERT_EQ(reply.status, 200) << reply.body;
    ASSERT_EQ(member(path, "name"), "PM1");
    platform::TemplateManager::getConcreteInstance()->deleteUserDefFile("meter.ini");
    EXPECT_EQ(published(path), "##deleted##") << "the row is gone";
    EXPECT_NE(published("config.models._new"), "") << "the template row stays";
    EXPECT_FALSE(std::filesystem::exists(std::string(si::TEMPLATE_DEV_DIR) + "/meter.ini.json"));
}

} // namespace

} // namespace imported_model_row_test
