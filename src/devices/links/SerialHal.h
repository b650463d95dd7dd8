// Rebinds the protocol layer of a serial port after new settings; the central module installs
// the real binder. Until one is installed, rebinding does nothing.
#pragma once

#include <memory>
#include <string>

namespace Device {

class SerialHalBinder {
public:
    virtual ~SerialHalBinder() = default;
    // May throw to refuse the settings.
    virtual void setSerialHal(int portIndex, const std::string& protocol) = 0;
};

// The process-wide binder; returns the previous one.
std::shared_ptr<SerialHalBinder> installSerialHalBinder(std::shared_ptr<SerialHalBinder> binder);
std::shared_ptr<SerialHalBinder> serialHalBinder();

} // namespace Device
