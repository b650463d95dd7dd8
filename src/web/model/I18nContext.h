// The interface texts published to the web pages: once at start, the whole table as the web value
// "config.i18n" of the model context, {"en": {key: English text, ...}, "fr": {key: French text,
// ...}}, compact, placeholders unfilled. No web value stands behind the path: nothing writes it
// again.
//
// Threads: run once on the start-up thread; the model context takes its own lock.
#pragma once

#include <string>

namespace i18n {

class I18nContext {
public:
    static constexpr const char* PATH = "config.i18n";

    // Publishes the table under PATH.
    static void setI18N();
    // The published text.
    static std::string i18nJson();
};

} // namespace i18n
