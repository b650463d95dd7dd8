// What the device model hands to the web pages' model context: the new JSON text of a readable
// web value under its dotted path, or the deletion of that path. The web object model implements
// this and the application shell installs it at start-up; until one is installed, publications
// go nowhere.
//
// Threads: called from any thread, never while the caller holds the template manager's mutex;
// the definition-file table publishes while it holds its own (recursive) mutex, so an
// implementation must not call back into that table. The installed publisher is handed out as a
// shared pointer, so a publication in progress keeps it alive while another one is installed.
#pragma once

#include <memory>
#include <string>

namespace jsonCtrl {

class WebValuePublisher {
public:
    virtual ~WebValuePublisher() = default;

    // The value at `path` now has the JSON text `text`.
    virtual void updated(const std::string& path, const std::string& text) = 0;
    // The value at `path` is gone (the context then holds "##deleted##" for it).
    virtual void deleted(const std::string& path) = 0;

    // The installed publisher; one that does nothing when none is installed. Never empty.
    static std::shared_ptr<WebValuePublisher> getInstance();
    // Installs the publisher (an empty pointer puts back the one that does nothing) and returns
    // the one it replaces (empty when none was installed).
    static std::shared_ptr<WebValuePublisher> install(std::shared_ptr<WebValuePublisher> publisher);
};

} // namespace jsonCtrl
