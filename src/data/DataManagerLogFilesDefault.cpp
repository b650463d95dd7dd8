// The last step of the transfer files until the log export is built: no log is exported. The log
// export defines DataManager::createLogFiles in its own file and removes this one.
#include "data/DataManager.h"

namespace sidata {

void DataManager::createLogFiles(std::shared_ptr<rsi::ServerConfig> conf) {
    (void)conf;
}

} // namespace sidata
