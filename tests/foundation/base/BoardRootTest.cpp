/*
 * Checks how board paths map to host paths below the root named by TOLM_ROOT, and how host paths
 * map back. The root is process-wide state that is read once and then kept, so changing the
 * variable has no effect until U_BoardRootReload runs. Tests that need a particular root create a
 * RootEnv, which sets the variable and reloads, then undoes both when it leaves scope. The last
 * test instead relies on the root it finds already in place.
 */
#include "foundation/base/BoardRoot.h"
#include "foundation/base/Status.h"
#include "support/SandboxRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <unistd.h>

namespace board_root_test {

namespace {

// Sets TOLM_ROOT for one test and puts the previous value back.
class RootEnv {
public:
    explicit RootEnv(const char* value) {
        // The old value is copied into a string because the setenv or unsetenv below may
        // invalidate the pointer that getenv returned.
        if (const char* prev = getenv("TOLM_ROOT"))
            m_prev = prev;
        if (value)
            setenv("TOLM_ROOT", value, 1);
        else
            unsetenv("TOLM_ROOT");
        // Without the reload, U_BoardPath would go on using the root read before the variable
        // changed.
        U_BoardRootReload();
    }
    ~RootEnv() {
        if (m_prev)
            setenv("TOLM_ROOT", m_prev->c_str(), 1);
        else
            unsetenv("TOLM_ROOT");
        U_BoardRootReload();
    }

private:
    std::optional<std::string> m_prev;
};

TEST(BoardRootTest, AbsolutePathsGetTheRootAndRelativeOnesStay) {
    struct Case {
        const char* root;
        const char* path;
        const char* expected;
        bool sandbox;
    } cases[] = {
        {nullptr, "/APP/data", "/APP/data", false},
        {"", "/sys/class/gpio", "/sys/class/gpio", false},
        {"/", "/dev/ttymxc1", "/dev/ttymxc1", false},
        {"/srv/board", "/APP/data", "/srv/board/APP/data", true},
        {"/srv/board///", "/sbin/ip", "/srv/board/sbin/ip", true},
        {"/srv/board", "./data/config", "./data/config", true},
        {"/srv/board", "data", "data", true},
        {"/srv/board", "", "", true},
    };
    for (const auto& c : cases) {
        // A new RootEnv for each row restores the outer root before the next row starts, so rows
        // do not depend on their order.
        RootEnv env(c.root);
        EXPECT_EQ(U_BoardPath(c.path), c.expected) << (c.root ? c.root : "(unset)") << " " << c.path;
        EXPECT_EQ(U_IsSandboxRoot(), c.sandbox);
    }
}

TEST(BoardRootTest, HostPathsUnderTheRootGiveBackTheirBoardPath) {
    struct Case {
        const char* root;
        const char* host;
        const char* board;
    } cases[] = {
        {nullptr, "/tmp/a", "/tmp/a"},
        {"/srv/board", "/srv/board/tmp/a", "/tmp/a"},
        {"/srv/board", "/srv/board", "/"},
        {"/srv/board", "/srv/board/", "/"},
        // Outside the root, or only a name that begins like it: no board path.
        {"/srv/board", "/srv/boardroom/a", ""},
        {"/srv/board", "/etc/passwd", ""},
        {"/srv/board", "./data/config", "./data/config"},
        {"/srv/board", "", ""},
    };
    for (const auto& c : cases) {
        RootEnv env(c.root);
        EXPECT_EQ(U_BoardPathOfHostPath(c.host), c.board) << (c.root ? c.root : "(unset)") << " " << c.host;
    }
    // Round trip: "/tmp/x.out" becomes "/srv/board/tmp/x.out" and must come back as "/tmp/x.out".
    RootEnv env("/srv/board");
    EXPECT_EQ(U_BoardPathOfHostPath(U_BoardPath("/tmp/x.out")), "/tmp/x.out");
}

TEST(BoardRootTest, RelativeRootIsPinnedToTheStartingDirectory) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    RootEnv env("board");
    EXPECT_EQ(U_BoardRoot(), std::string(cwd) + "/board");
}

TEST(BoardRootTest, RootIsReadOnceUntilReloaded) {
    RootEnv env("/first");
    // Set directly, with no reload, so "/first" must still be in force. The destructor of env puts
    // back the value from before the test, so this change does not outlive it.
    setenv("TOLM_ROOT", "/second", 1);
    EXPECT_EQ(U_BoardPath("/x"), "/first/x");
    U_BoardRootReload();
    EXPECT_EQ(U_BoardPath("/x"), "/second/x");
}

TEST(BoardRootTest, BufferFormCutsAndChecksItsArguments) {
    RootEnv env("/r");
    char buf[8];
    EXPECT_EQ(U_BoardPath(buf, sizeof buf, "/abc"), 0);
    EXPECT_STREQ(buf, "/r/abc");
    // "/r/abcdef" has 9 characters and needs 10 bytes with its terminator. The 8-byte buffer keeps
    // the first 7 and a terminator, and the status reports the cut.
    EXPECT_EQ(U_BoardPath(buf, sizeof buf, "/abcdef"), EWBUF2SHORT);
    EXPECT_STREQ(buf, "/r/abcd");
    EXPECT_EQ(U_BoardPath(nullptr, 8, "/a"), EWINVAL);
    EXPECT_EQ(U_BoardPath(buf, 0, "/a"), EWINVAL);
    EXPECT_EQ(U_BoardPath(buf, sizeof buf, nullptr), EWINVAL);
}

TEST(BoardRootTest, TestsRunUnderASandboxRoot) {
    // The shared test main guarantees this; a test that forgets would touch the host.
    EXPECT_TRUE(U_IsSandboxRoot());
    tolmtest::SandboxRoot sandbox;
    EXPECT_EQ(U_BoardPath("/etc/resolv.conf"), sandbox.host("/etc/resolv.conf"));
}

} // namespace

} // namespace board_root_test
