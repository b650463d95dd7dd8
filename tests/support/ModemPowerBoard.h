// The board around the cellular module for the power-control and modem-start tests: the three
// sysfs GPIO lines of the module ("115" supply, "114" reset, "85" power key) as files under the
// sandbox root, a virtual clock whose every sleep is recorded with the lines' levels (so a test
// sees pulses and their lengths), and the module's USB device files, which the "module" creates
// (links to a pty of the AT-modem simulator, or plain files) a chosen delay after it was powered
// and, for a Quectel module, started by its power key, and removes when its supply is cut or it
// shuts itself down; a module that shut itself down stays down until its supply is cut or its
// power key pressed. Time passes only in sleeps, so a 15 s file wait takes no real time.
//
// Locking: one mutex over the clock and the module's state, so the monitor's thread may read the
// clock while the test thread sleeps on it. Header-only.
#pragma once

#include "network/modem/ModemClock.h"
#include "support/SandboxRoot.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tolmtest {

class ModemPowerBoard {
public:
    static constexpr int kSupply = 115;
    static constexpr int kReset = 114;
    static constexpr int kModemOn = 85;

    struct Sleep {
        uint32_t atMs; // virtual time when it began
        uint32_t ms;
        int supply, reset, modemOn; // levels during the sleep
    };

    // `files`: the board paths of the module's device files; `linkTarget`: what they link to
    // (empty: plain files).
    ModemPowerBoard(const SandboxRoot& root, std::vector<std::string> files, std::string linkTarget = {})
        : m_state(std::make_shared<State>()) {
        m_state->root = root.path();
        m_state->files = std::move(files);
        m_state->linkTarget = std::move(linkTarget);
        std::filesystem::create_directories(root.host("/dev"));
        std::filesystem::create_directories(root.host("/sys/class/gpio")); // before the export file
        std::ofstream(root.host("/sys/class/gpio/export"));
        for (int gpio : {kSupply, kReset, kModemOn}) {
            const std::string dir = root.host("/sys/class/gpio/gpio" + std::to_string(gpio));
            std::filesystem::create_directories(dir);
            std::ofstream(dir + "/direction") << "out\n";
            std::ofstream(dir + "/value") << "0\n";
        }
    }

    // The board's clock: tick and wall seconds from the virtual time, sleeps that advance it.
    ModemManagerMod::ModemClock clock() const {
        std::shared_ptr<State> state = m_state;
        return {[state] {
                    std::lock_guard<std::mutex> lock(state->mutex);
                    state->normalize();
                    return state->nowMs;
                },
                [state](uint32_t ms) { state->sleep(ms); },
                [state] {
                    std::lock_guard<std::mutex> lock(state->mutex);
                    return static_cast<int64_t>(1700000000 + state->nowMs / 1000);
                }};
    }

    // Milliseconds after the module is powered (and, with a power key, started) until its files
    // appear; never when negative.
    void setAppearAfterMs(int ms) {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->appearAfterMs = ms;
    }
    // The module starts only once its power key was pressed (Quectel).
    void setNeedsPowerKey(bool on) {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->needsPowerKey = on;
    }
    // The module shuts itself down (its files vanish at once) when its reset or power key line is
    // pulsed while it runs.
    void setShutsDownOnPulse(bool on) {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->shutsDownOnPulse = on;
    }
    // The module's files vanish now, as after its own shutdown command.
    void moduleShutsDown() { shutdownAction()(); }
    // The same for another thread to call at the module's shutdown command (the AT-modem
    // simulator's), valid for as long as that thread keeps it.
    std::function<void()> shutdownAction() const {
        std::shared_ptr<State> state = m_state;
        return [state] {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->removeFiles();
            state->startedAt = -1;
            state->shutDown = true;
        };
    }
    void createFiles() {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->createFiles();
    }
    bool filesExist() const {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        for (const std::string& file : m_state->files)
            if (!std::filesystem::exists(std::filesystem::symlink_status(m_state->root + file)))
                return false;
        return true;
    }
    bool anyFileExists(const std::vector<std::string>& files) const {
        for (const std::string& file : files)
            if (std::filesystem::exists(std::filesystem::symlink_status(m_state->root + file)))
                return true;
        return false;
    }
    int level(int gpio) const {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->level(gpio);
    }
    std::vector<Sleep> sleeps() const {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->sleeps;
    }
    // The sleeps during which `gpio` was at 1.
    std::vector<Sleep> pulses(int gpio) const {
        std::vector<Sleep> out;
        for (const Sleep& s : sleeps())
            if ((gpio == kSupply ? s.supply : gpio == kReset ? s.reset : s.modemOn) == 1)
                out.push_back(s);
        return out;
    }
    uint32_t nowMs() const {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->nowMs;
    }
    void clearSleeps() {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->sleeps.clear();
    }

private:
    struct State {
        std::mutex mutex;
        std::string root;
        std::vector<std::string> files;
        std::string linkTarget;
        uint32_t nowMs = 100000;
        int appearAfterMs = 3000;
        bool needsPowerKey = false;
        bool shutsDownOnPulse = false;
        int64_t startedAt = -1; // virtual time the module began to start
        bool shutDown = false;  // by its own shutdown command
        std::vector<Sleep> sleeps;

        // The GPIO layer appends each write, as to sysfs; the kernel keeps the last one only, and
        // so does the board each time it looks at a line.
        int level(int gpio) const {
            const std::string path = root + "/sys/class/gpio/gpio" + std::to_string(gpio) + "/value";
            std::string text;
            {
                std::ifstream in(path);
                std::getline(in, text, '\0');
            }
            const size_t last = text.find_last_of("01");
            const int value = last == std::string::npos ? 0 : text[last] - '0';
            if (text != std::to_string(value) + "\n")
                std::ofstream(path, std::ios::trunc) << value << "\n";
            return value;
        }
        void normalize() const {
            for (int gpio : {115, 114, 85})
                (void)level(gpio);
        }
        void createFiles() {
            for (const std::string& file : files) {
                const std::string path = root + file;
                if (std::filesystem::exists(std::filesystem::symlink_status(path)))
                    continue;
                if (linkTarget.empty())
                    std::ofstream(path) << "";
                else
                    std::filesystem::create_symlink(linkTarget, path);
            }
        }
        void removeFiles() {
            for (const std::string& file : files) {
                std::error_code ec;
                std::filesystem::remove(root + file, ec);
            }
        }
        void sleep(uint32_t ms) {
            std::lock_guard<std::mutex> lock(mutex);
            const Sleep s{nowMs, ms, level(115), level(114), level(85)};
            sleeps.push_back(s);
            const bool pressed = s.modemOn == 1 || s.reset == 1;
            if (s.supply == 0) {
                startedAt = -1;
                shutDown = false;
                removeFiles();
            } else if (shutDown && s.modemOn == 0) {
                // Down until its supply is cut or its power key pressed.
            } else if (pressed && shutsDownOnPulse && startedAt >= 0) {
                startedAt = -1;
                removeFiles();
            } else if (startedAt < 0 && (!needsPowerKey || s.modemOn == 1)) {
                shutDown = false;
                startedAt = nowMs + (needsPowerKey ? ms : 0);
            }
            nowMs += ms;
            if (startedAt >= 0 && appearAfterMs >= 0 && nowMs >= startedAt + appearAfterMs)
                createFiles();
        }
    };

    std::shared_ptr<State> m_state;
};

} // namespace tolmtest
