#include "devices/model/IoFileNameSource.h"

#include "gateway/InstalledService.h"

#include <utility>

namespace platform {

namespace {

class NoIoFileName : public IoFileNameSource {
public:
    std::string getIoFileName() override { return {}; }
    std::string getPendingIoFileName(const FtpConnection&) override { return {}; }
    std::string getModbusSlaveFileName() override { return {}; }
    void updateTemplates() override {}
    void logNetworkConfigs(std::function<void(const std::string&)>) override {}
};

} // namespace

std::shared_ptr<IoFileNameSource> IoFileNameSource::getInstance() {
    return InstalledService<IoFileNameSource>::get<NoIoFileName>();
}

// Passing the returned pointer to a later call restores the earlier state, even when that pointer
// is empty.
std::shared_ptr<IoFileNameSource> IoFileNameSource::install(std::shared_ptr<IoFileNameSource> source) {
    return InstalledService<IoFileNameSource>::swap(std::move(source));
}

} // namespace platform
