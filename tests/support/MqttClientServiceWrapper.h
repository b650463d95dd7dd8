// A connection of the permanent MQTT service made straight on the system utilities' MQTT client,
// driven by the server's settings (address, port, login and password, time limit, keep-alive,
// topics, QoS): the stand-in for the remote link's client wrapper in tests against a real broker.
// A control message is read by the remote link's reader of one request; one that does not read
// is dropped with the warning "<why> -> ignored". Replies are formatted
// as the wrapper formats them (platform::formatStandardRpcResult).
//
// It has the operations of the remote link's wrapper and reaches the service through the same
// adapter (MqttWebServiceWrapperOf). makeWrapper() gives the maker to install. Header only.
#pragma once

#include "foundation/base/Log.h"
#include "foundation/base/Status.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/MqttClient.h"
#include "platform/RemoteRequests.h"
#include "remote/JsonRpc.h"
#include "remote/MqttWebService.h"
#include "settings/ServerConfig.h"

#include <atomic>
#include <memory>
#include <mosquitto.h>
#include <string>
#include <utility>

namespace tolmtest {

class MqttClientServiceWrapper {
public:
    static constexpr size_t kMsgMaxSize = 268435456;

    MqttClientServiceWrapper(std::shared_ptr<rsi::ServerConfig> config, int logId)
        : m_config(std::move(config)), m_logId(logId), m_client(logId) {
        int version = MQTT_PROTOCOL_V311;
        m_client.opts_set(MOSQ_OPT_PROTOCOL_VERSION, &version);
    }
    ~MqttClientServiceWrapper() { (void)m_client.DisconnectIfNecessary(); }

    int connectTo() {
        const rsi::MqttServerConfig& mqtt = m_config->m_mqtt;
        if (!mqtt.m_login.empty() || !mqtt.m_password.empty()) {
            int rc = m_client.username_pw_set(mqtt.m_login.c_str(), mqtt.m_password.c_str());
            if (rc != MOSQ_ERR_SUCCESS)
                return UtilsCpp::MosquittoCodeToFResult(rc);
        }
        m_client.SetTimeoutMs(getTimeoutMs());
        try {
            m_client.Connect(mqtt.m_address.c_str(), static_cast<int>(mqtt.m_port), static_cast<int>(mqtt.m_keepAlive));
        } catch (const std::exception& e) {
            return UtilsCpp::GetError(e, -1);
        }
        return 0;
    }
    int disconnectFrom() { return m_client.Disconnect(); }
    int subscribeCtrlTopic() {
        const std::string& topic = m_config->m_mqtt.m_ctrl_topic;
        if (topic.empty())
            return EWINVAL;
        try {
            m_client.Subscribre(topic.c_str(), qos());
        } catch (const std::exception& e) {
            return UtilsCpp::GetError(e, -1);
        }
        return 0;
    }
    template <class Listener> void addCtrlMessageListener(Listener&& listener) {
        const int logId = m_logId;
        m_client.AddMessageListener(
            [listener = std::forward<Listener>(listener), logId](const mosquitto_message* message) {
                Tolm2_RSI2Mod::SiRpcRequest request;
                try {
                    request = Tolm2_RSI2Mod::parseStandardRpcRequest(*message);
                } catch (const std::exception& e) {
                    U_LogWarning(static_cast<unsigned>(logId), "%s -> ignored\n", UtilsCpp::GetWebMsg(e));
                    return;
                }
                listener(std::move(request));
            });
    }
    void addDisconnectionListener(std::function<void(int)> listener) {
        m_client.AddDisconnectionListener(std::move(listener));
    }

    void publishDataAsync(const std::string& payload, std::future<int>* result) {
        publish("Data", m_config->m_mqtt.m_data_topic, payload, result);
    }
    void publishAlarmAsync(const std::string& payload, std::future<int>* result) {
        publish("Alarm", m_config->m_mqtt.m_alarm_topic, payload, result);
    }
    void publishResultAsync(const std::string& result, int status, const std::string& callerId, std::future<int>* ack) {
        publish("Result", m_config->m_mqtt.m_result_topic, platform::formatStandardRpcResult(result, status, callerId),
                ack);
    }
    void publishAsync(const std::string& payload, const std::string& topic, std::future<int>* result) {
        publish("User", topic.empty() ? m_config->m_mqtt.m_data_topic : topic, payload, result);
    }

    unsigned getTimeoutMs() const { return static_cast<unsigned>(m_config->m_mqtt.m_timeout) * 1000; }
    size_t getMsgMaxSize() const { return kMsgMaxSize; }
    std::string getDataTopicInConfig() const { return m_config->m_mqtt.m_data_topic; }

    // The maker to install; `made`, when given, counts the wrappers made.
    static Tolm2_RSI2Mod::MqttWebServiceWrapperMaker makeWrapper(std::shared_ptr<std::atomic<int>> made = nullptr) {
        return Tolm2_RSI2Mod::MqttWebServiceWrappersOf<MqttClientServiceWrapper>(
            [made](std::shared_ptr<rsi::ServerConfig> config, int logId) {
                if (made)
                    ++*made;
                return std::make_unique<MqttClientServiceWrapper>(std::move(config), logId);
            });
    }

private:
    int qos() const { return static_cast<int>(m_config->m_mqtt.m_data_qos); }

    void publish(const char* kind, const std::string& topic, const std::string& payload, std::future<int>* result) {
        if (topic.empty())
            throw UtilsCpp::InvalidArgumentException(std::string(kind) + " topic empty");
        if (payload.size() > kMsgMaxSize)
            throw UtilsCpp::MalformedDataException(std::string(kind) + " message too long");
        m_client.PublishAsync(topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos(), false, result);
    }

    std::shared_ptr<rsi::ServerConfig> m_config;
    const int m_logId;
    UtilsCpp::MqttClient m_client;
};

} // namespace tolmtest
