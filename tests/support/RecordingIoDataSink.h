// The data store and the alarms as the board's I/O layer sees them: every recorded value as one
// line "<device> <name>=<raw> (<value text>)", every system alarm as "<type> <text>" and every
// request to send alarms as "send". Any thread; waits are bounded. Header only.
#pragma once

#include "devices/model/SiDevice.h"
#include "devices/model/SiVariable.h"
#include "protocols/io/IoDataSink.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolmtest {

class RecordingIoDataSink : public io::IoDataSink {
public:
    void recordDataSet(const std::shared_ptr<si::SiDevice>& device,
                       const std::vector<std::shared_ptr<si::SiVariable>>& variables) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            std::string line = device ? device->getName() : std::string("(none)");
            for (const auto& v : variables)
                line += " " + v->getName() + "=" + v->getRawValue() + " (" + v->getStringValue() + ")";
            if (variables.size() != 1)
                line += " [" + std::to_string(variables.size()) + " variables]";
            m_records.push_back(line);
        }
        m_changed.notify_all();
        if (failRecords)
            throw std::runtime_error("recording refused");
    }
    void addSystemAlarm(const std::string& type, const std::string& info, bool delayed) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_alarms.push_back(type + " " + info + (delayed ? " (delayed)" : ""));
    }
    void checkAlarmsToSend() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_alarms.push_back("send");
    }

    std::vector<std::string> records() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_records;
    }
    std::vector<std::string> alarms() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_alarms;
    }
    // Waits until a recorded line satisfies the test; false after the limit.
    bool waitRecord(const std::function<bool(const std::string&)>& match, int ms = 60000) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            for (const auto& line : m_records)
                if (match(line))
                    return true;
            return false;
        });
    }
    bool waitRecord(const std::string& line, int ms = 60000) {
        return waitRecord([&](const std::string& l) { return l == line; }, ms);
    }
    size_t recordCount() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_records.size();
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_records.clear();
        m_alarms.clear();
    }

    // Recording throws after the line is kept.
    std::atomic<bool> failRecords{false};

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_records;
    std::vector<std::string> m_alarms;
};

} // namespace tolmtest
