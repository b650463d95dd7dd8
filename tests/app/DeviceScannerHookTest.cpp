#include "app/DeviceScannerHook.h"

#include "app/ModuleHooks.h"
#include "discovery/DeviceScannerImpl.h"
#include "discovery/ScanWebPage.h"
#include "foundation/utils/Exceptions.h"
#include "platform/Vorna.h"
#include "platform/VornaProviders.h"

#include <gtest/gtest.h>

#include <memory>

namespace device_scanner_hook_test {

namespace {

class NoPage : public Scan::ScanWebPage {
public:
    void RefreshWebNG(int, const std::string&, bool, std::shared_ptr<UtilsCpp::JsonVal>,
                      std::unique_ptr<Scan::ScannedDevices>&) override {}
};

TEST(DeviceScannerHook, TheCentralModuleMakesTheScannerAndThePageSlotBindsToIt) {
    Tolm2Fw::ModuleHooks others;
    bool kept = false;
    others.webPages.registries.registerWebValue = [&](std::shared_ptr<void>) { kept = true; };
    const Tolm2Fw::ModuleHooks previousHooks = Tolm2Fw::installModuleHooks(others);
    platform::VornaProviders mine;
    mine.makeTicLayer = [](int) { return std::shared_ptr<platform::TicLayer>(); };
    const platform::VornaProviders previousProviders = platform::installVornaProviders(mine);

    Tolm2Fw::installDeviceScanner();
    const platform::VornaProviders providers = platform::vornaProviders();
    EXPECT_TRUE(providers.makeTicLayer) << "the other makers are kept";
    ASSERT_TRUE(providers.makeDeviceScanner);
    std::unique_ptr<platform::DeviceScanner> scanner = providers.makeDeviceScanner(3);
    ASSERT_NE(platform::DeviceScannerImpl::of(scanner.get()), nullptr);
    EXPECT_THROW(scanner->registerInvHal(3, nullptr), UtilsCpp::InvalidArgumentException) << "three ports: 0 to 2";

    const Tolm2Fw::WebPageRegistries registries = Tolm2Fw::moduleHooks().webPages.registries;
    ASSERT_TRUE(registries.registerWebValue);
    registries.registerWebValue(nullptr);
    EXPECT_TRUE(kept) << "the other slots are kept";
    ASSERT_TRUE(registries.registerScannerWeb);
    // The central module holds no scanner before its init: the page has nothing to bind to.
    EXPECT_THROW(registries.registerScannerWeb(std::static_pointer_cast<void>(
                     std::static_pointer_cast<Scan::ScanWebPage>(std::make_shared<NoPage>()))),
                 UtilsCpp::InvalidStateException);

    platform::Vorna::releaseInstance();
    (void)platform::installVornaProviders(previousProviders);
    (void)Tolm2Fw::installModuleHooks(previousHooks);
}

} // namespace

} // namespace device_scanner_hook_test
