// What the schedules and the alarms manager ask of the remote link, which lives in a library built on this one: start a
// connection to a server for a reason. The remote link implements it and the application shell
// installs it at start-up; until then a request does nothing.
//
// Threads: called from any thread, with no lock of the caller held. The installed object is
// handed out as a shared pointer, so a call in progress keeps it alive while another one is
// installed; the install point locks only to copy or swap the pointer.
#pragma once

#include <memory>

namespace platform {

// The reasons of a connection request that the schedules give, as the remote link numbers them.
inline constexpr int kExecutionModeOnAlarm = 2;
inline constexpr int kExecutionModeOnSchedule = 3;
inline constexpr int kExecutionModeScheduleRetry = 11;

class RemoteLinkService {
public:
    virtual ~RemoteLinkService() = default;

    // Asks for a connection to server `connectionId` (1 or 2) for the reason `mode`, queued or
    // started on that server's connection executor; returns without waiting for the connection
    // and never throws.
    virtual void ApplyStrategyQuietly(unsigned connectionId, int mode) noexcept = 0;
    // Asks for the connections of both servers for an alarm (kExecutionModeOnAlarm); may wait for
    // the link's scheduler, never throws.
    virtual void ApplyStrategiesOnAlarmQuietly() noexcept = 0;

    // The installed link; one that does nothing when none is installed. Never empty.
    static std::shared_ptr<RemoteLinkService> getInstance();
    // Installs the link (an empty pointer puts back the one that does nothing) and returns the one
    // it replaces (empty when none was installed).
    static std::shared_ptr<RemoteLinkService> install(std::shared_ptr<RemoteLinkService> link);
};

} // namespace platform
