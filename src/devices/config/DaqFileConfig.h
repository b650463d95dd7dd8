// The acquisition configuration: the configured devices, the TIC meters, the board's I/O seen as
// one device, the board I/O and Modbus slave file names, the I/O acquisition period and the
// Modbus TCP master's inter-frame pause. Stored as the record "modbus" of the device acquisition
// file, beside the three serial-line records, the modem record and the two Ethernet records,
// which it owns, loads, saves and copies with itself: one record is a whole snapshot of that file.
//
// Always held by std::shared_ptr; no lock of its own. A change of the devices, TIC meters, I/O
// or Modbus slave is made on a fresh copy (copyFrom), then the copy is installed whole, so the
// acquisition part of an installed record is never changed. Only the companion record pointers
// are swapped inside an installed record, under the device acquisition file's lock.
#pragma once

#include "devices/config/DeviceConfig.h"
#include "devices/config/TicConfig.h"
#include "devices/config/VornaDeviceConfig.h"
#include "foundation/json/JsonVector.h"
#include "settings/JsonConfig.h"

#include <array>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Device {
class SerialParameters;
}

namespace UtilsCpp {
class JsonFileWriter;
}

namespace platform {

class ConfigHeader;
class FtpConnection;
class ModemConfig;
class NetworkConfig;

class DaqFileConfig : public JsonConfigNG {
public:
    static constexpr int kSerialLines = 3;
    static constexpr int kEthernets = 2;

    // The defaults, and the six companion records with theirs; no I/O device until postLoadFromJson.
    DaqFileConfig();
    // Periods from 1 s; the Modbus TCP master's pause up to 10 s, the slave's port of 16 bits.
    const UtilsCpp::FieldRange* rangeOf(std::string_view key) const override;

    // Reads this record ("modbus"), "serial1" to "serial3", "modem", "network1" and "network2"
    // from the header's "configs", each by its own loadConfig (a missing one keeps its values).
    void loadConfig(std::shared_ptr<ConfigHeader> header) override;
    // Writes the seven records into the header in the same order.
    void saveConfig(std::shared_ptr<ConfigHeader> header) override;
    // The same, but with the list of devices left out of the trees: "devices" holds a node that
    // stands for it, which is returned (owned by the header), and whose text writeDevices gives.
    // The header then costs one device's tree at a time to write, not the whole list's.
    std::shared_ptr<UtilsCpp::JsonVal> saveConfigWithoutDevices(const std::shared_ptr<ConfigHeader>& header);
    // The text of "devices" as toJsonVal gives it, made one device at a time: each device's tree
    // is built, written and dropped before the next.
    void writeDevices(UtilsCpp::JsonFileWriter& out);

    // Reads "devices" then "tic" (a present list is emptied first; the first problem, "Not an
    // array" or an element's, is the answer, the elements before it staying), then the other
    // members.
    std::string fromJsonVal(const std::shared_ptr<UtilsCpp::JsonVal>& value) override;
    std::shared_ptr<UtilsCpp::JsonVal> toJsonVal() override;
    using JsonConfigNG::toJson;
    // The keyed fields only, when `other` is an acquisition configuration: the devices and TIC
    // meters as new records built from the source's JSON, then the post-load step.
    void copyFrom(const UtilsCpp::JsonFields& other) override;
    // Fills the empty file names from the concentrator identifier, gives the record an I/O device
    // bound to "ioFileName" (keeping one already bound to it), binds the templates and rebuilds
    // the lists of definition files in use. A device whose definition file the template manager
    // does not know, or cannot find, is asserted and does not stop the step.
    void postLoadFromJson() override;
    // A deep copy: the keyed fields as the virtual copyFrom, then the serial and modem records
    // copy their counterparts' fields and the Ethernet records are replaced by copies of the
    // source's.
    void copyFrom(const DaqFileConfig& other);

    // Turns a leading and a trailing blank of each device name into "_" (keeping names unique),
    // then binds the template of every device of getDevices().
    void updateTemplates();
    void replaceSpaceCharactersInDeviceNames();

    // The configured devices in list order, then the I/O device (when there is one), then the
    // TIC meters in list order.
    std::vector<std::shared_ptr<si::SiDevice>> getDevices() const;
    // The first device with exactly that name; empty when none.
    std::shared_ptr<DeviceConfig> getDeviceConfigByName(std::string_view name) const;
    // The first TIC meter of that name: every meter is "tic", so any other text finds none.
    std::shared_ptr<tic::TicConfig> getTicConfigByName(std::string_view name) const;
    // -1 when no device (TIC meter) has that DAQ identifier.
    int getDevicePosition(int id);
    int getTicPosition(int id);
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

    // ---- the V1 acquisition file "<id>_daq.csv" (DaqFileConfigV1.cpp) --------------------------
    // Writes the modem, Ethernet, inter-frame, serial and Modbus slave lines, the device header,
    // the I/O line, the TIC lines and the device lines (ascending identifiers). Texts lose ";"
    // and control characters to "_", so every record stays one line.
    void writeV1File(std::ostream& out);
    // The file directory + "/" + fileName as one JSON object: per known key (the first column,
    // lower-cased: "modem", "lan1", "lan2", "serial1".."serial3", "io", "tic1",
    // "tcpinterframems", "modbusslave", or digits only) the array of its further columns; a later
    // line of a key replaces the earlier one (logged). Empty when the file cannot be opened or
    // read to its end. Never throws; nothing is echoed (the lines hold secrets).
    static std::shared_ptr<UtilsCpp::JsonVal> parseFile(std::string directory, std::string fileName,
                                                        std::shared_ptr<FtpConnection> connection);
    static std::shared_ptr<UtilsCpp::JsonVal> parseStream(std::istream& in,
                                                          const std::shared_ptr<FtpConnection>& connection);
    // Makes this record, built to read a server's file, start from the settings in force that
    // such a file may leave out: copies of the serial, modem and Ethernet records, the I/O file
    // and period, the Modbus TCP inter-frame pause and the Modbus slave. The devices and TIC
    // meters are the file's own list and are not taken.
    void keepSettingsOf(const DaqFileConfig& inForce);
    // Fills a record without devices or TIC meters from the parsed form; true when the file is
    // accepted. A line left out keeps what the record holds (a fresh record's defaults, or what
    // keepSettingsOf gave it); a present line replaces its setting, a companion record's secrets
    // left empty excepted. A refusal is logged on the connection's status; loading goes on so
    // that every problem is logged, but no device or TIC meter is added after the first. Never
    // throws: an empty form, a short or damaged line gives false.
    bool loadV1Config(std::shared_ptr<FtpConnection> ftpConnection,
                      std::shared_ptr<UtilsCpp::JsonVal> configV1) override;

    UtilsCpp::JsonVector<DeviceConfig> m_devices;
    UtilsCpp::JsonVector<tic::TicConfig> m_tic;
    std::string m_ioFileName;
    long long m_ioAcqPeriod = 600;
    long long m_tcpInterFrameMs = 0;
    bool m_modbusSlaveEnabled = false;
    long long m_modbusSlavePort = 502;
    std::string m_modbusSlaveFileName;

    // The definition-file names of the TIC meters, in list order.
    std::vector<std::string> m_ticDefFileNames;
    // The distinct definition-file names of the devices, in ascending byte order.
    std::vector<std::string> m_defFileInfos;
    // The board's I/O as a device, bound to "ioFileName"; empty until the first post-load step.
    std::shared_ptr<VornaDeviceConfig> m_ioDevice;
    // Serial lines 0 to 2 ("serial1" to "serial3").
    std::array<std::shared_ptr<Device::SerialParameters>, kSerialLines> m_serialConfig;
    // Ethernet interfaces 0 and 1 ("network1", "network2").
    std::array<std::shared_ptr<NetworkConfig>, kEthernets> m_networkConfig;
    std::shared_ptr<ModemConfig> m_modemConfig;

private:
    // The records stored beside the devices' one: serial lines, modem, networks.
    void saveCompanionRecords(const std::shared_ptr<ConfigHeader>& header);
    bool otherDeviceBears(const std::string& name, const DeviceConfig& device) const;
    // Step 1 of a copy: the keyed fields through the source's JSON form.
    void copyKeyedFields(const DaqFileConfig& other);
    // Asserts the devices whose definition file the template manager cannot give.
    void checkDefFilesKnown() const;
};

} // namespace platform
