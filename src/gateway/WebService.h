// The progress log of one long web operation, as the gateway layer sees it: the web server
// implements it, and the modules that run an operation for the web write their steps to it. It is
// handed around as a shared pointer; an empty pointer means nobody is watching.
//
// A line is a plain text or an interface text given by its identifier, its placeholders ("{a1}",
// "{a2}", "{a3}") filled from the members of the same names of the arguments. An operation ends
// with a result line, after which the next line starts a new log.
//
// Implementations are called from the thread that runs the operation; they must not throw.
#pragma once

#include "foundation/json/JsonVal.h"

#include <initializer_list>
#include <list>
#include <memory>
#include <string>
#include <utility>

namespace i18n {
// The identifiers of the interface texts; the table itself belongs to the web model.
enum langTags : int;
} // namespace i18n

namespace Http {

class WebService {
public:
    virtual ~WebService() = default;

    // Appends the interface text `tag`, its placeholders ("{a1}") taken from `arguments`.
    virtual void logWeb(i18n::langTags tag, std::shared_ptr<UtilsCpp::JsonVal> arguments) = 0;
    // Ends the operation with the interface text `tag` as its result line.
    virtual void setResult(bool success, i18n::langTags tag, std::shared_ptr<UtilsCpp::JsonVal> arguments) = 0;
    // Appends a dated plain line.
    virtual void logWeb(const std::string& text) = 0;
    // Appends the lines, rendered, as (date, text) pairs, oldest first. Does nothing by default.
    virtual void getWebLog(std::list<std::pair<std::string, std::string>>& lines) { (void)lines; }
    // Empties the log. Does nothing by default.
    virtual void clearWebLog() {}

    // The text without arguments.
    void logWeb(i18n::langTags tag) { logWeb(tag, std::make_shared<UtilsCpp::JsonVal>()); }
    // The text with {"a1": a1}, {"a1": a1, "a2": a2} or {"a1": a1, "a2": a2, "a3": a3}.
    void logWeb(i18n::langTags tag, const std::string& a1) { logWeb(tag, Arguments({&a1})); }
    void logWeb(i18n::langTags tag, const std::string& a1, const std::string& a2) {
        logWeb(tag, Arguments({&a1, &a2}));
    }
    void logWeb(i18n::langTags tag, const std::string& a1, const std::string& a2, const std::string& a3) {
        logWeb(tag, Arguments({&a1, &a2, &a3}));
    }
    // The result line without arguments.
    void setResult(bool success, i18n::langTags tag) { setResult(success, tag, std::make_shared<UtilsCpp::JsonVal>()); }

    // The arguments object {"a1": texts[0], "a2": texts[1], ...}.
    static std::shared_ptr<UtilsCpp::JsonVal> Arguments(std::initializer_list<const std::string*> texts) {
        auto arguments = std::make_shared<UtilsCpp::JsonVal>();
        int n = 0;
        for (const std::string* text : texts)
            arguments->setAttribString("a" + std::to_string(++n), *text);
        return arguments;
    }
};

} // namespace Http
