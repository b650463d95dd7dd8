#include "devices/model/TemplateManager.h"

#include "devices/model/DefVariable2.h"
#include "devices/model/SiDefTicFile.h"
#include "devices/model/SiIoFile.h"
#include "devices/model/SiTemplateConfig.h"
#include "devices/model/SiTemplateFile.h"
#include "devices/model/SiTemplateVorna.h"
#include "foundation/transfer/FtpClient.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/FtpClient.h"
#include "settings/ConfigFile.h"
#include "settings/FtpConnection.h"
#include "settings/ServerConfig.h"
#include "support/AssertCapture.h"
#include "support/FileEventLog.h"
#include "support/FtpServer.h"
#include "support/LogCapture.h"
#include "support/RecordingStatusLog.h"
#include "support/SandboxRoot.h"
#include "support/TempDir.h"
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

// A template file as the last release stored it: the current layout, one variable's name
// holding a NUL, under the stored name (" " was a name that release took).
void StoreLastReleaseTemplate(const std::string& name) {
    auto power = std::make_shared<Modbus::DefVariable2>();
    power->m_registerType = Modbus::REGISTER_TYPE_HOLDING;
    power->m_address = 100;
    power->m_variableType = Common::VAR2_UINT16;
    power->m_name = "Power";
    power->m_tag = "P";
    power->m_action = 4;
    auto energy = std::make_shared<Modbus::DefVariable2>(*power);
    energy->m_index = 1;
    energy->m_address = 101;
    energy->m_variableType = Common::VAR2_UINT32;
    energy->m_name = "E@x";
    energy->m_tag = "E";
    auto t = platform::SiTemplateConfig::createTemplate("stored.csv", "modbusTCP");
    t->m_categoryName = "Meter";
    t->m_manufacturerName = "Acme";
    t->m_templateName = "M1";
    t->m_protocolName = "modbusTCP";
    t->setVariables({power, energy});
    const std::string written = std::string(si::TEMPLATE_DEV_DIR) + "/stored.csv.json";
    {
        si::SiTemplateFile file("stored.csv");
        file.setLocalConfig(t);
    }
    std::string text = tolmtest::TempDir::read(written);
    fs::remove(written);
    text.replace(text.find("E@x"), 3, "E\\u0000x");
    text.replace(text.find("\"stored.csv\""), 12, "\"" + name + "\"");
    tolmtest::writeFile(std::string(si::TEMPLATE_DEV_DIR) + "/" + name + ".json", text);
}

// Started on such files, the board reads both, lists both and asserts nothing: the variable keeps
// its other members (its name as that release used it), the blank name is its template's name.
TEST_F(Registry, TemplatesStoredByTheLastReleaseLoadWithTheirDevicesNames) {
    ioFile("C01_io.csv");
    for (const char* name : {"C01_pm.csv", " "})
        StoreLastReleaseTemplate(name);
    tolmtest::AssertCapture asserts;
    tolmtest::LogCapture config(platform::CONFIG_LOG_MODULE);
    load();
    table().refreshDefFiles();
    // Said once per file, by the setting's name and the file, never with the value, as every
    // stored text with a NUL is.
    size_t said = 0;
    for (const auto& line : config.lines()) {
        said += line.text.find("Stored setting model.variables.1.name -> holds a NUL character: the text before it "
                               "is used (") != std::string::npos
                    ? 1
                    : 0;
        EXPECT_EQ(std::string::npos, line.text.find("E?x")) << line.text;
    }
    EXPECT_EQ(2u, said);
    for (const std::string name : {"C01_pm.csv", " "}) {
        SCOPED_TRACE("'" + name + "'");
        auto file = manager().checkTemplateFromDefFile(name);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->isValid());
        EXPECT_EQ(file, manager().getTemplateFromDefFile(name)) << "a device naming it finds it";
        auto variables = file->getTemplateConfig()->getVariables();
        ASSERT_EQ(2u, variables.size());
        EXPECT_EQ("E", variables[1]->m_name);
        EXPECT_EQ("E", variables[1]->m_tag);
        EXPECT_EQ(101, variables[1]->m_address);
        EXPECT_EQ(Modbus::REGISTER_TYPE_HOLDING, variables[1]->m_registerType);
        EXPECT_EQ(Common::VAR2_UINT32, variables[1]->m_variableType);
        EXPECT_NE("", table().getDefFileIndex(name));
        EXPECT_TRUE(manager().getDefFile(name).has_value());
    }
    EXPECT_EQ(0u, asserts.count()) << testing::PrintToString(asserts.messages());
}

// An acquisition file naming 150 new devices, each with its own new definition file, taken as
// the V1 exchange takes it: the devices' records ask for their files, then each file is fetched
// from the tests' FTP server and registered. Nothing is printed, each file is read once from the
// server and never from the board, each costs one row built and published (150 rows, not a
// rebuild of every row per file), and a file whose transfer fails leaves no row and no name.
TEST_F(Registry, NewDefinitionFilesCostNoLineAndOneReadEach) {
    tolmtest::SandboxRoot sandbox;
    sandbox.layOutFileExchange();
    ioFile("C01_io.csv");
    load();
    ASSERT_EQ(0, U_FtpClientLibInit());
    auto server = std::make_unique<tolmtest::FtpServer>();
    fs::create_directories(server->file("DEF"));
    constexpr int kFiles = 150;
    auto nameOf = [](int i) {
        std::string number = std::to_string(1000 + i);
        return "C01_dev" + number + ".csv";
    };
    for (int i = 0; i < kFiles; ++i)
        tolmtest::writeFile(server->file("DEF/" + nameOf(i)),
                            "modbusTCP;Meter;Acme;M" + std::to_string(i) + "\n0;3;100;U16;;Power;P;1;0;W;4\n");
    const size_t rowsBefore = table().size();
    auto status = std::make_shared<tolmtest::RecordingStatusLog>();
    auto client = std::make_unique<UtilsCpp::FtpClient>(server->url(), "u", "p", 0);
    client->SetOpTimeout(2);
    client->Connect();
    auto connection = std::make_shared<platform::ConcreteFtpConnection>(0, status, client.get(), nullptr,
                                                                        std::make_shared<rsi::ServerConfig>(0));
    tolmtest::FileEventLog boardFiles({si::TEMPLATE_DEV_DIR});
    tolmtest::AssertCapture asserts;
    testing::internal::CaptureStdout();
    std::vector<std::shared_ptr<si::SiTemplateFile>> devices;
    for (int i = 0; i < kFiles; ++i)
        devices.push_back(manager().getTemplateFromDefFile(nameOf(i)));
    publisher->clear();
    for (int i = 0; i < kFiles; ++i) {
        auto file = manager().getTemplateFromDefFile(nameOf(i));
        EXPECT_EQ(devices[static_cast<size_t>(i)], file) << "the devices' own file is the one fetched";
        auto result = file->ftpSynchroV1(connection, false);
        ASSERT_TRUE(file->isValid()) << testing::PrintToString(status->texts());
        manager().updateTemplate(file);
        file->finalizeFtpSynchroV1(connection, result);
    }
    std::set<std::string> rowsPublished;
    size_t rowPublications = 0;
    size_t rowDeletions = 0;
    for (const auto& publication : publisher->publications()) {
        if (publication.path.rfind(DefLibrary::DefFileInfoArray::PATH_PREFIX, 0) != 0)
            continue;
        ++rowPublications;
        rowDeletions += publication.text == tolmtest::RecordingWebValuePublisher::DELETED ? 1 : 0;
        rowsPublished.insert(publication.path);
    }
    const std::string published = std::to_string(rowPublications) + " row texts, " + std::to_string(rowDeletions) +
                                  " deletions, " + std::to_string(rowsPublished.size()) + " paths";
    EXPECT_EQ(std::to_string(kFiles) + " row texts, 0 deletions, " + std::to_string(kFiles) + " paths", published);
    // One more, whose transfer finds no file: nothing of it stays once its holders are gone.
    {
        auto missing = manager().getTemplateFromDefFile("C01_gone.csv");
        (void)missing->ftpSynchroV1(connection, false);
        EXPECT_FALSE(missing->isValid());
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    client->Disconnect();
    client.reset();

    EXPECT_EQ("", printed);
    EXPECT_EQ(0u, asserts.count()) << testing::PrintToString(asserts.messages());
    size_t retrieved = 0;
    const std::string log = server->log();
    for (size_t at = log.find("<- RETR "); at != std::string::npos; at = log.find("<- RETR ", at + 1))
        ++retrieved;
    EXPECT_EQ(static_cast<size_t>(kFiles), retrieved);
    size_t boardReads = 0;
    for (const std::string& event : boardFiles.events())
        boardReads += event.rfind("read ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(0u, boardReads);
    EXPECT_EQ(rowsBefore + kFiles, table().size());
    EXPECT_EQ("", table().getDefFileIndex("C01_gone.csv"));
    EXPECT_FALSE(manager().getTemplate("_C01_gone_csv"));
    EXPECT_FALSE(manager().isPlaceholderHeld("C01_gone.csv"));
    server.reset();
    EXPECT_EQ(0, U_FtpClientLibUnInit());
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
    EXPECT_FALSE(manager().getTemplate("_x")) << "no model row for a name without file";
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
