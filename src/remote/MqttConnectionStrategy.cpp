#include "remote/MqttConnectionStrategy.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/base/Status.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Invoke.h"
#include "foundation/utils/MqttClient.h"
#include "platform/Vorna.h"
#include "platform/VornaProviders.h"
#include "remote/MqttWrapperFactory.h"
#include "settings/ConnectionStatusManagement.h"
#include "settings/ServerConfig.h"

#include <string>
#include <utility>

namespace Tolm2_RSI2Mod {

using RSI2Mod::ConnectionResult;
using RSI2Mod::ExecutionMode;
using RSI2Mod::PendingRequestQueue;

std::recursive_timed_mutex MqttConnectionStrategy::s_mutexExecutionForMqtt;

namespace {

// Runs the callable when the scope ends, on every way out.
template <class F> class OnExit {
public:
    explicit OnExit(F f) : m_f(std::move(f)) {}
    ~OnExit() { m_f(); }
    OnExit(const OnExit&) = delete;
    OnExit& operator=(const OnExit&) = delete;

private:
    F m_f;
};

// The failure of an attempt whose publish did not go: the engine tries once more, then fails the
// run; the file that did not go stays on disk for the next run.
[[noreturn]] void ThrowPublishFailed(const char* what) {
    throw UtilsCpp::IOException(std::string(what) + " not all published: kept for the next connection", EWIO);
}

} // namespace

MqttConnectionStrategy::MqttConnectionStrategy(int logId, const std::string& concentratorId,
                                               std::shared_ptr<rsi::ServerConfig> serverConfig,
                                               std::shared_ptr<Http::WebService> webLog)
    : ConnectionStrategyImpl(logId, concentratorId, std::move(serverConfig), std::move(webLog)) {}

MqttConnectionStrategy::~MqttConnectionStrategy() = default;

void MqttConnectionStrategy::Init(unsigned id) {
    DoInit(id);
}

ConnectionResult MqttConnectionStrategy::Execute(UtilsCpp::Event& cancel, PendingRequestQueue& pendingRequest,
                                                 ExecutionMode mode) {
    // In this order on every way out: the queue closed and emptied, then the flag cleared.
    auto done = MarkRunInProgress(m_inProgress, pendingRequest);
    if (mode == RSI2Mod::ON_ALARM && m_serverConfig && !m_serverConfig->m_mqtt.m_enableAlarmPost) {
        U_LogNotice(m_logId, "Connection %u for alarm but alarm post is disabled -> skip it\n", m_connectionId);
        return {RSI2Mod::SUCCESS, ""};
    }
    const bool withNtp = mode != RSI2Mod::ON_ALARM;
    U_ASSERT(m_serverConfig && m_serverConfig->isMqttBasedType());
    return DoExecute(withNtp, cancel, pendingRequest, mode, s_mutexExecutionForMqtt);
}

void MqttConnectionStrategy::_ExecuteAfterSyncNtp(UtilsCpp::Event& cancel, PendingRequestQueue& pendingRequest,
                                                  ExecutionMode mode) {
    U_ASSERT(m_serverConfig);
    if (!m_serverConfig)
        throw UtilsCpp::InvalidStateException("No server settings for this connection");
    // Nothing is sent once the run is told to stop: the files stay for the next run.
    if (cancel.WaitQuietly(0))
        throw UtilsCpp::CanceledException(UTILS_LOCATION);
    // A stop of the run ends its connection and its publishes at once, whatever the settings'
    // time-out and keep-alive: the module's stop never waits for an attempt it has given up.
    const UtilsCpp::MqttClient::StopScope stopScope(cancel.GetWaitHandle());
    if (mode == RSI2Mod::ON_ALARM) {
        U_ASSERT(mode != RSI2Mod::ON_ALARM || m_serverConfig->m_mqtt.m_enableAlarmPost);
        if (!SendOverPermanentService(false, true, pendingRequest))
            ThrowPublishFailed("Alarms");
        return;
    }
    if (!m_serverConfig->isMqttWebServiceEnabled()) {
        if (!SendDataOverOwnClient(cancel))
            ThrowPublishFailed("Data");
        return;
    }
    if (!SendOverPermanentService(true, m_serverConfig->m_mqtt.m_enableAlarmPost, pendingRequest))
        ThrowPublishFailed("Data or alarms");
}

bool MqttConnectionStrategy::SendDataOverOwnClient(const UtilsCpp::Event& cancel) {
    std::unique_ptr<MqttRunClient> client = MakeMqttRunClient();
    U_LogNotice(m_logId, "MqttConnectionStrategy::Init() %u", m_connectionId);
    U_ASSERT(client);
    if (!client)
        throw UtilsCpp::InvalidStateException("No MQTT client for this server");
    const int connected = client->connectTo();
    // An attempt ended by the stop is no failure to try again.
    if (connected != 0 && cancel.WaitQuietly(0))
        throw UtilsCpp::CanceledException(UTILS_LOCATION);
    if (connected != 0)
        throw UtilsCpp::SystemException("MQTT connection failed", connected);
    // Disconnected before it is destroyed, whatever the publishing did.
    OnExit disconnect([this, &client] {
        (void)UtilsCpp::InvokeQuietly(m_logId, [&] {
            const int result = client->disconnectFrom();
            if (result != 0)
                throw UtilsCpp::SystemException("MQTT disconnection failed", result);
        });
    });
    return platform::Vorna::getConcreteInstance()->mqttData(m_serverConfig, &client->publisher());
}

bool MqttConnectionStrategy::SendOverPermanentService(bool data, bool alarms, PendingRequestQueue& pendingRequest) {
    U_LogNotice(m_logId, "Mqtt connection %u is permanent -> use it\n", m_connectionId);
    std::shared_ptr<platform::PermanentMqttService> service = GetMqttWebService(static_cast<int>(m_connectionId) - 1);
    U_ASSERT(service != nullptr);
    U_ASSERT(m_status != nullptr);
    // The permanent services are not started: nothing to publish through; the files wait.
    if (!service || !m_status)
        throw UtilsCpp::InvalidStateException("No permanent MQTT connection for this server");
    platform::Vorna* vorna = platform::Vorna::getConcreteInstance();
    bool published = true;
    if (data)
        published = vorna->mqttData(m_serverConfig, service.get(), *m_status);
    if (!alarms)
        return published;
    // The alarms signalled during this run go with this publish: none is run again afterwards.
    const PendingCount grouped = ClearAndCount(pendingRequest);
    U_ASSERT(pendingRequest.IsEmpty());
    if (grouped.alarms != 0)
        U_LogNotice(m_logId, "Yet %u alarms grouped\n", grouped.alarms);
    return vorna->mqttAlarms(service.get(), *m_status) && published;
}

std::unique_ptr<MqttRunClient> MqttConnectionStrategy::MakeMqttRunClient() {
    return MqttWrapperFactory::MakeMqttRunClient(m_serverConfig, m_status, m_connectionId, m_logId);
}

std::shared_ptr<platform::PermanentMqttService> MqttConnectionStrategy::GetMqttWebService(int serverIndex) {
    return platform::Vorna::getConcreteInstance()->getMqttWebService(serverIndex);
}

} // namespace Tolm2_RSI2Mod
