#include "web/rest/HttpDeviceActions.h"

#include "data/AlarmListElement.h"
#include "data/DataManager.h"
#include "data/DataVariable.h"
#include "devices/model/VariableType.h"
#include "foundation/base/Time.h"
#include "foundation/json/JsonVal.h"
#include "settings/ConfigManager.h"
#include "settings/DebugToolsConfig.h"
#include "web/http/Request.h"
#include "web/rest/HttpModelDevices.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

namespace http {

namespace {

std::shared_ptr<UtilsCpp::JsonVal> emptyArray() {
    auto array = std::make_shared<UtilsCpp::JsonVal>();
    array->resize(0);
    return array;
}

// The local date of a time stamp; empty when the calendar cannot hold it.
std::string localDate(long long timeStampMs) {
    const time_t seconds = static_cast<time_t>(timeStampMs / 1000);
    struct tm local {};
    char buffer[50] = {};
    if (localtime_r(&seconds, &local) == nullptr || U_StrPrintTime(buffer, sizeof buffer, "%F", &local) != 0)
        return {};
    return buffer;
}

bool isNumeric(Common::VariableType2 type) {
    const int number = static_cast<int>(type);
    return (number >= 0 && number <= 9) || number == 11;
}

} // namespace

std::string variableValueText(const sidata::DataVariable& variable) {
    std::string text = variable.getStringValue();
    if (isNumeric(variable.getVariableType())) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.2f", variable.getDoubleValue());
        text = buffer;
    }
    return text + " " + variable.getUnit();
}

std::string convertTimeStamp(long long timeStampMs) {
    return convertTimeStamp(timeStampMs, sidata::AlarmTimeNowMs());
}

std::string convertTimeStamp(long long timeStampMs, long long nowMs) {
    if (timeStampMs == 0 || timeStampMs > nowMs)
        return "never";
    // Both ends may lie anywhere in the 64-bit range: the difference of two such values always
    // fits the unsigned range.
    const unsigned long long d = static_cast<unsigned long long>(nowMs) - static_cast<unsigned long long>(timeStampMs);
    if (d / 1000 == 0)
        return "now";
    if (d / 1000 < 120)
        return std::to_string(d / 1000) + " sec ago";
    if (d / 60000 < 120)
        return std::to_string(d / 60000) + " min ago";
    if (d / 3600000 < 120)
        return std::to_string(d / 3600000) + " hours ago";
    if (d / 86400000 >= 10) {
        std::string date = localDate(timeStampMs);
        if (!date.empty())
            return date;
    }
    return std::to_string(d / 86400000) + " days ago";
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
    auto* manager = platform::ConfigManager::getConcreteInstance();
    manager->setDebugToolsConfig(record);
    request.setResult(manager->getDebugToolsConfig());
}

} // namespace http
