// Gives the process-wide configuration manager a concentrator identifier for the life of the
// object, as a group received from a server would (nothing is saved), and puts the previous one
// back afterwards. The other records of the manager return to their defaults.
#pragma once

#include "settings/ConcentratorConfig.h"
#include "settings/ConfigManager.h"
#include "settings/VornaConfigGroup.h"

#include <memory>
#include <string>

namespace tolmtest {

class ScopedConcentratorId {
public:
    explicit ScopedConcentratorId(const std::string& id)
        : m_previous(platform::ConfigManager::getConcreteInstance()->getConcentratorId()) {
        set(id);
    }
    ~ScopedConcentratorId() { set(m_previous); }
    ScopedConcentratorId(const ScopedConcentratorId&) = delete;
    ScopedConcentratorId& operator=(const ScopedConcentratorId&) = delete;

private:
    static void set(const std::string& id) {
        auto group = std::make_shared<platform::VornaConfigGroup>();
        group->m_concentratorConfig->m_identifier = id;
        platform::ConfigManager::getConcreteInstance()->setRemoteConfigs(group);
    }

    std::string m_previous;
};

} // namespace tolmtest
