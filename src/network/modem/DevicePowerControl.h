// The interface of the power control of the cellular modem: switches the module on and off
// through its board lines and says whether its supply is off. The modem module owns the one
// power control of the board; the modem manager and its switcher only use it, one operation at a
// time on the manager's operation thread, so implementations take no lock.
#pragma once

namespace Utils2 {

class DevicePowerControl {
public:
    virtual ~DevicePowerControl() = default;

    // Powers the module and waits for it to come up; a module that does not come up is only
    // logged (opening its port tells the caller).
    virtual void PowerOn() = 0;
    // Cuts the supply; with `force` a module still on is switched off by its control lines
    // without waiting for it to shut itself down.
    virtual void PowerOff(bool force) = 0;
    virtual void Reset() = 0;
    virtual bool IsOff() = 0;
};

} // namespace Utils2
