// A store whose content carries the concentrator identifier (the device acquisition file names
// the logger's own template after it) and follows a change of it. The device configuration store
// implements it; the caller of ConfigManager::setConcentratorConfig passes the lent writable form.
//
// Threads: called on the thread of the settings change, after the manager's mutex is released.
#pragma once

#include <string>

namespace platform {

class ConcentratorIdFollower {
public:
    virtual ~ConcentratorIdFollower() = default;

    // Renames `oldId` to `newId` in the store and applies the result; `logChannel` is the log
    // module of its messages. Throws an exception derived from std::exception when the store
    // refuses the change.
    virtual void changeConcentratorId(const std::string& oldId, const std::string& newId, int logChannel) = 0;
};

} // namespace platform
