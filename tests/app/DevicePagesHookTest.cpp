#include "app/DevicePagesHook.h"

#include "app/ModuleHooks.h"
#include "devices/model/WebdevicesUpdater.h"
#include "discovery/ScanWebPage.h"
#include "foundation/json/JsonVal.h"
#include "web/model/JsonContext.h"
#include "web/pages/WebDevice.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace device_pages_hook_test {

namespace {

std::string Published(const std::string& path) {
    auto out = std::make_shared<UtilsCpp::JsonVal>();
    (void)jsonCtrl::ZxModelContext::getConcreteInstance()->sendDataSet(out);
    auto status = out->getValue("status");
    for (size_t i = 0; status && i < status->m_items.size(); ++i)
        if (status->getItem(i)->getString("path") == path)
            return status->getItem(i)->getString("data");
    return "";
}

TEST(DevicePagesHook, TheCatalogueStepInstallsTheFanOutOverItsFourTablesAndTheMakersMakeThePages) {
    jsonCtrl::ZxModelContext::releaseInstance();
    Tolm2Fw::ModuleHooks others;
    others.web.setI18N = [] {};
    const Tolm2Fw::ModuleHooks previous = Tolm2Fw::installModuleHooks(others);
    Tolm2Fw::installDevicePagesHook();
    const Tolm2Fw::ModuleHooks hooks = Tolm2Fw::moduleHooks();
    EXPECT_TRUE(hooks.web.setI18N) << "the other hooks are kept";
    ASSERT_TRUE(hooks.catalogue.createTables);
    ASSERT_TRUE(hooks.web.releaseWebdevicesUpdater);

    const auto tables = hooks.catalogue.createTables(17);
    EXPECT_EQ(tables.size(), 4u);
    for (const char* path :
         {"config.categories._new", "config.manufacturers._new", "config.models._new", "config.devices._new"})
        EXPECT_NE(Published(path), "") << path;
    ASSERT_NE(std::dynamic_pointer_cast<Devices::WebdevicesFanOut>(Devices::WebdevicesUpdater::getInstance()), nullptr);
    Devices::WebdevicesUpdater::getInstance()->addCategory("_pumps", "Pumps");
    EXPECT_NE(Published("config.categories._pumps").find("Pumps"), std::string::npos);

    const auto& makers = hooks.webPages.makers;
    ASSERT_TRUE(makers.deviceFamilyTable && makers.deviceBrandTable && makers.scanDeviceData &&
                makers.currentDeviceCommunicationErrorsTable);
    EXPECT_TRUE(makers.deviceFamilyTable(17).object);
    EXPECT_TRUE(makers.deviceBrandTable(17).object);
    EXPECT_NE(Published("config.deviceBrands.modbusRTU"), "");
    const Tolm2Fw::WebPageObject scan = makers.scanDeviceData(17);
    EXPECT_TRUE(scan.webValue);
    EXPECT_TRUE(std::static_pointer_cast<Scan::ScanWebPage>(scan.object)) << "what the scanner's registry takes";
    EXPECT_TRUE(makers.currentDeviceCommunicationErrorsTable(17).errorTable);

    hooks.web.releaseWebdevicesUpdater();
    EXPECT_EQ(std::dynamic_pointer_cast<Devices::WebdevicesFanOut>(Devices::WebdevicesUpdater::getInstance()), nullptr);
    (void)Tolm2Fw::installModuleHooks(previous);
    jsonCtrl::ZxModelContext::releaseInstance();
}

} // namespace

} // namespace device_pages_hook_test
