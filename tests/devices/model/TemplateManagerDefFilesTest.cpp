/*
 * Checks how the template manager names, finds, lists, copies, creates and deletes definition
 * files. Reference files are laid out on the test board before load() reads them, while user
 * templates are added to the running manager afterwards. A user template leaves traces in several
 * places, namely the manager, a JSON file in the template_dev folder, the index table and a
 * published row, so creating and deleting are checked in more than one of them. The same name may
 * exist both as a reference file and as a user template, and much of the code is about which of
 * the two is meant.
 */
#include "devices/model/TemplateManager.h"

#include "devices/model/DefFileInfo.h"
#include "devices/model/DefFileInfoArray.h"
#include "devices/model/SiTemplateConfig.h"
#include "devices/model/SiTemplateFile.h"
#include "foundation/utils/Exceptions.h"
#include "support/AssertCapture.h"
#include "support/TemplateManagerBoard.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace template_manager_def_files_test {

namespace {

namespace fs = std::filesystem;
using DefLibrary::DefFileInfo;
using platform::TemplateManager;
using Names = std::vector<std::string>;

class DefFiles : public tolmtest::TemplateManagerBoard {
protected:
    // Keeps the order of the list, so a comparison also shows where a block was added and how it
    // was sorted.
    static Names namesOf(const std::vector<DefFileInfo>& list) {
        Names names;
        for (const auto& i : list)
            names.push_back(i.m_name);
        return names;
    }
    // The row text of the name as the web pages see it; "" when no live row has it.
    std::string publishedRowOf(const std::string& name) {
        // Gives back the path of the matching row, which callers only compare with the empty text.
        // The quotes on both sides of the name make the match exact, so a name that is merely part
        // of a longer one is not found. A rfind from position 0 tests whether the path begins with
        // the prefix.
        for (const auto& [path, text] : publisher->live())
            if (path.rfind("status.defFiles.", 0) == 0 && text.find("\"name\":\"" + name + "\"") != std::string::npos)
                return path;
        return "";
    }
};

TEST_F(DefFiles, DefaultNamesFollowTheirPatterns) {
    // This name is available before load(). Those below are asked for afterwards, because they
    // depend on which names are already taken.
    EXPECT_EQ("C01_Script_Pump.csv", TemplateManager::getDefaultDefFileNameForScriptVirtualDevice("Pump"));
    load();
    EXPECT_EQ("C01_modbusRTU_Meter_Acme_M1.csv",
              TemplateManager::getNonExistingDefaultDefFileNameForModbus("modbusRTU", "Meter", "Acme", "M1", ""));
    // A version is added at the end when there is one; the empty version above leaves no trailing
    // underscore.
    EXPECT_EQ("C01_modbusTCP_Meter_Acme_M1_v2.csv",
              TemplateManager::getNonExistingDefaultDefFileNameForModbus("modbusTCP", "Meter", "Acme", "M1", "v2"));
    // In this pattern the protocol moves to the end, after the version.
    EXPECT_EQ(
        "C01_SunSpec_Inverter_Acme_S1_1.0_modbusTCP.csv",
        TemplateManager::getNonExistingDefaultDefFileNameForSunspec("modbusTCP", "Inverter", "Acme", "S1", "1.0"));
    // The caller gives only two parts: the first serves as both prefix and manufacturer, and the
    // category Inverter is filled in.
    EXPECT_EQ("C01_Kaco_Inverter_Kaco_K1.csv", TemplateManager::getNonExistingDefaultDefFileNameForInv("Kaco", "K1"));
    // Without the SunSpec flag the version is not used.
    EXPECT_EQ("C01_modbusRTU_Meter_Acme_M1.csv",
              TemplateManager::getNonExistingDefaultDefFileName("modbusRTU", "Meter", "Acme", "M1", "v9", false));
    EXPECT_EQ("C01_KACO_Inverter_KACO_K1.csv",
              TemplateManager::getNonExistingDefaultDefFileName("KACO", "Inverter", "KACO", "K1", "", false));
    // An empty protocol is an invalid argument, whereas "tic", which has no name pattern here, is
    // answered with a different exception that names the protocol.
    EXPECT_THROW(TemplateManager::getNonExistingDefaultDefFileName("", "a", "b", "c", "", false),
                 UtilsCpp::InvalidArgumentException);
    auto e = tolmtest::Thrown<UtilsCpp::NotImplementedException>(
        [] { TemplateManager::getNonExistingDefaultDefFileName("tic", "a", "b", "c", "", false); });
    EXPECT_NE(std::string::npos, std::string(e.what()).find("protocol = tic"));
}

TEST_F(DefFiles, AFreeNameSkipsReferenceAndUserNames) {
    // The name without number is taken by a reference file only, "__1" by a user template.
    ref("C01_modbusRTU_Meter_Acme_M1.csv");
    ioFile("C01_io.csv");
    load();
    user("C01_modbusRTU_Meter_Acme_M1__1.csv", "modbusRTU");
    std::string name =
        TemplateManager::getNonExistingDefaultDefFileNameForModbus("modbusRTU", "Meter", "Acme", "M1", "");
    EXPECT_EQ("C01_modbusRTU_Meter_Acme_M1__2.csv", name);
    // A placeholder a device still holds counts as taken, though it has no file, and says nothing.
    auto held = manager().getTemplateFromDefFile("C01_modbusRTU_Meter_Acme_M1__2.csv");
    tolmtest::AssertCapture asserts;
    EXPECT_EQ("C01_modbusRTU_Meter_Acme_M1__3.csv",
              TemplateManager::getNonExistingDefaultDefFileNameForModbus("modbusRTU", "Meter", "Acme", "M1", ""));
    EXPECT_EQ(0u, asserts.count()) << testing::PrintToString(asserts.messages());
    // The test held the last reference to the placeholder. Once it is released the number is free
    // again, so the manager does not keep an unused placeholder alive by itself.
    held.reset();
    EXPECT_EQ("C01_modbusRTU_Meter_Acme_M1__2.csv",
              TemplateManager::getNonExistingDefaultDefFileNameForModbus("modbusRTU", "Meter", "Acme", "M1", ""));
}

TEST_F(DefFiles, LookUpsFindTheFirstKindThatHasTheNameExactly) {
    ref("shared.csv");
    ioFile("C01_io.ini");
    ticFile("C01_tic.ini");
    load();
    manager().updateTemplate(ticFile("C01_tic.ini"));
    user("shared.csv");
    // The name exists as a reference file and as a user template, and the reference file is found
    // first.
    EXPECT_TRUE(manager().getDefFile("shared.csv")->m_zumlexReferenceFile);
    EXPECT_EQ("io", manager().getDefFile("C01_io.ini")->m_protocol);
    EXPECT_EQ("tic", manager().getDefFile("C01_tic.ini")->m_protocol);
    // Upper and lower case count, and an unknown name gives an empty result; only the empty name
    // throws.
    EXPECT_FALSE(manager().getDefFile("SHARED.csv"));
    EXPECT_THROW(manager().getDefFile(""), UtilsCpp::InvalidArgumentException);
    // The template of an entry: the reference read afresh, or the stored user template.
    auto info = manager().getDefFile("shared.csv");
    EXPECT_EQ("modbusRTU", manager().getSiTemplateConfigForDefFile(*info)->m_protocolName);
    // The flag alone decides which of the two files of the same name is read: set, it gives the
    // reference with modbusRTU, cleared, the user template with modbusTCP. With a name that no
    // user template has, the call throws.
    info->m_zumlexReferenceFile = false;
    EXPECT_EQ("modbusTCP", manager().getSiTemplateConfigForDefFile(*info)->m_protocolName);
    info->m_name = "nobody.csv";
    EXPECT_THROW(manager().getSiTemplateConfigForDefFile(*info), UtilsCpp::FileNotFoundException);
}

TEST_F(DefFiles, ListsAppendSortedBlocksAndLeaveTheHeadAlone) {
    ref("b.csv", "modbusTCP");
    ref("a.csv", "modbusRTU");
    load();
    user("z.csv", "modbusTCP");
    user("y.csv", "modbusRTU");
    for (const char* t : {"t2", "t1"})
        manager().updateTemplate(ticFile(t));
    // Three blank entries stand at the head to show that sorting touches only the block being
    // added; a sort of the whole list would mix them with the new names.
    std::vector<DefFileInfo> list(3);
    {
        // These appends are called with the manager's mutex held by the caller, while
        // appendZumlexDefFiles is called without it.
        LockScope lock(manager().getMutex());
        manager().appendTicDefFiles(list);
        manager().appendIoDefFile(list); // none: nothing
        manager().appendStdDefFiles(list, "modbusTCP");
    }
    manager().appendZumlexDefFiles(list, "modbusRTU");
    // Each block is sorted by itself: t1 comes before t2 although it was added later, and a.csv
    // stays last although it sorts before all of them. y.csv and b.csv are left out because their
    // protocols differ from the ones asked for.
    EXPECT_EQ((Names{"", "", "", "t1", "t2", "z.csv", "a.csv"}), namesOf(list));
    std::vector<std::shared_ptr<DefFileInfo>> shared;
    manager().appendZumlexDefFiles(shared);
    {
        LockScope lock(manager().getMutex());
        TemplateManager::appendStdDefFiles(manager().getTemplates(), shared);
    }
    ASSERT_EQ(4u, shared.size());
    // Without a protocol nothing is filtered out. The list is a.csv, b.csv, y.csv, z.csv, so
    // position 2 is the first user template.
    EXPECT_EQ("y.csv", shared[2]->m_name);
    EXPECT_EQ("./data/config/template_dev/y.csv.json", shared[2]->m_path);
}

TEST_F(DefFiles, ADeviceFromAReferenceFileGetsItsOwnUserCopyAndRow) {
    // The file lies in a subfolder, yet it is asked for below by its bare name.
    ref("sub/Acme_M1.csv");
    load();
    const std::string device = "C01_modbusRTU_Meter_Acme_M1.csv";
    auto file = manager().manageSiTemplateFileCreatingDeviceFromDefFile("Acme_M1.csv", device);
    ASSERT_TRUE(file);
    EXPECT_EQ(device, file->getTemplateConfig()->m_defFileName);
    EXPECT_TRUE(fs::exists("./data/config/template_dev/" + device + ".json"));
    EXPECT_EQ(file, manager().checkTemplateFromDefFile(device));
    EXPECT_NE("", publishedRowOf(device));
    // The source name is looked up again, not the device's: another device gets another copy.
    auto second = manager().manageSiTemplateFileCreatingDeviceFromDefFile("Acme_M1.csv", "C01_other.csv");
    EXPECT_NE(file, second);
    // A user template serves itself.
    EXPECT_EQ(file, manager().manageSiTemplateFileCreatingDeviceFromDefFile(device, "unused.csv"));
    EXPECT_FALSE(fs::exists("./data/config/template_dev/unused.csv.json"));

    // Deleting has to clear the file, the manager's entry, the published row and the table index.
    // The test still holds the template object, and the manager must not find it even so. The copy
    // made for the other device stays.
    manager().deleteUserDefFile(device);
    EXPECT_FALSE(fs::exists("./data/config/template_dev/" + device + ".json"));
    EXPECT_FALSE(manager().checkTemplateFromDefFile(device));
    EXPECT_EQ("", publishedRowOf(device));
    EXPECT_EQ("", table().getDefFileIndex(device));
    EXPECT_NE("", table().getDefFileIndex("C01_other.csv"));
}

TEST_F(DefFiles, NamesFromOutsideAreRefusedBeforeAnyPathIsBuilt) {
    ref("Acme_M1.csv");
    load();
    // This is where "../evil.csv" would end up if it were joined to the template folder and given
    // the .json ending.
    std::string outside = fs::absolute("data/config/evil.csv.json");
    for (const char* bad : {"../evil.csv", "a/b.csv", ".."}) {
        SCOPED_TRACE(bad);
        // The three names are tried in each role. As the name of a new device they are invalid
        // arguments; as the name of an existing file they are simply not found.
        EXPECT_THROW(manager().manageSiTemplateFileCreatingDeviceFromDefFile("Acme_M1.csv", bad),
                     UtilsCpp::InvalidArgumentException);
        EXPECT_THROW(manager().deleteUserDefFile(bad), UtilsCpp::FileNotFoundException);
        EXPECT_THROW(manager().manageSiTemplateFileCreatingDeviceFromDefFile(bad, "C01_x.csv"),
                     UtilsCpp::FileNotFoundException);
    }
    EXPECT_FALSE(fs::exists(outside));
    // Covers the other two names as well: not one file may have been written into the template
    // folder.
    EXPECT_TRUE(fs::is_empty(si::TEMPLATE_DEV_DIR));
    EXPECT_THROW(manager().manageSiTemplateFileCreatingDeviceFromDefFile("", "x"), UtilsCpp::InvalidArgumentException);
    // A reference-only name is not a user template to delete.
    EXPECT_THROW(manager().deleteUserDefFile("Acme_M1.csv"), UtilsCpp::FileNotFoundException);
    // Nothing has this name, and the call must still return without throwing; an exception would
    // fail the test.
    manager().deleteVirtualDeviceDefFileQuietly("nothing.csv");
}

TEST_F(DefFiles, AnEmptyLocalModelIsCreatedOnceAndNeverEmptiesAnother) {
    load();
    std::string category = manager().getOrCreateCategory("Meter");
    std::string acme = manager().getOrCreateManufacturer("Acme");
    // Problems come back as text, and an empty text means success. Category, manufacturer and
    // protocol are checked in that order: here both indexes are unknown and the category is the
    // one reported.
    EXPECT_EQ("Unknown category", manager().getCreateEmptyTemplate("M-100", "_none", "_none", "modbusTCP"));
    EXPECT_EQ("Unknown manufacturer", manager().getCreateEmptyTemplate("M-100", category, "_none", "modbusTCP"));
    EXPECT_EQ("Unknown protocol", manager().getCreateEmptyTemplate("M-100", category, acme, "xyz"));
    // The blanks around the name are removed. The file name is built in lower case with other
    // characters turned into underscores, so "M-100" becomes m_100, while the template itself
    // keeps the name M-100.
    EXPECT_EQ("", manager().getCreateEmptyTemplate(" M-100 ", category, acme, "KACO"));
    auto created = manager().checkTemplateFromDefFile("C01_meter_acme_m_100.ini");
    ASSERT_TRUE(created);
    auto t = created->getTemplateConfig();
    EXPECT_EQ("M-100", t->m_templateName);
    EXPECT_EQ("Meter", t->m_categoryName);
    EXPECT_EQ("KACO", t->m_protocolName);
    EXPECT_TRUE(fs::exists("./data/config/template_dev/C01_meter_acme_m_100.ini.json"));
    // The same name, or a name of the same web index, is refused and the model stays.
    EXPECT_EQ("Template already exists", manager().getCreateEmptyTemplate("M-100", category, acme, "DELTA"));
    // This file name starts with a small c, so it differs from the C01_meter_acme_m_200.ini that
    // "M 200" would give. Both lead to the web index _c01_meter_acme_m_200_ini, and a second
    // template there would push out the first.
    auto other = user("c01_meter_acme_m_200.ini", "DELTA");
    EXPECT_EQ("Template already exists", manager().getCreateEmptyTemplate("M 200", category, acme, "DELTA"));
    EXPECT_EQ(other, manager().getTemplate("_c01_meter_acme_m_200_ini"));
    // Compares the configuration objects themselves, so an equal but newly made empty one would
    // not pass.
    EXPECT_EQ(t, manager().checkTemplateFromDefFile("C01_meter_acme_m_100.ini")->getTemplateConfig());
}

} // namespace

} // namespace template_manager_def_files_test
