#include "app/DevicePagesHook.h"

#include "web/model/IfWebValue.h"
#include "web/pages/CatalogueTables.h"
#include "web/pages/CurrentDeviceCommunicationErrorsTable.h"
#include "web/pages/DeviceFamilyTable.h"
#include "web/pages/DeviceTable.h"
#include "web/pages/ModelTable.h"
#include "web/pages/ScanDeviceData.h"
#include "web/pages/WebDevice.h"

#include <memory>
#include <utility>
#include <vector>

namespace Tolm2Fw {

namespace {

std::vector<std::shared_ptr<void>> CreateCatalogueTables(int logModule) {
    auto categories = std::make_shared<Category::CategoryTable>(logModule);
    auto manufacturers = std::make_shared<Manufacturer::ManufacturerTable>(logModule);
    auto models = std::make_shared<Model::ModelTable>(logModule);
    auto devices = std::make_shared<Devices::DeviceTable>(logModule);
    auto fanOut = std::make_shared<Devices::WebdevicesFanOut>();
    fanOut->setLogModule(logModule);
    fanOut->registerTable(categories);
    fanOut->registerTable(manufacturers);
    fanOut->registerTable(models);
    fanOut->registerTable(devices);
    (void)Devices::WebdevicesUpdater::install(fanOut);
    return {categories, manufacturers, models, devices};
}

template <class Page> WebPageObject Kept(std::shared_ptr<Page> page) {
    WebPageObject made;
    made.object = std::move(page);
    return made;
}

} // namespace

void InstallDevicePageMakers(WebPageMakers& makers) {
    makers.deviceFamilyTable = [](int log) { return Kept(std::make_shared<DeviceFamily::DeviceFamilyTable>(log)); };
    makers.deviceBrandTable = [](int log) { return Kept(std::make_shared<DeviceBrand::DeviceBrandTable>(log)); };
    makers.scanDeviceData = [](int log) {
        auto page = std::make_shared<ScanDevices::ScanDeviceData>(log);
        WebPageObject made;
        made.webValue = std::static_pointer_cast<jsonCtrl::IfWebValueWritable>(page);
        // What the scanner's registry takes: the page as the scanner's web page.
        made.object = std::static_pointer_cast<Scan::ScanWebPage>(page);
        return made;
    };
    makers.currentDeviceCommunicationErrorsTable = [](int log) {
        auto table = std::make_shared<Device::CurrentDeviceCommunicationErrorsTable>(log);
        WebPageObject made;
        made.errorTable = table;
        made.object = std::move(table);
        return made;
    };
}

void installDevicePagesHook() {
    ModuleHooks hooks = moduleHooks();
    hooks.catalogue.createTables = CreateCatalogueTables;
    hooks.web.releaseWebdevicesUpdater = [] { (void)Devices::WebdevicesUpdater::install(nullptr); };
    InstallDevicePageMakers(hooks.webPages.makers);
    installModuleHooks(std::move(hooks));
}

} // namespace Tolm2Fw
