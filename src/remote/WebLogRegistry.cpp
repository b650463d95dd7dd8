#include "remote/WebLogRegistry.h"

#include "gateway/InstalledService.h"
#include "gateway/WebService.h"

#include <utility>

namespace Tolm2_RSI2Mod {

namespace {

// Stands in while no registry is installed: no run has a web log.
class NoWebLogs : public WebLogRegistry {
public:
    std::shared_ptr<Http::WebService> getWebLogger(const std::string&) override { return nullptr; }
};

} // namespace

std::shared_ptr<Http::WebService> WebLogRegistry::webLog(const std::string& name) {
    return InstalledService<WebLogRegistry>::get<NoWebLogs>()->getWebLogger(name);
}

std::shared_ptr<WebLogRegistry> WebLogRegistry::install(std::shared_ptr<WebLogRegistry> registry) {
    return InstalledService<WebLogRegistry>::swap(std::move(registry));
}

} // namespace Tolm2_RSI2Mod
