// A serial line of the sandbox board (line 1, "/dev/ttymxc1" under the board root, unless told
// another) linked to a path the test chose (a pty slave, one end of a socat pair), with its LED files, as RS-232 since
// a pty refuses the RS-485 request; the LED attributes are plain files. The link is removed again with the object.
#pragma once

#include "devices/links/Serial.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/SerialPort.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace tolmtest {

class BoardSerialLine {
public:
    explicit BoardSerialLine(const std::string& target, int line = 1)
        : m_host(U_BoardPath("/dev/ttymxc" + std::to_string(line))), m_ledsLaidOut(layOutLeds(line)),
          m_link(std::make_shared<Device::Serial>(-1, line - 1, "/dev/ttymxc" + std::to_string(line),
                                                  "tx485-" + std::to_string(line), "rx485-" + std::to_string(line),
                                                  "serial" + std::to_string(line))) {
        namespace fs = std::filesystem;
        fs::create_directories(fs::path(m_host).parent_path());
        fs::remove(m_host);
        fs::create_symlink(target, m_host);
        auto settings = std::make_shared<Device::SerialParameters>(0);
        settings->m_mode = U_SP_MODE_RS232;
        m_link->apply(settings);
    }
    ~BoardSerialLine() {
        if (m_link->isOpened())
            m_link->close();
        std::filesystem::remove(m_host);
    }
    BoardSerialLine(const BoardSerialLine&) = delete;
    BoardSerialLine& operator=(const BoardSerialLine&) = delete;

    const std::shared_ptr<Device::Serial>& link() const { return m_link; }

private:
    // Before the link, which arms its LEDs as it starts.
    static bool layOutLeds(int line) {
        for (const std::string led : {"tx485-", "rx485-"}) {
            const std::string folder = U_BoardPath("/sys/class/leds/" + led + std::to_string(line));
            std::filesystem::create_directories(folder);
            for (const char* attribute : {"brightness", "delay_off", "delay_on", "shot", "trigger"})
                std::ofstream(folder + "/" + attribute).flush();
        }
        return true;
    }

    std::string m_host;
    bool m_ledsLaidOut;
    std::shared_ptr<Device::Serial> m_link;
};

} // namespace tolmtest
