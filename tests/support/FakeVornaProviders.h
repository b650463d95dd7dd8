// Fakes of what the central module is given by the subsystems built beside it (the I/O and TIC
// layers, inverter layers, the device scanner, the permanent MQTT services, the web time page)
// and of the stores its loop drives. Every fake writes what it is asked into one shared call log,
// in order, so a test reads the order of a whole start or stop. Header only.
#pragma once

#include "data/AlarmsManager.h"
#include "data/DataManager.h"
#include "devices/config/SchedulerManager.h"
#include "devices/links/DeviceCommunicationErrors.h"
#include "devices/links/Serial.h"
#include "foundation/utils/Exceptions.h"
#include "platform/Vorna.h"
#include "platform/VornaProviders.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolmtest {

class CallLog {
public:
    void add(std::string call) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.push_back(std::move(call));
        }
        m_added.notify_all();
    }
    // Waits until the call has been made; false after `limit`.
    bool awaitCall(const std::string& call, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_added.wait_for(lock, limit,
                                [&] { return std::find(m_calls.begin(), m_calls.end(), call) != m_calls.end(); });
    }
    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    // The calls that start with the prefix, in order.
    std::vector<std::string> starting(const std::string& prefix) const {
        std::vector<std::string> found;
        for (auto& call : calls())
            if (call.rfind(prefix, 0) == 0)
                found.push_back(call);
        return found;
    }
    size_t count(const std::string& call) const {
        auto all = calls();
        return static_cast<size_t>(std::count(all.begin(), all.end(), call));
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_added;
    std::vector<std::string> m_calls;
};

// A protocol layer that claims no device and records its life as "<name> <operation>".
template <class Base> class FakeLayerOf : public Base {
public:
    FakeLayerOf(std::string name, std::string protocol, int logModule, std::shared_ptr<CallLog> log)
        : Base(logModule), m_fakeName(std::move(name)), m_log(std::move(log)) {
        this->m_protocolName = std::move(protocol);
    }
    void apply(std::shared_ptr<platform::DaqFileConfig>) override { record("apply"); }
    void startHal() override { record("startHal"); }
    void stopHal() override { record("stopHal"); }
    void unBindComPort() override { record("unBindComPort"); }
    bool isMyDevice(std::shared_ptr<si::SiDevice>) override { return false; }
    void setVariableValueSyncNG(std::shared_ptr<si::SiDevice>, const si::TagOrVarName&,
                                const hal::WriteValue&) override {
        throw UtilsCpp::NotAuthorizedException("Write not allowed for " + m_fakeName);
    }
    void setVariableValueAsyncNG(std::shared_ptr<si::SiDevice>, const si::TagOrVarName&,
                                 const hal::WriteValue&) override {
        throw UtilsCpp::NotAuthorizedException("Write not allowed for " + m_fakeName);
    }
    std::shared_ptr<si::SiVariable> getVariableValueSync(std::shared_ptr<si::SiDevice>, const std::string&) override {
        throw UtilsCpp::NotImplementedException("No getVariableValueSync() for " + m_fakeName);
    }
    std::string executeReadRequest(std::shared_ptr<UtilsCpp::JsonVal>, std::shared_ptr<UtilsCpp::JsonVal>,
                                   int) override {
        record("executeReadRequest");
        return "not handled";
    }

protected:
    void record(const std::string& operation) { m_log->add(m_fakeName + " " + operation); }

    std::string m_fakeName;
    std::shared_ptr<CallLog> m_log;
};

using FakeLayer = FakeLayerOf<hal::Hal>;

class FakeIoLayer : public FakeLayerOf<platform::IoLayer> {
public:
    FakeIoLayer(int logModule, std::shared_ptr<CallLog> log) : FakeLayerOf("io", "io", logModule, std::move(log)) {}
    void minuteTick(int minuteOfDay) override {
        record("minuteTick " + std::to_string(minuteOfDay));
        if (onMinuteTick)
            onMinuteTick(minuteOfDay);
    }
    void setRelayState(bool closed) override { record(std::string("setRelayState ") + (closed ? "1" : "0")); }
    void onPowerSupplyStateChange(bool onMains) override {
        record(std::string("onPowerSupplyStateChange ") + (onMains ? "1" : "0"));
    }
    // Run inside minuteTick: a test makes the minute work last, or fail, here. Set before the
    // module's thread runs.
    std::function<void(int)> onMinuteTick;
    size_t adcCount = 0;
    size_t countingCount = 0;
    bool simulatePeriodicChange = false;
};

class FakeTicLayer : public FakeLayerOf<platform::TicLayer> {
public:
    FakeTicLayer(int logModule, std::shared_ptr<CallLog> log) : FakeLayerOf("tic", "tic", logModule, std::move(log)) {}
    void startThread() override { record("startThread"); }
    void stopAndJoinThread() override { record("stopAndJoinThread"); }
    void ScanStartAsync(platform::LayerScanCallback) override { record("ScanStartAsync"); }
    void ScanAbortAsync() override { record("ScanAbortAsync"); }
    bool isTicSerialPortAvailable() override { return ticPortPresent.load(); }
    // What isTicSerialPortAvailable answers.
    std::atomic<bool> ticPortPresent{false};
};

class FakeDeviceScanner : public platform::DeviceScanner {
public:
    explicit FakeDeviceScanner(std::shared_ptr<CallLog> log) : m_log(std::move(log)) {}
    void registerTicHal(std::shared_ptr<hal::Hal> layer) override {
        m_log->add("scanner registerTicHal " + layer->getProtocolName());
    }
    void registerInvHal(int port, std::shared_ptr<hal::Hal> layer) override {
        m_log->add("scanner registerInvHal " + std::to_string(port) + " " + layer->getProtocolName());
    }
    void unregisterInvHal(int port) override { m_log->add("scanner unregisterInvHal " + std::to_string(port)); }
    void unregisterAll() override { m_log->add("scanner unregisterAll"); }

private:
    std::shared_ptr<CallLog> m_log;
};

class FakeMqttService : public platform::PermanentMqttService {
public:
    FakeMqttService(int server, std::shared_ptr<CallLog> log) : m_server(server), m_log(std::move(log)) {}
    int getServerIndex() const override { return m_server; }
    void publishToDataOrAlarmTopic(const std::string& payload, bool alarm) override {
        m_log->add("mqtt" + std::to_string(m_server) + (alarm ? " alarm " : " data ") + payload);
    }
    void publishAsync(const std::string& topic, const std::string& payload, bool dropOldestIfFull) override {
        m_log->add("mqtt" + std::to_string(m_server) + " queue " + topic + (dropOldestIfFull ? " drop " : " ") +
                   payload);
    }

private:
    int m_server;
    std::shared_ptr<CallLog> m_log;
};

class FakeMqttServices : public platform::PermanentMqttServices {
public:
    FakeMqttServices(unsigned servers, std::shared_ptr<CallLog> log) : m_log(std::move(log)) {
        for (unsigned i = 0; i < servers; ++i)
            m_services.push_back(std::make_shared<FakeMqttService>(static_cast<int>(i), m_log));
    }
    void apply(std::shared_ptr<rsi::ServerConfig>) override { m_log->add("mqtt apply"); }
    std::shared_ptr<platform::PermanentMqttService> getMqttWebService(int serverIndex) override {
        if (serverIndex < 0 || serverIndex >= static_cast<int>(m_services.size()))
            throw UtilsCpp::InvalidArgumentException("Invalid server index " + std::to_string(serverIndex));
        return m_services[static_cast<size_t>(serverIndex)];
    }
    void stopAndJoin() override { m_log->add("mqtt stopAndJoin"); }

private:
    std::shared_ptr<CallLog> m_log;
    std::vector<std::shared_ptr<FakeMqttService>> m_services;
};

class FakeWebTimeRefresh : public platform::WebTimeRefresh {
public:
    explicit FakeWebTimeRefresh(std::shared_ptr<CallLog> log) : m_log(std::move(log)) {}
    void periodicUpdateWebTime() override { m_log->add("web time"); }

private:
    std::shared_ptr<CallLog> m_log;
};

// The makers of the fakes above, keeping what they made for the test. Inverter layers are made
// for the protocols listed in `inverterProtocols` (a FakeLayer named "inv<port>" of that
// protocol); any other name throws "Unknown protocol" as the real maker does.
class FakeVornaMakers {
public:
    explicit FakeVornaMakers(std::shared_ptr<CallLog> log) : m_log(std::move(log)) {}

    platform::VornaProviders providers() {
        platform::VornaProviders p;
        p.makeIoLayer = [this](const std::vector<UtilsCpp::VoltageCurrentAdcConf>& adc,
                               const std::vector<UtilsCpp::CountingGeneralInputConf>& counting,
                               const UtilsCpp::LatchingRelayConf&, bool simulate, int logModule) {
            auto layer = std::make_shared<FakeIoLayer>(logModule, m_log);
            layer->adcCount = adc.size();
            layer->countingCount = counting.size();
            layer->simulatePeriodicChange = simulate;
            layer->onMinuteTick = ioMinuteWork;
            m_log->add("make io");
            std::lock_guard<std::mutex> lock(m_mutex);
            io = layer;
            return std::shared_ptr<platform::IoLayer>(layer);
        };
        p.makeTicLayer = [this](int logModule) {
            auto layer = std::make_shared<FakeTicLayer>(logModule, m_log);
            m_log->add("make tic");
            std::lock_guard<std::mutex> lock(m_mutex);
            tic = layer;
            return std::shared_ptr<platform::TicLayer>(layer);
        };
        p.makeInverterLayer = [this](const std::string& protocol, std::shared_ptr<Device::Serial> serial) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (std::find(inverterProtocols.begin(), inverterProtocols.end(), protocol) == inverterProtocols.end())
                throw std::runtime_error("Unknown protocol");
            const int port = serial ? serial->getPortIndex() : -1;
            auto layer = std::make_shared<FakeLayer>("inv" + std::to_string(port), protocol, 25, m_log);
            m_log->add("make inverter " + std::to_string(port) + " " + protocol);
            inverters.push_back(layer);
            return std::shared_ptr<hal::Hal>(layer);
        };
        p.makeDeviceScanner = [this](unsigned) {
            m_log->add("make scanner");
            return std::unique_ptr<platform::DeviceScanner>(std::make_unique<FakeDeviceScanner>(m_log));
        };
        p.makeMqttServices = [this](unsigned servers, UtilsCpp::SerializeExecutor2*, bool, int) {
            m_log->add("make mqtt");
            return std::unique_ptr<platform::PermanentMqttServices>(std::make_unique<FakeMqttServices>(servers, m_log));
        };
        return p;
    }

    std::shared_ptr<FakeIoLayer> ioLayer() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return io;
    }
    std::shared_ptr<FakeTicLayer> ticLayer() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return tic;
    }
    // The inverter layers made so far, in order.
    std::vector<std::shared_ptr<FakeLayer>> inverterLayers() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return inverters;
    }

    // Given to the I/O layer when it is made (set it before init): the work of its minute tick.
    std::function<void(int)> ioMinuteWork;
    // The protocols the inverter maker knows; set before init.
    std::vector<std::string> inverterProtocols{"SMANET"};

private:
    std::vector<std::shared_ptr<FakeLayer>> inverters;
    std::shared_ptr<CallLog> m_log;
    std::mutex m_mutex;
    std::shared_ptr<FakeIoLayer> io;
    std::shared_ptr<FakeTicLayer> tic;
};

// The stores the module's loop drives, recorded ("secondTick <s>", "save lastValues",
// "save alarms", "save commErrors", "schedules <hh:mm>") and then run on the process's own
// stores, so acquisitions and saves really happen. A step named in `failing` throws
// std::runtime_error after it is recorded, without reaching the real store.
class RecordingVornaStores {
public:
    explicit RecordingVornaStores(std::shared_ptr<CallLog> log) : m_log(std::move(log)) {}

    platform::VornaStores stores() {
        platform::VornaStores s;
        s.secondTick = [this](long second) {
            step("secondTick " + std::to_string(second), "secondTick",
                 [&] { sidata::DataManager::getConcreteInstance()->secondTick(second); });
        };
        s.saveLastValues = [this] {
            step("save lastValues", "save lastValues",
                 [] { sidata::DataManager::getConcreteInstance()->handleDataColdStorage(); });
        };
        s.alarmsMinuteTick = [this] {
            step("save alarms", "save alarms", [] { sidata::AlarmsManager::getConcreteInstance()->minuteTick(); });
        };
        s.commErrorsMinuteTick = [this] {
            step("save commErrors", "save commErrors",
                 [] { Device::DeviceCommunicationErrors::getConcreteInstance()->minuteTick(); });
        };
        s.schedulesMinuteTick = [this](tm& now) {
            char text[16];
            std::snprintf(text, sizeof text, "%02d:%02d", now.tm_hour, now.tm_min);
            step(std::string("schedules ") + text, "schedules",
                 [&] { platform::SchedulerManager::getConcreteInstance()->minuteTick(now); });
        };
        return s;
    }

    void setFailing(std::vector<std::string> steps) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_failing = std::move(steps);
    }

    // Called with each step's call right after it is recorded, on the module's thread: a test
    // looks at the rest of the module there. Set before the module's thread runs.
    std::function<void(const std::string&)> onStep;

private:
    template <class F> void step(const std::string& call, const std::string& name, F&& real) {
        m_log->add(call);
        if (onStep)
            onStep(call);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (std::find(m_failing.begin(), m_failing.end(), name) != m_failing.end())
                throw std::runtime_error(name + " failed on purpose");
        }
        real();
    }

    std::shared_ptr<CallLog> m_log;
    std::mutex m_mutex;
    std::vector<std::string> m_failing;
};

} // namespace tolmtest
