// A web operation's progress log that records every entry it is given, for tests of the modules
// that report to the web: plain lines with the tag -1, interface texts with their identifier and
// their argument "a1" ("" without one); result lines also with their outcome.
#pragma once

#include "gateway/WebService.h"

#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace tolmtest {

class RecordingWebService : public Http::WebService {
public:
    struct Entry {
        int tag;
        std::string text;
        // -1 for a line that is no result line, else the result's success (0 or 1).
        int result = -1;
        bool operator==(const Entry&) const = default;
        // How a test failure shows it.
        friend void PrintTo(const Entry& e, std::ostream* out) {
            *out << "{" << e.tag << ", \"" << e.text << "\""
                 << (e.result < 0 ? ""
                     : e.result   ? ", ok"
                                  : ", failed")
                 << "}";
        }
    };

    using Http::WebService::logWeb;
    using Http::WebService::setResult;

    void logWeb(const std::string& text) override { add({-1, text}); }
    void logWeb(i18n::langTags tag, std::shared_ptr<UtilsCpp::JsonVal> arguments) override {
        add({static_cast<int>(tag), arguments ? arguments->getString("a1") : std::string()});
    }

    void setResult(bool success, i18n::langTags tag, std::shared_ptr<UtilsCpp::JsonVal> arguments) override {
        add({static_cast<int>(tag), arguments ? arguments->getString("a1") : std::string(), success ? 1 : 0});
    }

    std::vector<Entry> entries() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }
    std::vector<int> tags() const {
        std::vector<int> tags;
        for (const Entry& entry : entries())
            tags.push_back(entry.tag);
        return tags;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.clear();
    }

private:
    void add(Entry entry) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(std::move(entry));
    }

    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

} // namespace tolmtest
