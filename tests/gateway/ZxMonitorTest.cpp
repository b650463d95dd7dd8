#include "gateway/ZxMonitor.h"

#include "gateway/Logger.h"
#include "gateway/TraceSandbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>

namespace zx_monitor_test {

namespace {

using tolmtest::TraceSandbox;
using trivial_logger::tri_logger_t;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A board with its "/tmp" and the channel's debug lines in the trace.
class ZxMonitorTest : public ::testing::Test {
protected:
    ZxMonitorTest() {
        std::filesystem::create_directories(m_board.root().host("/tmp"));
        trivial_logger::tri_logger().set_module_log_level(tri_logger_t::LOG_MODULE_UTILS,
                                                          tri_logger_t::LOG_LEVEL_DEBUG);
    }
    std::string Fifo(const std::string& name) const { return m_board.root().host("/tmp/zx/" + name); }

    TraceSandbox m_board;
};

// Reads the FIFO as the watchdog daemon would, on a thread of its own, until `bytes` have come
// or nothing more comes within two seconds.
std::future<std::string> ReadLikeTheDaemon(const std::string& fifo, size_t bytes) {
    return std::async(std::launch::async, [fifo, bytes] {
        std::string got;
        int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return got;
        pollfd pfd{fd, POLLIN, 0};
        while (got.size() < bytes && poll(&pfd, 1, 2000) > 0) {
            char buf[64];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
        }
        close(fd);
        return got;
    });
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

TEST_F(ZxMonitorTest, EachResetWritesOneMessage) {
    ZxMonitor channel("app");
    EXPECT_TRUE(S_ISFIFO(ModeOf(Fifo("app"))));
    // Neither the folder nor the FIFO is open to other accounts.
    EXPECT_EQ(ModeOf(m_board.root().host("/tmp/zx")) & 07777, 0700u);
    EXPECT_EQ(ModeOf(Fifo("app")) & 07777, 0600u);

    const std::string expected = "OK OK 30 30 OK ";
    auto daemon = ReadLikeTheDaemon(Fifo("app"), expected.size());
    channel.Reset();
    channel.Reset();
    channel.SetTimeout(30);
    channel.Reset();
    channel.Reset();
    channel.SetTimeout(0);
    channel.Reset();
    EXPECT_EQ(daemon.get(), expected);
    EXPECT_TRUE(Contains(m_board.current(), "[1][Utils   ] Create ZxMonitor app\n")) << m_board.current();
    EXPECT_FALSE(Contains(m_board.current(), "failed"));
}

TEST_F(ZxMonitorTest, AnExistingFifoIsOpenedAsItIs) {
    std::filesystem::create_directories(m_board.root().host("/tmp/zx"));
    ASSERT_EQ(mkfifo(Fifo("app").c_str(), 0600), 0);
    ZxMonitor channel("app");
    EXPECT_TRUE(Contains(m_board.current(), "[1][Utils   ] ZxMonitor mkfifo failed\n")) << m_board.current();
    auto daemon = ReadLikeTheDaemon(Fifo("app"), 3);
    channel.SetTimeout(-5);
    channel.Reset();
    EXPECT_EQ(daemon.get(), "-5 ");
}

TEST_F(ZxMonitorTest, ADroppedChannelLeavesItsFifoAndWritesNothing) {
    { ZxMonitor channel("reboot"); }
    ASSERT_TRUE(S_ISFIFO(ModeOf(Fifo("reboot"))));
    int reader = open(Fifo("reboot").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    { ZxMonitor channel("reboot"); }
    char c;
    // End of file: no writer left and nothing in the FIFO.
    EXPECT_EQ(read(reader, &c, 1), 0);
    close(reader);
}

TEST_F(ZxMonitorTest, AChannelThatCannotOpenWritesNothing) {
    // "/tmp" is a file here: neither the folder nor the FIFO can be made.
    std::filesystem::remove(m_board.root().host("/tmp"));
    std::ofstream(m_board.root().host("/tmp")) << "not a folder";
    ZxMonitor channel("app");
    channel.Reset();
    std::string trace = m_board.current();
    EXPECT_TRUE(Contains(trace, "ZxMonitor mkfifo failed\n")) << trace;
    EXPECT_TRUE(Contains(trace, "[1][Utils   ] ZxMonitor watchdog fifo not opened.\n")) << trace;
}

} // namespace

} // namespace zx_monitor_test
