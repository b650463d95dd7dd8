// A power control that does nothing, for the tests whose modem is never started.
#pragma once

#include "network/modem/DevicePowerControl.h"

namespace tolmtest {

class NullPowerControl : public Utils2::DevicePowerControl {
public:
    void PowerOn() override {}
    void PowerOff(bool) override {}
    void Reset() override {}
    bool IsOff() override { return true; }
};

} // namespace tolmtest
