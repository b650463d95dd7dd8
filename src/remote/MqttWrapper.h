// The MQTT connection of one remote server, driven by that server's settings: identity,
// credentials, TLS, topics, QoS, time limit and largest message all come from the settings record
// (read at each use, never copied). It connects, subscribes to the control topic, turns each
// control message into a request and publishes data, alarms, user messages and command results.
// MqttSecureWrapper is the same connection over TLS; the cloud variants derive from it and answer
// its virtual questions (what to connect with, where to publish, how to read a command, how large
// a message may be) in their own way.
//
// Failures: connectTo and subscribeCtrlTopic never throw (they log the failure for the user and
// return its code, 0 for success); the publish operations throw, always after logging for the
// user. Over TLS any refused option ends the connection attempt: the connection is never made in
// clear instead. Secrets never reach a log line: the password shows as "********", certificate
// contents are never read here.
//
// Threads: no lock of its own; one thread drives a wrapper at a time (connect, subscribe, publish,
// disconnect). The message and disconnection listeners, and the acknowledgements of asynchronous
// publications, run on the MQTT library's network thread.
#pragma once

#include "foundation/utils/MqttClient.h"
#include "foundation/utils/MsgFuture.h"
#include "platform/VornaProviders.h"
#include "remote/JsonRpc.h"

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace rsi {
class MqttServerConfig;
class ServerConfig;
} // namespace rsi

namespace Tolm2_RSI2Mod {

class ConnectionStatusManagement;

class MqttWrapper : public platform::MqttWrapper {
public:
    // Largest payload of the generic client: 256 MiB. MQTT 3.1.1 (2.2.3) caps a packet's remaining
    // length at 268435455 bytes, topic included, so the library refuses the very largest ones.
    static constexpr size_t kMsgMaxSize = 268435456;
    // Where the certificate and key names of the settings are found.
    static constexpr const char* kCertificateDir = "./data/certificates/";

    // Keeps a server record that now carries a generated client identifier (server index 0 or 1,
    // the record); throws when it cannot. The default stores it through the configuration
    // manager, which saves the settings file atomically.
    using ClientIdKeeper = std::function<void(int, std::shared_ptr<rsi::ServerConfig>)>;

    // `status` may be empty (no web log: the lines go to the system log only). `connectionNumber`
    // is 1 for the first server, 2 for the second.
    MqttWrapper(std::shared_ptr<rsi::ServerConfig> serverConfig, std::shared_ptr<ConnectionStatusManagement> status,
                unsigned connectionNumber, int logId);
    // The client must have been disconnected (a running network loop is stopped first).
    ~MqttWrapper() override;
    MqttWrapper(const MqttWrapper&) = delete;
    MqttWrapper& operator=(const MqttWrapper&) = delete;

    // ---- connection ------------------------------------------------------------------------------
    // Connects with the settings and waits up to the time limit: 0, or the error code (never
    // throws). Without a client identifier one is generated, kept in the settings and used from
    // then on: the session is not clean, and the broker keeps it under that identifier. With
    // `dropOldSession`, what the broker kept of an earlier session under the identifier (its
    // subscriptions, what it queued for them) is dropped first, by a clean connection closed at
    // once; the session then begun is kept as without it.
    int connectTo(bool dropOldSession = false);
    // Stops the network loop: the client's result, 0 when it went well.
    int disconnectFrom();
    // Subscribes to the control topic at the data QoS and waits: 0, or the error code (30003 for
    // an empty topic, or a "ctrl_topic" with wildcards; never throws).
    int subscribeCtrlTopic();
    // Ends a subscription of the session (one of an earlier control topic) and waits: 0, or the
    // error code (never throws).
    int unsubscribe(const std::string& topic);

    // ---- publication (QoS of "data_qos", never retained) ----------------------------------------
    // Synchronous forms wait for the acknowledgement within the time limit; asynchronous ones
    // return at once and the future, when given (it may be null), later holds 0 or an error code.
    // Throws InvalidArgumentException "<kind> topic empty", MalformedDataException "<kind> message
    // too long", and the client's failures (not connected, refused, no acknowledgement in time).
    void publish(const std::string& payload, const std::string& topic);
    void publishAsync(const std::string& payload, const std::string& topic, UtilsCpp::MsgFuture* result);
    void publishData(const std::string& payload) override;
    void publishDataAsync(const std::string& payload, UtilsCpp::MsgFuture* result);
    void publishAlarmAsync(const std::string& payload, UtilsCpp::MsgFuture* result);
    // The reply formatted by formatStandardRpcResult.
    void publishResult(const std::string& result, int status, const std::string& callerId);
    void publishResultAsync(const std::string& result, int status, const std::string& callerId,
                            UtilsCpp::MsgFuture* resultAsync);
    // The step common to all of them ("User", "Data", "Alarm" or "Result" as kind): 0. A data,
    // alarm or result topic with a wildcard (stored before the settings refused them) throws
    // InvalidArgumentException refusedTopicText(kind, topic) and sends nothing: the caller keeps
    // the message. The trace says so once per server, kind and topic; the web log at each call.
    int doPublish(const char* kind, const std::string& topic, const std::string& payload, unsigned qos, bool async,
                  UtilsCpp::MsgFuture* resultAsync);

    // "<kind> topic <topic> refused: a topic without wildcards expected; the <kind> messages stay
    // on the board until one is set".
    static std::string refusedTopicText(const char* kind, const std::string& topic);

    // ---- control messages ----------------------------------------------------------------------
    // Installs the client's one message listener: each message becomes a request handed to
    // `listener` (any callable taking a SiRpcRequest), on the network thread. A message that is
    // not a request is logged as a warning "<reason> -> ignored" and dropped.
    template <class Listener> void addCtrlMessageListener(Listener&& listener);
    // Adds a listener of the loss of the established connection, called with the code on the
    // network thread (after the wrapper's own "Connection lost").
    void addDisconnectionListener(std::function<void(int)> listener) {
        m_client.AddDisconnectionListener(std::move(listener));
    }

    // ---- settings --------------------------------------------------------------------------------
    std::string getDataTopicInConfig() const;
    std::string getAlarmTopicInConfig() const;
    std::string getResultTopicInConfig() const;
    std::string getCtrlTopicInConfig() const;
    unsigned getDataQoS() const;
    // "timeout" times 1000, at most 0xFFFFFFFE (0xFFFFFFFF would wait without limit); a stored
    // time-out of 0 or less, which would fail every wait, gives the default's, said once.
    unsigned getTimeoutMs() const;
    // "keepAlive"; a stored value the protocol and the library cannot take (outside the settings'
    // range) gives the default, said once.
    int64_t getKeepAliveS() const;
    // The record in use (after a client identifier was generated, the record that carries it).
    const std::shared_ptr<rsi::ServerConfig>& getServerConfig() const { return m_serverConfig; }
    void setClientIdKeeper(ClientIdKeeper keeper) { m_clientIdKeeper = std::move(keeper); }

    // ---- the central module's view ---------------------------------------------------------------
    int getServerIndex() const override { return m_serverIndex; }
    // The connection's status log; without one, a log that writes to the system log only.
    ConnectionStatusManagement& getConnectionStatus() override;

    // ---- user log: the connection's web log (when there is one) and a notice "[UserLog] ..." ----
    void logUser(const char* text);
    void logUser(const std::string& text);
    // The library's text of a result code.
    void logUser(int code);
    // The exception's text for the user.
    void logUser(const std::exception& e);

    // ---- what the variants answer (the generic behaviour) ----------------------------------------
    // Applies the TLS options: 0, or the error code of the first refused one (the attempt ends).
    virtual int setSecureOptionsToConnect();
    // Throws InvalidArgumentException when the settings cannot make a connection.
    virtual void checkParamsToConnect() const;
    virtual std::string getClientIdToConnect() const;
    virtual std::string getLoginToConnect() const;
    virtual std::string getPasswordToConnect() const;
    // The topic asked for, or the data topic when it is empty.
    virtual std::string getUserTopicToPublish(const std::string& topic) const;
    virtual std::string getDataTopicToPublish() const;
    virtual std::string getAlarmTopicToPublish() const;
    virtual std::string getResultTopicToPublish(int status, const std::string& callerId) const;
    virtual std::string getCtrlTopicToSubscribe() const;
    // The request of a control message (MalformedDataException for a bad payload); a message on
    // another topic than the control topic is refused (InvalidStateException "Topic <received>
    // instead of <control topic>"): a session the broker kept may still deliver on an older one.
    virtual SiRpcRequest parseRpcRequest(const mosquitto_message& message) const;
    virtual size_t getMsgMaxSize() const;

protected:
    const rsi::MqttServerConfig& mqttConfig() const;
    int logId() const { return m_logId; }
    UtilsCpp::MqttClient& client() { return m_client; }
    // "./data/certificates/<name>", or "" for an empty name. A name that is not a plain file name
    // (a "/", "..", a leading ".", control characters) throws InvalidArgumentException: settings
    // from outside never steer the path out of the certificate folder.
    static std::string createTemCertFile(const std::string& name);

private:
    // The request of a received message, or false after logging why it was dropped.
    bool toRequest(const mosquitto_message* message, SiRpcRequest& request) const;
    // Generates, keeps and returns a client identifier for a connection without one.
    std::string generateAndKeepClientId();
    // The warning, once per server, key and value, that a stored value is replaced in use.
    void sayStoredValueReplaced(const char* key, int64_t value, int64_t used) const;
    // Says (see doPublish) and throws the refusal of a wildcard topic.
    [[noreturn]] void refuseWildcardTopic(const char* kind, const std::string& topic);
    // One connection attempt with the session mode (`clean`), once the identity is known.
    int connectOnce(const std::string& clientId, const std::string& login, const std::string& password, bool clean);

    std::shared_ptr<ConnectionStatusManagement> m_status;
    std::shared_ptr<rsi::ServerConfig> m_serverConfig;
    int m_logId;
    UtilsCpp::MqttClient m_client;
    int m_serverIndex;
    ClientIdKeeper m_clientIdKeeper;
    // getConnectionStatus without a status: the system log only.
    std::unique_ptr<ConnectionStatusManagement> m_systemLogOnly;
};

class MqttSecureWrapper : public MqttWrapper {
public:
    using MqttWrapper::MqttWrapper;

    // TLS version and peer verification ("insecure" turns it off), then the CA, client certificate
    // and key of the settings. An empty CA name trusts the system's CA directory. Any refusal
    // (a version the library does not know, a missing or unreadable file, a certificate without
    // its key, a name that is not plain) is logged for the user and returned: the attempt ends.
    int setSecureOptionsToConnect() override;
    // The "keyFile" setting.
    virtual std::string getKeyFileToConnect() const;

    // The system's CA directory, under the board root.
    static std::string systemCaDir();
};

template <class Listener> void MqttWrapper::addCtrlMessageListener(Listener&& listener) {
    m_client.AddMessageListener(
        [this, callback = std::forward<Listener>(listener)](const mosquitto_message* message) mutable {
            SiRpcRequest request;
            if (toRequest(message, request))
                callback(std::move(request));
        });
}

} // namespace Tolm2_RSI2Mod
