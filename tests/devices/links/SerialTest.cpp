#include "devices/links/Serial.h"

#include "foundation/base/BoardRoot.h"
#include "foundation/base/SerialPort.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Exceptions.h"
#include "support/PtyPair.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A link over "/dev/ttymxc1" of the board root, which points at the slave of a pty; the line
// runs as RS-232 since a pty refuses the RS-485 request.
class SerialLink : public testing::Test {
protected:
    void SetUp() override {
        const std::string host = U_BoardPath("/dev/ttymxc1");
        fs::create_directories(fs::path(host).parent_path());
        fs::remove(host);
        fs::create_symlink(pty.slavePath(), host);
        for (const char* led : {"tx485-1", "rx485-1"})
            fs::create_directories(U_BoardPath(std::string("/sys/class/leds/") + led));
        auto settings = std::make_shared<Device::SerialParameters>(0);
        settings->m_mode = U_SP_MODE_RS232;
        link.apply(settings);
    }
    void TearDown() override { fs::remove(U_BoardPath("/dev/ttymxc1")); }

    tolmtest::PtyPair pty;
    Device::Serial link{-1, 0, "/dev/ttymxc1", "tx485-1", "rx485-1", "serial1"};
};

TEST_F(SerialLink, FlushSendsExactlyTheFrameAndReplacesTheSentVector) {
    ASSERT_TRUE(link.open());
    EXPECT_EQ(link.getSerialParameters()->m_mode, static_cast<int32_t>(U_SP_MODE_RS232));
    const std::vector<uint8_t> frame{0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xc4, 0x0b};
    for (size_t i = 0; i < 4; ++i)
        link.write(frame[i]);
    link.writeByteArray(std::make_shared<ByteArray>(frame.data() + 4, 4));
    std::vector<uint8_t> sent{9, 9, 9};
    link.flush(&sent);
    EXPECT_EQ(sent, frame);
    EXPECT_EQ(pty.receive(1000), std::string(frame.begin(), frame.end()));

    pty.send("\x05\x06");
    std::vector<uint8_t> received{1};
    auto bytes = std::make_shared<ByteArray>(2);
    link.readByteArray(bytes, &received);
    EXPECT_EQ(received, (std::vector<uint8_t>{1, 5, 6}));
    link.close();
    EXPECT_FALSE(link.isOpened());
}

TEST_F(SerialLink, ASilentDeviceTimesOutAfterTheReadTimeoutAndAnEmptyFlushIsRefused) {
    ASSERT_TRUE(link.open());
    std::vector<uint8_t> received;
    const uint32_t start = U_GetTickCount();
    EXPECT_THROW(link.read(&received), UtilsCpp::TimeoutException);
    const uint32_t elapsed = U_TickElapsed(start, U_GetTickCount());
    EXPECT_GE(elapsed, 900u);
    EXPECT_LT(elapsed, 5000u);
    EXPECT_TRUE(received.empty());
    EXPECT_THROW(link.flush(nullptr), UtilsCpp::IOException);
}

TEST(SerialLinkMissing, AMissingDeviceIsLoggedAndOpenReturnsFalse) {
    Device::Serial link{-1, 1, "/dev/ttymxc9", "tx485-2", "rx485-2", ""};
    EXPECT_FALSE(link.open());
    EXPECT_FALSE(link.isOpened());
    link.close(); // logged, not thrown
}

} // namespace
