#include "devices/model/ZumlexDefFileRepository.h"

#include "devices/model/DefFileInfo.h"
#include "devices/model/SiDefTicConfig.h"
#include "devices/model/SiTemplateConfig.h"
#include "devices/model/SiTemplateVorna.h"
#include "foundation/utils/Exceptions.h"
#include "support/AssertCapture.h"
#include "support/DefFileTree.h"
#include "support/LogCapture.h"
#include "support/MinimalTemplate.h"
#include "support/TempDir.h"
#include "support/WorkingDirectory.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zumlex_def_file_repository_test {

namespace {

namespace fs = std::filesystem;
using DefLibrary::DefFileInfo;
using DefLibrary::ZumlexDefFileRepository;
using Names = std::vector<std::string>;

constexpr int kLogId = 12;

class ReferenceTree : public testing::Test {
protected:
    ReferenceTree() : cwd(work.path()) {}

    std::string ref(const std::string& relative, const std::string& text) {
        return tolmtest::writeFile(root + "/" + relative, text);
    }
    std::string meter(const std::string& model) { return tolmtest::v1Definition("modbusRTU", "Meter", "Acme", model); }

    static Names namesOf(const std::vector<DefFileInfo>& list) {
        Names names;
        for (const auto& info : list)
            names.push_back(info.m_name);
        return names;
    }

    tolmtest::TempDir work;
    tolmtest::WorkingDirectory cwd;
    tolmtest::InstalledMakers makers;
    std::string root = tolmtest::referenceDir();
};

TEST_F(ReferenceTree, ListsTheRootAndOneLevelOfSubdirectoriesSortedByNameThenPath) {
    ref("b.csv", meter("B"));
    ref("sub/a.csv", meter("A"));
    ref("sub/deeper/c.csv", meter("C"));
    ref("a.csv", tolmtest::v1Definition("KACO", "Inverter", "Kaco", "K1", true));
    tolmtest::LogCapture log(kLogId);

    ZumlexDefFileRepository repository(root, kLogId);
    auto list = repository.getDefFileList();
    ASSERT_EQ((Names{"a.csv", "a.csv", "b.csv"}), namesOf(list));
    EXPECT_EQ(root + "/a.csv", list[0].m_path);
    EXPECT_EQ(root + "/sub/a.csv", list[1].m_path);
    EXPECT_TRUE(list[0].m_zumlexReferenceFile);
    EXPECT_EQ("Zumlex a.csv", list[0].m_alias);
    EXPECT_EQ("KACO", list[0].m_protocol);
    EXPECT_EQ("Kaco", list[0].m_manufacturer);
    EXPECT_EQ("K1", list[0].m_model);
    EXPECT_EQ("Inverter", list[0].m_category);
    EXPECT_TRUE(list[0].m_regCapability);
    EXPECT_FALSE(list[2].m_regCapability);

    // Duplicates are all kept, counted once each; the look-up answers with the first path.
    EXPECT_TRUE(log.contains("*** 1 Zumlex files have same names ***"));
    EXPECT_EQ(root + "/a.csv", repository.getDefFile("a.csv")->m_path);
    EXPECT_FALSE(repository.getDefFile("A.csv"));
    EXPECT_FALSE(repository.getDefFile("c.csv"));
    EXPECT_THROW(repository.getDefFile(""), UtilsCpp::InvalidArgumentException);

    EXPECT_EQ((Names{"a.csv", "b.csv"}), namesOf(repository.getDefFileListByProtocol("modbusRTU")));
    EXPECT_TRUE(repository.getDefFileListByProtocol("tic").empty());
}

TEST_F(ReferenceTree, BrokenFilesLinkLoopsAndOverlongPathsAreReportedAndSkipped) {
    ref("good.csv", meter("G"));
    ref("broken.csv", "this is no definition file\n");
    ref("sub/empty.csv", "");
    fs::create_directories(root + "/sub");
    fs::create_symlink("loop", root + "/loop");           // a link to itself
    fs::create_directory_symlink("..", root + "/sub/up"); // a link back to the tree
    ref(std::string(240, 'x') + ".csv", meter("Long"));   // root + name is over 255 bytes
    tolmtest::AssertCapture asserts;

    ZumlexDefFileRepository repository(root, kLogId);
    EXPECT_EQ(Names{"good.csv"}, namesOf(repository.getDefFileList()));
    auto messages = asserts.messages();
    auto reported = [&](const std::string& text) {
        for (const auto& m : messages)
            if (m.rfind("***** [ASSERT] ", 0) == 0 && m.find(text) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(reported("broken.csv : ")) << testing::PrintToString(messages);
    EXPECT_TRUE(reported("sub/empty.csv : "));
    EXPECT_TRUE(reported("loop : "));
    EXPECT_TRUE(reported("err == 0"));
    EXPECT_TRUE(reported("_getFullDefFileList"));
}

TEST_F(ReferenceTree, TwoThousandFilesAllLoad) {
    for (int i = 0; i < 2000; ++i)
        ref((i % 2 ? "sub/" : "") + std::to_string(i) + ".csv", meter("M" + std::to_string(i)));
    ZumlexDefFileRepository repository(root, kLogId);
    auto list = repository.getDefFileList();
    ASSERT_EQ(2000u, list.size());
    EXPECT_EQ("0.csv", list.front().m_name);
    EXPECT_EQ("999.csv", list.back().m_name);
}

TEST_F(ReferenceTree, MissingOrEmptyRootIsRefused) {
    EXPECT_THROW(ZumlexDefFileRepository("", kLogId), UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(ZumlexDefFileRepository("./files/def_none", kLogId), UtilsCpp::FileNotFoundException);
    fs::create_directories(root);
    EXPECT_TRUE(ZumlexDefFileRepository(root, kLogId).getDefFileList().empty());
}

TEST_F(ReferenceTree, AppendingFormsKeepWhatWasThereAndRefuseNull) {
    ref("a.csv", meter("A"));
    ref("b.csv", tolmtest::v1Definition("modbusTCP", "Meter", "Acme", "B"));
    ZumlexDefFileRepository repository(root, kLogId);
    std::vector<DefFileInfo> list(1);
    repository.getDefFileList(&list);
    EXPECT_EQ((Names{"", "a.csv", "b.csv"}), namesOf(list));
    std::vector<std::shared_ptr<DefFileInfo>> shared;
    repository.getDefFileListByProtocol("modbusTCP", &shared);
    ASSERT_EQ(1u, shared.size());
    EXPECT_EQ("b.csv", shared[0]->m_name);
    // Copies: changing one leaves the library as it was.
    shared[0]->m_name = "changed";
    EXPECT_TRUE(repository.getDefFile("b.csv"));
    EXPECT_THROW(repository.getDefFileList(static_cast<std::vector<DefFileInfo>*>(nullptr)),
                 UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(
        repository.getDefFileListByProtocol("x", static_cast<std::vector<std::shared_ptr<DefFileInfo>>*>(nullptr)),
        UtilsCpp::InvalidArgumentException);
}

TEST(DefFileInfo, NamesOfUserFilesAndTheirRefusals) {
    struct Case {
        std::string path;
        bool reference;
        bool refused;
        std::string name;
        std::string alias;
    };
    tolmtest::AssertCapture asserts; // the templates below do not carry the entries' names
    tolmtest::MinimalTemplate t("abc", "modbus");
    const std::vector<Case> cases = {
        {"./x/abc.json", false, false, "abc", "abc"},
        {".json", false, false, "", ""},
        {"abc.JSON", false, true, "", ""},
        {"abc.csv", false, true, "", ""},
        {"", false, true, "", ""},
        {"", true, true, "", ""},
        {"/r/sub/abc.csv", true, false, "abc.csv", "Zumlex abc.csv"},
        {"abc.csv", true, false, "abc.csv", "Zumlex abc.csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        if (c.refused) {
            EXPECT_THROW(DefFileInfo(t, c.path, c.reference), UtilsCpp::InvalidArgumentException);
            continue;
        }
        DefFileInfo info(t, c.path, c.reference);
        EXPECT_EQ(c.name, info.m_name);
        EXPECT_EQ(c.alias, info.m_alias);
        EXPECT_EQ(c.path, info.m_path);
        EXPECT_EQ(c.reference, info.m_zumlexReferenceFile);
    }
}

TEST(DefFileInfo, TicAndIoEntriesAndTheirJson) {
    si::SiDefTicConfig tic("C01_tic.ini");
    DefFileInfo ticInfo(tic, "./data/config/template_tic/C01_tic.ini.json");
    EXPECT_EQ("C01_tic.ini", ticInfo.m_name);
    EXPECT_EQ("tic", ticInfo.m_protocol);
    EXPECT_FALSE(ticInfo.m_zumlexReferenceFile);
    platform::SiTemplateVorna io("C01_io.ini");
    DefFileInfo ioInfo(io, "./data/config/vorna_io.json");
    EXPECT_EQ("C01_io.ini", ioInfo.m_alias);
    EXPECT_EQ("io", ioInfo.m_protocol);
    EXPECT_THROW(DefFileInfo(io, ""), UtilsCpp::InvalidArgumentException);
    DefFileInfo copy(ioInfo);
    EXPECT_EQ(R"({"alias":"C01_io.ini","category":"","manufacturer":"","model":"","name":"C01_io.ini",)"
              R"("path":"./data/config/vorna_io.json","protocol":"io","regCapability":false,)"
              R"("zumlexReferenceFile":false})",
              copy.toJson());
}

TEST(DefFileInfo, SortKeepsTheHeadAndOrdersByNameThenPath) {
    auto make = [](std::string name, std::string path) {
        DefFileInfo info;
        info.m_name = std::move(name);
        info.m_path = std::move(path);
        return info;
    };
    std::vector<DefFileInfo> list = {make("z", "1"),   make("y", "1"),  make("B", "1"),
                                     make("ABC", "2"), make("AB", "9"), make("AB", "1")};
    DefFileInfo::Sort(list, 2);
    Names names;
    for (const auto& i : list)
        names.push_back(i.m_name + i.m_path);
    EXPECT_EQ((Names{"z1", "y1", "AB1", "AB9", "ABC2", "B1"}), names);
    auto unchanged = list;
    DefFileInfo::Sort(list, static_cast<unsigned>(list.size()));
    EXPECT_EQ(unchanged[0].m_name, list[0].m_name);
    std::vector<std::shared_ptr<DefFileInfo>> shared = {std::make_shared<DefFileInfo>(make("b", "")),
                                                        std::make_shared<DefFileInfo>(make("a", ""))};
    DefFileInfo::Sort(shared, 0);
    EXPECT_EQ("a", shared[0]->m_name);
}

} // namespace

} // namespace zumlex_def_file_repository_test
