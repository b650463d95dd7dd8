// Sets the concentrator identifier of the process's settings for the life of the object, and puts
// the previous one back: for tests of what names local models and files after it. Header only;
// for test programs that link the settings library.
#pragma once

#include "settings/ConfigManager.h"

#include <string>

namespace tolmtest {

class ScopedConcentratorId {
public:
    explicit ScopedConcentratorId(std::string id) : m_previous(manager()->getConcentratorId()) {
        manager()->setConcentratorId(std::move(id));
    }
    ~ScopedConcentratorId() { manager()->setConcentratorId(m_previous); }
    ScopedConcentratorId(const ScopedConcentratorId&) = delete;
    ScopedConcentratorId& operator=(const ScopedConcentratorId&) = delete;

private:
    static platform::ConfigManager* manager() { return platform::ConfigManager::getConcreteInstance(); }
    std::string m_previous;
};

} // namespace tolmtest
