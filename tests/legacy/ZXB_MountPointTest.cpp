// The handles on the database's nodes: their paths, the in-use check that protects a list whose
// items are held, and the snapshot and live walks over a node's children.
#include "legacy/ZXB_MountPoint.h"
#include "legacy/ZXBHelper.h"

#include "LegacyFiles.h"
#include "support/LegacyDatabaseBoard.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zxb_mount_point_test {

namespace {

using legacytest::kBaseFile;
using legacytest::Message;
using ZXBMod::ZXB;
using ZXBMod::ZXB_MountPoint;
using ZXBMod::ZXBUser;
using Clock = std::chrono::steady_clock;

// Writes the base file and the modem's file before the first Db() call, so the tests can mount at
// once.
class ZXBMountPointTest : public testing::Test {
protected:
    ZXBMountPointTest() {
        board.write("init/VM.xml", kBaseFile);
        board.write("init/modem_config.xml", legacytest::kModemFile);
    }
    ZXB& Db() { return *ZXB::getConcreteInstance(); }
    // Uses the snapshot walk, so reading the items here does not keep the database locked between
    // steps.
    std::vector<std::string> Items(const ZXB_MountPoint& list) {
        std::vector<std::string> out;
        for (auto it = list.begin(); it != list.end(); ++it)
            out.push_back(it->GetValue());
        return out;
    }
    // Another thread that takes the database lock as soon as it can and notes it.
    struct Locker {
        explicit Locker(ZXB& db)
            : thread([this, &db] {
                  db.LockDb();
                  locked = true;
                  db.UnlockDb();
              }) {}
        // Joins a thread that ends only after it got the lock, so the lock must be free, or become
        // free on another thread, when a Locker is destroyed.
        ~Locker() { thread.join(); }
        bool LocksWithin(int ms) {
            return tolmtest::WaitFor([this] { return locked.load(); }, ms);
        }
        // Declared before the thread, because members are initialised in this order and the new
        // thread may set the flag at once.
        std::atomic<bool> locked{false};
        std::thread thread;
    };

    tolmtest::LegacyDatabaseBoard board;
};

TEST_F(ZXBMountPointTest, PathsAreCollapsedBeforeMounting) {
    ZXB_MountPoint modem("/VM/config/com/", "modem", "modem_config");
    EXPECT_EQ(modem.Path(), "/VM/config/com/modem");
    // An empty path stands for the root element and is shown as "/".
    ZXB_MountPoint root("", false);
    EXPECT_EQ(root.Path(), "/");
    EXPECT_EQ(root.User().xmlNode, Db().Root());
    // "//" in an XPath is collapsed: the descendant axis is not reachable through a handle.
    EXPECT_THROW(ZXB_MountPoint("//apn", true), ZXBMod::ZXB_PathNotFound);
    ZXB_MountPoint byXPath("/VM/config/twin[2]", true);
    EXPECT_EQ(byXPath.GetValue(), "2");
    // The child's path is relative to the parent handle's node, and its own path is the two
    // joined.
    ZXB_MountPoint child(modem, "pin/code");
    EXPECT_EQ(child.GetValue(), "1234");
    EXPECT_EQ(child.Path(), "/VM/config/com/modem/pin/code");
    // A child path that is missing is created.
    ZXB_MountPoint created(modem, "extra/value");
    // The lookup creates nothing, so finding the same node proves that the handle had made the
    // path.
    EXPECT_EQ(Db().GetXmlNodePtr("VM/config/com/modem/extra/value", nullptr, false), created.User().xmlNode);
}

TEST_F(ZXBMountPointTest, EmptyingAListWithAHeldItemFailsAfterTheWaitAndKeepsTheItems) {
    ZXB_MountPoint list("/VM/config/list", false);
    // A handle on the first item, held by pointer so that it can be released in mid-test.
    auto item = std::make_unique<ZXB_MountPoint>(list, "item");
    const auto start = Clock::now();
    EXPECT_EQ(Message<ZXBMod::ZXB_NodeInUse>([&] { Db().DeleteList("VM/config/list", ZXBUser()); }),
              "Node in use : VM/config/list");
    // The emptying does not fail at once: it first gives the holder the full in-use wait to let
    // go.
    EXPECT_GE(Clock::now() - start, ZXB::GetTiming().inUseWait);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_GE(board.traceCount("Node is in use!!! "), 1);
    // A handle on the list itself does not hold its items.
    item.reset();
    list.DeleteList("");
    EXPECT_TRUE(Items(list).empty());
    // An empty list empties again; a node that is no list is refused.
    list.DeleteList("");
    EXPECT_EQ(Message<ZXBMod::ZXB_NotAList>([&] { Db().DeleteList("VM/config/com", ZXBUser()); }),
              "Not a list : VM/config/com");
}

TEST_F(ZXBMountPointTest, AnUnmountOnAnotherThreadEndsTheInUseWait) {
    ZXBMod::ZXB_Timing timing = tolmtest::LegacyDatabaseBoard::FastTiming();
    // Twice the 30 seconds allowed for the result below, so the check can only finish in time if
    // the unmount wakes it, not by running out.
    timing.inUseWait = std::chrono::milliseconds(60000);
    ZXB::SetTiming(timing);
    ZXB_MountPoint list("/VM/config/list", false);
    auto item = std::make_unique<ZXB_MountPoint>(list, "item");
    // Fetched now because the handle is gone after the reset, while the node stays in the tree.
    xmlNodePtr node = item->User().xmlNode;
    std::atomic<bool> waiting{false};
    auto inUse = std::async(std::launch::async, [&] {
        // Set just before the check starts, so the unmount may still come first; the check then
        // finds the node free and the result is the same.
        waiting = true;
        return Db().InUse(node);
    });
    ASSERT_TRUE(tolmtest::WaitFor([&] { return waiting.load(); }, 30000));
    // The check holds the lock until it waits; the unmount takes it after.
    item.reset();
    ASSERT_EQ(inUse.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(inUse.get());
}

TEST_F(ZXBMountPointTest, TheSnapshotWalkSeesTheItemsOfItsCopy) {
    ZXB_MountPoint list("/VM/config/list", false);
    std::vector<std::string> seen;
    auto it = list.begin();
    // Added after begin() took its copy: this walk ends after c, and only a new one sees d.
    Db().DoAddLeaf("item", "d", list.User(), true, true);
    for (; it != list.end(); ++it)
        seen.push_back(it->GetValue());
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(Items(list), (std::vector<std::string>{"a", "b", "c", "d"}));
    ZXB_MountPoint empty("/VM/config/x", false);
    EXPECT_TRUE(empty.begin() == empty.end());
}

TEST_F(ZXBMountPointTest, TheLiveWalkHoldsTheLockUntilItsEndOrItsDestruction) {
    ZXB_MountPoint list("/VM/config/list", false);
    {
        auto it = list.beginLocked();
        // Reading during the walk works because the lock can be re-entered by the thread that
        // holds it.
        EXPECT_EQ(it->GetValue(), "a");
        Locker other(Db());
        // A short wait is enough here, as a result that comes late could only make this check
        // pass, never fail.
        EXPECT_FALSE(other.LocksWithin(50));
        ++it;
        ++it;
        EXPECT_EQ(it->GetValue(), "c");
        // The step past the last item releases the lock, although the iterator itself still exists
        // when the other thread gets it.
        ++it;
        EXPECT_TRUE(it == list.endLocked());
        EXPECT_TRUE(other.LocksWithin(30000));
    }
    {
        auto it = list.beginLocked(); // left in the middle
        ++it;
    }
    // The temporary starts its thread, waits for it and joins it within this one statement.
    EXPECT_TRUE(Locker(Db()).LocksWithin(30000));
    ZXB_MountPoint empty("/VM/config/x", false);
    // A walk over no children equals the end at once but still holds the lock, since no step
    // releases it. The optional lets the test destroy the iterator at a chosen point.
    std::optional<ZXB_MountPoint::iterator> it(empty.beginLocked());
    EXPECT_TRUE(*it == empty.endLocked());
    Locker other(Db());
    EXPECT_FALSE(other.LocksWithin(50));
    it.reset();
    EXPECT_TRUE(other.LocksWithin(30000));
}

TEST_F(ZXBMountPointTest, LeavesAndFragmentsAreAddedAtTheEndOfAList) {
    ZXB_MountPoint x("/VM/config/x", false);
    for (const char* value : {"a", "", "c"})
        Db().DoAddLeaf("item", value, x.User(), true, true);
    std::vector<std::string> texts;
    int textChildren = 0;
    for (xmlNodePtr item = x.User().xmlNode->children; item != nullptr; item = item->next) {
        texts.push_back(ZXBMod::ZXBHelper_FirstText(item));
        textChildren += item->children != nullptr ? 1 : 0;
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "", "c"}));
    // The empty value has a text child as well, because the last argument of DoAddLeaf is true;
    // with false, as below, the element gets no child.
    EXPECT_EQ(textChildren, 3);
    ZXB_MountPoint bare("/VM/config/rsi2", false);
    Db().DoAddLeaf("item", "", bare.User(), true, false);
    EXPECT_EQ(bare.User().xmlNode->children->children, nullptr);
    EXPECT_EQ(Message<ZXBMod::ZXB_Exception>([&] { Db().DoAddLeaf("", "v", bare.User(), true, true); }),
              "No path parameter");
    // A plain ZXBUser() has no node, so there is nothing to add the leaf to.
    EXPECT_EQ(Message<ZXBMod::ZXB_Exception>([&] { Db().DoAddLeaf("item", "v", ZXBUser(), true, true); }),
              "No node parameter");
    ZXB_MountPoint list("/VM/config/list", false);
    list.AddXml("<item>from xml</item>", "");
    EXPECT_EQ(Items(list).back(), "from xml");
}

} // namespace

} // namespace zxb_mount_point_test
