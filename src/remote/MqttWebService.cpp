// The permanent MQTT service: the service thread's loop, the two queues and the executor of the
// servers' slots. See MqttWebService.h for the threads and the locks.
#include "remote/MqttWebService.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Event.h"
#include "foundation/base/IOGeneric.h"
#include "foundation/base/Log.h"
#include "foundation/base/Status.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/MqttClient.h"
#include "foundation/utils/Mutex.h"
#include "remote/ConnectionStatusManagementImpl.h"
#include "remote/RSI2.h"
#include "remote/WebLogRegistry.h"
#include "settings/ServerConfig.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <pthread.h>
#include <utility>

namespace Tolm2_RSI2Mod {

namespace {

constexpr const char* kName = MqttWebService::kServiceName;
constexpr const char* kRunOwner = "MqttWebService::Run()";

unsigned LogModule(int logId) {
    return static_cast<unsigned>(logId);
}

uint32_t ElapsedMs(uint32_t since) {
    return U_GetTickCount() - since;
}

} // namespace

// ---- MsgToPublish -----------------------------------------------------------------------------

MqttWebService::MsgToPublish::MsgToPublish(std::string payload, bool isAlarm)
    : kind(isAlarm ? ALARM : DATA), payload(std::move(payload)) {}

MqttWebService::MsgToPublish::MsgToPublish(std::string userDefinedTopic, std::string payload)
    : kind(USER), topic(std::move(userDefinedTopic)), payload(std::move(payload)) {
    U_ASSERT(!topic.empty());
}

MqttWebService::MsgToPublish::MsgToPublish(std::string payload, int status, std::string callerId)
    : kind(RESULT), payload(std::move(payload)), status(status), callerId(std::move(callerId)) {
    U_ASSERT(!this->callerId.empty());
}

void MqttWebService::MsgToPublish::publishAsync(MqttWebServiceWrapper& wrapper, UtilsCpp::MsgFuture* result) const {
    switch (kind) {
    case DATA:
        wrapper.publishDataAsync(payload, result);
        return;
    case ALARM:
        wrapper.publishAlarmAsync(payload, result);
        return;
    case RESULT:
        wrapper.publishResultAsync(payload, status, callerId, result);
        return;
    case USER:
        wrapper.publishAsync(payload, topic, result);
        return;
    default:
        U_ASSERT_MSG("Unknown message kind %d", kind);
        throw UtilsCpp::InvalidArgumentException("Unknown message kind");
    }
}

void MqttWebService::MsgToPublish::publishAsync(MqttWebServiceWrapper& wrapper, bool firstTry, int logId,
                                                UtilsCpp::MsgFuture* result) const {
    try {
        publishAsync(wrapper, result);
    } catch (const std::exception& e) {
        if (firstTry)
            U_LogWarning(LogModule(logId), "[%s] Publish message failed : payload = %s ; error : %s -> try again\n",
                         kName, payload.c_str(), UtilsCpp::GetWebMsg(e));
        else
            U_LogWarning(LogModule(logId), "[%s] Publish message failed again : payload = %s ; error : %s -> dropped\n",
                         kName, payload.c_str(), UtilsCpp::GetWebMsg(e));
        throw;
    }
    U_LogNotice(LogModule(logId), "[%s] Publish message done : payload = %s\n", kName, payload.c_str());
}

// ---- queueing ---------------------------------------------------------------------------------

void MqttWebService::addToMsgQueue(int logId, MsgQueueToPublish& queue, MsgToPublish&& msg, bool dropOldestIfFull) {
    if (!dropOldestIfFull) {
        std::lock_guard<std::mutex> lock(queue.GetMutex());
        try {
            queue.DoPush(std::move(msg));
        } catch (const UtilsCpp::ContainerFullException&) {
            throw UtilsCpp::TryAgainException("Message queue is full. Try again later.");
        }
        return;
    }
    MsgToPublish dropped;
    bool full = false;
    {
        std::lock_guard<std::mutex> lock(queue.GetMutex());
        full = queue.DoForcePush(std::move(msg), &dropped);
    }
    // Logged outside the queue's lock: the service thread may be waiting for it.
    if (full)
        U_LogWarning(LogModule(logId), "Message dropped because queue is full : %s\n", dropped.payload.c_str());
}

void MqttWebService::addRpcResultToMsgQueue(int logId, MsgQueueToPublish& queue, const std::string& callerId,
                                            std::future<std::string>&& result) {
    std::pair<int, std::string> outcome = getStatusAndPayloadFromExecutionResult(result);
    U_LogNotice(LogModule(logId), "Response ready -> callerId : %s / result : <%d> %s\n", callerId.c_str(),
                outcome.first, outcome.second.c_str());
    addToMsgQueue(logId, queue, MsgToPublish(std::move(outcome.second), outcome.first, callerId), true);
}

// ---- the service ------------------------------------------------------------------------------

MqttWebService::MqttWebService(int serverIndex, UtilsCpp::SerializeExecutor2* commandExecutor, bool restartOnly,
                               int logId, MqttWebServiceWrapperMaker makeWrapper, MqttWebServiceTiming timing)
    : m_logId(logId), m_serverIndex(serverIndex), m_commandExecutor(commandExecutor),
      m_msgToPublishQueue(std::make_shared<MsgQueueToPublish>(kQueueCapacity)), m_restartOnly(restartOnly),
      m_makeWrapper(std::move(makeWrapper)), m_timing(timing) {
    U_ASSERT(m_commandExecutor != nullptr);
    U_ASSERT(m_makeWrapper != nullptr);
}

MqttWebService::~MqttWebService() {
    // Only when the thread left Run() through an exception: its wrapper's network thread still
    // calls this object, so it goes first.
    if (!m_mqttWrapperLender.Has(0))
        return;
    try {
        auto wrapper = m_mqttWrapperLender.Erase(0, kPreemptTimeoutMs);
        if (wrapper)
            (void)wrapper->disconnectFrom(); // nothing more to do about a failure on the way out
    } catch (const std::exception& e) {
        U_ASSERT_MSG("Wrapper left behind: %s", e.what());
    }
}

void MqttWebService::post(StateChange change) {
    bool tooMany = false;
    {
        std::lock_guard<std::mutex> lock(m_stateChangesMutex);
        tooMany = m_stateChanges.ForcePush(std::move(change));
    }
    U_ASSERT(!tooMany);
}

void MqttWebService::apply(std::shared_ptr<rsi::ServerConfig> newConfig) {
    U_ASSERT(newConfig);
    if (!newConfig)
        return;
    const int serverNumber = newConfig->m_serverNumber;
    U_ASSERT(serverNumber == m_serverIndex);
    // In force from now on: a message still arriving on the connection of earlier settings is not.
    setControlInForce(controlKey(*newConfig));
    if (!isMqttWebServiceNeeded(*newConfig)) {
        U_LogNotice(LogModule(m_logId), "[%s] Connection is not needed\n", kName);
        setConnectionPending(false);
        post([](InternalState& state) {
            state.nextConfig.reset();
            state.currentConfig.reset();
        });
        return;
    }
    U_LogDebug(LogModule(m_logId), "[%s] New config in the pipe\n", kName);
    // A copy of its own: later changes of the caller's record do not reach the service.
    auto copy = std::make_shared<rsi::ServerConfig>(-1);
    copy->copyFrom(*newConfig);
    // An exchange that comes before this connection is made waits for it, as long as its own
    // time-out ("timeout" seconds) allows.
    const int64_t seconds = copy->m_mqtt.m_timeout;
    setConnectionPending(true, seconds <= 0 ? 0 : static_cast<unsigned>(std::min<int64_t>(seconds, 3600) * 1000));
    post([copy](InternalState& state) { state.nextConfig = copy; });
}

void MqttWebService::stop() {
    U_LogNotice(LogModule(m_logId), "[%s] stop()\n", kName);
    setControlInForce(std::string());
    m_terminateRequested.store(true);
    // Also the stop of the service thread's connection attempt in progress (Run's StopScope): its
    // connection and subscription waits end now, whatever the settings' time-out.
    m_terminateEvent.SignalAll();
    setConnectionPending(false);
}

bool MqttWebService::commandsOn(const rsi::ServerConfig& config) {
    return config.m_mqtt.m_enableInvokeMethod && !rsi::HasTopicWildcard(config.m_mqtt.m_ctrl_topic);
}

void MqttWebService::sayOnce(std::string& said, const std::string& topic, const std::string& text) const {
    if (said == topic)
        return;
    said = topic;
    // The server's connection log shows it beside the runs of the remote link.
    ConnectionStatusManagementImpl status(
        WebLogRegistry::webLog(m_serverIndex == 0 ? RSI2Mod::RSI_WEBLOG_SERVER1 : RSI2Mod::RSI_WEBLOG_SERVER2),
        m_logId);
    status.log("[" + std::string(kName) + "] " + text, U_LOG_WARNING);
}

std::string MqttWebService::controlKey(const rsi::ServerConfig& config) {
    const rsi::MqttServerConfig& m = config.m_mqtt;
    if (!isMqttWebServiceNeeded(config) || !commandsOn(config))
        return std::string();
    return config.m_serverType + '\n' + m.m_address + '\n' + std::to_string(m.m_port) + '\n' + m.m_ctrl_topic + '\n' +
           m.m_cloudProjectId + '\n' + m.m_cloudDevice;
}

void MqttWebService::setControlInForce(std::string key) {
    std::lock_guard<std::mutex> lock(m_controlMutex);
    m_controlInForce = std::move(key);
}

void MqttWebService::setConnectionPending(bool pending, unsigned waitMs) {
    {
        std::lock_guard<std::mutex> lock(m_connectionMutex);
        m_connectionPending = pending;
        if (pending)
            m_connectionWaitMs = waitMs;
    }
    m_connectionMade.notify_all();
}

void MqttWebService::onConnectionLost(int code) {
    (void)code; // every loss is handled alike
    U_LogNotice(LogModule(m_logId), "[%s] onConnectionLost()\n", kName);
    const int logId = m_logId;
    post([logId](InternalState& state) {
        U_LogNotice(LogModule(logId), "[%s] Connection lost reported...\n", kName);
        if (!state.nextConfig && state.currentConfig)
            state.nextConfig = state.currentConfig;
        else if (!state.nextConfig)
            U_LogNotice(LogModule(logId), "... but disconnection has been requested -> ignored\n");
        else
            U_LogNotice(LogModule(logId), "... but a new configuration is available -> ignored\n");
    });
}

void MqttWebService::waitStartDelay() {
    if (m_timing.startDelayMs != 0)
        (void)m_terminateEvent.WaitQuietly(m_timing.startDelayMs); // set or not, Run() follows
}

void MqttWebService::waitForWork(bool retryConnect, bool retryPublish) {
    const int stateEvent = m_stateChanges.GetEvent().GetWaitHandle();
    const int stopEvent = m_terminateEvent.GetWaitHandle();
    if (retryConnect) {
        U_LogNotice(LogModule(m_logId), "Retry connect in %u s\n", m_timing.retryConnectMs / 1000);
        const int handles[2] = {stateEvent, stopEvent};
        (void)U_WaitOneNG(handles, 2, m_timing.retryConnectMs, nullptr); // a time-out is the retry
        return;
    }
    if (!isConnected()) {
        const int handles[2] = {stateEvent, stopEvent};
        (void)U_WaitOneNG(handles, 2, U_INFINITE_TIMEOUT, nullptr);
        return;
    }
    if (retryPublish)
        return;
    const int handles[3] = {stateEvent, stopEvent, m_msgToPublishQueue->GetEvent().GetWaitHandle()};
    (void)U_WaitOneNG(handles, 3, U_INFINITE_TIMEOUT, nullptr);
}

void MqttWebService::runStateChanges(InternalState& state) {
    for (;;) {
        StateChange change;
        {
            std::lock_guard<std::mutex> lock(m_stateChangesMutex);
            std::lock_guard<std::mutex> queueLock(m_stateChanges.GetMutex());
            if (m_stateChanges.DoIsEmpty())
                break;
            change = m_stateChanges.DoPop();
        }
        try {
            change(state);
        } catch (const std::exception& e) {
            U_LogErr(LogModule(m_logId), "Exception from callable message : %s\n", e.what());
        }
    }
    noteTerminate(state);
}

void MqttWebService::noteTerminate(InternalState& state) {
    if (!m_terminateRequested.load() || state.terminate)
        return;
    U_LogNotice(LogModule(m_logId), "[%s] Service termination requested...\n", kName);
    state.terminate = true;
}

void MqttWebService::disconnect(InternalState& state) {
    U_LogNotice(LogModule(m_logId), "[%s] Connection is running -> disconnect from server [%d]...\n", kName,
                m_serverIndex);
    U_Sleep(m_timing.disconnectPauseMs);
    auto wrapper = m_mqttWrapperLender.Erase(0, U_INFINITE_TIMEOUT);
    // Commands moved or switched off: the broker would keep the old topic in the session and go
    // on delivering from it. A stop keeps it: the next start drops the whole session.
    const bool sameControl = state.terminate || (state.nextConfig && state.currentConfig &&
                                                 controlKey(*state.nextConfig) == controlKey(*state.currentConfig));
    if (!sameControl && !state.currentCtrlTopic.empty())
        dropCtrlTopics(*wrapper, state, std::string());
    state.currentCtrlTopic.clear();
    const int result = wrapper->disconnectFrom();
    if (result != 0)
        U_LogErr(LogModule(m_logId), "***** [ASSERT] disconnectFrom() %d in %s (%s, %d)\n", result, __func__, __FILE__,
                 __LINE__);
    wrapper.reset();
    state.currentConfig.reset();
}

bool MqttWebService::connect(InternalState& state) {
    std::shared_ptr<rsi::ServerConfig> config = state.nextConfig;
    U_LogNotice(LogModule(m_logId), "[%s] Connect to server [%d]...\n", kName, config->m_serverNumber);
    std::unique_ptr<MqttWebServiceWrapper> wrapper;
    try {
        wrapper = m_makeWrapper(config, m_logId);
        if (!wrapper)
            throw UtilsCpp::IOException("No connection for these settings", EWNOTINIT);
        // Before the connection: a loss right after it would otherwise go unnoticed, and the
        // service would hold a dead connection for good. The control listener is there only
        // while commands are on: a session may deliver what it kept as soon as it is connected.
        wrapper->addDisconnectionListener([this](int code) { onConnectionLost(code); });
        const bool commands = commandsOn(*config);
        // A control topic stored before the settings refused filters: the connection still
        // carries the data, and commands stay off until a topic of its own is set.
        if (config->m_mqtt.m_enableInvokeMethod && !commands)
            sayOnce(state.saidCtrlRefusal, config->m_mqtt.m_ctrl_topic,
                    "Control topic " + config->m_mqtt.m_ctrl_topic +
                        " refused: a topic without wildcards expected; commands stay off until one is set");
        else
            state.saidCtrlRefusal.clear();
        if (commands) {
            const std::string key = controlKey(*config);
            wrapper->addCtrlMessageListener(
                [this, key](const SiRpcRequest& request) { onCtrlMessageOf(key, request); });
        }
        uint32_t start = U_GetTickCount();
        // Nothing tells what the broker kept from before this service's first connection (an
        // earlier run, other settings): that session goes, and what this one subscribes is noted.
        const bool firstSession = !state.sessionBegun;
        int code = wrapper->connectTo(firstSession);
        if (code != 0)
            throw UtilsCpp::IOException("Error during connection", code);
        state.sessionBegun = true;
        if (firstSession)
            state.sessionCtrlTopics.clear();
        U_LogNotice(LogModule(m_logId), "[%s] Connected in %u ms\n", kName, ElapsedMs(start));
        const std::string topic = commands ? wrapper->getCtrlTopicToSubscribe() : std::string();
        dropCtrlTopics(*wrapper, state, topic);
        if (commands) {
            start = U_GetTickCount();
            // Noted first: a subscription whose acknowledgement is not seen may still stand.
            state.sessionCtrlTopics.insert(topic);
            code = wrapper->subscribeCtrlTopic();
            // The connection is closed on the way out below.
            if (code != 0)
                throw UtilsCpp::IOException("Error subscribing control topic", code);
            U_LogNotice(LogModule(m_logId), "[%s] Subscribtion in %u ms\n", kName, ElapsedMs(start));
        } else {
            U_LogNotice(LogModule(m_logId), "[%s] Invoke method is disabled\n", kName);
        }
    } catch (const std::exception& e) {
        U_LogWarning(LogModule(m_logId), "[%s] %s\n", kName, UtilsCpp::GetWebMsg(e));
        if (wrapper)
            (void)wrapper->disconnectFrom(); // a client half-way through its attempt is stopped before it goes
        return false;
    }
    state.currentCtrlTopic = commandsOn(*config) ? wrapper->getCtrlTopicToSubscribe() : std::string();
    m_mqttWrapperLender.Insert(0, std::move(wrapper));
    state.currentConfig = config;
    state.nextConfig.reset();
    releaseHeldResults(state);
    return true;
}

void MqttWebService::dropCtrlTopics(MqttWebServiceWrapper& wrapper, InternalState& state, const std::string& keep) {
    for (auto it = state.sessionCtrlTopics.begin(); it != state.sessionCtrlTopics.end();) {
        if (*it == keep) {
            ++it;
            continue;
        }
        if (wrapper.unsubscribe(*it) == 0) {
            U_LogNotice(LogModule(m_logId), "[%s] Control topic %s unsubscribed\n", kName, it->c_str());
            it = state.sessionCtrlTopics.erase(it);
        } else {
            // Its messages are dropped meanwhile: they do not come on the topic in force.
            U_LogWarning(LogModule(m_logId), "[%s] Control topic %s not unsubscribed -> again at the next connection\n",
                         kName, it->c_str());
            ++it;
        }
    }
}

MqttWebService::Step MqttWebService::reconfigure(InternalState& state, bool& retryConnect) {
    if (isConnected())
        disconnect(state);
    if (state.terminate)
        return Step::Stop;
    if (!state.nextConfig)
        return Step::Publish;
    const bool connected = connect(state);
    // Made or failed: a publisher waits no longer (a retry is not waited for).
    setConnectionPending(false);
    if (connected)
        return Step::Publish;
    // A stop asked during the attempt ends the service now, not after a retry wait.
    noteTerminate(state);
    if (state.terminate)
        return Step::Stop;
    retryConnect = true;
    return Step::Wait;
}

bool MqttWebService::holdResult(InternalState& state, MsgToPublish& msg) {
    const std::string topic = state.currentConfig ? state.currentConfig->m_mqtt.m_result_topic : std::string();
    if (msg.kind != MsgToPublish::RESULT || !rsi::HasTopicWildcard(topic))
        return false;
    sayOnce(state.saidResultRefusal, topic,
            "Result topic " + topic +
                " refused: a topic without wildcards expected; the results stay on the board until one is set");
    if (state.heldResults.size() >= kQueueCapacity) {
        U_LogWarning(LogModule(m_logId), "[%s] Too many results held : %s -> dropped\n", kName,
                     state.heldResults.front().callerId.c_str());
        state.heldResults.pop_front();
    }
    U_LogNotice(LogModule(m_logId), "[%s] Result %s held\n", kName, msg.callerId.c_str());
    state.heldResults.push_back(std::move(msg));
    return true;
}

void MqttWebService::releaseHeldResults(InternalState& state) {
    if (state.currentConfig && !rsi::HasTopicWildcard(state.currentConfig->m_mqtt.m_result_topic))
        state.saidResultRefusal.clear();
    while (!state.heldResults.empty()) {
        addToMsgQueue(m_logId, *m_msgToPublishQueue, std::move(state.heldResults.front()), true);
        state.heldResults.pop_front();
    }
}

void MqttWebService::publishQueued(InternalState& state, bool& retryPublish, MsgToPublish& retained) {
    WrapperHandle wrapper;
    if (retryPublish) {
        wrapper = m_mqttWrapperLender.Preempt(0, U_INFINITE_TIMEOUT, kRunOwner);
        try {
            retained.publishAsync(*wrapper, false, m_logId, nullptr);
        } catch (const std::exception&) {
            // Logged with "-> dropped": a message fails twice at most.
        }
        retained = MsgToPublish();
    }
    bool stoppedOnFailure = false;
    while (!m_msgToPublishQueue->IsEmpty() && m_stateChanges.IsEmpty() && !m_terminateRequested.load()) {
        MsgToPublish msg;
        try {
            msg = m_msgToPublishQueue->Pop();
        } catch (const UtilsCpp::ContainerEmptyException&) {
            break;
        }
        if (holdResult(state, msg))
            continue;
        if (!wrapper)
            wrapper = m_mqttWrapperLender.Preempt(0, U_INFINITE_TIMEOUT, kRunOwner);
        try {
            msg.publishAsync(*wrapper, true, m_logId, nullptr);
        } catch (const std::exception&) {
            retained = std::move(msg);
            stoppedOnFailure = true;
            break;
        }
    }
    retryPublish = stoppedOnFailure;
}

void MqttWebService::Run() {
    U_LogNotice(LogModule(m_logId), "[%s] Start\n", kName);
    // A stop ends the waits of a connection attempt (connection, subscription) at once.
    const UtilsCpp::MqttClient::StopScope stopScope(m_terminateEvent.GetWaitHandle());
    InternalState state;
    bool retryConnect = false;
    bool retryPublish = false;
    MsgToPublish retained;
    for (;;) {
        waitForWork(retryConnect, retryPublish);
        retryConnect = false;
        runStateChanges(state);
        Step step = Step::Publish;
        if (state.terminate || state.nextConfig || !state.currentConfig)
            step = reconfigure(state, retryConnect);
        if (step == Step::Stop)
            break;
        if (step == Step::Publish && isConnected())
            publishQueued(state, retryPublish, retained);
    }
    U_LogNotice(LogModule(m_logId), "[%s] Stopped\n", kName);
}

void MqttWebService::onCtrlMessage(const SiRpcRequest& request) {
    U_ASSERT(!request.m_scriptName.empty());
    U_ASSERT(!request.m_methodName.empty());
    const unsigned module = LogModule(m_logId);
    U_LogNotice(module, "Received message %s\n", request.m_callerId.c_str());
    U_LogNotice(module, "  scriptName %s\n", request.m_scriptName.c_str());
    U_LogNotice(module, "  methodName %s\n", request.m_methodName.c_str());
    U_LogNotice(module, "  parameters %s\n", maskedParametersText(request).c_str());
    if (handleCmdReebootOrFactory(CommandOrigin::MQTT, request, m_restartOnly))
        return;
    // The reply outlives this call: it keeps the queue, never the service.
    const int logId = m_logId;
    const std::shared_ptr<MsgQueueToPublish> queue = m_msgToPublishQueue;
    const std::string callerId = request.m_callerId;
    try {
        executeRpcRequestAsync(CommandOrigin::MQTT, request, m_commandExecutor,
                               [logId, queue, callerId](std::future<std::string> result) {
                                   addRpcResultToMsgQueue(logId, *queue, callerId, std::move(result));
                               });
    } catch (const std::exception&) {
        std::promise<std::string> failed;
        failed.set_exception(std::current_exception());
        addRpcResultToMsgQueue(logId, *queue, callerId, failed.get_future());
    }
}

void MqttWebService::onCtrlMessageOf(const std::string& key, const SiRpcRequest& request) {
    bool inForce = false;
    {
        std::lock_guard<std::mutex> lock(m_controlMutex);
        inForce = !key.empty() && key == m_controlInForce;
    }
    if (!inForce) {
        U_LogWarning(LogModule(m_logId), "[%s] Message %s on a control topic no longer in force -> ignored\n", kName,
                     request.m_callerId.c_str());
        return;
    }
    onCtrlMessage(request);
}

void MqttWebService::publishAsync(const std::string& topic, const std::string& payload, bool dropOldestIfFull) {
    addToMsgQueue(m_logId, *m_msgToPublishQueue, MsgToPublish(topic, payload), dropOldestIfFull);
}

MqttWebService::WrapperHandle MqttWebService::PreemptWrapper(const char* owner) {
    return m_mqttWrapperLender.Preempt(0, kPreemptTimeoutMs, owner);
}

MqttWebService::WrapperHandle MqttWebService::PreemptConnectedWrapper(const char* owner) {
    {
        std::unique_lock<std::mutex> lock(m_connectionMutex);
        if (m_connectionPending && !isConnected())
            m_connectionMade.wait_for(lock, std::chrono::milliseconds(m_connectionWaitMs),
                                      [this] { return !m_connectionPending || isConnected(); });
    }
    try {
        return PreemptWrapper(owner);
    } catch (const UtilsCpp::IndexOutOfRangeException&) {
        throw UtilsCpp::NotAuthorizedException("Permanent connexion not available for the moment");
    }
}

void MqttWebService::publishToDataOrAlarmTopic(const std::string& payload, bool isAlarm) {
    UtilsCpp::MsgFuture ack;
    unsigned timeoutMs = 0;
    {
        WrapperHandle wrapper = PreemptConnectedWrapper("MqttWebService::publishToDataOrAlarmTopic()");
        timeoutMs = wrapper->getTimeoutMs();
        MsgToPublish(payload, isAlarm).publishAsync(*wrapper, &ack);
    }
    // The connection went back first: a slow broker does not hold it.
    UtilsCpp::MqttClient::FromPublishFutureToException(std::move(ack), timeoutMs);
}

unsigned MqttWebService::getMsgMaxSize() {
    U_ASSERT(m_mqttWrapperLender.Has(0));
    return PreemptWrapper("MqttWebService::getMsgMaxSize()")->getMsgMaxSize();
}

std::string MqttWebService::getDataTopicInConfig() {
    return PreemptWrapper("MqttWebService::getDataTopicInConfig()")->getDataTopicInConfig();
}

// ---- the executor -----------------------------------------------------------------------------

bool isMqttWebServiceNeeded(const rsi::ServerConfig& config) {
    return config.isEnabled() && config.isMqttWebServiceEnabled();
}

MqttWebServiceExecutor::MqttWebServiceExecutor(unsigned nbServers, UtilsCpp::SerializeExecutor2* commandExecutor,
                                               bool restartOnly, int logId, MqttWebServiceWrapperMaker makeWrapper,
                                               MqttWebServiceTiming timing)
    : m_logId(logId), m_commandExecutor(commandExecutor), m_services(nbServers), m_restartOnly(restartOnly),
      m_makeWrapper(std::move(makeWrapper)), m_timing(timing) {
    U_ASSERT(nbServers > 0);
    U_ASSERT(m_commandExecutor != nullptr);
}

MqttWebServiceExecutor::~MqttWebServiceExecutor() {
    U_ASSERT(m_stopped);
    if (m_stopped)
        return;
    try {
        stopAndJoin();
    } catch (const std::exception& e) {
        U_ASSERT_MSG("stopAndJoin failed: %s", e.what());
    }
    // A thread that could not be joined must not outlive its service.
    for (MqttWebServiceInfo& info : m_services) {
        if (info.t.joinable()) {
            if (info.impl)
                info.impl->stop();
            info.t.join();
        }
    }
}

void MqttWebServiceExecutor::apply(std::shared_ptr<rsi::ServerConfig> newConfig) {
    // Neither case refuses the settings: that would take them back from the other listeners.
    U_ASSERT(newConfig);
    if (!newConfig)
        return;
    const int index = newConfig->m_serverNumber;
    U_LogNotice(LogModule(m_logId), "[%s] Apply new config for server [%d]\n", kName, index);
    if (index < 0 || static_cast<size_t>(index) >= m_services.size()) {
        U_ASSERT_MSG("Server index %d outside the slots", index);
        return;
    }
    std::shared_ptr<MqttWebService> service;
    {
        UtilsCpp::TimedLockGuard<> lock(m_mutex, kLockTimeoutMs);
        if (m_stopped) {
            U_ASSERT(!m_stopped);
            U_LogNotice(LogModule(m_logId), "[%s] New config ignored because service is stopped\n", kName);
            return;
        }
        MqttWebServiceInfo& slot = m_services[static_cast<size_t>(index)];
        if (!slot.impl) {
            if (!isMqttWebServiceNeeded(*newConfig)) {
                U_LogNotice(LogModule(m_logId), "[%s] Connection is not needed\n", kName);
                return;
            }
            slot.impl = std::make_shared<MqttWebService>(index, m_commandExecutor, m_restartOnly, m_logId,
                                                         m_makeWrapper, m_timing);
            const int logId = m_logId;
            slot.t = std::thread([service = slot.impl, logId]() {
                (void)pthread_setname_np(pthread_self(), kName); // a name is only a help for the reader
                service->waitStartDelay();
                try {
                    service->Run();
                } catch (const std::exception& e) {
                    U_LogErr(LogModule(logId), "Exception in thread %s : %s\n", kName, e.what());
                } catch (...) {
                    U_LogErr(LogModule(logId), "Unknown exception in thread %s\n", kName);
                }
            });
        }
        service = slot.impl;
    }
    service->apply(newConfig);
}

std::shared_ptr<MqttWebService> MqttWebServiceExecutor::getService(int index) {
    if (index < 0 || static_cast<size_t>(index) >= m_services.size())
        throw UtilsCpp::InvalidArgumentException(UTILS_LOCATION);
    UtilsCpp::TimedLockGuard<> lock(m_mutex, kLockTimeoutMs);
    return m_services[static_cast<size_t>(index)].impl;
}

std::shared_ptr<platform::PermanentMqttService> MqttWebServiceExecutor::getMqttWebService(int index) {
    return getService(index);
}

void MqttWebServiceExecutor::stopAndJoin() {
    std::vector<MqttWebServiceInfo*> running;
    {
        UtilsCpp::TimedLockGuard<> lock(m_mutex, kLockTimeoutMs);
        if (m_stopped)
            throw UtilsCpp::AlreadyDoneException(UTILS_LOCATION);
        m_stopped = true;
        for (MqttWebServiceInfo& info : m_services)
            if (info.impl)
                running.push_back(&info);
    }
    // The slots no longer change once stopped: the pointers stay valid without the lock.
    for (MqttWebServiceInfo* info : running) {
        info->impl->stop();
        if (info->t.joinable())
            info->t.join();
    }
}

// ---- installation -----------------------------------------------------------------------------

platform::VornaProviders installMqttWebServices(MqttWebServiceWrapperMaker makeWrapper, MqttWebServiceTiming timing) {
    platform::VornaProviders providers = platform::vornaProviders();
    providers.makeMqttServices = [makeWrapper = std::move(makeWrapper),
                                  timing](unsigned nbServers, UtilsCpp::SerializeExecutor2* commandExecutor,
                                          bool restartOnly,
                                          int logModule) -> std::unique_ptr<platform::PermanentMqttServices> {
        return std::make_unique<MqttWebServiceExecutor>(nbServers, commandExecutor, restartOnly, logModule, makeWrapper,
                                                        timing);
    };
    return platform::installVornaProviders(std::move(providers));
}

} // namespace Tolm2_RSI2Mod
