// The data store as the Modbus masters see it: records every polling pass as one line
// "<device>: <name>=<value> ..." (" (partial)" for a pass that did not read every request) and
// answers current values from a table the test fills. The built-in slave's part answers "not
// found" (FakeSlaveDataStore fills it). Any thread. Header only.
#pragma once

#include "hal/DataStoreServices.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolmtest {

class RecordingModbusDataStore : public Modbus::DataStoreServices {
public:
    void recordDataSet(std::shared_ptr<si::SiDevice> device, const std::vector<std::shared_ptr<si::SiVariable>>& values,
                       bool fullRefresh, std::shared_ptr<platform::DeviceConfig>) override {
        std::string pass = device->getName() + ":";
        for (const auto& v : values)
            pass += " " + v->getName() + "=" + v->getStringValue();
        {
            std::lock_guard<std::mutex> lock(mutex);
            passes.push_back(pass + (fullRefresh ? "" : " (partial)"));
            times.push_back(std::chrono::steady_clock::now());
        }
        changed.notify_all();
    }
    std::optional<Modbus::StoredValue> getVariableValueByName(const std::string& deviceName,
                                                              const std::string& variableName) override {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = stored.find({deviceName, variableName});
        if (it == stored.end())
            return std::nullopt;
        return it->second;
    }
    Modbus::SlaveVariableValue getVariableValueByNameThrowing(const std::string& device,
                                                              const std::string& name) override {
        throw sidata::NoVariableException("no " + device + "." + name, UTILS_LOCATION);
    }
    Modbus::SlaveVariableValue getVariableValueByTagThrowing(const std::string& device,
                                                             const std::string& tag) override {
        throw sidata::NoVariableException("no " + device + "." + tag, UTILS_LOCATION);
    }
    void setVariableValueSync(const std::string& device, const std::string& nameOrTag, bool, const uint8_t*,
                              size_t) override {
        throw sidata::NoVariableException("no " + device + "." + nameOrTag, UTILS_LOCATION);
    }
    void setStored(const std::string& device, const std::string& variable, Modbus::StoredValue value) {
        std::lock_guard<std::mutex> lock(mutex);
        stored[{device, variable}] = value;
    }
    // Waits until at least `count` passes are recorded; false after `ms`.
    bool waitPasses(size_t count, int ms) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return passes.size() >= count; });
    }
    std::vector<std::string> passesCopy() {
        std::lock_guard<std::mutex> lock(mutex);
        return passes;
    }
    // Each pass with the moment it was recorded.
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> timedPasses() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> out;
        // A test that cleared `passes` by hand left the older times in front.
        const size_t skipped = times.size() >= passes.size() ? times.size() - passes.size() : 0;
        for (size_t i = 0; i < passes.size() && skipped + i < times.size(); ++i)
            out.emplace_back(times[skipped + i], passes[i]);
        return out;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> passes;
    // When each pass was recorded; the last ones belong to `passes`.
    std::vector<std::chrono::steady_clock::time_point> times;
    std::map<std::pair<std::string, std::string>, Modbus::StoredValue> stored;
};

} // namespace tolmtest
