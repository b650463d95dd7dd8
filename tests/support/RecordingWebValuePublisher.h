// A model context that records what the device model publishes: every text and deletion in
// order, each with the next change count, and the latest text per path ("##deleted##" for a
// deleted one), as polling web clients would see it. ScopedWebValuePublisher installs one for the
// life of a test and puts the previous publisher back. Safe from any thread.
#pragma once

#include "devices/model/WebValuePublisher.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tolmtest {

class RecordingWebValuePublisher : public jsonCtrl::WebValuePublisher {
public:
    static constexpr const char* DELETED = "##deleted##";

    struct Publication {
        std::string path;
        std::string text; // DELETED for a deletion
        unsigned long long changeCount;
    };

    void updated(const std::string& path, const std::string& text) override { record(path, text); }
    void deleted(const std::string& path) override { record(path, DELETED); }

    std::vector<Publication> publications() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_publications;
    }
    // The latest text of the path; "" when nothing was ever published there.
    std::string latest(const std::string& path) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_latest.find(path);
        return found == m_latest.end() ? std::string() : found->second;
    }
    // Every path whose latest text is not a deletion, with that text.
    std::map<std::string, std::string> live() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::map<std::string, std::string> texts;
        for (const auto& [path, text] : m_latest)
            if (text != DELETED)
                texts.emplace(path, text);
        return texts;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_publications.clear();
    }

private:
    void record(const std::string& path, const std::string& text) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_publications.push_back({path, text, ++m_changeCount});
        m_latest[path] = text;
    }

    mutable std::mutex m_mutex;
    std::vector<Publication> m_publications;
    std::map<std::string, std::string> m_latest;
    unsigned long long m_changeCount = 0;
};

class ScopedWebValuePublisher {
public:
    ScopedWebValuePublisher()
        : m_publisher(std::make_shared<RecordingWebValuePublisher>()),
          m_previous(jsonCtrl::WebValuePublisher::install(m_publisher)) {}
    ~ScopedWebValuePublisher() { jsonCtrl::WebValuePublisher::install(m_previous); }
    ScopedWebValuePublisher(const ScopedWebValuePublisher&) = delete;
    ScopedWebValuePublisher& operator=(const ScopedWebValuePublisher&) = delete;

    RecordingWebValuePublisher& operator*() const { return *m_publisher; }
    RecordingWebValuePublisher* operator->() const { return m_publisher.get(); }

private:
    std::shared_ptr<RecordingWebValuePublisher> m_publisher;
    std::shared_ptr<jsonCtrl::WebValuePublisher> m_previous;
};

} // namespace tolmtest
