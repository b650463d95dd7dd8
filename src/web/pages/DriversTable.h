// The read-only web table "config.drivers.<code>" of the drivers a serial line can run (the
// values of a line's "protocol"): built and published once, never registered, so every request on
// its paths is answered by the model context ("Source not found").
//
// Threads: built on the start step's thread; nothing changes it afterwards.
#pragma once

#include "foundation/json/JsonFields.h"
#include "web/model/WebSetting.h"
#include "web/model/WebSettingTable.h"

#include <string>

namespace Drivers {

class DriverFields : public UtilsCpp::JsonFields {
public:
    DriverFields();
    std::string m_index;
    std::string m_name;
};

class DriverRow : public jsonCtrl::WebSettingReadable<DriverFields> {
public:
    // The log module is the table's; the row logs nothing.
    DriverRow(int logModule, const std::string& index, const std::string& name);
    std::string getPath() override;
};

class DriversTable : jsonCtrl::WebSettingTable<DriverRow, DriverFields> {
public:
    // Builds and publishes the five rows; nothing is logged.
    explicit DriversTable(int logModule);
};

} // namespace Drivers
