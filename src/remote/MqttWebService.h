// The permanent MQTT service of the remote servers: for each MQTT server whose settings ask for
// it, a standing connection with a thread of its own ("MqttWebService"), apart from the runs of
// the remote-link module. It receives the control messages of its server and runs them (a
// built-in command on the central module's command executor, a script's method on the script's
// thread), publishes their replies on the result topic, publishes the messages that scripts queue,
// and lends its connection to the central module for the server's data files and alarms.
//
// MqttWebServiceExecutor owns one slot per server and is the listener of the servers' settings;
// MqttWebService is one service. The service thread alone connects, disconnects and publishes the
// queued messages; every other thread changes the service's state by posting a function to it
// (at most 16 pending, the oldest dropped beyond), and a stop is a flag of its own that no number
// of posted changes can push out. Control messages arrive on the MQTT library's network thread.
//
// Locks: the executor's recursive timed mutex (slots, stopped flag; 5000 ms, released before a
// service is handed new settings), the mutex of each queue and the lender map's mutex; none of
// them is held while the broker is waited for, nor while a callback runs.
//
// The connection itself is the remote link's MQTT client wrapper, reached through the small
// interface MqttWebServiceWrapper below (MqttWebServiceWrapperOf adapts a wrapper to it); the
// application shell installs the maker of wrappers (installMqttWebServices) before the central
// module starts.
#pragma once

#include "foundation/utils/Event.h"
#include "foundation/utils/LenderMap.h"
#include "foundation/utils/MsgFuture.h"
#include "foundation/utils/MsgQueue.h"
#include "platform/VornaProviders.h"
#include "remote/JsonRpc.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace rsi {
class ServerConfig;
}
namespace UtilsCpp {
class SerializeExecutor2;
}

namespace Tolm2_RSI2Mod {

// What the service needs of one connection to its broker, made for one settings record and used
// by one thread at a time (the service lends it). connectTo and subscribeCtrlTopic never throw:
// 0 or an error code. The publishes hand the message to the client and return; the future, when
// given, later holds the broker's acknowledgement (0 or an error code); they throw when the message
// cannot be handed over (not connected, empty topic, message too long).
class MqttWebServiceWrapper {
public:
    virtual ~MqttWebServiceWrapper() = default;

    // With `dropOldSession`, what the broker kept of an earlier session of the identity is dropped
    // first (the first connection of a service: nothing tells what an earlier run subscribed).
    virtual int connectTo(bool dropOldSession) = 0;
    // 0 when it went well.
    virtual int disconnectFrom() = 0;
    virtual int subscribeCtrlTopic() = 0;
    // The topic filter that subscribeCtrlTopic subscribes.
    virtual std::string getCtrlTopicToSubscribe() const = 0;
    // Ends a subscription of the session: 0, or an error code (never throws).
    virtual int unsubscribe(const std::string& topic) = 0;
    // The one listener of the control messages, called on the network thread with each message
    // read as a request (the wrapper logs and drops what it cannot read).
    virtual void addCtrlMessageListener(std::function<void(const SiRpcRequest&)> listener) = 0;
    // Called on the network thread, with the code, when the established connection is lost.
    virtual void addDisconnectionListener(std::function<void(int)> listener) = 0;

    virtual void publishDataAsync(const std::string& payload, UtilsCpp::MsgFuture* result) = 0;
    virtual void publishAlarmAsync(const std::string& payload, UtilsCpp::MsgFuture* result) = 0;
    // The reply record of a request, formatted by the wrapper, on its result topic.
    virtual void publishResultAsync(const std::string& result, int status, const std::string& callerId,
                                    UtilsCpp::MsgFuture* ack) = 0;
    // A message on a topic of the user's choice.
    virtual void publishAsync(const std::string& payload, const std::string& topic, UtilsCpp::MsgFuture* result) = 0;

    // Every wait of the connection, in milliseconds.
    virtual unsigned getTimeoutMs() const = 0;
    // The largest message, in bytes.
    virtual unsigned getMsgMaxSize() const = 0;
    virtual std::string getDataTopicInConfig() const = 0;
};

// (the settings of the server, log id): a wrapper not yet connected. Throws when it cannot be
// made; that counts as a failed connection attempt.
using MqttWebServiceWrapperMaker =
    std::function<std::unique_ptr<MqttWebServiceWrapper>(std::shared_ptr<rsi::ServerConfig>, int)>;

// The service's view of a client wrapper of the remote link: any class with the wrapper's
// operations (connectTo, disconnectFrom, subscribeCtrlTopic, addCtrlMessageListener taking any
// callable, addDisconnectionListener, the asynchronous publishes, getTimeoutMs, getMsgMaxSize,
// getDataTopicInConfig). The adapter owns the wrapper.
template <class Wrapper> class MqttWebServiceWrapperOf : public MqttWebServiceWrapper {
public:
    explicit MqttWebServiceWrapperOf(std::unique_ptr<Wrapper> wrapper) : m_wrapper(std::move(wrapper)) {}

    int connectTo(bool dropOldSession) override { return m_wrapper->connectTo(dropOldSession); }
    int disconnectFrom() override { return m_wrapper->disconnectFrom(); }
    int subscribeCtrlTopic() override { return m_wrapper->subscribeCtrlTopic(); }
    std::string getCtrlTopicToSubscribe() const override { return m_wrapper->getCtrlTopicToSubscribe(); }
    int unsubscribe(const std::string& topic) override { return m_wrapper->unsubscribe(topic); }
    void addCtrlMessageListener(std::function<void(const SiRpcRequest&)> listener) override {
        m_wrapper->addCtrlMessageListener(std::move(listener));
    }
    void addDisconnectionListener(std::function<void(int)> listener) override {
        m_wrapper->addDisconnectionListener(std::move(listener));
    }
    void publishDataAsync(const std::string& payload, UtilsCpp::MsgFuture* result) override {
        m_wrapper->publishDataAsync(payload, result);
    }
    void publishAlarmAsync(const std::string& payload, UtilsCpp::MsgFuture* result) override {
        m_wrapper->publishAlarmAsync(payload, result);
    }
    void publishResultAsync(const std::string& result, int status, const std::string& callerId,
                            UtilsCpp::MsgFuture* ack) override {
        m_wrapper->publishResultAsync(result, status, callerId, ack);
    }
    void publishAsync(const std::string& payload, const std::string& topic, UtilsCpp::MsgFuture* result) override {
        m_wrapper->publishAsync(payload, topic, result);
    }
    unsigned getTimeoutMs() const override { return m_wrapper->getTimeoutMs(); }
    unsigned getMsgMaxSize() const override {
        // The largest MQTT packet (268435455 bytes of remaining length) fits; a larger limit means
        // no limit of the wrapper's own.
        const uint64_t size = m_wrapper->getMsgMaxSize();
        return size > UINT32_MAX ? UINT32_MAX : static_cast<unsigned>(size);
    }
    std::string getDataTopicInConfig() const override { return m_wrapper->getDataTopicInConfig(); }

    Wrapper& wrapper() { return *m_wrapper; }

private:
    std::unique_ptr<Wrapper> m_wrapper;
};

// The maker of the service's connections from a maker of wrappers ((settings, log id) -> the
// wrapper; an empty pointer or an exception is a failed attempt).
template <class Wrapper>
MqttWebServiceWrapperMaker
MqttWebServiceWrappersOf(std::function<std::unique_ptr<Wrapper>(std::shared_ptr<rsi::ServerConfig>, int)> make) {
    return [make = std::move(make)](std::shared_ptr<rsi::ServerConfig> config,
                                    int logId) -> std::unique_ptr<MqttWebServiceWrapper> {
        std::unique_ptr<Wrapper> wrapper = make(std::move(config), logId);
        if (!wrapper)
            return nullptr;
        return std::make_unique<MqttWebServiceWrapperOf<Wrapper>>(std::move(wrapper));
    };
}

// The service's waits; the defaults are the board's, a test shortens them.
struct MqttWebServiceTiming {
    // From the creation of a service to the start of its thread's work.
    unsigned startDelayMs = 7000;
    // After a failed connection attempt, unless a change arrives first.
    unsigned retryConnectMs = 300000;
    // Before a running connection is closed, so that what was just handed over goes out.
    unsigned disconnectPauseMs = 100;
};

class MqttWebService : public platform::PermanentMqttService {
public:
    static constexpr const char* kServiceName = "MqttWebService";
    // Both queues.
    static constexpr uint16_t kQueueCapacity = 16;
    // The limit of every borrower of the connection but the service thread.
    static constexpr unsigned kPreemptTimeoutMs = 5000;

    // One message to publish.
    struct MsgToPublish {
        enum Kind : int { DATA = 0, ALARM = 1, RESULT = 2, USER = 3 };

        MsgToPublish() = default;
        // Data or alarm.
        MsgToPublish(std::string payload, bool isAlarm);
        // On a topic of the user's (not empty).
        MsgToPublish(std::string userDefinedTopic, std::string payload);
        // The reply of a request: 0 success, -1 failure; the caller id is not empty.
        MsgToPublish(std::string payload, int status, std::string callerId);

        // Hands the message to the wrapper and logs the outcome ("done", "-> try again" on the
        // first try, "-> dropped" on the second); a failure is passed on.
        void publishAsync(MqttWebServiceWrapper& wrapper, bool firstTry, int logId, UtilsCpp::MsgFuture* result) const;
        // The same without a log line.
        void publishAsync(MqttWebServiceWrapper& wrapper, UtilsCpp::MsgFuture* result) const;

        int kind = DATA;
        std::string topic;
        std::string payload;
        int status = 0;
        std::string callerId;
    };
    using MsgQueueToPublish = UtilsCpp::MsgQueue<MsgToPublish>;

    // Owned by the service thread alone.
    struct InternalState {
        bool terminate = false;
        // Settings waiting to be connected.
        std::shared_ptr<rsi::ServerConfig> nextConfig;
        // The settings of the running connection.
        std::shared_ptr<rsi::ServerConfig> currentConfig;
        // A connection was made: the broker's session is this service's own from then on.
        bool sessionBegun = false;
        // The control topics subscribed on that session and not ended yet (the broker keeps
        // them across connections); the running connection's own, when commands are on.
        std::set<std::string> sessionCtrlTopics;
        std::string currentCtrlTopic;
        // The refused control and result topics last said (each said once until it changes).
        std::string saidCtrlRefusal;
        std::string saidResultRefusal;
        // Replies kept on the board while the result topic in force is refused (a filter stored
        // before the settings refused them); queued again once a connection is made.
        std::deque<MsgToPublish> heldResults;
    };
    using StateChange = std::function<void(InternalState&)>;

    MqttWebService(int serverIndex, UtilsCpp::SerializeExecutor2* commandExecutor, bool restartOnly, int logId,
                   MqttWebServiceWrapperMaker makeWrapper, MqttWebServiceTiming timing = {});
    // The thread must have ended; a wrapper still held is disconnected here.
    ~MqttWebService() override;
    MqttWebService(const MqttWebService&) = delete;
    MqttWebService& operator=(const MqttWebService&) = delete;

    // Post a change to the service thread and return at once.
    void apply(std::shared_ptr<rsi::ServerConfig> newConfig);
    void stop();
    void onConnectionLost(int code);

    // The body of the service thread; returns once stopped.
    void Run();
    // Waits the start delay, cut short by a stop; the thread's first step.
    void waitStartDelay();

    // Runs one received request; returns at once, the reply is queued when it is ready.
    void onCtrlMessage(const SiRpcRequest& request);
    // What decides where commands come from in a server's settings: empty when they are off (the
    // service not needed, or "enableInvokeMethod" not set), else the type, broker and control
    // topic. A control message runs only while the key of its connection is the one in force.
    static std::string controlKey(const rsi::ServerConfig& config);
    // Whether the settings run commands: "enableInvokeMethod" set and a control topic that is one
    // topic (a filter stored before the settings refused them leaves commands off).
    static bool commandsOn(const rsi::ServerConfig& config);

    // Queues a message for the topic (a script's publish, dropOldestIfFull false: a full queue
    // throws UtilsCpp::TryAgainException "Message queue is full. Try again later.").
    void publishAsync(const std::string& topic, const std::string& payload, bool dropOldestIfFull) override;

    // platform::PermanentMqttService.
    int getServerIndex() const override { return m_serverIndex; }
    // Publishes through the running connection and waits for the acknowledgement within the
    // connection's time limit. While the connection of new settings is being made (the first one
    // after the start), it first waits for it, within the settings' own time-out.
    // UtilsCpp::NotAuthorizedException "Permanent connexion not available for the moment" without
    // a connection; TryAgainException when it stays lent beyond 5000 ms; the client's failures.
    void publishToDataOrAlarmTopic(const std::string& payload, bool isAlarm) override;

    // The running connection's message size limit and data topic (borrowed within 5000 ms).
    unsigned getMsgMaxSize();
    std::string getDataTopicInConfig();

    using WrapperHandle = UtilsCpp::LenderMap<int, MqttWebServiceWrapper>::Handle;
    // Borrows the running wrapper for the owner, within 5000 ms.
    WrapperHandle PreemptWrapper(const char* owner);
    bool isConnected() const { return m_mqttWrapperLender.Has(0); }

    // The queueing rules; the queue is taken explicitly, for the reply callbacks that outlive a
    // request's handler.
    static void addToMsgQueue(int logId, MsgQueueToPublish& queue, MsgToPublish&& msg, bool dropOldestIfFull);
    static void addRpcResultToMsgQueue(int logId, MsgQueueToPublish& queue, const std::string& callerId,
                                       std::future<std::string>&& result);

private:
    enum class Step { Wait, Publish, Stop };

    void post(StateChange change);
    void waitForWork(bool retryConnect, bool retryPublish);
    void runStateChanges(InternalState& state);
    // Folds a requested stop into the state.
    void noteTerminate(InternalState& state);
    Step reconfigure(InternalState& state, bool& retryConnect);
    void disconnect(InternalState& state);
    bool connect(InternalState& state);
    // Ends, on the connection, the session's control topics other than `keep`; those it cannot
    // end stay noted for the next connection.
    void dropCtrlTopics(MqttWebServiceWrapper& wrapper, InternalState& state, const std::string& keep);
    // A control message of the connection made with the control key `key`.
    void onCtrlMessageOf(const std::string& key, const SiRpcRequest& request);
    void setControlInForce(std::string key);
    // Publishes what is queued; a message that fails becomes the retained one, tried once more. A
    // reply for a refused result topic is held instead (holdResult).
    void publishQueued(InternalState& state, bool& retryPublish, MsgToPublish& retained);
    // Keeps a reply while the result topic in force holds a wildcard (at most kQueueCapacity, the
    // oldest dropped beyond, with a line): true when held.
    bool holdResult(InternalState& state, MsgToPublish& msg);
    // Queues the held replies again (a connection of new settings was made).
    void releaseHeldResults(InternalState& state);
    // Says the refusal of `topic` in the trace and the server's connection log, unless it is the
    // one `said` last.
    void sayOnce(std::string& said, const std::string& topic, const std::string& text) const;
    // Whether the connection of applied settings is still to be attempted; waiters are told.
    void setConnectionPending(bool pending, unsigned waitMs = 0);
    // The running wrapper, after waiting for a pending connection (see publishToDataOrAlarmTopic).
    WrapperHandle PreemptConnectedWrapper(const char* owner);

    const int m_logId;
    const int m_serverIndex;
    // The control key of the settings applied last (empty: no command runs), under its mutex; read
    // on the network thread for each control message, set by apply and stop.
    std::mutex m_controlMutex;
    std::string m_controlInForce;
    UtilsCpp::MsgQueue<StateChange> m_stateChanges{kQueueCapacity};
    std::mutex m_stateChangesMutex;
    // A stop stands apart from the changes: it is never dropped for room.
    std::atomic<bool> m_terminateRequested{false};
    UtilsCpp::Event m_terminateEvent{false};
    UtilsCpp::SerializeExecutor2* const m_commandExecutor;
    UtilsCpp::LenderMap<int, MqttWebServiceWrapper> m_mqttWrapperLender;
    // A connection of applied settings not attempted yet, and how long a publisher waits for it
    // (the settings' time-out); guarded by m_connectionMutex, m_connectionMade is told.
    std::mutex m_connectionMutex;
    std::condition_variable m_connectionMade;
    bool m_connectionPending = false;
    unsigned m_connectionWaitMs = 0;
    const std::shared_ptr<MsgQueueToPublish> m_msgToPublishQueue;
    const bool m_restartOnly;
    const MqttWebServiceWrapperMaker m_makeWrapper;
    const MqttWebServiceTiming m_timing;
};

class MqttWebServiceExecutor : public platform::PermanentMqttServices {
public:
    static constexpr unsigned kLockTimeoutMs = 5000;

    struct MqttWebServiceInfo {
        std::shared_ptr<MqttWebService> impl;
        std::thread t;
    };

    MqttWebServiceExecutor(unsigned nbServers, UtilsCpp::SerializeExecutor2* commandExecutor, bool restartOnly,
                           int logId, MqttWebServiceWrapperMaker makeWrapper, MqttWebServiceTiming timing = {});
    // stopAndJoin must have been called (asserted; done here otherwise).
    ~MqttWebServiceExecutor() override;
    MqttWebServiceExecutor(const MqttWebServiceExecutor&) = delete;
    MqttWebServiceExecutor& operator=(const MqttWebServiceExecutor&) = delete;

    // Starts, reconfigures or idles the service of the settings' server.
    void apply(std::shared_ptr<rsi::ServerConfig> newConfig) override;
    // The service of a server, or an empty pointer when none was started. InvalidArgumentException
    // for an index outside the slots; LockException "TimedLockable::Lock failed".
    std::shared_ptr<platform::PermanentMqttService> getMqttWebService(int index) override;
    std::shared_ptr<MqttWebService> getService(int index);
    // Stops every service and joins its thread; AlreadyDoneException the second time.
    void stopAndJoin() override;

private:
    const int m_logId;
    UtilsCpp::SerializeExecutor2* const m_commandExecutor;
    std::vector<MqttWebServiceInfo> m_services;
    std::recursive_timed_mutex m_mutex;
    bool m_stopped = false;
    const bool m_restartOnly;
    const MqttWebServiceWrapperMaker m_makeWrapper;
    const MqttWebServiceTiming m_timing;
};

// Whether the settings need a standing connection: enabled, and an MQTT server that asks for the
// service.
bool isMqttWebServiceNeeded(const rsi::ServerConfig& config);

// Installs into the central module's providers the maker of its permanent services, which make
// their connections with `makeWrapper`; the other providers stay as they are. Returns the
// previous providers.
platform::VornaProviders installMqttWebServices(MqttWebServiceWrapperMaker makeWrapper,
                                                MqttWebServiceTiming timing = {});

} // namespace Tolm2_RSI2Mod
