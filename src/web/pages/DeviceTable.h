// The web table of the configured acquisition devices: one row "config.devices.<daqId>" per
// device of the acquisition configuration, and the template row "config.devices._new" through
// which the browser creates a device. Rows follow the change fan-out alone (addDevice, delDevice);
// the browser's creations, changes, erasures and duplicates go to the device configuration store,
// borrowed without waiting for the time of the request, and come back as announcements before the
// answer. The row actions also read a device's current values from the data store and send raw
// Modbus reads through the central module.
//
// Locking: the recursive table mutex is held around every copy of a row's record (a request's
// copy), every rewrite of it (an announcement) and its publication, never across a store call.
// The order is the data store's devices lock (announcements come under it), the table mutex, the
// model context's lock.
#pragma once

#include "devices/config/DeviceParams.h"
#include "web/model/WebSetting.h"
#include "web/model/WebSettingTable.h"
#include "web/pages/WebDevice.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Devices {

class DeviceRow : public jsonCtrl::WebSettingWritable<WebDeviceParams> {
public:
    static constexpr const char* PREFIX = "config.devices.";

    explicit DeviceRow(std::shared_ptr<jsonCtrl::IfWebValueOwner> owner);
    std::string getPath() override { return PREFIX + m_settings.m_daqId.getIndex(); }
};

class DeviceTable : public jsonCtrl::WebSettingTable<DeviceRow, WebDeviceParams>, public IfNewDeviceCallbacks {
public:
    // Registers and publishes the template row.
    explicit DeviceTable(int logModule);

    // As the table template, with the copy of the row's record taken under the table mutex.
    std::string setRequest(std::shared_ptr<jsonCtrl::IfWebValueWritable> value, jsonCtrl::JsonPtr data) override;

    // The store's answers: "", or its refusal ("Invalid definition file.", "Unknown model",
    // "No device error", "Device name already exists", "Device doesn't exists"...). A store lent
    // to another writer: UtilsCpp::TryAgainException, asking the user to try again.
    std::string rowCreateRequest(WebDeviceParams& fields) override;
    std::string rowSetRequest(std::shared_ptr<DeviceRow> row, WebDeviceParams& fields) override;
    std::string rowEraseRequest(std::shared_ptr<DeviceRow> row) override;
    // "##duplicate##", "readDataDevice", "refreshDataDevice", "refreshDataDeviceFiltered",
    // "readRequest"; any other name: "error:unknown action".
    std::string rowActionRequest(jsonCtrl::JsonPtr result, std::string name, std::shared_ptr<DeviceRow> row,
                                 jsonCtrl::JsonPtr data) override;

    void delDevice(const std::string& index) override;
    void addDevice(const std::shared_ptr<WebDeviceParams>& record) override;

    // Writes the variables of the device of that index into result's "values": an object of
    // "_<n>" members (n the variable's place from 1), only valid read ones when `filtered`; an
    // empty array when none is included. Time stamps read as the REST views write them ("never",
    // "now", "<n> sec ago"... and the date from ten days).
    static std::string readData(const UtilsCpp::JsonIndex& index, const jsonCtrl::JsonPtr& result, bool filtered);
    // A raw read of the data's "protocol" and "parameters"; its bytes in hexadecimal under
    // result's "result". The reader's problem text, or the central module's answer.
    static std::string executeReadRequest(const jsonCtrl::JsonPtr& data, const jsonCtrl::JsonPtr& result,
                                          int logModule);

    // The row of a row index text, or none.
    std::shared_ptr<DeviceRow> row(const std::string& index);

private:
    int m_logModule;
    std::shared_ptr<DeviceRow> m_templateRow;
};

} // namespace Devices
