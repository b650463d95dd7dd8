/*
 * Tests the database's tree itself: finding nodes by path or XPath, laying the saved file over the
 * base file, rights, refused writes, hostile or unreadable input and the lock. The instance is
 * created and loaded by the first call that reaches getConcreteInstance, so the tests put their
 * files in place through the board before they use Db() or the readers built on it. After that
 * they compare the tree's values, the exact texts of the exceptions and the number of trace lines
 * that loading left.
 */
#include "legacy/ZXB.h"
#include "legacy/ZXBHelper.h"

#include "LegacyFiles.h"
#include "support/LegacyDatabaseBoard.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zxb_test {

namespace {

using legacytest::kBaseFile;
using legacytest::Message;
using ZXBMod::ZXB;
using ZXBMod::ZXBUser;

// Writes no file of its own, because several tests load a base file of their own or start with
// none.
class ZXBTest : public testing::Test {
protected:
    ZXB& Db() { return *ZXB::getConcreteInstance(); }
    // Walks from the top of the document, as no start node is given. A child missing below an
    // element that has children throws ZXB_PathNotFound and the tree stays unchanged.
    xmlNodePtr Node(const std::string& path) { return Db().GetXmlNodePtr(path, nullptr, false); }
    std::string Value(const std::string& path) { return Db().GetValue(path, ZXBUser()); }
    // Takes the first text of each direct child, whatever kind of node it is, so whitespace
    // between the items of a list would show up as extra entries.
    std::vector<std::string> Items(const std::string& path) {
        std::vector<std::string> out;
        for (xmlNodePtr item = Node(path)->children; item != nullptr; item = item->next)
            out.push_back(ZXBMod::ZXBHelper_FirstText(item));
        return out;
    }

    tolmtest::LegacyDatabaseBoard board;
};

TEST_F(ZXBTest, PathsWithAndWithoutSlashesReachTheSameElement) {
    board.write("init/VM.xml", kBaseFile);
    xmlNodePtr config = Node("/VM/config");
    ASSERT_NE(config, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(config->name), "config");
    EXPECT_EQ(Node("VM/config"), config);
    EXPECT_EQ(Node("VM/config/"), config);
    // An empty component ends the walk where it stands.
    EXPECT_EQ(Node("VM//config"), Db().Root());
    // Past an element without children the walk stops at that element.
    EXPECT_EQ(Node("VM/config/x/y"), Node("VM/config/x"));
    // The walk stopped at x, so this reads the value of x, which has no text.
    EXPECT_EQ(Value("VM/config/x/y"), "");
    // Below an element with children a missing child names the whole path.
    EXPECT_EQ(Message<ZXBMod::ZXB_PathNotFound>([&] { Node("VM/config/com/nothing/deeper"); }),
              "Path not found : VM/config/com/nothing/deeper");
    // Only the first of two same-named elements is reached by a path; an XPath selecting both fails.
    EXPECT_EQ(Value("VM/config/twin"), "1");
    EXPECT_EQ(Message<ZXBMod::ZXB_Exception>([&] { Db().FindXmlNodePtr("/VM/config/twin", nullptr); }),
              "Several matching nodes found");
    EXPECT_EQ(Message<ZXBMod::ZXB_PathNotFound>([&] { Db().FindXmlNodePtr("/VM/config/none", nullptr); }),
              "Path not found : /VM/config/none");
    // XPath positions start at 1, so [2] selects the second twin; its first child is the text node
    // holding "2".
    EXPECT_EQ(Db().FindXmlNodePtr("/VM/config/twin[2]", nullptr)->children->content[0], '2');
    // The path is built from the node upwards and gets a leading slash, whichever spelling was
    // used to find the node.
    EXPECT_EQ(Db().Path(ZXBUser{"", Node("VM/config/com/modem")}, false), "/VM/config/com/modem");
}

TEST_F(ZXBTest, WithoutSavedFileTheTreeIsTheBaseFileAndOneNoBackupFileIsLogged) {
    board.write("init/VM.xml", kBaseFile);
    EXPECT_EQ(Value("VM/config/name"), "base");
    EXPECT_EQ(Items("VM/config/list"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(board.traceCount("No backup file"), 1);
    // The constructor's line appears once although several calls asked for the instance: they
    // share one.
    EXPECT_EQ(board.traceCount(">>>>>>>>>> ZXB::ZXB"), 1);
}

TEST_F(ZXBTest, TheSavedFileOverlaysTheBase) {
    board.write("init/VM.xml", kBaseFile);
    // Two saved items over three, a saved attribute, an empty element over a value, and an
    // element out of the tree's order that ends the merge of its level.
    board.write("data/backup/VM.xml", "<VM><config backup=\"1\"><list type=\"list\" mark=\"saved\">"
                                      "<item>s1</item><item>s2</item></list><x/><name/>"
                                      "<com><modem>lost</modem></com></config></VM>");
    // The saved list decides the number of items: s1 and s2 replace a and b, and the surplus c is
    // dropped.
    EXPECT_EQ(Items("VM/config/list"), (std::vector<std::string>{"s1", "s2"}));
    EXPECT_EQ(Db().GetAttribute("VM/config/list", "mark", ZXBUser()), "saved");
    // The saved list has no iname, so attributes are merged one by one and the base's value stays.
    EXPECT_EQ(Db().GetAttribute("VM/config/list", "iname", ZXBUser()), "item");
    // An empty saved element counts as a saved empty value and clears "base".
    EXPECT_EQ(Value("VM/config/name"), "");
    // Reading "lost" here would mean that the merge went on past the misplaced com element.
    EXPECT_EQ(Value("VM/config/com/modem"), "");
    EXPECT_EQ(board.traceCount("No backup file"), 0);
}

TEST_F(ZXBTest, RightsAreInheritedAndMatchedAsSubstrings) {
    board.write("init/VM.xml", kBaseFile);
    xmlNodePtr name = Node("VM/config/name");
    // A user with an empty rights string passes, which is why the other tests can write with a
    // plain ZXBUser().
    EXPECT_TRUE(Db().HasWriteAuth("", name));
    EXPECT_TRUE(Db().HasWriteAuth("1", name)); // found in "12"
    EXPECT_FALSE(Db().HasWriteAuth("3", name));
    EXPECT_TRUE(Db().HasReadAuth("3", name)); // no read list: everybody
    // The message joins the operation and the path without a separator, and the value read
    // afterwards shows that the check comes before the write.
    EXPECT_EQ(Message<ZXBMod::ZXB_Unauthorized>([&] {
                  Db().SetValue("VM/config/name", "new", ZXBUser{"3", nullptr}, true);
              }),
              "Unauthorized : SetValueVM/config/name");
    EXPECT_EQ(Value("VM/config/name"), "base");
    Db().SetValue("VM/config/name", "new", ZXBUser{"2", nullptr}, true);
    EXPECT_EQ(Value("VM/config/name"), "new");
}

TEST_F(ZXBTest, WritingBelowANodeWithoutChildrenCreatesThePath) {
    board.write("init/VM.xml", kBaseFile);
    // The path is relative to the user's node. Reading below x would stop at x, but writing
    // creates a, b and c there.
    ZXBUser user{"", Node("VM/config/x")};
    Db().SetValue("a/b/c", "deep", user, true);
    EXPECT_EQ(Value("VM/config/x/a/b/c"), "deep");
    // A value is text: markup and entity references in it stay text.
    Db().SetValue("VM/config/name", "a&b <c> &amp;", ZXBUser(), true);
    // Had the value been parsed as markup, &amp; would come back as a single ampersand and <c> as
    // an element.
    EXPECT_EQ(Value("VM/config/name"), "a&b <c> &amp;");
}

// Writes the tree refuses: each leaves it as it was.
TEST_F(ZXBTest, BadWritesAreRefusedAndChangeNothing) {
    board.write("init/VM.xml", kBaseFile);
    struct Case {
        const char* path;
        std::string value;
        const char* message;
    };
    // The control character 0x01 is not allowed in XML 1.0, and the bytes ff fe are not valid
    // UTF-8. The b is appended separately because "\x01b" would be read as one longer hex escape.
    // Writing text to com would replace the modem below it.
    const std::vector<Case> cases = {
        {"VM/config/bad name/x", "v", "Invalid node name : bad name"},
        {"VM/config/new//x", "v", "Invalid path : VM/config/new//x"},
        {"VM/config/1x", "v", "Invalid node name : 1x"},
        {"VM/config/name", std::string("a\x01") + "b", "Invalid value for VM/config/name"},
        {"VM/config/name", "\xff\xfe", "Invalid value for VM/config/name"},
        {"VM/config/com", "flat", "Not a leaf : VM/config/com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Message<ZXBMod::ZXB_Exception>([&] { Db().SetValue(c.path, c.value, ZXBUser(), false); }), c.message);
    }
    // Neither the start of a refused path nor the badly named element was created on the way to
    // the error.
    EXPECT_THROW(Node("VM/config/new"), ZXBMod::ZXB_PathNotFound);
    EXPECT_THROW(Node("VM/config/bad name"), ZXBMod::ZXB_PathNotFound);
    EXPECT_EQ(Value("VM/config/name"), "base");
    EXPECT_NE(Node("VM/config/com/modem"), nullptr);
    // Fragments that are no XML, or whose root is not an element.
    for (const char* fragment : {"<item><open></item>", "", "just text", "<a/><b/>"}) {
        SCOPED_TRACE(fragment);
        // Counted anew for each fragment, because the loop allows one to be accepted: the call
        // either throws one of the two texts or returns with at most one item added.
        const size_t before = Items("VM/config/list").size();
        try {
            Db().AddXml(fragment, "VM/config/list", ZXBUser(), true);
        } catch (const ZXBMod::ZXB_Exception& e) {
            EXPECT_TRUE(std::string(e.what()) == "xml parsing error" || std::string(e.what()) == "cannot get root node")
                << e.what();
        }
        EXPECT_LE(Items("VM/config/list").size(), before + 1);
    }
}

TEST_F(ZXBTest, AnUnreadableBaseFileLeavesNoInstanceAndTheNextUseTriesAgain) {
    struct Case {
        const char* what;
        const char* content; // nullptr: no file
    };
    const std::vector<Case> cases = {{"missing", nullptr}, {"text only", "only text, no element"}, {"empty", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the file left by the previous round; removing a file that does not exist is no
        // error.
        std::filesystem::remove(board.file("init/VM.xml"));
        // A null content means no file, while the empty string writes a file of length zero.
        if (c.content != nullptr)
            board.write("init/VM.xml", c.content);
        try {
            // Each round has to load again: if a failed load left an instance behind, the second
            // round would get it back without an exception.
            ZXB::getConcreteInstance();
            ADD_FAILURE() << "loaded";
        } catch (const ZXBMod::ZXB_Exception& e) {
            const std::string text = e.what();
            EXPECT_TRUE(text == "Cannot load base file" || text == "Cannot get node ptr") << text;
        }
    }
    // Only one of the three rounds logs this line; the others fail without it.
    EXPECT_EQ(board.traceCount("Base file can not be read "), 1);
    board.write("init/VM.xml", kBaseFile);
    EXPECT_EQ(Value("VM/config/name"), "base");
}

// A listening loopback socket that no one should ever connect to.
class Listener {
public:
    Listener() {
        // Non-blocking so that accept in connected() returns at once when nobody has connected,
        // which is the expected case.
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is still zero from the initialiser, so the system picks a free one; getsockname
        // fetches it afterwards.
        EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        // The kernel completes connections from here on without an accept, so an attempt made
        // during the load is still found later.
        EXPECT_EQ(listen(m_fd, 4), 0);
        socklen_t len = sizeof addr;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
    }
    ~Listener() { close(m_fd); }
    int port() const { return m_port; }
    // Takes one waiting connection off the queue and closes it, so a second call does not report
    // the same one again.
    bool connected() const {
        int fd = accept(m_fd, nullptr, nullptr);
        if (fd >= 0)
            close(fd);
        return fd >= 0;
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

TEST_F(ZXBTest, DoctypesNameNothingThatIsFetchedOrExpanded) {
    Listener listener;
    const std::string secret = board.write("secret.txt", "SECRET-CONTENT");
    const std::string url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/x";
    board.write("init/VM.xml", "<?xml version=\"1.0\"?>\n<!DOCTYPE VM SYSTEM \"" + url +
                                   ".dtd\" [\n<!ENTITY file SYSTEM \"file://" + secret + "\">\n<!ENTITY web SYSTEM \"" +
                                   url +
                                   ".ent\">\n<!ENTITY word \"inner\">\n]>\n"
                                   "<VM><config backup=\"1\"><name>&file;</name><web>&web;</web>"
                                   "<word>&word;</word><list type=\"list\"><item>a</item></list></config></VM>\n");
    // The saved copy: the classic expansion bomb.
    std::string bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE VM [\n<!ENTITY l0 \"lollollollollollollollollollol\">\n";
    // Each level names the one below ten times, so l9 stands for a billion copies of l0.
    for (int i = 1; i <= 9; ++i) {
        bomb += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j)
            bomb += "&l" + std::to_string(i - 1) + ";";
        bomb += "\">\n";
    }
    bomb += "]>\n<VM><config><list type=\"list\"><item>&l9;</item></list></config></VM>\n";
    board.write("data/backup/VM.xml", bomb);

    EXPECT_EQ(Value("VM/config/name"), "");
    EXPECT_EQ(Value("VM/config/web"), "");
    // The word entity is internal and harmless, yet it is not expanded either: the element stays
    // empty.
    EXPECT_EQ(Value("VM/config/word"), "");
    // Checked after the values were read, since the first of those reads loads the files.
    EXPECT_FALSE(listener.connected());
    const std::vector<std::string> items = Items("VM/config/list");
    // Leaves open whether the saved file is dropped, keeping the base's item, or read without its
    // entity; in both cases there is at most one short item.
    ASSERT_LE(items.size(), 1u);
    if (!items.empty()) {
        EXPECT_LT(items[0].size(), 1000u);
    }
    EXPECT_EQ(board.trace().find("SECRET-CONTENT"), std::string::npos);
    // What is left is plain XML an XPath can read.
    EXPECT_THROW(Db().FindXmlNodePtr("/VM/config/name[contains(., 'SECRET')]", nullptr), ZXBMod::ZXB_PathNotFound);
}

TEST_F(ZXBTest, AVeryLargeSavedFileIsNotReadAndTheBaseValuesStay) {
    board.write("init/VM.xml", kBaseFile);
    std::string big = "<VM><config><name>";
    // The text alone reaches the size limit, so the tags around it push the file over.
    big += std::string(ZXBMod::kMaxFileSize, 'x');
    big += "</name></config></VM>";
    board.write("data/backup/VM.xml", big);
    EXPECT_EQ(Value("VM/config/name"), "base");
    // A file refused for its size is then treated as if there were none, so both lines are logged.
    EXPECT_EQ(board.traceCount("No backup file"), 1);
    EXPECT_EQ(board.traceCount("File too large "), 1);
}

TEST_F(ZXBTest, TheLockIsHeldExplicitlyAndReentered) {
    board.write("init/VM.xml", kBaseFile);
    Db().LockDb();
    // With a lock that is not recursive, this call would wait for its own thread for ever.
    EXPECT_EQ(Value("VM/config/name"), "base"); // the same thread re-enters it
    Db().UnlockDb();
    EXPECT_EQ(board.traceCount("ZXB locked for "), 0);
}

} // namespace

} // namespace zxb_test
