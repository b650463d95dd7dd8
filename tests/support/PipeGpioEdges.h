// The edges of sandbox GPIO lines: their value files are ordinary files, which never report
// priority data, so a pipe per line stands in for the kernel's edge notification. The test
// changes a line's level in its value file, then calls Edge. Header only.
#pragma once

#include "app/InputReactors.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <mutex>
#include <string>

namespace tolmtest {

class PipeGpioEdges : public Tolm2Fw::GpioEdgeSource {
public:
    ~PipeGpioEdges() override {
        for (auto& [number, fds] : m_pipes) {
            close(fds[0]);
            close(fds[1]);
        }
    }

    int EdgeDescriptor(const std::string& gpioNumber, int, bool& urgent) override {
        std::array<int, 2> fds{-1, -1};
        EXPECT_EQ(pipe2(fds.data(), O_CLOEXEC), 0);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pipes[gpioNumber] = fds;
        urgent = false;
        return fds[0];
    }
    void Acknowledge(int edgeFd) override {
        char c = 0;
        ssize_t n = read(edgeFd, &c, 1);
        (void)n;
    }

    // One edge of the line; false when the reactor never subscribed it.
    bool Edge(const std::string& gpioNumber) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_pipes.find(gpioNumber);
        if (it == m_pipes.end())
            return false;
        return write(it->second[1], "e", 1) == 1;
    }

private:
    std::mutex m_mutex;
    std::map<std::string, std::array<int, 2>> m_pipes;
};

} // namespace tolmtest
