// The JSON records of the SunSpec detection: the template of one SunSpec device as the scanner
// receives it, the same device described with its definition-file choices, and the status of a
// scan. Each is a field-mapped record: it binds its members under their JSON keys in its
// constructor and reads, writes and copies itself through the base. Reading never throws for a
// bad member; the problem comes back as text.
//
// Plain values, no lock: a record is filled by one thread and then handed over or copied.
#pragma once

#include "devices/model/DefFileInfo.h"
#include "devices/model/DefVariable2.h"
#include "foundation/json/CopiedMembers.h"
#include "foundation/json/JsonFields.h"
#include "foundation/json/JsonVector.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Modbus {

// The template of one SunSpec device: the points of its common model, where it was found, and
// one variable definition per SunSpec point in index order.
class ModbusSunSpecTemplate : public UtilsCpp::CopiedRecord<ModbusSunSpecTemplate> {
public:
    ModbusSunSpecTemplate();
    ~ModbusSunSpecTemplate() override = default;

    std::string m_model;
    std::string m_manufacturer;
    std::string m_options;
    std::string m_version;
    std::string m_serial;
    std::string m_category;
    // "modbusRTU" or "modbusTCP".
    std::string m_protocol;
    bool m_enable = false;
    int64_t m_address = 0;
    // Empty for a serial slave.
    std::string m_ipAddress;
    int64_t m_port = 0;
    UtilsCpp::JsonVectorOfCopies<DefVariable2> m_variables;
};

// A SunSpec device with the definition files that fit it, without its variables.
class ModbusSunSpecTemplateFTW : public UtilsCpp::CopiedRecord<ModbusSunSpecTemplateFTW> {
public:
    ModbusSunSpecTemplateFTW();
    ~ModbusSunSpecTemplateFTW() override = default;

    std::string m_model;
    std::string m_manufacturer;
    std::string m_options;
    std::string m_version;
    std::string m_serial;
    std::string m_category;
    std::string m_protocol;
    bool m_enable = false;
    int64_t m_address = 0;
    std::string m_ipAddress;
    int64_t m_port = 0;
    std::string m_defaultDefFileName;
    bool m_defFileDiscoveredOnCreate = true;
    bool m_regCapability = false;
    UtilsCpp::JsonVectorOfCopies<DefLibrary::DefFileInfo> m_compatibleDefFiles;
};

// The status of one SunSpec scan.
class ModbusSunSpecScan : public UtilsCpp::CopiedRecord<ModbusSunSpecScan> {
public:
    // The last-log time is the tick of construction.
    ModbusSunSpecScan();
    ~ModbusSunSpecScan() override = default;

    // 1 while a scan is in progress.
    int m_scanStatus = 0;
    // Non-zero for a successful scan.
    int m_scanResult = 0;
    // One time-stamped line per message of the scan.
    std::string m_scanLog;
    int64_t m_nbDevices = 0;
    int64_t m_startTime = 0;
    int64_t m_endTime = 0;

    // Not part of the JSON form.
    std::vector<ModbusSunSpecTemplateFTW> m_devices;
    // U_GetTickCount milliseconds of the last log line.
    uint32_t m_lastLogTick = 0;
};

} // namespace Modbus
