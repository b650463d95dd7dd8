// "/run?model" bodies from any logged-in browser, aimed at the device pages: the device table,
// the category, manufacturer and model tables, the family and brand lists and the scan page
// (without a scanner), behind the model context as the web server calls it. Whatever the body,
// the answer is a text or a standard exception (which the web server answers as "error:"), and
// the template rows the pages offer for creations never change.
#include "../FuzzFolder.h"
#include "../FuzzQuiet.h"
#include "foundation/json/JsonVal.h"
#include "web/model/JsonContext.h"
#include "web/pages/CatalogueTables.h"
#include "web/pages/DeviceFamilyTable.h"
#include "web/pages/DeviceTable.h"
#include "web/pages/ModelTable.h"
#include "web/pages/ScanDeviceData.h"
#include "web/pages/WebDevice.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* kTemplateRows[] = {"config.devices._new", "config.categories._new", "config.manufacturers._new",
                                         "config.models._new"};

jsonCtrl::ZxModelContext* ModelContext() {
    return jsonCtrl::ZxModelContext::getConcreteInstance();
}

std::string Published(const std::string& path) {
    auto out = std::make_shared<UtilsCpp::JsonVal>();
    (void)ModelContext()->sendDataSet(out);
    auto status = out->getValue("status");
    for (size_t i = 0; status && i < status->m_items.size(); ++i)
        if (status->getItem(i)->getString("path") == path)
            return status->getItem(i)->getString("data");
    return "";
}

struct Board {
    Board() {
        ModelContext()->setSleep([](unsigned) {});
        fanOut->registerTable(categories);
        fanOut->registerTable(manufacturers);
        fanOut->registerTable(models);
        fanOut->registerTable(devices);
        (void)Devices::WebdevicesUpdater::install(fanOut);
        scan = std::make_shared<ScanDevices::ScanDeviceData>(17, [] { return nullptr; });
        ModelContext()->registerWebValue(std::static_pointer_cast<jsonCtrl::IfWebValueWritable>(scan));
        for (const char* path : kTemplateRows)
            templates.push_back(Published(path));
    }
    std::shared_ptr<Category::CategoryTable> categories = std::make_shared<Category::CategoryTable>(17);
    std::shared_ptr<Manufacturer::ManufacturerTable> manufacturers =
        std::make_shared<Manufacturer::ManufacturerTable>(17);
    std::shared_ptr<Model::ModelTable> models = std::make_shared<Model::ModelTable>(17);
    std::shared_ptr<Devices::DeviceTable> devices = std::make_shared<Devices::DeviceTable>(17);
    std::shared_ptr<Devices::WebdevicesFanOut> fanOut = std::make_shared<Devices::WebdevicesFanOut>();
    DeviceFamily::DeviceFamilyTable families{17};
    DeviceBrand::DeviceBrandTable brands{17};
    std::shared_ptr<ScanDevices::ScanDeviceData> scan;
    std::vector<std::string> templates;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Once, before the board: a raw read starts the central module, whose thread logs.
    // The target installs no protocol's template maker (the application does at its start), and
    // a device the body creates says so through the assertion sink: the set-up's, not the input's.
    static const bool quiet = (tolmfuzz::Quieten(true, {{"makeWith", "SiTemplateConfig.cpp"}}), true);
    (void)quiet;
    // Whatever a request writes lands in a folder of the target's own.
    const tolmfuzz::InFolder in(tolmfuzz::OwnFolder("device-pages"));
    static Board* board = new Board();
    auto body = std::make_shared<UtilsCpp::JsonVal>();
    try {
        body->parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const std::exception&) {
        return 0;
    }
    try {
        (void)ModelContext()->run(body, std::make_shared<UtilsCpp::JsonVal>());
    } catch (const std::exception&) {
        // Answered by the web server as "error:" and its message.
    }
    for (size_t i = 0; i < board->templates.size(); ++i)
        if (Published(kTemplateRows[i]) != board->templates[i])
            std::abort();
    return 0;
}
