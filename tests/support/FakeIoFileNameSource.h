// A device acquisition file whose I/O and Modbus slave file names the test sets (the current acquisition
// configuration's, and the pending one of every connection), that counts the template refreshes
// asked of it and answers the network lines the test gives. ScopedIoFileNameSource installs one for the life of a
// test and puts the previous source back.
#pragma once

#include "devices/model/IoFileNameSource.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tolmtest {

class FakeIoFileNameSource : public platform::IoFileNameSource {
public:
    std::string getIoFileName() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_current;
    }
    std::string getPendingIoFileName(const platform::FtpConnection&) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pending;
    }
    std::string getModbusSlaveFileName() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_slave;
    }
    void updateTemplates() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_updateTemplates;
    }
    void logNetworkConfigs(std::function<void(const std::string&)> sink) override {
        std::vector<std::string> lines;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            lines = m_networkLines;
        }
        for (const auto& line : lines)
            sink(line);
    }
    int updateTemplatesCalls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_updateTemplates;
    }
    void setNetworkLines(std::vector<std::string> lines) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_networkLines = std::move(lines);
    }
    void setIoFileName(std::string name) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_current = std::move(name);
    }
    void setModbusSlaveFileName(std::string name) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_slave = std::move(name);
    }
    void setPendingIoFileName(std::string name) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending = std::move(name);
    }

private:
    std::mutex m_mutex;
    std::string m_current;
    std::string m_pending;
    std::string m_slave;
    int m_updateTemplates = 0;
    std::vector<std::string> m_networkLines;
};

class ScopedIoFileNameSource {
public:
    ScopedIoFileNameSource()
        : m_source(std::make_shared<FakeIoFileNameSource>()),
          m_previous(platform::IoFileNameSource::install(m_source)) {}
    ~ScopedIoFileNameSource() { platform::IoFileNameSource::install(m_previous); }
    ScopedIoFileNameSource(const ScopedIoFileNameSource&) = delete;
    ScopedIoFileNameSource& operator=(const ScopedIoFileNameSource&) = delete;

    FakeIoFileNameSource& operator*() const { return *m_source; }
    FakeIoFileNameSource* operator->() const { return m_source.get(); }

private:
    std::shared_ptr<FakeIoFileNameSource> m_source;
    std::shared_ptr<platform::IoFileNameSource> m_previous;
};

} // namespace tolmtest
