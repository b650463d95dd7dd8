#include "web/rest/HttpModelDevices.h"

#include "devices/config/DeviceConfig.h"
#include "devices/config/DeviceName.h"
#include "devices/config/DeviceParams.h"
#include "devices/config/TicConfig.h"
#include "devices/model/IoConfig.h"
#include "devices/model/RestIoConfig.h"
#include "devices/model/TemplateManager.h"
#include "foundation/utils/Exceptions.h"
#include "web/http/Request.h"
#include "web/pages/DeviceConfigBorrow.h"

#include <memory>
#include <string>

namespace http {

namespace {

platform::DeviceConfigFile& deviceFile() {
    return *platform::DeviceConfigFile::getInstance();
}

[[noreturn]] void invalidName() {
    throw UtilsCpp::RestException("Invalid name", 404, {});
}

template <class Record> std::shared_ptr<Record> bodyOver(iRequest& request, std::shared_ptr<Record> record) {
    request.updateFromBody(record);
    return record;
}

// Sets the channel the record chooses, then answers the enabled channel of the record's name.
// A channel disabled by action 0 was stored: answered 204 as a deletion is.
void setIoChannel(iRequest& request, const std::shared_ptr<Devices::RestIoConfig>& record, const char* owner) {
    auto lent = borrowDeviceConfig(owner);
    platform::TemplateManager::getConcreteInstance()->createRestIo(record, *lent);
    if (record->m_action == 0) {
        request.setDeleteResult();
        return;
    }
    const auto channel = deviceFile().getIoDevice(record->m_name);
    if (!channel)
        invalidName();
    request.setResult(std::make_shared<Devices::RestIoConfig>(*channel));
}

} // namespace

void answerStoredDevice(iRequest& request, const std::string& name) {
    const auto device = deviceFile().getDevice(name);
    if (!device)
        invalidName();
    request.setResult(std::make_shared<Devices::RestDeviceParams>(device));
}

void iHttpDevices::doGet(iRequest& request) {
    const std::string name = request.getStringId();
    if (const auto device = deviceFile().getDevice(name))
        return request.setResult(std::make_shared<Devices::RestDeviceParams>(device));
    if (const auto channel = deviceFile().getIoDevice(name))
        return request.setResult(std::make_shared<Devices::RestIoConfig>(*channel));
    if (const auto meter = deviceFile().getTicDevice(name))
        return request.setResult(std::make_shared<Devices::RestDeviceParams>(meter));
    invalidName();
}

void iHttpDevices::doPost(iRequest& request) {
    const auto record = bodyOver(request, std::make_shared<Devices::RestDeviceParams>());
    if (record->m_interfaceId == "io")
        return setIoChannel(request, bodyOver(request, std::make_shared<Devices::RestIoConfig>()),
                            "iHttpDevices::doPost()");
    {
        auto lent = borrowDeviceConfig("iHttpDevices::doPost");
        lent->createRestDevice(record);
    }
    answerStoredDevice(request, Devices::StoredDeviceName(record->m_name));
}

void iHttpDevices::doPut(iRequest& request) {
    const std::string name = request.getStringId();
    if (const auto device = deviceFile().getDevice(name)) {
        const auto record = bodyOver(request, std::make_shared<Devices::RestDeviceParams>(device));
        {
            auto lent = borrowDeviceConfig("iHttpDevices::doPut");
            lent->updateRestDevice(name, record);
        }
        return answerStoredDevice(request, Devices::StoredDeviceName(record->m_name));
    }
    if (const auto channel = deviceFile().getIoDevice(name))
        return setIoChannel(request, bodyOver(request, std::make_shared<Devices::RestIoConfig>(*channel)),
                            "iHttpDevices::doPut");
    if (const auto meter = deviceFile().getTicDevice(name)) {
        const auto record = bodyOver(request, std::make_shared<Devices::RestDeviceParams>(meter));
        {
            auto lent = borrowDeviceConfig("iHttpDevices::doPut");
            lent->updateRestTicDevice(name, record);
        }
        const auto stored = deviceFile().getTicDevice(name);
        if (!stored)
            invalidName();
        return request.setResult(std::make_shared<Devices::RestDeviceParams>(stored));
    }
    invalidName();
}

void iHttpDevices::doDelete(iRequest& request) {
    const std::string name = request.getStringId();
    if (deviceFile().getDevice(name)) {
        borrowDeviceConfig("iHttpDevices::doDelete()")->removeRestDevice(name);
        return request.setDeleteResult();
    }
    if (const auto channel = deviceFile().getIoDevice(name)) {
        auto record = std::make_shared<Devices::RestIoConfig>(*channel);
        record->m_action = 0;
        auto lent = borrowDeviceConfig("iHttpDevices::doDelete()");
        platform::TemplateManager::getConcreteInstance()->createRestIo(record, *lent);
        return request.setDeleteResult();
    }
    if (deviceFile().getTicDevice(name)) {
        borrowDeviceConfig("iHttpDevices::doDelete()")->removeRestTicDevice(name);
        return request.setDeleteResult();
    }
    invalidName();
}

} // namespace http
