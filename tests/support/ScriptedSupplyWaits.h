// Plays the delays of the power-supply manager's confirmation: each wait notes its length and,
// instead of waiting, puts the charger file the test scripted for the check that follows (an
// empty text removes the file); a wait past the script blocks until the task is cancelled.
// Header only.
#pragma once

#include "app/PowerSupplyStateManager.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/utils/Event.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace tolmtest {

class ScriptedSupplyWaits {
public:
    explicit ScriptedSupplyWaits(std::vector<std::string> chargerAtChecks) : m_script(std::move(chargerAtChecks)) {}

    static void PutCharger(const std::string& content) {
        const std::string path = U_BoardPath(Tolm2Fw::kChargerUeventFile);
        if (content.empty()) {
            std::filesystem::remove(path);
            return;
        }
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::trunc) << content;
    }

    Tolm2Fw::PowerSupplyStateManager::Waiter waiter() {
        return [this](UtilsCpp::Event& cancel, unsigned ms) {
            size_t index = 0;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                index = m_waits.size();
                m_waits.push_back(ms);
            }
            if (index >= m_script.size())
                return cancel.WaitQuietly(U_INFINITE_TIMEOUT);
            PutCharger(m_script[index]);
            return false;
        };
    }
    std::vector<unsigned> waits() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_waits;
    }

private:
    std::vector<std::string> m_script;
    mutable std::mutex m_mutex;
    std::vector<unsigned> m_waits;
};

} // namespace tolmtest
