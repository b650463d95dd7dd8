// A fresh data store on the template manager's sandbox working directory: new data manager,
// device-status table and alarms manager, a recording remote link, and a fake data-store clock
// (real time, monotonic tick; sleeps advance the tick) the test moves by hand. Helpers build
// configured devices from variable descriptions and readings of them. Header only.
#pragma once

#include "data/AlarmsManager.h"
#include "data/DataClock.h"
#include "data/DataManager.h"
#include "devices/config/DaqFileConfig.h"
#include "support/FakeDeviceModel.h"
#include "support/RecordingRemoteLink.h"
#include "support/TemplateManagerBoard.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tolmtest {

// A variable listener that records every call as "<category>/<device>/<tag>=<value>" ("d:" before
// a double's "%g", "s:" before a text) and may throw on every call.
class RecordingVarListener : public sidata::VarListener {
public:
    explicit RecordingVarListener(std::string name = "", bool throws = false)
        : m_name(std::move(name)), m_throws(throws) {}
    void varChanged(const std::string& category, const std::string& device, const std::string& tag,
                    double value) override {
        char text[64];
        std::snprintf(text, sizeof text, "d:%g", value);
        record(category + "/" + device + "/" + tag + "=" + text);
    }
    void varChanged(const std::string& category, const std::string& device, const std::string& tag,
                    const std::string& value) override {
        record(category + "/" + device + "/" + tag + "=s:" + value);
    }
    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.clear();
    }

private:
    void record(std::string call) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.push_back(m_name.empty() ? std::move(call) : m_name + " " + call);
        }
        if (m_throws)
            throw std::runtime_error("listener " + m_name + " failed");
    }

    mutable std::mutex m_mutex;
    std::string m_name;
    bool m_throws;
    std::vector<std::string> m_calls;
};

class DataStoreBoard : public TemplateManagerBoard {
protected:
    DataStoreBoard() {
        std::filesystem::create_directories("data");
        sidata::DataManager::releaseInstance();
        sidata::AlarmsManager::releaseInstance();
        Device::DeviceStatusArray::releaseInstance();
        m_previousClock = sidata::SetDataClock(sidata::DataClock{
            [this] { return nowMs.load(); }, [this] { return tick.load(); }, [this](uint32_t ms) { tick += ms; }});
    }
    ~DataStoreBoard() override {
        sidata::SetDataClock(m_previousClock);
        sidata::DataManager::releaseInstance();
        sidata::AlarmsManager::releaseInstance();
        Device::DeviceStatusArray::releaseInstance();
    }

    sidata::DataManager& data() { return *sidata::DataManager::getConcreteInstance(); }
    sidata::AlarmsManager& alarms() { return *sidata::AlarmsManager::getConcreteInstance(); }

    static std::shared_ptr<FakeVariableHeader>
    header(const std::string& name, Common::VariableType2 type = Common::VAR2_UINT16, const std::string& tag = "") {
        return std::make_shared<FakeVariableHeader>(name, type, tag);
    }
    // A configured device of a template holding the given descriptions, in category "Meter".
    std::shared_ptr<FakeConfiguredDevice> device(const std::string& name, int dataIndex,
                                                 std::vector<std::shared_ptr<FakeVariableHeader>> headers,
                                                 const std::string& protocol = "modbusRTU") {
        auto modelTemplate = std::make_shared<FakeTemplate>();
        modelTemplate->categoryWebIndex = manager().getOrCreateCategory("Meter");
        modelTemplate->protocol = protocol;
        for (auto& h : headers)
            modelTemplate->headers.push_back(h);
        return std::make_shared<FakeConfiguredDevice>(name, dataIndex, modelTemplate);
    }
    void configure(const std::vector<std::shared_ptr<FakeConfiguredDevice>>& devices) {
        auto daq = std::make_shared<platform::DaqFileConfig>();
        for (const auto& d : devices)
            daq->m_devices.push_back(d);
        data().updateDevices(daq);
    }
    // A reading of the description stamped with the fake clock: its value in every form, the
    // text as "%f" (or the text itself for a text kind).
    std::shared_ptr<FakeReading> reading(const std::shared_ptr<FakeVariableHeader>& h, double value,
                                         const std::string& text = "") {
        auto r = std::make_shared<FakeReading>(h);
        char formatted[64];
        std::snprintf(formatted, sizeof formatted, "%f", value);
        r->stringValue = text.empty() ? formatted : text;
        r->rawValue = r->stringValue;
        r->doubleValue = r->rawDouble = value;
        r->timestamp = nowMs.load();
        r->bytes = {0, 0};
        return r;
    }
    static std::vector<std::shared_ptr<si::SiVariable>> set(std::vector<std::shared_ptr<FakeReading>> readings) {
        return {readings.begin(), readings.end()};
    }

    std::atomic<int64_t> nowMs{1700000000000};
    std::atomic<uint32_t> tick{5000};
    ScopedRemoteLink m_link;

private:
    sidata::DataClock m_previousClock;
};

} // namespace tolmtest
