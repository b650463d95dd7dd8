/*
 * Checks guards that do their work when the last shared owner goes: running a function, or
 * removing a file. Copies share one action, and an exception from it is logged, not passed on. The
 * deleters that do nothing are checked as well.
 */
#include "foundation/utils/Cleaner.h"

#include "support/AssertCapture.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace cleaner_test {

namespace {

// Must be the same for the guard and the capture, or the logged failure would not be seen.
constexpr int kModule = 21;

using namespace UtilsCpp;

TEST(ScopeGuardTest, ActionRunsOnceWhenTheLastCopyGoes) {
    tolmtest::LogCapture log(kModule);
    int runs = 0;
    {
        std::shared_ptr<void> guard = MakeCleaner(kModule, [&] { ++runs; });
        std::shared_ptr<void> copy = guard;
        // One owner is left, so the action has to wait for the end of the block.
        guard.reset();
        EXPECT_EQ(runs, 0);
    }
    EXPECT_EQ(runs, 1);

    {
        // The action runs while a destructor is at work, where an escaping exception would end the
        // program.
        auto guard = MakeCleaner(kModule, [] { throw std::runtime_error("cleanup failed"); });
    }
    EXPECT_TRUE(log.contains("Exception invoking quietly : cleanup failed"));

    int quietRuns = 0;
    try {
        // The action has to run during stack unwinding too.
        auto guard = MakeCleanerFromQuietFunction([&]() noexcept { ++quietRuns; });
        throw std::runtime_error("leaving the scope by an exception");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(quietRuns, 1);
}

TEST(ScopeGuardTest, FileRemoverRemovesItsFileOnce) {
    tolmtest::TempDir dir;
    std::string path = dir.write("work.tmp", "data");
    {
        auto guard = MakeFileRemover(path, false);
        auto copy = guard;
        guard.reset();
        // The copy still owns the guard, so the file stays until the block ends.
        EXPECT_EQ(access(path.c_str(), F_OK), 0);
        dir.write("unrelated", "x");
    }
    EXPECT_NE(access(path.c_str(), F_OK), 0);

    // A missing file is not an error.
    tolmtest::AssertCapture asserts;
    { auto guard = MakeFileRemover(dir.file("never-existed"), false); }
    EXPECT_EQ(asserts.count(), 0u);

    // With the flag, the file a link points to goes; without, the link itself.
    std::string target = dir.write("target", "t");
    std::string link = dir.file("link");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    { auto guard = MakeFileRemover(link, true); }
    // access() follows links, so the target's own path is asked here.
    EXPECT_NE(access(target.c_str(), F_OK), 0);
    std::string target2 = dir.write("target2", "t");
    std::string link2 = dir.file("link2");
    ASSERT_EQ(symlink(target2.c_str(), link2.c_str()), 0);
    { auto guard = MakeFileRemover(link2, false); }
    EXPECT_EQ(access(target2.c_str(), F_OK), 0);
    // lstat() looks at the link itself; access() would answer for its target.
    struct stat st;
    EXPECT_NE(lstat(link2.c_str(), &st), 0) << "the link itself is removed";
}

TEST(NoopTest, DeletersLeaveTheObjectAlone) {
    // Lives on the stack, so a default deleter would free memory that never came from the heap.
    int owned = 5;
    { std::shared_ptr<int> p(&owned, Noop); }
    { std::unique_ptr<int, CNoop> p(&owned); }
    EXPECT_EQ(owned, 5);
}

} // namespace

} // namespace cleaner_test
