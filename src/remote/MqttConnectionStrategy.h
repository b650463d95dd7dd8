// The connection strategy of a server of an MQTT type: one run sends the server's pending data
// and, when alarm posting is on, its pending alarms. The engine runs the connection (alarm
// grouping, the family lock, the route, the clock, two attempts, the status); this class plugs in
// the exchange of an attempt:
//
//   with a permanent service  the data (and the alarms when posted) go over the server's
//                             long-lived connection, held by the central module;
//   without one               a short-lived client of the server connects, the data go through
//                             it, and it disconnects again at the end of the attempt.
//
// Alarms only ever go over the permanent service. A file leaves the disk only once the broker
// acknowledged it (the central module's publishing does the deleting); a publish that failed or
// was refused fails the attempt, so that the engine tries once more and, when that fails too,
// ends the run as failed and arms the scheduler's retry for the reasons that have one.
//
// Ownership: one object per run, built by the connection factory, destroyed through
// RSI2Mod::ConnectionStrategy. A short-lived client lives within one attempt only.
//
// Threads: Init, Execute and the hooks run on the connection's executor thread, under the MQTT
// family lock (s_mutexExecutionForMqtt, shared by both servers and nothing else); InProgress may
// be read from any thread.
#pragma once

#include "remote/ConnectionStrategy.h"
#include "remote/ConnectionStrategyImpl.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace platform {
class MqttWrapper;
class PermanentMqttService;
} // namespace platform

namespace Tolm2_RSI2Mod {

class ConnectionStatusManagement;

// The short-lived client of one attempt, as the exchange step drives it.
class MqttRunClient {
public:
    virtual ~MqttRunClient() = default;
    // 0, or the error code of the failure; never throws.
    virtual int connectTo() = 0;
    // 0 when the disconnection went well, else its error code; never throws.
    virtual int disconnectFrom() = 0;
    // The client as the central module publishes the data through it.
    virtual platform::MqttWrapper& publisher() = 0;
};

class MqttConnectionStrategy : public RSI2Mod::ConnectionStrategy, protected ConnectionStrategyImpl {
public:
    // The lock of the MQTT family: the runs of both servers.
    static std::recursive_timed_mutex s_mutexExecutionForMqtt;

    // Throws as the engine's constructor does (an empty concentrator identifier).
    MqttConnectionStrategy(int logId, const std::string& concentratorId,
                           std::shared_ptr<rsi::ServerConfig> serverConfig, std::shared_ptr<Http::WebService> webLog);
    ~MqttConnectionStrategy() override;

    void Init(unsigned id) override;
    // An alarm run of a server that posts no alarms is a success with nothing done; every other
    // reason runs the engine, with the clock for all but the alarm runs. The queue is closed and
    // emptied on every way out.
    RSI2Mod::ConnectionResult Execute(UtilsCpp::Event& cancel, RSI2Mod::PendingRequestQueue& pendingRequest,
                                      RSI2Mod::ExecutionMode mode) override;
    bool InProgress() override { return m_inProgress; }

protected:
    // ---- Engine hooks ----
    void _ExecuteBeforeConnect() override {}
    // The exchange of one attempt. Throws UtilsCpp::SystemException with the client's code when
    // the short-lived client does not connect, UtilsCpp::InvalidStateException when the server's
    // permanent service is missing, UtilsCpp::IOException when a publish failed (its file stays).
    // The cancel event also ends the MQTT client's waits of this thread (MqttClient::StopScope).
    void _ExecuteAfterSyncNtp(UtilsCpp::Event& cancel, RSI2Mod::PendingRequestQueue& pendingRequest,
                              RSI2Mod::ExecutionMode mode) override;
    void _ExecuteAfterDisconnect() override {}
    void _SaveWebLogForLater() override {}

    // ---- Seams of the two transports ----
    // A new short-lived client of the server, of the class its type asks for.
    virtual std::unique_ptr<MqttRunClient> MakeMqttRunClient();
    // The permanent service of the server (index = connection number - 1), or null when the
    // central module has none for it.
    virtual std::shared_ptr<platform::PermanentMqttService> GetMqttWebService(int serverIndex);

private:
    // The data over a short-lived client: false when a publish failed; UtilsCpp::CanceledException
    // when the cancel event ended the connection attempt.
    bool SendDataOverOwnClient(const UtilsCpp::Event& cancel);
    // The data, the alarms, or both over the permanent service: false when a publish failed.
    bool SendOverPermanentService(bool data, bool alarms, RSI2Mod::PendingRequestQueue& pendingRequest);

    std::atomic<bool> m_inProgress{false};
};

} // namespace Tolm2_RSI2Mod
