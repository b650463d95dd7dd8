#include "app/DeviceScannerHook.h"

#include "app/ModuleHooks.h"
#include "discovery/DeviceScannerImpl.h"
#include "discovery/ScanWebPage.h"
#include "foundation/utils/Exceptions.h"
#include "platform/Vorna.h"
#include "platform/VornaProviders.h"

#include <memory>
#include <utility>

namespace Tolm2Fw {

void installDeviceScanner() {
    platform::VornaProviders providers = platform::vornaProviders();
    providers.makeDeviceScanner = [](unsigned nbSerials) -> std::unique_ptr<platform::DeviceScanner> {
        return std::make_unique<platform::DeviceScannerImpl>(nbSerials);
    };
    (void)platform::installVornaProviders(std::move(providers));

    ModuleHooks hooks = moduleHooks();
    hooks.webPages.registries.registerScannerWeb = [](std::shared_ptr<void> scanPage) {
        platform::DeviceScannerImpl* scanner =
            platform::DeviceScannerImpl::of(platform::Vorna::getConcreteInstance()->getDeviceScanner());
        if (!scanner)
            throw UtilsCpp::InvalidStateException("No device scanner to bind the scan page to");
        scanner->registerWeb(std::static_pointer_cast<Scan::ScanWebPage>(std::move(scanPage)));
    };
    (void)installModuleHooks(std::move(hooks));
}

} // namespace Tolm2Fw
