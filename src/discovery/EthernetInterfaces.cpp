#include "discovery/EthernetInterfaces.h"

#include "foundation/utils/Exceptions.h"

#include <mutex>
#include <utility>

namespace Scan {

namespace {

class NoEthernetInterfaces : public EthernetInterfaces {
public:
    std::vector<std::string> GetInterfaces() override { return {}; }
    EthernetInterfaceConfig GetInterfaceConfig(const std::string& name) override {
        throw UtilsCpp::InvalidArgumentException("Unknown interface " + name);
    }
};

std::mutex g_mutex;
std::shared_ptr<EthernetInterfaces> g_installed;

} // namespace

std::shared_ptr<EthernetInterfaces> EthernetInterfaces::getInstance() {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_installed)
            return g_installed;
    }
    static const std::shared_ptr<EthernetInterfaces> none = std::make_shared<NoEthernetInterfaces>();
    return none;
}

std::shared_ptr<EthernetInterfaces> EthernetInterfaces::install(std::shared_ptr<EthernetInterfaces> interfaces) {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::swap(g_installed, interfaces);
    return interfaces;
}

} // namespace Scan
