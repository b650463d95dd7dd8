#include "devices/model/WebValuePublisher.h"

#include "gateway/InstalledService.h"

#include <utility>

namespace jsonCtrl {

namespace {

class SilentPublisher : public WebValuePublisher {
public:
    void updated(const std::string&, const std::string&) override {}
    void deleted(const std::string&) override {}
};

} // namespace

std::shared_ptr<WebValuePublisher> WebValuePublisher::getInstance() {
    return InstalledService<WebValuePublisher>::get<SilentPublisher>();
}

std::shared_ptr<WebValuePublisher> WebValuePublisher::install(std::shared_ptr<WebValuePublisher> publisher) {
    return InstalledService<WebValuePublisher>::swap(std::move(publisher));
}

} // namespace jsonCtrl
