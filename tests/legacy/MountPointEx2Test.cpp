// The typed access: records, record lists and text lists read from and written to the sub-trees
// of the database, and records picked by XPath.
#include "legacy/MountPointEx2.h"

#include "legacy/ZXBHelper.h"

#include "LegacyFiles.h"
#include "support/LegacyDatabaseBoard.h"
#include "support/LogCapture.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace mount_point_ex2_test {

namespace {

using legacytest::Message;
using UtilsZXB::MountPointEx2;
using ZXBMod::ZXB;
using ZXBMod::ZXB_MountPoint;
using ZXBMod::ZXBUser;

constexpr int kLogId = 12;

struct Server : UtilsZXB::ZxbObject {
    unsigned int id = 0;
    std::string address = "none";
    std::vector<std::string> tags;

    void GetMetaData(Metadata& meta) override {
        meta.Add(id, "id")
            .Add(address, "address")
            .AddSimpleList(tags, "tags", &Source::GetSimpleList, &Source::SetSimpleList);
    }
    std::string GetEntryForList() const override {
        return "<server><id/><address/><tags type=\"slist\" iname=\"tag\"/></server>";
    }
    using Source = UtilsCpp::StringExDtSource;
};

struct Untemplated : UtilsZXB::ZxbObject {
    std::string name;
    void GetMetaData(Metadata& meta) override { meta.Add(name, "name"); }
};

const std::string kRsi2File = "<rsi2 backup=\"1\">"
                              "<servers type=\"list\" iname=\"server\">"
                              "<server><id>1</id><address>a.example</address>"
                              "<tags type=\"slist\" iname=\"tag\"><tag>x</tag><tag></tag><tag>y</tag></tags></server>"
                              "<server><id>2</id><address>it's \"quoted\"</address></server>"
                              "</servers>"
                              "<plain><tag>p</tag></plain>"
                              "<main><id>7</id><address>main.example</address></main>"
                              "</rsi2>";

class MountPointEx2Test : public testing::Test {
protected:
    MountPointEx2Test() {
        board.write("init/VM.xml", legacytest::kBaseFile);
        board.write("init/rsi2_config.xml", kRsi2File);
    }
    std::unique_ptr<MountPointEx2> Rsi2() {
        return std::make_unique<MountPointEx2>("/VM/config", "rsi2", "rsi2_config", kLogId);
    }
    std::vector<Server> Servers(MountPointEx2& view) {
        std::vector<Server> servers;
        UtilsCpp::AnonymousContainer<UtilsCpp::DtObject<UtilsCpp::StringExDtSource>> container(&servers);
        view.GetDtObjectListHandlingException(container, "servers");
        return servers;
    }

    tolmtest::LegacyDatabaseBoard board;
    tolmtest::LogCapture log{kLogId};
};

TEST_F(MountPointEx2Test, ReadsRecordsRecordListsAndTextLists) {
    auto rsi2 = Rsi2();
    std::vector<Server> servers = Servers(*rsi2);
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[0].id, 1u);
    EXPECT_EQ(servers[0].address, "a.example");
    EXPECT_EQ(servers[0].tags, (std::vector<std::string>{"x", "y"})); // the empty item left out
    EXPECT_EQ(servers[1].address, "it's \"quoted\"");
    EXPECT_TRUE(servers[1].tags.empty());

    Server main;
    rsi2->_GetDtObject(main, "main");
    EXPECT_EQ(main.id, 7u);
    EXPECT_EQ(main.address, "main.example");

    // A missing key keeps the member and warns.
    Server missing;
    rsi2->_GetDtObject(missing, "nothing");
    EXPECT_EQ(missing.address, "none");
    EXPECT_TRUE(log.contains("ZXB2 : cannot get address\n"));
}

TEST_F(MountPointEx2Test, PicksOneItemByXPathWithQuotedLiterals) {
    auto rsi2 = Rsi2();
    Server second;
    rsi2->GetDtObjectXPath(second, "servers/server[ (address=" + UtilsZXB::XPathLiteral("it's \"quoted\"") + ") ]");
    EXPECT_EQ(second.id, 2u);
    Server byId;
    rsi2->GetDtObjectXPath(byId, "servers/server[ (id=number(" + UtilsZXB::XPathLiteral("1") + ")) ]");
    EXPECT_EQ(byId.address, "a.example");

    // Nothing or two nodes selected: at most two warnings, the record as it was.
    for (const std::string xpath : {"servers/server[ (id=9) ]", "servers/server", "servers/server[ (id= ]"}) {
        SCOPED_TRACE(xpath);
        log.clear();
        Server unchanged;
        rsi2->GetDtObjectXPath(unchanged, xpath);
        EXPECT_EQ(unchanged.address, "none");
        EXPECT_LE(log.lines().size(), 2u);
        EXPECT_TRUE(log.contains("ZXB2 : cannot get " + xpath + "\n"));
    }
}

TEST_F(MountPointEx2Test, XPathLiteralsQuoteAnyText) {
    struct Case {
        std::string text;
        std::string literal;
    };
    const std::vector<Case> cases = {
        {"plain", "'plain'"},          {"", "''"},
        {"it's", "\"it's\""},          {"a'b\"c", "concat('a',\"'\",'b\"c')"},
        {"'\"", "concat(\"'\",'\"')"}, {"') or (1=1", "\"') or (1=1\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UtilsZXB::XPathLiteral(c.text), c.literal) << c.text;
    // A literal compares as the text it quotes, nothing more.
    auto rsi2 = Rsi2();
    Server none;
    rsi2->GetDtObjectXPath(none, "servers/server[ (address=" + UtilsZXB::XPathLiteral("x' or '1'='1") + ") ]");
    EXPECT_EQ(none.address, "none");
}

TEST_F(MountPointEx2Test, WritesTextListsOnlyOnListsThatNameTheirItems) {
    auto rsi2 = Rsi2();
    rsi2->_SetStringList({"n1", "", "n3"}, "servers/server/tags");
    std::vector<std::string> tags;
    rsi2->_GetStringList(tags, "servers/server/tags");
    EXPECT_EQ(tags, (std::vector<std::string>{"n1", "n3"}));
    // "plain" has no "iname": unchanged.
    rsi2->_SetStringList({"q"}, "plain");
    rsi2->_GetStringList(tags, "plain");
    EXPECT_EQ(tags, (std::vector<std::string>{"p"}));
    // The list rewrite is signalled: the file is saved without a forced backup.
    EXPECT_TRUE(tolmtest::WaitFor(
        [&] { return board.read("data/backup/rsi2_config.xml").find("<tag>n3</tag>") != std::string::npos; }, 30000));
}

TEST_F(MountPointEx2Test, WritesRecordListsFromTheirItemTemplate) {
    auto rsi2 = Rsi2();
    std::vector<Server> servers(3);
    for (unsigned i = 0; i < servers.size(); ++i) {
        servers[i].id = 10 + i;
        servers[i].address = "s" + std::to_string(i) + ".example";
        servers[i].tags = {"t" + std::to_string(i)};
    }
    std::vector<UtilsCpp::DtObject<UtilsCpp::StringExDtSource>*> records;
    for (auto& s : servers)
        records.push_back(&s);
    rsi2->_SetDtObjectList(records, "servers");
    std::vector<Server> read = Servers(*rsi2);
    ASSERT_EQ(read.size(), 3u);
    for (unsigned i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].id, 10 + i);
        EXPECT_EQ(read[i].address, servers[i].address);
        EXPECT_EQ(read[i].tags, servers[i].tags);
    }

    // A type without template: refused, the list as it was.
    std::vector<Untemplated> others(3);
    std::vector<UtilsCpp::DtObject<UtilsCpp::StringExDtSource>*> otherRecords;
    for (auto& o : others)
        otherRecords.push_back(&o);
    EXPECT_EQ(Message<UtilsCpp::NotImplementedException>([&] { rsi2->_SetDtObjectList(otherRecords, "servers"); }),
              std::string(UtilsCpp::NotImplementedException("GetEntryForList() empty for servers").what()));
    EXPECT_EQ(Servers(*rsi2).size(), 3u);

    // An empty list of records empties the list.
    std::vector<UtilsCpp::DtObject<UtilsCpp::StringExDtSource>*> none;
    rsi2->_SetDtObjectList(none, "servers");
    EXPECT_TRUE(Servers(*rsi2).empty());
}

TEST_F(MountPointEx2Test, SilentValuesReachTheFileThroughAForcedBackup) {
    auto rsi2 = Rsi2();
    rsi2->SetValue(std::string("changed.example"), "main/address");
    Server main;
    rsi2->_GetDtObject(main, "main");
    EXPECT_EQ(main.address, "changed.example");
    EXPECT_FALSE(board.exists("data/backup/rsi2_config.xml"));
    rsi2->ForceBackup();
    EXPECT_NE(board.read("data/backup/rsi2_config.xml").find("<address>changed.example</address>"), std::string::npos);
}

TEST_F(MountPointEx2Test, ANullHandleIsRefused) {
    EXPECT_THROW(MountPointEx2(static_cast<ZXB_MountPoint*>(nullptr), kLogId), UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(MountPointEx2(std::unique_ptr<ZXB_MountPoint>(), kLogId), UtilsCpp::InvalidArgumentException);
    ZXB_MountPoint node("/VM/config/rsi2", false);
    MountPointEx2 byRef(node, kLogId);
    std::string value = "kept";
    EXPECT_THROW(byRef._GetString(value, "nothing/below"), ZXBMod::ZXB_PathNotFound);
    EXPECT_FALSE(byRef.GetValue(value, "nothing/below"));
    EXPECT_EQ(value, "kept");
}

} // namespace

} // namespace mount_point_ex2_test
