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

std::vector<std::string> ZxNode::split(const std::string& path) {
    std::vector<std::string> names;
    size_t start = 0;
    for (;;) {
        const size_t dot = path.find('.', start);
        if (dot == std::string::npos) {
            names.push_back(path.substr(start));
            return names;
        }
        names.push_back(path.substr(start, dot - start));
        start = dot + 1;
    }
}

} // namespace repos
