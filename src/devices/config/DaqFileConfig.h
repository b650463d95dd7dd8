// The acquisition configuration: the configured devices, the board I/O and Modbus slave file
// names, the I/O acquisition period and the Modbus TCP master's inter-frame pause. Stored as the
// record "modbus" of the device acquisition file.
//
// Always held by std::shared_ptr; no lock of its own. A change is made on a fresh copy
// (copyFrom), then the copy is installed whole, so an installed record is never changed.
#pragma once

#include "devices/config/DeviceConfig.h"
#include "foundation/json/JsonVector.h"
#include "settings/JsonConfig.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class FtpConnection;

class DaqFileConfig : public JsonConfigNG {
public:
    DaqFileConfig();

    // Reads "devices" first (its problem, "Not an array" or a device's, is the answer), then the
    // other members.
    std::string fromJsonVal(const std::shared_ptr<UtilsCpp::JsonVal>& value) override;
    std::shared_ptr<UtilsCpp::JsonVal> toJsonVal() override;
    using JsonConfigNG::toJson;
    // The full copy when `other` is an acquisition configuration.
    void copyFrom(const UtilsCpp::JsonFields& other) override;
    // Fills the empty file names from the concentrator identifier, binds the templates and
    // rebuilds the list of definition files in use.
    void postLoadFromJson() override;
    // A deep copy: the devices are new records built from the source's JSON.
    void copyFrom(const DaqFileConfig& other);

    // Turns a leading and a trailing blank of each device name into "_" (keeping names unique),
    // then binds every device's template.
    void updateTemplates();
    void replaceSpaceCharactersInDeviceNames();

    std::vector<std::shared_ptr<si::SiDevice>> getDevices() const;
    // The first device with exactly that name; empty when none.
    std::shared_ptr<DeviceConfig> getDeviceConfigByName(std::string_view name) const;
    // -1 when no device has that DAQ identifier.
    int getDevicePosition(int id);
    bool isDeviceNamePresent(const std::string& name) const;
    // Whether a device other than the one with DAQ identifier `id` bears the name.
    bool isDeviceNamePresent(const std::string& name, unsigned int id) const;
    bool modbusDeviceExists(Common::InterfaceType interface, uint8_t slave, std::string_view ipAddress,
                            uint16_t port) const;
    // The device's name, or its name followed by 0, 1, 2... when another device bears it.
    std::string getUniqueName(const std::shared_ptr<DeviceConfig>& device);
    // "<name> (copy)", then "<name> (copy 1)", "<name> (copy 2)"... the first no device bears.
    std::string findCopyName(const std::string& name) const;
    // The smallest positive identifier no device uses.
    int findNewDaqId();
    // Renames the file names that begin with the old identifier; true when one changed.
    bool onChangeConcentratorId(std::string_view oldConcentratorId, std::string_view concentratorId);
    // Every device's check in list order until one answers false.
    bool validateProtocolParameters(const std::shared_ptr<FtpConnection>& connection);

    UtilsCpp::JsonVector<DeviceConfig> m_devices;
    std::string m_ioFileName;
    long long m_ioAcqPeriod = 600;
    long long m_tcpInterFrameMs = 0;
    bool m_modbusSlaveEnabled = false;
    long long m_modbusSlavePort = 502;
    std::string m_modbusSlaveFileName;

    // The distinct definition-file names of the devices, in ascending byte order.
    std::vector<std::string> m_defFileInfos;

private:
    bool otherDeviceBears(const std::string& name, const DeviceConfig& device) const;
};

} // namespace platform
