/*
 * Checks the text the serializer makes of a sub-tree: escaping, tabs, the ancestors around the
 * written node, and what the backup option leaves out. The tree comes from a small base file
 * loaded through the database, and the serializer gets an output stream, a user naming the top
 * node, and a table of mounted nodes. That table is built by each test, apart from the database's
 * own, so a node counts as mounted only if the test adds it.
 */
#include "legacy/ZXB_Serializer.h"

#include "legacy/ZXB_MountPoint.h"

#include "support/LegacyDatabaseBoard.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace zxb_serializer_test {

namespace {

using ZXBMod::ZXB;
using ZXBMod::ZXB_Serializer;
using ZXBMod::ZXBUser;

class ZXBSerializerTest : public testing::Test {
protected:
    ZXBSerializerTest() {
        // Holds one example of each case: attributes and text with special characters, an unmarked
        // branch, text mixed with a child, an empty element, comments, and a node to mount.
        board.write("init/VM.xml", "<VM><config backup=\"1\"><dev a=\"x&quot;y&amp;z&apos;&lt;&gt;\" empty=\"\">"
                                   "<t>q&quot;a&amp;b&apos;c&lt;d&gt;</t><hidden backup=\"0\"><deep>1</deep></hidden>"
                                   "<mixed>text<child>lost</child></mixed><none/><!-- note --><sub><leaf>1</leaf></sub>"
                                   "<commented><!-- c --><kept>1</kept></commented></dev></config></VM>");
        board.write("init/sub_config.xml", "<sub><leaf>2</leaf></sub>");
    }
    // Serializes with an empty mount table, so no node is cut off as mounted; withPath adds the
    // ancestors' tags.
    std::string Serialize(const std::string& path, bool withPath, int options) {
        ZXB* db = ZXB::getConcreteInstance();
        ZXBUser user{"", db->GetXmlNodePtr(path, nullptr, false)};
        std::ostringstream out;
        ZXBMod::ZXB_MountPoints table("data/backup");
        ZXB_Serializer serializer(&out, &user, &table, withPath);
        serializer.SetOptions(options);
        serializer.Serialize();
        return out.str();
    }

    tolmtest::LegacyDatabaseBoard board;
};

TEST_F(ZXBSerializerTest, EncodeEscapesTheFiveSpecialCharacters) {
    EXPECT_EQ(ZXB_Serializer::Encode("\"&'<>plain"), "&quot;&amp;&apos;&lt;&gt;plain");
}

TEST_F(ZXBSerializerTest, WritesTheSubTreeInItsAncestorsWithTabs) {
    ZXBMod::ZXB_MountPoint sub("/VM/config/dev", "sub", "sub_config");
    // The mount node below the written node is an empty element; its file holds its content.
    ZXB* db = ZXB::getConcreteInstance();
    std::ostringstream out;
    {
        ZXBUser user{"", db->GetXmlNodePtr("VM/config/dev", nullptr, false)};
        ZXBMod::ZXB_MountPoints table("data/backup");
        // Without this entry the leaf merged from the mounted file would be written below sub.
        table.Add(sub.User().xmlNode, "sub_config.xml");
        ZXB_Serializer serializer(&out, &user, &table, true);
        serializer.SetOptions(ZXB_Serializer::SERIALIZE_BACKUP);
        serializer.Serialize();
    }
    // The hidden branch is skipped for its backup="0", comments are dropped, and mixed keeps its
    // text but loses its child. The config tag appears without its backup attribute, as ancestors
    // are written bare.
    EXPECT_EQ(out.str(), "<VM>\n"
                         "\t<config>\n"
                         "\t\t<dev a=\"x&quot;y&amp;z&apos;&lt;&gt;\" empty=\"\">\n"
                         "\t\t\t<t>q&quot;a&amp;b&apos;c&lt;d&gt;</t>\n"
                         "\t\t\t<mixed>text</mixed>\n"
                         "\t\t\t<none />\n"
                         "\t\t\t<sub />\n"
                         "\t\t\t<commented>\n"
                         "\t\t\t\t<kept>1</kept>\n"
                         "\t\t\t</commented>\n"
                         "\t\t</dev>\n"
                         "\t</config>\n"
                         "</VM>\n");
}

TEST_F(ZXBSerializerTest, WithoutTheBackupOptionEveryElementIsWritten) {
    // Without the path the top node starts at the left margin, and option 0 ignores backup="0".
    const std::string text = Serialize("VM/config/dev/hidden", false, 0);
    EXPECT_EQ(text, "<hidden backup=\"0\">\n\t<deep>1</deep>\n</hidden>\n");
    // A skipped top node writes nothing.
    EXPECT_EQ(Serialize("VM/config/dev/hidden", true, ZXB_Serializer::SERIALIZE_BACKUP),
              "<VM>\n\t<config>\n\t\t<dev>\n\t\t</dev>\n\t</config>\n</VM>\n");
}

TEST_F(ZXBSerializerTest, ANullNodeWritesNothing) {
    std::ostringstream out;
    // The user has no node and the table is null too, so serializing has to stop before it uses
    // either.
    ZXBUser user;
    ZXB_Serializer serializer(&out, &user, nullptr, false);
    serializer.Serialize();
    EXPECT_EQ(out.str(), "");
}

} // namespace

} // namespace zxb_serializer_test
