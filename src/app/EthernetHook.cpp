#include "app/EthernetHook.h"

#include "devices/config/DeviceConfigFile.h"
#include "discovery/EthernetInterfaces.h"
#include "foundation/base/Log.h"
#include "gateway/HostRoutes.h"
#include "gateway/Time.h"
#include "network/ethernet/Ethernet2.h"
#include "settings/ConfigManager.h"
#include "settings/NetworkConfigChecker.h"
#include "settings/PermanentRoutes.h"

#include <exception>
#include <memory>

namespace Tolm2Fw {

namespace {

Ethernet2Mod::Ethernet2* Module() {
    return Ethernet2Mod::Ethernet2::getConcreteInstance();
}

class EthernetChecker : public platform::NetworkConfigChecker {
public:
    void checkConfigValid(const platform::NetworkConfig& config, bool rest) override {
        Ethernet2Mod::Ethernet2::checkConfigValid(config, rest);
    }
    void checkConfigCompatibility(const platform::NetworkConfig& config, const platform::NetworkConfig& other,
                                  bool rest) override {
        Ethernet2Mod::Ethernet2::checkConfigCompatibility(config, other, rest);
    }
};

class EthernetRoutes : public platform::PermanentRoutes, public TimeMod::HostRoutes {
public:
    // Every call deletes the set first, so `force` changes nothing here.
    void ReplaceAllPermanentRoutes(const std::vector<std::string>& destinations, bool) override {
        Module()->ReplaceAllPermanentRoutes(destinations);
    }
    UtilsCpp::Route4ManageResult RefreshPermanentRoutes() override { return Module()->RefreshPermanentRoutes(); }
    std::vector<U_Route4> GetRoutes(const std::string& host) override { return Module()->GetRoutes(host); }
};

class ModuleInterfaces : public Scan::EthernetInterfaces {
public:
    // None before the module is initialised.
    std::vector<std::string> GetInterfaces() override {
        try {
            return Module()->GetInterfaces();
        } catch (const UtilsCpp::NotInitializedException&) {
            return {};
        }
    }
    Scan::EthernetInterfaceConfig GetInterfaceConfig(const std::string& name) override {
        Ethernet2Mod::InterfaceConfig config;
        try {
            config = Module()->GetInterfaceConfig(name);
        } catch (const Ethernet2Mod::UnknownInterfaceException& e) {
            throw UtilsCpp::InvalidArgumentException(e.GetMessage());
        } catch (const UtilsCpp::NotInitializedException&) {
            throw UtilsCpp::InvalidArgumentException("Unknown ethernet interface : " + name);
        }
        return {config.ip, config.netmask, config.gateway, config.dns};
    }
};

} // namespace

void MakeEthernetHooks(ModuleHooks& hooks) {
    EthernetHook& ethernet = hooks.ethernet;
    ethernet.init = [](int logModule, unsigned count, bool disableStartupNetConf, bool disableAllNetConf) {
        Module()->Init(logModule, static_cast<unsigned char>(count), disableStartupNetConf, disableAllNetConf);
    };
    // A network that does not come up (logged by the module) leaves the logger running on what
    // the board has: the settings may still mend it.
    ethernet.startModule = [] {
        try {
            Module()->StartModule();
        } catch (const std::exception&) {
        }
    };
    ethernet.registerNetworkSettings = [](int networkInterface) {
        // Not owned: the module lives until the process ends.
        std::shared_ptr<platform::ConfigListener<platform::NetworkConfig>> listener(std::shared_ptr<void>(), Module());
        platform::DeviceConfigFile::getInstance()->registerNetworkConfigListener(networkInterface, listener);
    };
    ethernet.stopModule = [](bool force) { Module()->StopModule(force); };
    // The module stays: the device configuration may still hold it as a listener.
    ethernet.releaseInstance = [] {};
}

void installEthernetHook() {
    ModuleHooks hooks = moduleHooks();
    MakeEthernetHooks(hooks);
    installModuleHooks(std::move(hooks));
    platform::NetworkConfig::setConfigChecker(std::make_shared<EthernetChecker>());
    Scan::EthernetInterfaces::install(std::make_shared<ModuleInterfaces>());
}

void InstallEthernetProviders() {
    auto routes = std::make_shared<EthernetRoutes>();
    platform::ConfigManager::getConcreteInstance()->setPermanentRoutes(routes);
    TimeMod::Time::getInstance()->SetHostRoutes(routes);
}

} // namespace Tolm2Fw
