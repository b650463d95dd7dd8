// What the MQTT benchmarks measure against: one broker for the whole run (the test support's
// launcher), the library's process-wide initialisation, and the bare library object publishing
// and counting the publications its network thread reports. Header only.
#pragma once

#include "support/MosquittoBroker.h"

#include <chrono>
#include <condition_variable>
#include <mosquitto.h>
#include <mosquittopp.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>

namespace tolmbench {

// Started from the main thread on first use.
inline tolmtest::MosquittoBroker& Broker() {
    static tolmtest::MosquittoBroker broker;
    return broker;
}

inline void EnsureMosquittoLibrary() {
    struct Library {
        Library() { mosqpp::lib_init(); }
        ~Library() { mosqpp::lib_cleanup(); }
    };
    static Library library;
}

// The bare library object, connected to the broker in MQTT 3.1.1 with its network thread running.
// Its socket goes without Nagle's delay, as the client's does (TCP_NODELAY).
class BareMqttClient : public mosqpp::mosquittopp {
public:
    BareMqttClient(const char* clientId, bool cleanSession, int keepAlive)
        : mosqpp::mosquittopp(clientId, cleanSession) {
        int version = MQTT_PROTOCOL_V311;
        opts_set(MOSQ_OPT_PROTOCOL_VERSION, &version);
        if (connect(Broker().host(), Broker().port(), keepAlive) != MOSQ_ERR_SUCCESS)
            throw std::runtime_error("bare connect failed");
        int nodelay = 1;
        if (setsockopt(socket(), IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay) != 0 ||
            loop_start() != MOSQ_ERR_SUCCESS)
            throw std::runtime_error("bare connect failed");
        waitUntil(m_connected, 1);
    }
    ~BareMqttClient() override {
        disconnect();
        loop_stop(false);
    }

    void publishOne(const char* topic, const std::string& payload, int qos) {
        if (publish(nullptr, topic, static_cast<int>(payload.size()), payload.data(), qos, false) != MOSQ_ERR_SUCCESS)
            throw std::runtime_error("bare publish failed");
    }
    // Publishes and waits for the callback of that publication.
    void publishAndWait(const char* topic, const std::string& payload, int qos) {
        int target = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            target = m_published + 1;
        }
        publishOne(topic, payload, qos);
        waitUntil(m_published, target);
    }
    void waitPublished(int count) { waitUntil(m_published, count); }
    void resetPublished() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_published = 0;
    }

    void on_connect(int rc) override {
        if (rc == 0)
            increment(m_connected);
    }
    void on_publish(int) override { increment(m_published); }

private:
    // Notified once unlocked, so that the woken thread does not queue on the mutex.
    void increment(int& counter) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++counter;
        }
        m_cond.notify_all();
    }
    void waitUntil(const int& counter, int value) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_cond.wait_for(lock, std::chrono::seconds(30), [&] { return counter >= value; }))
            throw std::runtime_error("bare client: publication not reported");
    }

    std::mutex m_mutex;
    std::condition_variable m_cond;
    int m_connected = 0;
    int m_published = 0;
};

} // namespace tolmbench
