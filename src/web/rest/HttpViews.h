// The small views of the web pages: the device categories for the device forms, the dashboard
// (device states, communication errors and their clearing, alarms, site power) and the SD
// card's state. Each hands on a table another subsystem builds, or a fixed record; none reads a
// path token or a body. The clearing of the errors is a GET, as the pages call it; the session
// cookie is SameSite=Strict, so no other site triggers it.
//
// Threads: shared objects without state, run on the server's pool threads; every table builder
// takes its own object's lock.
#pragma once

#include "foundation/json/JsonFields.h"
#include "web/http/HttpRest.h"

#include <cstdint>
#include <string>

namespace http {

class iHttpCategories : public iHttpRest {
public:
    void doGet(iRequest& request) override;
    std::string getPath() override { return "/model/categories"; }
};

class iHttpDeviceStatus : public iHttpRest {
public:
    void doGet(iRequest& request) override;
    std::string getPath() override { return "/views/dashboard/devicesStatus"; }
};

class iHttpDeviceErrors : public iHttpRest {
public:
    void doGet(iRequest& request) override;
    std::string getPath() override { return "/views/dashboard/errors"; }
};

class iHttpDeviceClearErrors : public iHttpRest {
public:
    void doGet(iRequest& request) override;
    std::string getPath() override { return "/actions/dashboard/clearErrors"; }
};

class iHttpDeviceAlarms : public iHttpRest {
public:
    void doGet(iRequest& request) override;
    std::string getPath() override { return "/views/dashboard/alarms"; }
};

// The site power summary; the system computes none of the figures: -1 is "not available".
class SitePowerFields : public UtilsCpp::JsonFields {
public:
    SitePowerFields();
    int64_t m_instantPowerGenerationKW = -1;
    int64_t m_dailyPowerGenerationKWh = -1;
    int64_t m_totalPowerGenerationKWh = -1;
    int64_t m_dailyCO2Kg = -1;
    int64_t m_totalCO2Kg = -1;
};

class iHttpSitePower : public iHttpRest {
public:
    void doGet(iRequest& request) override;
    std::string getPath() override { return "/views/dashboard/sitePower"; }
};

// The SD card's state as the SD-card connection last recorded it.
class WebSDCardStatusFields : public UtilsCpp::JsonFields {
public:
    WebSDCardStatusFields();
    int64_t m_sdCardFreeSpace = 0;
    std::string m_sdCardStatus;
    int64_t m_sdCardTotalSpace = 0;
    int64_t m_sdCardFreeSpacePercent = 0;
};

class iHttpSDCard : public iHttpRest {
public:
    void doGet(iRequest& request) override;
    std::string getPath() override { return "/views/sdcard"; }
};

} // namespace http
