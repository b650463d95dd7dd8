// Lays out one LED of the kernel's LED class under the current board root, as the kernel shows
// it: "/sys/class/leds/<folder>/" with its attribute files, which then keep the last text written
// (the code opens them for writing without creating them). Header only.
//
// BlockingLedShots makes the "shot" files of some laid-out LEDs FIFOs that nobody reads, which an
// open for writing would wait on for ever.
#pragma once

#include "foundation/base/BoardRoot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolmtest {

inline void LayOutLed(const std::string& folder, const std::string& initial = "old") {
    const std::string dir = U_BoardPath("/sys/class/leds/" + folder);
    std::filesystem::create_directories(dir);
    for (const char* attribute : {"trigger", "brightness", "delay_on", "delay_off", "shot"})
        std::ofstream(dir + "/" + attribute, std::ios::trunc) << initial;
}

// While it lives, the "shot" files of the LEDs are FIFOs nobody reads. At its end it opens a
// reader on each, which frees a writer they hold, waits for the work given to `hold` (so a test
// whose code waits on them fails instead of hanging), and puts plain files back for the tests that
// follow on the same board. Declare it after the future it holds.
class BlockingLedShots {
public:
    explicit BlockingLedShots(std::vector<std::string> folders) : m_folders(std::move(folders)) {
        for (const std::string& folder : m_folders) {
            std::filesystem::remove(shot(folder));
            if (mkfifo(shot(folder).c_str(), 0600) != 0)
                throw std::runtime_error("mkfifo failed for " + shot(folder));
        }
    }
    ~BlockingLedShots() {
        std::vector<int> readers;
        for (const std::string& folder : m_folders)
            readers.push_back(open(shot(folder).c_str(), O_RDONLY | O_NONBLOCK));
        if (m_work != nullptr && m_work->valid())
            m_work->wait();
        for (int fd : readers)
            if (fd >= 0)
                close(fd);
        for (const std::string& folder : m_folders) {
            std::filesystem::remove(shot(folder));
            std::ofstream(shot(folder)).flush();
        }
    }
    BlockingLedShots(const BlockingLedShots&) = delete;
    BlockingLedShots& operator=(const BlockingLedShots&) = delete;

    void hold(std::future<bool>& work) { m_work = &work; }

private:
    static std::string shot(const std::string& folder) { return U_BoardPath("/sys/class/leds/" + folder + "/shot"); }

    std::vector<std::string> m_folders;
    std::future<bool>* m_work = nullptr;
};

} // namespace tolmtest
