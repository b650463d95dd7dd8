// Fakes of the MQTT connections the central module publishes over: a strategy's temporary
// connection (MqttWrapper) and a server's permanent service (PermanentMqttService). Both hand each
// publish to an MqttPublishScript, which records the acknowledged messages in order and answers
// the publishes the test chose with the failures a broker link gives: not connected, no
// acknowledgement in time, a refusal. Header only; a script may be read from another thread.
#pragma once

#include "foundation/utils/Exceptions.h"
#include "platform/VornaProviders.h"
#include "support/RecordingStatusLog.h"

#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolmtest {

class MqttPublishScript {
public:
    enum class Answer { Ack, NotConnected, Timeout, Refused };
    struct Message {
        // "data" or "alarm".
        std::string topic;
        std::string payload;
    };

    // The n-th publish from the start (1 = the first) gets the answer; the others the default.
    void answer(size_t n, Answer a) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers[n] = a;
    }
    // The answer of every publish not named by answer().
    void answerAll(Answer a) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_default = a;
    }
    // Called at each publish before it is answered (the out file is still on disk then).
    void onPublish(std::function<void(const Message&)> hook) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hook = std::move(hook);
    }

    std::vector<Message> acknowledged() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_acknowledged;
    }
    std::vector<std::string> acknowledgedPayloads() const {
        std::vector<std::string> payloads;
        for (const Message& m : acknowledged())
            payloads.push_back(m.payload);
        return payloads;
    }
    size_t attempts() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_attempts;
    }

    void publish(const std::string& topic, const std::string& payload) {
        std::function<void(const Message&)> hook;
        Answer a;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_attempts;
            auto it = m_answers.find(m_attempts);
            a = it == m_answers.end() ? m_default : it->second;
            hook = m_hook;
        }
        const Message message{topic, payload};
        if (hook)
            hook(message);
        switch (a) {
        case Answer::Ack: {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_acknowledged.push_back(message);
            return;
        }
        case Answer::NotConnected:
            throw UtilsCpp::NotAuthorizedException("Permanent connexion not available for the moment");
        case Answer::Timeout:
            throw UtilsCpp::TimeoutException("Publish not acknowledged in time");
        case Answer::Refused:
            throw std::runtime_error("Connection refused by the broker");
        }
    }

private:
    mutable std::mutex m_mutex;
    std::map<size_t, Answer> m_answers;
    Answer m_default = Answer::Ack;
    std::function<void(const Message&)> m_hook;
    std::vector<Message> m_acknowledged;
    size_t m_attempts = 0;
};

class FakeMqttWrapper : public platform::MqttWrapper {
public:
    explicit FakeMqttWrapper(int server, int logModule = 21) : status(logModule), m_server(server) {}
    int getServerIndex() const override { return m_server; }
    Tolm2_RSI2Mod::ConnectionStatusManagement& getConnectionStatus() override { return status; }
    void publishData(const std::string& payload) override { script.publish("data", payload); }

    MqttPublishScript script;
    RecordingStatusLog status;

private:
    int m_server;
};

class ScriptedMqttService : public platform::PermanentMqttService {
public:
    explicit ScriptedMqttService(int server) : m_server(server) {}
    int getServerIndex() const override { return m_server; }
    void publishToDataOrAlarmTopic(const std::string& payload, bool alarm) override {
        script.publish(alarm ? "alarm" : "data", payload);
    }
    // Queued messages are answered like published ones, under their own topic.
    void publishAsync(const std::string& topic, const std::string& payload, bool) override {
        script.publish(topic, payload);
    }

    MqttPublishScript script;

private:
    int m_server;
};

} // namespace tolmtest
