// A protocol layer whose answers the test scripts: it claims the configured devices whose names
// it is given, records the calls made to it, and answers reads with the reading the test set
// (or throws the test's exception). For tests of the data store and the central module, which
// hold layers only through hal::Hal. Header only; the records are guarded by a mutex.
#pragma once

#include "devices/model/SiDevice.h"
#include "hal/Hal.h"

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tolmtest {

class ScriptedHal : public hal::Hal {
public:
    explicit ScriptedHal(std::string protocol, std::set<std::string> claimedDevices = {})
        : hal::Hal(13), m_claimed(std::move(claimedDevices)) {
        m_protocolName = std::move(protocol);
    }

    void apply(std::shared_ptr<platform::DaqFileConfig>) override { record("apply"); }
    void startHal() override { record("startHal"); }
    void stopHal() override { record("stopHal"); }
    void unBindComPort() override { record("unBindComPort"); }
    bool isMyDevice(std::shared_ptr<si::SiDevice> device) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return device && m_claimed.count(device->getName()) != 0;
    }
    void setVariableValueSyncNG(std::shared_ptr<si::SiDevice> device, const si::TagOrVarName& key,
                                const hal::WriteValue&) override {
        record("setVariableValueSyncNG " + (device ? device->getName() : "") + " " + key.name);
        if (writeFailure)
            writeFailure();
    }
    void setVariableValueAsyncNG(std::shared_ptr<si::SiDevice> device, const si::TagOrVarName& key,
                                 const hal::WriteValue&) override {
        record("setVariableValueAsyncNG " + (device ? device->getName() : "") + " " + key.name);
    }
    std::shared_ptr<si::SiVariable> getVariableValueSync(std::shared_ptr<si::SiDevice> device,
                                                         const std::string& name) override {
        record("getVariableValueSync " + (device ? device->getName() : "") + " " + name);
        if (readFailure)
            readFailure();
        return reading;
    }
    std::string executeReadRequest(std::shared_ptr<UtilsCpp::JsonVal>, std::shared_ptr<UtilsCpp::JsonVal>,
                                   int) override {
        record("executeReadRequest");
        return "not handled";
    }

    void claim(const std::string& deviceName) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_claimed.insert(deviceName);
    }
    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

    // Set before the layer is shared.
    std::shared_ptr<si::SiVariable> reading;
    std::function<void()> readFailure;
    std::function<void()> writeFailure;

private:
    void record(std::string call) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(std::move(call));
    }

    mutable std::mutex m_mutex;
    std::set<std::string> m_claimed;
    std::vector<std::string> m_calls;
};

} // namespace tolmtest
