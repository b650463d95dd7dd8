#include "devices/model/DefFileInfoArray.h"

#include "devices/model/DefFileInfo.h"
#include "devices/model/TemplateManager.h"
#include "support/TemplateManagerBoard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace def_file_info_array_test {

namespace {

using DefLibrary::DefFileInfo;
using Publisher = tolmtest::RecordingWebValuePublisher;

class DefFilesTable : public tolmtest::TemplateManagerBoard {
protected:
    // Two reference files, one user template, the I/O template and one TIC template.
    void fiveFiles() {
        ref("b.csv");
        ref("sub/a.csv");
        ioFile("C01_io.ini");
        ticFile("C01_tic.ini");
        tolmtest::writeUserTemplate("C01_user.csv", "modbusTCP");
        load();
    }
    std::string nameAt(const std::string& index) {
        DefFileInfo info;
        return table().getDefFileInfo(index, &info) ? info.m_name : "(none)";
    }
};

TEST_F(DefFilesTable, RowsArePositionsOfTheBlocksInOrder) {
    fiveFiles();
    ASSERT_EQ(5u, table().size());
    std::vector<std::string> names;
    for (int i = 0; i < 5; ++i)
        names.push_back(nameAt("_" + std::to_string(i)));
    EXPECT_EQ((std::vector<std::string>{"a.csv", "b.csv", "C01_user.csv", "C01_io.ini", "C01_tic.ini"}), names);
    std::string row2 = publisher->latest("status.defFiles._2");
    EXPECT_NE(std::string::npos, row2.find(R"("index":"_2")")) << row2;
    EXPECT_NE(std::string::npos, row2.find(R"("name":"C01_user.csv")"));
    EXPECT_NE(std::string::npos, row2.find(R"("protocol":"modbusTCP")"));
    for (const char* index : {"_new", "2", "_5", "_02", ""})
        EXPECT_EQ("(none)", nameAt(index)) << index;
    EXPECT_EQ("", table().getDefFileIndex("missing.csv"));
}

TEST_F(DefFilesTable, ANameSharedByAReferenceAndAUserTemplateGivesTheReferenceRow) {
    ref("shared.csv");
    load();
    user("shared.csv");
    EXPECT_EQ("_0", table().getDefFileIndex("shared.csv"));
    DefFileInfo info;
    ASSERT_TRUE(table().getDefFileInfo("_1", &info));
    EXPECT_FALSE(info.m_zumlexReferenceFile);
}

// A file that comes, changes or goes costs its own row: the others keep their numbers and are not
// published again; a full rebuild still marks every old path deleted before it publishes the rows
// again, numbered by their positions.
TEST_F(DefFilesTable, AFileThatComesOrGoesPublishesItsOwnRowOnlyAndARebuildRenumbersThemAll) {
    fiveFiles();
    struct Step {
        std::string label;
        std::function<void()> change;
        std::string path;      // the one path published
        std::string text;      // DELETED, or a part of the row's text
        std::string nameAtTwo; // the row _2 after the step
    };
    const std::vector<Step> steps = {
        {"a new file takes the next number", [&] { user("C01_new.csv"); }, "status.defFiles._5",
         R"("name":"C01_new.csv")", "C01_user.csv"},
        {"a changed file keeps its number", [&] { user("C01_new.csv", "modbusRTU"); }, "status.defFiles._5",
         R"("protocol":"modbusRTU")", "C01_user.csv"},
        {"a removed file's number is left unused", [&] { manager().deleteUserDefFile("C01_user.csv"); },
         "status.defFiles._2", Publisher::DELETED, "(none)"},
        {"the I/O template renamed keeps its row", [&] { manager().changeTemplateVornaFileName("C01_io2.ini"); },
         "status.defFiles._3", R"("name":"C01_io2.ini")", "(none)"},
    };
    for (const auto& step : steps) {
        publisher->clear();
        step.change();
        auto publications = publisher->publications();
        ASSERT_EQ(1u, publications.size()) << step.label;
        EXPECT_EQ(step.path, publications[0].path) << step.label;
        if (step.text == Publisher::DELETED)
            EXPECT_EQ(Publisher::DELETED, publications[0].text) << step.label;
        else
            EXPECT_NE(std::string::npos, publications[0].text.find(step.text)) << step.label << publications[0].text;
        EXPECT_EQ(step.nameAtTwo, nameAt("_2")) << step.label;
        EXPECT_EQ("_4", table().getDefFileIndex("C01_tic.ini")) << step.label;
        EXPECT_EQ("_0", table().getDefFileIndex("a.csv")) << step.label;
    }
    EXPECT_EQ(5u, table().size());
    EXPECT_EQ("_5", table().getDefFileIndex("C01_new.csv"));

    // A rebuild: every old path deleted first (_0, _1, _3, _4, _5), then the rows by position.
    publisher->clear();
    table().refreshDefFiles();
    auto publications = publisher->publications();
    ASSERT_EQ(5u + 5u, publications.size());
    const std::vector<std::string> old = {"_0", "_1", "_5", "_3", "_4"}; // in row order
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(Publisher::DELETED, publications[i].text);
        EXPECT_EQ("status.defFiles." + old[i], publications[i].path);
    }
    for (size_t i = 5; i < publications.size(); ++i) {
        EXPECT_NE(Publisher::DELETED, publications[i].text);
        EXPECT_EQ("status.defFiles._" + std::to_string(i - 5), publications[i].path);
        EXPECT_LT(publications[i - 1].changeCount, publications[i].changeCount);
    }
    EXPECT_EQ(Publisher::DELETED, publisher->latest("status.defFiles._5"));
    EXPECT_EQ("C01_new.csv", nameAt("_2"));
    EXPECT_EQ("C01_io2.ini", nameAt("_3"));
}

// Rebuilds, a row's changes and look-ups at once: a look-up sees the table before or after each.
TEST_F(DefFilesTable, ConcurrentRefreshesAndLookUpsSeeWholeTables) {
    fiveFiles();
    auto userFile = manager().checkTemplateFromDefFile("C01_user.csv");
    ASSERT_TRUE(userFile);
    constexpr int kThreads = 8;
    constexpr int kRounds = 40;
    std::atomic<bool> go{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            for (int r = 0; r < kRounds; ++r) {
                if (t % 4 == 0) {
                    manager().updateTemplate(userFile);
                } else if (t % 2 == 0) {
                    table().refreshDefFiles();
                } else {
                    // Every row the table has is whole: a reference row always comes first.
                    std::string index = table().getDefFileIndex("C01_tic.ini");
                    if (index != "_4")
                        ++torn;
                    DefFileInfo info;
                    if (!table().getDefFileInfo("_0", &info) || info.m_name != "a.csv")
                        ++torn;
                }
            }
        });
    }
    go.store(true);
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(0, torn.load());
    EXPECT_EQ(5u, table().size());
    EXPECT_EQ("_2", table().getDefFileIndex("C01_user.csv"));
}

} // namespace

} // namespace def_file_info_array_test
