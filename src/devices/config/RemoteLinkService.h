// What the schedules, the alarms manager and the REST actions ask of the remote link, which lives in a library built
// on this one: start a connection to a server for a reason, or abort the one that runs. The remote link implements it
// and the application shell installs it at start-up; until then a quiet request does nothing, a start is refused and
// an abort finds nothing to abort.
//
// Threads: called from any thread, with no lock of the caller held. The installed object is
// handed out as a shared pointer, so a call in progress keeps it alive while another one is
// installed; the install point locks only to copy or swap the pointer.
#pragma once

#include <memory>
#include <string>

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
    // Starts (or queues) a connection as ApplyStrategyQuietly does, without waiting for it, but the link's refusals
    // (busy, a run in progress, an id above 2, the process stopping) reach the caller as exceptions. Without a link:
    // UtilsCpp::InvalidStateException.
    virtual void ApplyStrategy(unsigned connectionId, int mode) = 0;
    // Interrupts the run of that connection and waits for its end: an empty text when none is left running, "Error on
    // abort" when it did not end in time; a bad id is an exception.
    virtual std::string stopService(unsigned connectionId) = 0;

    // The installed link; one that does nothing when none is installed. Never empty.
    static std::shared_ptr<RemoteLinkService> getInstance();
    // Installs the link (an empty pointer puts back the one that does nothing) and returns the one
    // it replaces (empty when none was installed).
    static std::shared_ptr<RemoteLinkService> install(std::shared_ptr<RemoteLinkService> link);
};

} // namespace platform
