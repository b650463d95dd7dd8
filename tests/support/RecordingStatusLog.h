// A connection status log that records every line it is given, with its level, for tests of the
// settings layer and of everything that logs through a file-server connection. Statuses set
// through it are kept apart, in order.
#pragma once

#include "foundation/utils/Exceptions.h"
#include "settings/ConnectionStatusManagement.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tolmtest {

class RecordingStatusLog : public Tolm2_RSI2Mod::ConnectionStatusManagement {
public:
    struct Line {
        std::string text;
        int level;
    };

    RecordingStatusLog() = default;
    // A connection whose notices go under that log module.
    explicit RecordingStatusLog(int logModule) : ConnectionStatusManagement(logModule) {}

    void log(const std::string& text, int level) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back({text, level});
    }
    void logErrorCode(const std::string& text, const std::exception& e, int level) override {
        log(text + " : " + e.what() + " (" + std::to_string(UtilsCpp::GetError(e, -1)) + ")", level);
    }
    // Kept apart from the lines, by number.
    void log(i18n::langTags id) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_textIds.push_back(static_cast<int>(id));
    }
    void logException(const std::exception& e, int level) override { log(e.what(), level); }
    void logException(const std::string& text, const std::exception& e, int level) override {
        log(text + " -> " + e.what(), level);
    }
    void setStatus(unsigned id, RSI2Mod::RSI2_Status status) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_statuses.emplace_back(id, status);
    }
    std::vector<std::pair<unsigned, RSI2Mod::RSI2_Status>> statuses() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_statuses;
    }

    std::vector<int> textIds() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_textIds;
    }

    std::vector<Line> lines() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> texts;
        for (const Line& line : lines())
            texts.push_back(line.text);
        return texts;
    }
    // True when some line contains the text.
    bool contains(const std::string& text) const {
        for (const Line& line : lines()) {
            if (line.text.find(text) != std::string::npos)
                return true;
        }
        return false;
    }
    size_t count(const std::string& text) const {
        size_t n = 0;
        for (const Line& line : lines())
            n += line.text.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
        m_textIds.clear();
        m_statuses.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
    std::vector<int> m_textIds;
    std::vector<std::pair<unsigned, RSI2Mod::RSI2_Status>> m_statuses;
};

} // namespace tolmtest
