// Test doubles for the built-in Modbus slave: the masters' recording data store whose slave part
// answers current values the test sets by device and name or tag and records every write (or
// fails it with the exception the test chooses), and a firmware information source. Both accept calls from several
// threads. Header only.
#pragma once

#include "hal/DataStoreServices.h"
#include "protocols/modbus/FirmwareInfoServices.h"
#include "support/RecordingModbusDataStore.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace tolmtest {

class FakeSlaveDataStore : public RecordingModbusDataStore {
public:
    struct Write {
        std::string device;
        std::string nameOrTag;
        bool isTag;
        std::vector<uint8_t> data;
    };

    Modbus::SlaveVariableValue getVariableValueByNameThrowing(const std::string& device,
                                                              const std::string& name) override {
        return find(device, name, false);
    }
    Modbus::SlaveVariableValue getVariableValueByTagThrowing(const std::string& device,
                                                             const std::string& tag) override {
        return find(device, tag, true);
    }
    void setVariableValueSync(const std::string& device, const std::string& nameOrTag, bool isTag, const uint8_t* data,
                              size_t size) override {
        std::function<void()> failure;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_writes.push_back({device, nameOrTag, isTag, std::vector<uint8_t>(data, data + size)});
            failure = m_writeFailure;
        }
        if (failure)
            failure();
    }

    // A value with raw register bytes; the double value is for the debug line only.
    void set(const std::string& device, const std::string& nameOrTag, bool isTag, Common::VariableType2 type,
             std::vector<uint8_t> raw, std::string text = "") {
        Modbus::SlaveVariableValue value;
        value.type = type;
        value.isNull = false;
        value.raw = std::move(raw);
        value.text = std::move(text);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_values[{device, nameOrTag, isTag}] = value;
    }
    // Every later write is recorded, then `failure` runs (it throws what the test wants).
    void failWrites(std::function<void()> failure) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_writeFailure = std::move(failure);
    }
    std::vector<Write> writes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_writes;
    }

private:
    Modbus::SlaveVariableValue find(const std::string& device, const std::string& key, bool isTag) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_values.find({device, key, isTag});
        if (found == m_values.end())
            throw sidata::NoVariableException("no " + device + "." + key, UTILS_LOCATION);
        return found->second;
    }

    std::mutex m_mutex;
    std::map<std::tuple<std::string, std::string, bool>, Modbus::SlaveVariableValue> m_values;
    std::vector<Write> m_writes;
    std::function<void()> m_writeFailure;
};

class FakeFirmwareInfo : public Modbus::FirmwareInfoServices {
public:
    Modbus::FirmwareInfos FwBase_GetInfos() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_fail)
            throw std::runtime_error("firmware information unavailable");
        return m_infos;
    }
    void set(Modbus::FirmwareInfos infos) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_infos = std::move(infos);
    }
    void fail(bool on) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fail = on;
    }

private:
    std::mutex m_mutex;
    Modbus::FirmwareInfos m_infos;
    bool m_fail = false;
};

} // namespace tolmtest
