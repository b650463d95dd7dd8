// The SD-card status: the card's state and space as the connection records them, one publication
// per listener call, and a listener that leaves the connection's list with its page, also while
// states are being set on another thread.
#include "web/pages/SDCardStatus.h"

#include "PagesBoard.h"

#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace sd_card_status_test {

namespace {

using platform::SDCardConnection;

std::atomic<unsigned long> g_blocks{4000};

int FakeStatvfs(const char*, struct statvfs* out) {
    *out = {};
    out->f_frsize = 4096;
    out->f_bsize = 4096;
    out->f_blocks = g_blocks.load();
    out->f_bfree = g_blocks.load() / 4;
    return 0;
}

int FailingStatvfs(const char*, struct statvfs*) {
    errno = EIO;
    return -1;
}

class SDCardPage : public tolmtest::PagesBoard {
protected:
    SDCardPage() : previous(SDCardConnection::setStatvfsFunction(&FakeStatvfs)) { g_blocks = 4000; }
    ~SDCardPage() override { SDCardConnection::setStatvfsFunction(previous); }
    static long long value(const char* key) { return std::stoll(member("status.sdcard", key)); }

    SDCardConnection::StatvfsFunction previous;
};

TEST_F(SDCardPage, TheCardsSpaceAndStateArePublishedAtEachCall) {
    auto page = platform::SDCardStatus::create(17);
    ASSERT_FALSE(published("status.sdcard").empty());
    SDCardConnection::setSDCardStatus(platform::SDCARD_STATUS_OK);
    const long long first = changeCountOf("status.sdcard");
    SDCardConnection::refreshSDCardStats();
    EXPECT_EQ(changeCountOf("status.sdcard"), first + 1);
    EXPECT_EQ(value("sdCardFreeSpace"), 4096000);
    EXPECT_EQ(value("sdCardTotalSpace"), 16384000);
    EXPECT_EQ(value("sdCardFreeSpacePercent"), 25);
    EXPECT_EQ(value("sdCardStatus"), 1);

    SDCardConnection::setSDCardStatus(platform::SDCARD_STATUS_MOUNT_ERROR);
    EXPECT_EQ(value("sdCardStatus"), 2);
    EXPECT_EQ(value("sdCardTotalSpace"), 16384000) << "the sizes stay as they were";

    g_blocks = 0;
    SDCardConnection::refreshSDCardStats();
    EXPECT_EQ(value("sdCardFreeSpacePercent"), 25) << "no blocks keeps the percentage";
    EXPECT_EQ(value("sdCardTotalSpace"), 0);

    SDCardConnection::setStatvfsFunction(&FailingStatvfs);
    SDCardConnection::refreshSDCardStats();
    EXPECT_EQ(value("sdCardStatus"), 3);
    EXPECT_EQ(value("sdCardFreeSpace"), 0);
}

TEST_F(SDCardPage, ANewPageShowsTheLastRecordAndAGonePageHearsNothing) {
    SDCardConnection::refreshSDCardStats();
    auto page = platform::SDCardStatus::create(17);
    EXPECT_EQ(value("sdCardFreeSpace"), 4096000);
    page.reset();
    const long long count = changeCountOf("status.sdcard");
    SDCardConnection::setSDCardStatus(platform::SDCARD_STATUS_MOUNT_ERROR);
    EXPECT_EQ(changeCountOf("status.sdcard"), count);
    EXPECT_EQ(value("sdCardStatus"), 1);
}

TEST_F(SDCardPage, PagesComeAndGoWhileStatesAreSet) {
    std::atomic<bool> stop{false};
    std::thread setter([&] {
        while (!stop)
            SDCardConnection::refreshSDCardStats();
    });
    for (int i = 0; i < 200; ++i)
        platform::SDCardStatus::create(17).reset();
    auto kept = platform::SDCardStatus::create(17);
    stop = true;
    setter.join();
    const long long count = changeCountOf("status.sdcard");
    SDCardConnection::setSDCardStatus(platform::SDCARD_STATUS_OK);
    EXPECT_EQ(changeCountOf("status.sdcard"), count + 1) << "exactly the kept page listens";
}

} // namespace

} // namespace sd_card_status_test
