#include "web/pages/DeviceTable.h"

#include "data/AlarmListElement.h"
#include "data/DataManager.h"
#include "data/DataVariable.h"
#include "devices/model/VariableType.h"
#include "foundation/json/JsonVal.h"
#include "platform/ReadRequestParams.h"
#include "platform/Vorna.h"
#include "web/pages/DeviceConfigBorrow.h"
#include "web/pages/TimeStampText.h"

#include <cstdio>
#include <utility>

namespace Devices {

namespace {

constexpr const char* kUnknownAction = "error:unknown action";

std::shared_ptr<UtilsCpp::JsonVal> EmptyObject() {
    auto object = std::make_shared<UtilsCpp::JsonVal>();
    object->m_type = UtilsCpp::JsonVal::TYPE_OBJECT;
    return object;
}

std::shared_ptr<UtilsCpp::JsonVal> VariableJson(const sidata::DataVariable& variable, int64_t nowMs) {
    auto item = EmptyObject();
    item->setAttribString("timestamp", http::convertTimeStamp(variable.getTimestamp(), nowMs));
    item->setAttribString("name", variable.getName());
    item->setAttribString("tag", variable.getTag());
    item->setAttribBool("isValid", variable.isValidValue());
    item->setAttribString("value", sidata::viewValueText(variable) + " " + variable.getUnit());
    item->setAttribString("last_alarm", http::convertTimeStamp(variable.getLastAlarmTimestamp(), nowMs));
    return item;
}

} // namespace

DeviceRow::DeviceRow(std::shared_ptr<jsonCtrl::IfWebValueOwner> owner)
    : jsonCtrl::WebSettingWritable<WebDeviceParams>(std::move(owner)) {}

DeviceTable::DeviceTable(int logModule) : m_logModule(logModule), m_templateRow(std::make_shared<DeviceRow>(m_owner)) {
    m_templateRow->m_settings.m_daqId.setNew();
    m_templateRow->setNew();
    LockScope lock(m_mutex);
    registerWebValue(m_templateRow);
    m_templateRow->updated(&m_templateRow->m_settings);
}

std::string DeviceTable::setRequest(std::shared_ptr<jsonCtrl::IfWebValueWritable> value, jsonCtrl::JsonPtr data) {
    auto row = std::dynamic_pointer_cast<DeviceRow>(value);
    if (!row)
        return jsonCtrl::kBadRowType;
    WebDeviceParams merged;
    {
        LockScope lock(m_mutex);
        merged.copyFrom(row->m_settings);
    }
    std::string error = merged.fromJsonVal(data);
    if (!error.empty())
        return error;
    return row->isNew() ? rowCreateRequest(merged) : rowSetRequest(std::move(row), merged);
}

std::string DeviceTable::rowCreateRequest(WebDeviceParams& fields) {
    auto store = http::borrowDeviceConfig("DeviceTable::rowCreateRequest()");
    return store->createWebDevice(fields);
}

std::string DeviceTable::rowSetRequest(std::shared_ptr<DeviceRow> row, WebDeviceParams& fields) {
    {
        // The row named by the path is the one changed, whatever number the data gives.
        LockScope lock(m_mutex);
        fields.m_daqId = row->m_settings.m_daqId;
    }
    auto store = http::borrowDeviceConfig("DeviceTable::rowSetRequest()");
    return store->updateWebDevice(fields);
}

std::string DeviceTable::rowEraseRequest(std::shared_ptr<DeviceRow> row) {
    UtilsCpp::JsonIndex index;
    {
        LockScope lock(m_mutex);
        index = row->m_settings.m_daqId;
    }
    if (index.getId() == UtilsCpp::JsonIndex::NEW_ID)
        return "Device doesn't exists"; // the template row names no device
    auto store = http::borrowDeviceConfig("DeviceTable::rowEraseRequest()");
    return store->removeWebDevice(index);
}

std::string DeviceTable::rowActionRequest(jsonCtrl::JsonPtr result, std::string name, std::shared_ptr<DeviceRow> row,
                                          jsonCtrl::JsonPtr data) {
    UtilsCpp::JsonIndex index;
    {
        LockScope lock(m_mutex);
        index = row->m_settings.m_daqId;
    }
    if (name == "##duplicate##") {
        if (index.getId() == UtilsCpp::JsonIndex::NEW_ID)
            return "Device doesn't exists";
        auto store = http::borrowDeviceConfig("DeviceTable::rowActionRequest()");
        return store->duplicateWebDevice(index);
    }
    if (name == "readDataDevice" || name == "refreshDataDeviceFiltered")
        return readData(index, result, true);
    if (name == "refreshDataDevice")
        return readData(index, result, false);
    if (name == "readRequest")
        return executeReadRequest(data, result, m_logModule);
    return kUnknownAction;
}

void DeviceTable::addDevice(const std::shared_ptr<WebDeviceParams>& record) {
    if (!record)
        return;
    const std::string key = record->m_daqId.getIndex();
    LockScope lock(m_mutex);
    auto found = m_rows.find(key);
    std::shared_ptr<DeviceRow> row = found != m_rows.end() ? found->second : nullptr;
    const bool made = !row;
    if (made)
        row = std::make_shared<DeviceRow>(m_owner);
    // An announced record is built for the announcement and never changed after it: the row
    // may share its protocol object. Requests copy it deeply (setRequest).
    row->m_settings.shareFrom(*record);
    if (made)
        addJsonSource(key, row);
    row->updated(&row->m_settings);
}

void DeviceTable::delDevice(const std::string& index) {
    (void)removeJsonSource(index);
}

std::string DeviceTable::readData(const UtilsCpp::JsonIndex& index, const jsonCtrl::JsonPtr& result, bool filtered) {
    if (!result)
        return {};
    auto values = std::make_shared<UtilsCpp::JsonVal>();
    values->m_type = UtilsCpp::JsonVal::TYPE_ARRAY;
    result->setAttribObject("values", values);
    const auto variables = sidata::DataManager::getConcreteInstance()->getVariablesValues(index);
    const int64_t nowMs = sidata::AlarmTimeNowMs();
    size_t number = 0;
    for (const auto& variable : variables) {
        ++number;
        if (!variable || (filtered && (!variable->isValidValue() || variable->getTimestamp() == 0)))
            continue;
        values->setAttribObject("_" + std::to_string(number), VariableJson(*variable, nowMs));
    }
    return {};
}

std::string DeviceTable::executeReadRequest(const jsonCtrl::JsonPtr& data, const jsonCtrl::JsonPtr& result,
                                            int logModule) {
    auto request = std::make_shared<platform::ReadRequestParams>();
    std::string problem = request->fromJsonVal(data ? data : EmptyObject());
    if (!problem.empty())
        return problem;
    return platform::Vorna::getConcreteInstance()->executeReadRequest(request, result ? result : EmptyObject(),
                                                                      logModule);
}

std::shared_ptr<DeviceRow> DeviceTable::row(const std::string& index) {
    LockScope lock(m_mutex);
    auto found = m_rows.find(index);
    return found == m_rows.end() ? nullptr : found->second;
}

} // namespace Devices
