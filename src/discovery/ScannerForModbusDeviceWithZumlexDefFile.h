// The scanner of a family whose devices are described by definition files that exist on the
// system (the maker's reference files delivered with the firmware, or files of the same name
// known to the template manager). Each model line of the family names its file on a serial line
// and over Ethernet, and the constraints that tell the model apart; at each address the files are
// tried in the factory's order and the first that answers and meets its constraints wins.
//
// The files are read and checked once per walk: a missing file or one of the wrong protocol ends
// the walk with one message, not one per address and host.
#pragma once

#include "discovery/ScannerForModbusDeviceWithSimpleTemplate.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Scan {

class ScannerForModbusDeviceWithZumlexDefFile : public ScannerForModbusDeviceWithSimpleTemplate {
public:
    // One model line: its file on a serial line, over Ethernet (empty where it does not exist),
    // and the conditions its devices meet.
    struct DefFileInfoForScanner {
        std::string serialDefFileName;
        std::string tcpDefFileName;
        std::vector<ConstraintForScannedDevice> constraints;
    };

    // UtilsCpp::InvalidArgumentException (30003) "No <label> devices can exist on serial|Ethernet"
    // when no model line has a file for the interface.
    ScannerForModbusDeviceWithZumlexDefFile(Common::InterfaceType interface, DeviceFamily family,
                                            std::vector<DefFileInfoForScanner> defFileInfos, int logModule);
    ScannerForModbusDeviceWithZumlexDefFile(Common::InterfaceType interface, DeviceFamily family,
                                            DefFileInfoForScanner defFileInfo, int logModule);
    ScannerForModbusDeviceWithZumlexDefFile(Common::InterfaceType interface, DeviceFamily family, std::string label,
                                            DefFileInfoForScanner defFileInfo, int logModule);

    void checkScanPossibleOnInterface(Common::InterfaceType interface, DeviceFamily family) const;
    // One configuration per model line, in order. UtilsCpp::FileNotFoundException for a file the
    // template manager does not know, UtilsCpp::InvalidStateException (30020) "Protocol in
    // definition file is <p>, but <q> is expected" for one of the other Modbus protocol.
    std::vector<ModbusTemplateFoScanner> makeTemplateConfigs(Common::InterfaceType interface) const override;
    // The plain first free default name of the template's model (no hash).
    std::string getNonExistingDefFileName(DeviceFamily family, const Modbus::ModbusTemplate& templateForDevice,
                                          const ScannedDevice& device) override;
    // One template per model line.
    unsigned getEstimatedTimeForSerialModbusScan(unsigned timeout, unsigned nbAddresses) override;
    void prepareWalk(Common::InterfaceType interface) override;

    const std::vector<DefFileInfoForScanner>& getDefFileInfos() const { return m_defFileInfos; }

private:
    std::vector<ModbusTemplateFoScanner> loadTemplateConfigs(Common::InterfaceType interface) const;

    std::vector<DefFileInfoForScanner> m_defFileInfos;
    // The configurations read at the start of the current walk, for its interface.
    std::optional<std::pair<Common::InterfaceType, std::vector<ModbusTemplateFoScanner>>> m_walkConfigs;
};

} // namespace Scan
