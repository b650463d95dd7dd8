#include "app/SmsWhiteList.h"

#include "devices/config/DeviceConfigFile.h"
#include "network/modem/WhiteList.h"
#include "settings/ConfigListener.h"
#include "settings/ModemConfig.h"

#include <mutex>
#include <vector>

namespace Tolm2Fw {

namespace {

// The rule over the process's one white list.
class ModemWhiteList : public SmsWhiteList {
public:
    bool IsAllowed(const std::string& number) override { return ModemManagerMod::sharedWhiteList()->IsAllowed(number); }
};

class WhiteListSettings : public platform::ConfigListener<platform::ModemConfig> {
public:
    void apply(std::shared_ptr<platform::ModemConfig> config) override {
        ModemManagerMod::sharedWhiteList()->Replace(config ? config->whiteListNumbers() : std::vector<std::string>());
    }
};

std::mutex g_listMutex;
std::shared_ptr<SmsWhiteList> g_list;

} // namespace

std::shared_ptr<SmsWhiteList> SmsWhiteList::getInstance() {
    static const std::shared_ptr<SmsWhiteList> modemList = std::make_shared<ModemWhiteList>();
    std::lock_guard<std::mutex> lock(g_listMutex);
    return g_list ? g_list : modemList;
}

std::shared_ptr<SmsWhiteList> SmsWhiteList::install(std::shared_ptr<SmsWhiteList> list) {
    std::lock_guard<std::mutex> lock(g_listMutex);
    std::shared_ptr<SmsWhiteList> previous = std::move(g_list);
    g_list = std::move(list);
    return previous;
}

void RegisterWhiteListSettings(platform::DeviceConfigFile& file) {
    auto listener = std::make_shared<WhiteListSettings>();
    file.registerModemConfigListener(listener);
    listener->apply(file.getModemConfig());
}

} // namespace Tolm2Fw
