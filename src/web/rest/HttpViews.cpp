#include "web/rest/HttpViews.h"

#include "data/AlarmsManager.h"
#include "devices/links/DeviceCommunicationErrors.h"
#include "devices/links/DeviceStatusArray.h"
#include "devices/model/TemplateManager.h"
#include "foundation/base/Log.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Strings.h"
#include "settings/SDCardConnection.h"
#include "web/http/Request.h"
#include "web/rest/RestFields.h"

#include <algorithm>
#include <limits>
#include <memory>

namespace http {

namespace {

// The catalogue categories that have a fixed place, or none, in the list.
bool hasFixedPlace(const std::string& category) {
    for (const char* fixed : {"Inverter", "Meter", "ZumlexVorna", "Io"})
        if (UtilsCpp::CompareNoCase(category, fixed) == 0)
            return true;
    return false;
}

int64_t clampedSize(uint64_t value) {
    return static_cast<int64_t>(std::min<uint64_t>(value, std::numeric_limits<int64_t>::max()));
}

const char* sdCardStatusText(platform::e_sdCardStatus status) {
    switch (status) {
    case platform::SDCARD_STATUS_OK:
        return "Ok";
    case platform::SDCARD_STATUS_MOUNT_ERROR:
        return "Mount error";
    case platform::SDCARD_STATUS_READ_ERROR:
        return "Read error";
    default:
        return "Unknown";
    }
}

} // namespace

void iHttpCategories::doGet(iRequest& request) {
    auto list = std::make_shared<UtilsCpp::JsonVal>();
    list->addItemString("Inverter");
    list->addItemString("Meter");
    for (const auto& category : platform::TemplateManager::getConcreteInstance()->getCategoryList())
        if (!hasFixedPlace(category))
            list->addItemString(category);
    list->addItemString("Io");
    request.setResult(list);
}

void iHttpDeviceStatus::doGet(iRequest& request) {
    request.setResult(Device::DeviceStatusArray::getConcreteInstance()->getRestDeviceStatusTable());
}

void iHttpDeviceErrors::doGet(iRequest& request) {
    request.setResult(Device::DeviceCommunicationErrors::getConcreteInstance()->getRestErrorsTable());
}

void iHttpDeviceClearErrors::doGet(iRequest& request) {
    U_LogDebug(static_cast<unsigned>(request.getLogModule()), "Delete device error log requested.");
    auto* errors = Device::DeviceCommunicationErrors::getConcreteInstance();
    errors->clearLog();
    request.setResult(errors->getRestErrorsTable());
}

void iHttpDeviceAlarms::doGet(iRequest& request) {
    request.setResult(sidata::AlarmsManager::getConcreteInstance()->getRestAlarmTable());
}

SitePowerFields::SitePowerFields() {
    bindInt64(m_fields, "instantPowerGenerationKW", &m_instantPowerGenerationKW);
    bindInt64(m_fields, "dailyPowerGenerationKWh", &m_dailyPowerGenerationKWh);
    bindInt64(m_fields, "totalPowerGenerationKWh", &m_totalPowerGenerationKWh);
    bindInt64(m_fields, "dailyCO2Kg", &m_dailyCO2Kg);
    bindInt64(m_fields, "totalCO2Kg", &m_totalCO2Kg);
}

void iHttpSitePower::doGet(iRequest& request) {
    request.setResult(std::make_shared<SitePowerFields>());
}

WebSDCardStatusFields::WebSDCardStatusFields() {
    bindInt64(m_fields, "sdCardFreeSpace", &m_sdCardFreeSpace);
    bindString(m_fields, "sdCardStatus", &m_sdCardStatus);
    bindInt64(m_fields, "sdCardTotalSpace", &m_sdCardTotalSpace);
    bindInt64(m_fields, "sdCardFreeSpacePercent", &m_sdCardFreeSpacePercent);
}

void iHttpSDCard::doGet(iRequest& request) {
    platform::SDCardConnection::SDCardConnectionStatus status;
    platform::SDCardConnection::getSDCardConnectionStatus(status);
    auto record = std::make_shared<WebSDCardStatusFields>();
    record->m_sdCardFreeSpace = clampedSize(status.freeSpace);
    record->m_sdCardTotalSpace = clampedSize(status.totalSpace);
    record->m_sdCardFreeSpacePercent = status.freeSpacePercent;
    record->m_sdCardStatus = sdCardStatusText(status.status);
    request.setResult(record);
}

} // namespace http
