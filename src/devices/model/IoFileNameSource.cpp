#include "devices/model/IoFileNameSource.h"

#include "gateway/Mutex.h"

namespace platform {

namespace {

class NoIoFileName : public IoFileNameSource {
public:
    std::string getIoFileName() override { return {}; }
    std::string getPendingIoFileName(const FtpConnection&) override { return {}; }
    void updateTemplates() override {}
    void logNetworkConfigs(std::function<void(const std::string&)>) override {}
};

constinit Mutex s_mutex{Mutex::MUTEX_TYPE_PLAIN};

// Guarded by s_mutex; empty stands for the source without names.
std::shared_ptr<IoFileNameSource>& installed() {
    static std::shared_ptr<IoFileNameSource> source;
    return source;
}

std::shared_ptr<IoFileNameSource> none() {
    static const std::shared_ptr<IoFileNameSource> source = std::make_shared<NoIoFileName>();
    return source;
}

} // namespace

std::shared_ptr<IoFileNameSource> IoFileNameSource::getInstance() {
    {
        LockScope lock(s_mutex);
        if (installed())
            return installed();
    }
    return none();
}

std::shared_ptr<IoFileNameSource> IoFileNameSource::install(std::shared_ptr<IoFileNameSource> source) {
    LockScope lock(s_mutex);
    installed().swap(source);
    return source;
}

} // namespace platform
