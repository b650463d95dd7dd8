/*
 * Answers small device requests: the device names of a category, the duplication of a device, the
 * current values of a device's variables, and the debug tools settings. The device handlers take a
 * name from the request and pass it to the data manager or the borrowed device configuration.
 * Duplication runs on a GET although it changes the configuration. New debug settings are checked
 * before they are stored, and the reply is read back from the manager.
 */
#include "web/rest/HttpDeviceActions.h"

#include "data/AlarmListElement.h"
#include "data/DataManager.h"
#include "data/DataVariable.h"
#include "devices/links/DeviceCommunicationLog.h"
#include "devices/model/VariableType.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "settings/ConfigManager.h"
#include "settings/DebugToolsConfig.h"
#include "web/http/Request.h"
#include "web/pages/DeviceConfigBorrow.h"
#include "web/pages/TimeStampText.h"
#include "web/rest/HttpModelDevices.h"

#include <cstdio>
#include <memory>
#include <string>

namespace http {

namespace {

std::shared_ptr<UtilsCpp::JsonVal> emptyArray() {
    auto array = std::make_shared<UtilsCpp::JsonVal>();
    // Makes the value an array before anything is added, so a category or device without matches
    // is answered with an empty list.
    array->resize(0);
    return array;
}

} // namespace

std::string variableValueText(const sidata::DataVariable& variable) {
    // The blank is added in any case: "21.5" with the unit "V" gives "21.5 V", and a variable
    // without a unit ends in a blank.
    return sidata::viewValueText(variable) + " " + variable.getUnit();
}

void iHttpDevicesForCategories::doGet(iRequest& request) {
    auto names = emptyArray();
    for (const auto& name :
         sidata::DataManager::getConcreteInstance()->getDevicesForCategoryName(request.getStringId()))
        names->addItemString(name);
    request.setResult(names);
}

void iHttpActionsDuplicate::doGet(iRequest& request) {
    std::string copy;
    {
        // The borrow ends with this block, before the reply for the new device is built from the
        // returned name.
        auto lent = borrowDeviceConfig("iHttpActionsDuplicate::doGet()");
        copy = lent->duplicateRestDevice(request.getStringId());
    }
    answerStoredDevice(request, copy);
}

std::string iHttpActionsRefreshDataDevice::getPath() {
    return m_filtered ? "/actions/devices/refreshDataDeviceFiltered/" : "/actions/devices/refreshDataDevice/";
}

void iHttpActionsRefreshDataDevice::doGet(iRequest& request) {
    auto entries = emptyArray();
    const auto variables =
        sidata::DataManager::getConcreteInstance()->getVariableValuesByDeviceName(request.getStringId());
    for (const auto& variable : variables) {
        // The filtered route drops variables that are invalid or have the timestamp 0; the other
        // keeps them and lets "isValid" tell them apart. Null pointers are skipped on both.
        if (!variable || (m_filtered && (!variable->isValidValue() || variable->getTimestamp() == 0)))
            continue;
        auto entry = entries->addItemObject();
        entry->setAttribString("timestamp", convertTimeStamp(variable->getTimestamp()));
        entry->setAttribString("name", variable->getName());
        entry->setAttribString("tag", variable->getTag());
        entry->setAttribBool("isValid", variable->isValidValue());
        entry->setAttribString("value", variableValueText(*variable));
        entry->setAttribString("last_alarm", convertTimeStamp(variable->getLastAlarmTimestamp()));
    }
    request.setResult(entries);
}

void iHttpModelDiag::doGet(iRequest& request) {
    request.setResult(platform::ConfigManager::getConcreteInstance()->getDebugToolsConfig());
}

void iHttpModelDiag::doPut(iRequest& request) {
    // A fresh record: a key missing from the body takes its default, not the current value.
    auto record = std::make_shared<platform::DebugToolsConfig>();
    request.updateFromBody(record);
    // The checks of the debug tools page: nothing unsound is stored, to be restarted at each boot.
    using Trace = Device::DeviceCommunicationLog;
    const std::string& name = record->m_deviceCommunicationDebugInterface;
    if (const std::string refusal =
            Trace::CheckTraceSettings(name, record->m_deviceCommunicationDebugInterfaceDuration);
        !refusal.empty()) {
        // The name is tested again only to choose the member to blame. A non-empty invalid name is
        // blamed even when the duration is wrong too; with an empty or valid name, the duration is
        // named.
        const bool badInterface = !name.empty() && !Trace::IsValidInterface(name);
        throw UtilsCpp::RestException(
            refusal, 400,
            {badInterface ? "deviceCommunicationDebugInterface" : "deviceCommunicationDebugInterfaceDuration"});
    }
    auto* manager = platform::ConfigManager::getConcreteInstance();
    manager->setDebugToolsConfig(record);
    request.setResult(manager->getDebugToolsConfig());
}

} // namespace http
