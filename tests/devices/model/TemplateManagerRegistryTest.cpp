#include "devices/model/TemplateManager.h"

#include "devices/model/SiDefTicFile.h"
#include "devices/model/SiIoFile.h"
#include "devices/model/SiTemplateConfig.h"
#include "devices/model/SiTemplateFile.h"
#include "devices/model/SiTemplateVorna.h"
#include "foundation/utils/Exceptions.h"
#include "support/AssertCapture.h"
#include "support/LogCapture.h"
#include "support/TemplateManagerBoard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace template_manager_registry_test {

namespace {

namespace fs = std::filesystem;
using Names = std::set<std::string>;

class Registry : public tolmtest::TemplateManagerBoard {
protected:
    // The names of the templates announced to the web pages.
    Names announcedNames() const {
        Names names;
        for (const auto& a : updater->announcements())
            if (a.kind == "template" && a.modelTemplate)
                names.insert(a.modelTemplate->getDefinitionFileName());
        return names;
    }
    size_t announcedTemplates() const {
        size_t n = 0;
        for (const auto& a : updater->announcements())
            n += a.kind == "template" ? 1 : 0;
        return n;
    }
};

TEST_F(Registry, StartUpLoadsEveryReadableTemplateAndSkipsTheOthersWithTheirPath) {
    std::string dev = si::TEMPLATE_DEV_DIR;
    Names expected;
    for (int i = 0; i < 50; ++i) {
        std::string name = "C01_m" + std::to_string(i) + ".csv";
        tolmtest::writeUserTemplate(name, "modbusTCP");
        expected.insert(name);
    }
    // One corrupt file among the fifty, and names that are not template files.
    tolmtest::writeFile(dev + "/C01_m7.csv.json", "{ not json");
    expected.erase("C01_m7.csv");
    tolmtest::writeUserTemplate("upper", "modbusTCP");
    fs::rename(dev + "/upper.json", dev + "/b.JSON");
    tolmtest::writeUserTemplate("backup", "modbusTCP");
    fs::rename(dev + "/backup.json", dev + "/c.json.bak");
    tolmtest::writeUserTemplate("hidden", "modbusTCP");
    fs::rename(dev + "/hidden.json", dev + "/.json");
    expected.insert("hidden");
    // The TIC directory: one good, one unreadable.
    ticFile("C01_tic.ini");
    tolmtest::writeFile(std::string(si::SiDefTicFile::TEMPLATE_TIC_DIR) + "/bad.json", "[1,");
    ioFile("C01_io.ini");
    ref("r.csv");
    tolmtest::LogCapture log(kLogId);

    load();

    for (const auto& name : expected)
        EXPECT_TRUE(manager().checkTemplateFromDefFile(name)) << name;
    EXPECT_FALSE(manager().checkTemplateFromDefFile("upper"));
    EXPECT_FALSE(manager().checkTemplateFromDefFile("backup"));
    EXPECT_TRUE(manager().checkTicTemplateFromDefFile("C01_tic.ini"));
    EXPECT_TRUE(log.contains(dev + "/C01_m7.csv.json"));
    EXPECT_TRUE(log.contains(std::string(si::SiDefTicFile::TEMPLATE_TIC_DIR) + "/bad.json"));

    // Every template reaches the web pages; the table is rebuilt once, with every file.
    Names announced = expected;
    announced.insert({"C01_tic.ini", "C01_io.ini"});
    EXPECT_EQ(announced, announcedNames());
    EXPECT_EQ(announced.size(), announcedTemplates());
    EXPECT_EQ(1 + expected.size() + 2, table().size());
    EXPECT_EQ("_0", table().getDefFileIndex("r.csv"));
}

TEST_F(Registry, AMissingReferenceDirectoryReachesTheCaller) {
    fs::remove_all(root);
    EXPECT_THROW(load(), UtilsCpp::FileNotFoundException);
}

TEST_F(Registry, APlaceholderIsStoredOnceWrittenNeverAndAnnouncedNever) {
    auto first = manager().getTemplateFromDefFile("x");
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->isValid());
    EXPECT_EQ(first, manager().getTemplateFromDefFile("x"));
    EXPECT_EQ(first, manager().getTemplate("_x"));
    EXPECT_TRUE(fs::is_empty(si::TEMPLATE_DEV_DIR));
    EXPECT_EQ(0u, announcedTemplates());
    // A look-up by name is exact; by web index it does not insert.
    EXPECT_FALSE(manager().getTemplate("x"));
    EXPECT_FALSE(manager().getTemplate("_y"));
    for (const char* bad : {"../x", "a/b", "..", ".hidden"})
        EXPECT_THROW(manager().getTemplateFromDefFile(bad), UtilsCpp::InvalidArgumentException) << bad;
    EXPECT_FALSE(manager().getTemplate("____x"));
}

TEST_F(Registry, NamesSharingAWebIndexReplaceEachOtherAndAreFoundExactly) {
    user("Meter.csv");
    auto second = user("meter.csv");
    EXPECT_EQ(second, manager().getTemplate("_meter_csv"));
    EXPECT_TRUE(manager().checkTemplateFromDefFile("meter.csv"));
    EXPECT_FALSE(manager().checkTemplateFromDefFile("Meter.csv"));
    EXPECT_EQ(2u, announcedTemplates());
}

TEST_F(Registry, VirtualDeviceTemplatesAreApartAndNotAnnounced) {
    tolmtest::writeUserTemplate("C01_Script_Pump.csv", "none");
    auto file = std::make_shared<si::SiTemplateFile>("C01_Script_Pump.csv");
    file->loadFromFile(std::string(si::TEMPLATE_DEV_DIR) + "/C01_Script_Pump.csv.json");
    ASSERT_TRUE(file->isVirtual());
    manager().updateTemplate(file);
    EXPECT_EQ(file, manager().checkVirtualDeviceTemplateFromDefFile("C01_Script_Pump.csv"));
    EXPECT_FALSE(manager().checkTemplateFromDefFile("C01_Script_Pump.csv"));
    EXPECT_EQ(0u, announcedTemplates());
    // Refusals: no pointer (asserted), no template (silent).
    tolmtest::AssertCapture asserts;
    manager().updateTemplate(std::shared_ptr<si::SiTemplateFile>());
    EXPECT_EQ(1u, asserts.count());
    manager().updateTemplate(std::make_shared<si::SiTemplateFile>("empty.csv"));
    EXPECT_FALSE(manager().getTemplate("_empty_csv"));
    EXPECT_EQ(0u, announcedTemplates());
}

TEST_F(Registry, TheIoTemplateIsReplacedOnlyByAnotherNameAndRenamedWithItsChannels) {
    auto installed = manager().getTemplateVorna("C01_io.ini");
    ASSERT_TRUE(installed);
    EXPECT_EQ("C01_io.ini", installed->getTemplate()->m_ioFileName);
    EXPECT_EQ(installed, manager().getTemplateVorna("C01_io.ini"));
    // An empty name installs nothing.
    EXPECT_EQ(installed, manager().getTemplateVorna(""));

    // A renamed template keeps its inputs and outputs.
    auto changed = std::make_shared<platform::SiTemplateVorna>("C01_io.ini");
    changed->copyFrom(*installed->getTemplate());
    changed->m_ioConfig.front()->m_name = "door";
    changed->postLoadFromJson();
    installed->setLocalConfig(changed);
    manager().changeTemplateVornaFileName("C01_io.ini");
    EXPECT_EQ(installed, manager().getTemplateVornaFile());
    manager().changeTemplateVornaFileName("C02_io.ini");
    auto renamed = manager().getTemplateVornaFile();
    ASSERT_NE(installed, renamed);
    EXPECT_EQ("C02_io.ini", renamed->getTemplate()->m_ioFileName);
    EXPECT_EQ("door", renamed->getTemplate()->m_ioConfig.front()->m_name);

    // Another name installs the default template under it.
    auto other = manager().getTemplateVorna("C03_io.ini");
    EXPECT_EQ("C03_io.ini", other->getTemplate()->m_ioFileName);
    EXPECT_NE("door", other->getTemplate()->m_ioConfig.front()->m_name);
    EXPECT_EQ(3u, announcedTemplates());
}

} // namespace

} // namespace template_manager_registry_test
