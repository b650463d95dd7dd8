// The board's key-event device in a sandbox: a FIFO at "/dev/input/event0" under the root, held
// open for writing by the test, and the records the kernel writes there in the board's 16-byte
// layout (32-bit seconds and microseconds, 16-bit type and code, 32-bit value, host byte order).
// Header only.
#pragma once

#include "support/SandboxRoot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

namespace tolmtest {

inline std::string KeyEventRecord(int32_t sec, int32_t usec, uint16_t type, uint16_t code, int32_t value) {
    std::string out(16, '\0');
    memcpy(&out[0], &sec, 4);
    memcpy(&out[4], &usec, 4);
    memcpy(&out[8], &type, 2);
    memcpy(&out[10], &code, 2);
    memcpy(&out[12], &value, 4);
    return out;
}

class KeyEventDevice {
public:
    explicit KeyEventDevice(const SandboxRoot& root) {
        std::filesystem::create_directories(root.host("/dev/input"));
        m_path = root.host("/dev/input/event0");
        EXPECT_EQ(mkfifo(m_path.c_str(), 0600), 0);
        m_fd = open(m_path.c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(m_fd, 0);
    }
    ~KeyEventDevice() {
        if (m_fd >= 0)
            close(m_fd);
    }
    KeyEventDevice(const KeyEventDevice&) = delete;
    KeyEventDevice& operator=(const KeyEventDevice&) = delete;

    void Write(const std::string& bytes) { ASSERT_EQ(write(m_fd, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

private:
    std::string m_path;
    int m_fd = -1;
};

} // namespace tolmtest
