/*
 * Hands out the installed Objects repository through InstalledService, with NoObjects as the type
 * to fall back on, so that callers can look up capabilities before anything is installed.
 */
#include "web/http/Repository.h"

#include "gateway/InstalledService.h"

#include <utility>

namespace repos {

namespace {

class NoObjects : public Objects {
public:
    std::shared_ptr<ZxCapability> getCapability(const std::string&, int) override { return nullptr; }
};

} // namespace

std::shared_ptr<Objects> Objects::getInstance() {
    return InstalledService<Objects>::get<NoObjects>();
}

std::shared_ptr<Objects> Objects::install(std::shared_ptr<Objects> objects) {
    return InstalledService<Objects>::swap(std::move(objects));
}

} // namespace repos
