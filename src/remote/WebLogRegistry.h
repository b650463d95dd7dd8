// The web logs of the remote link's runs, as the remote link sees the registry of request logs of
// the web server, which lives in a library built on this one: one progress log per dotted name,
// made on first demand and kept for the life of the process. The web server implements it and the
// application shell installs it at start-up; until then no run has a web log, and every line goes
// to the system log alone. The names of the remote link's own web logs are in RSI2.h.
//
// Threads: called from any thread, with no lock of the caller held. The installed registry is
// handed out as a shared pointer, so a call in progress keeps it alive while another one is
// installed.
#pragma once

#include <memory>
#include <string>

namespace Http {
class WebService;
} // namespace Http

namespace Tolm2_RSI2Mod {

class WebLogRegistry {
public:
    virtual ~WebLogRegistry() = default;

    // The web log of that exact name, made when it does not exist yet. Never empty.
    virtual std::shared_ptr<Http::WebService> getWebLogger(const std::string& name) = 0;

    // The web log of that name from the installed registry; an empty pointer when none is
    // installed.
    static std::shared_ptr<Http::WebService> webLog(const std::string& name);
    // Installs the registry (an empty pointer removes it) and returns the one it replaces.
    static std::shared_ptr<WebLogRegistry> install(std::shared_ptr<WebLogRegistry> registry);
};

} // namespace Tolm2_RSI2Mod
