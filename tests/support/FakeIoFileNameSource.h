// An I/O file-name source whose names the test sets: the current acquisition configuration's,
// and the pending one of every connection. ScopedIoFileNameSource installs one for the life of a
// test and puts the previous source back.
#pragma once

#include "devices/model/IoFileNameSource.h"

#include <memory>
#include <mutex>
#include <string>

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
    void setIoFileName(std::string name) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_current = std::move(name);
    }
    void setPendingIoFileName(std::string name) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending = std::move(name);
    }

private:
    std::mutex m_mutex;
    std::string m_current;
    std::string m_pending;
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
