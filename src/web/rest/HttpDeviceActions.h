// The endpoints around the configured devices: the device names of a category, the duplication
// of a device (a GET, as the pages call it; the session cookie is SameSite=Strict, so no other
// site triggers it), the current values of a device's variables (all, or only the valid ones),
// the debug-tools settings, and the value texts of the value view (their ages: TimeStampText.h).
//
// Threads: shared objects without per-request state, run on the server's pool threads.
#pragma once

#include "web/http/HttpRest.h"

#include <cstdint>
#include <string>

namespace sidata {
class DataVariable;
}

namespace http {

// The value of a variable as the value view shows it: a number (U8 to F64, BITS) with two
// decimals, else its text; then a blank and the unit, also when the unit is empty.
std::string variableValueText(const sidata::DataVariable& variable);

class iHttpDevicesForCategories : public iHttpRest {
public:
    void doGet(iRequest& request) override;
    std::string getPath() override { return "/model/devices/forCategory/"; }
};

class iHttpActionsDuplicate : public iHttpRest {
public:
    void doGet(iRequest& request) override;
    std::string getPath() override { return "/actions/devices/duplicate/"; }
};

class iHttpActionsRefreshDataDevice : public iHttpRest {
public:
    explicit iHttpActionsRefreshDataDevice(bool filtered) : m_filtered(filtered) {}
    void doGet(iRequest& request) override;
    std::string getPath() override;

private:
    // Only the valid variables that have a value.
    bool m_filtered;
};

class iHttpModelDiag : public iHttpRest {
public:
    void doGet(iRequest& request) override;
    void doPut(iRequest& request) override;
    std::string getPath() override { return "/model/diag"; }
};

} // namespace http
