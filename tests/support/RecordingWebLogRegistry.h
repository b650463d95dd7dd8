// A registry of web logs for tests of the remote link: one recording web log per name, made on
// first demand, as the web server's registry does. Header only.
#pragma once

#include "remote/WebLogRegistry.h"
#include "support/RecordingWebService.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tolmtest {

class RecordingWebLogRegistry : public Tolm2_RSI2Mod::WebLogRegistry {
public:
    std::shared_ptr<Http::WebService> getWebLogger(const std::string& name) override { return log(name); }

    // The web log of the name, as its recording type.
    std::shared_ptr<RecordingWebService> log(const std::string& name) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto& log = m_logs[name];
        if (!log)
            log = std::make_shared<RecordingWebService>();
        return log;
    }
    // The texts of its entries, in order.
    std::vector<std::string> lines(const std::string& name) {
        std::vector<std::string> lines;
        for (const auto& entry : log(name)->entries())
            lines.push_back(entry.text);
        return lines;
    }

private:
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<RecordingWebService>> m_logs;
};

} // namespace tolmtest
