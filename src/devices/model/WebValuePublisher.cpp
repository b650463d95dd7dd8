#include "devices/model/WebValuePublisher.h"

#include "gateway/Mutex.h"

namespace jsonCtrl {

namespace {

class SilentPublisher : public WebValuePublisher {
public:
    void updated(const std::string&, const std::string&) override {}
    void deleted(const std::string&) override {}
};

constinit Mutex s_mutex{Mutex::MUTEX_TYPE_PLAIN};

// Guarded by s_mutex; empty stands for the silent publisher.
std::shared_ptr<WebValuePublisher>& installed() {
    static std::shared_ptr<WebValuePublisher> publisher;
    return publisher;
}

std::shared_ptr<WebValuePublisher> silent() {
    static const std::shared_ptr<WebValuePublisher> publisher = std::make_shared<SilentPublisher>();
    return publisher;
}

} // namespace

std::shared_ptr<WebValuePublisher> WebValuePublisher::getInstance() {
    {
        LockScope lock(s_mutex);
        if (installed())
            return installed();
    }
    return silent();
}

std::shared_ptr<WebValuePublisher> WebValuePublisher::install(std::shared_ptr<WebValuePublisher> publisher) {
    LockScope lock(s_mutex);
    installed().swap(publisher);
    return publisher;
}

} // namespace jsonCtrl
