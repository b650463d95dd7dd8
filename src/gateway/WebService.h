// The progress log of one long web operation, as the gateway layer sees it: the web server
// implements it, and the modules that run an operation for the web write their steps to it. It is
// handed around as a shared pointer; an empty pointer means nobody is watching.
//
// Implementations are called from the thread that runs the operation; they must not throw.
#pragma once

#include "foundation/json/JsonVal.h"

#include <memory>
#include <string>

namespace i18n {
// The identifiers of the interface texts; the table itself belongs to the web model.
enum langTags : int;
} // namespace i18n

namespace Http {

class WebService {
public:
    virtual ~WebService() = default;

    // Appends a dated plain line.
    virtual void logWeb(const std::string& text) = 0;
    // Appends the interface text `tag`, its placeholders ("{a1}") taken from `arguments`.
    virtual void logWeb(i18n::langTags tag, std::shared_ptr<UtilsCpp::JsonVal> arguments) = 0;

    // The text without arguments.
    void logWeb(i18n::langTags tag) { logWeb(tag, std::make_shared<UtilsCpp::JsonVal>()); }
    // The text with {"a1": text}.
    void logWeb(i18n::langTags tag, const std::string& text) {
        auto arguments = std::make_shared<UtilsCpp::JsonVal>();
        arguments->setAttribString("a1", text);
        logWeb(tag, arguments);
    }
};

} // namespace Http
