#include "devices/model/DefFileInfoArray.h"

#include "devices/model/DefFileInfo.h"
#include "devices/model/TemplateManager.h"
#include "support/TemplateManagerBoard.h"

#include <gtest/gtest.h>

#include <atomic>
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

TEST_F(DefFilesTable, ARefreshMarksEveryOldPathDeletedThenPublishesTheNewRows) {
    fiveFiles();
    publisher->clear();
    manager().deleteUserDefFile("C01_user.csv");
    auto publications = publisher->publications();
    ASSERT_EQ(5u + 4u, publications.size());
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(Publisher::DELETED, publications[i].text);
        EXPECT_EQ("status.defFiles._" + std::to_string(i), publications[i].path);
    }
    for (size_t i = 5; i < publications.size(); ++i) {
        EXPECT_NE(Publisher::DELETED, publications[i].text);
        EXPECT_LT(publications[i - 1].changeCount, publications[i].changeCount);
    }
    // The list is one shorter: the path past its end stays deleted, the I/O row moved up.
    EXPECT_EQ(Publisher::DELETED, publisher->latest("status.defFiles._4"));
    EXPECT_EQ("C01_io.ini", nameAt("_2"));
}

TEST_F(DefFilesTable, ConcurrentRefreshesAndLookUpsSeeWholeTables) {
    fiveFiles();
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
                if (t % 2 == 0) {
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
}

} // namespace

} // namespace def_file_info_array_test
