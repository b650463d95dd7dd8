// The template-based family scanners: at one address they try their ways in order, a Modbus
// template with constraints on the values the device answers, or an inner scanner of another
// kind, and the first way that recognises the device wins. A found device is checked on the fixed
// tags every candidate is read for (grid frequency, slave address, line speed) and on the way's
// constraints before it is completed and returned with a private copy of the template.
//
// Each check reads its tag with one request of its own, only after the template matched. Device
// texts reach user messages with their control bytes replaced. Runs on the device scanner's
// worker thread, as the walk that calls it.
#pragma once

#include "discovery/ModbusFamilyScanner.h"
#include "protocols/modbus/SiVariableModbus.h"

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

namespace Scan {

// One condition on one tag of a template: a text that must start with `mustStartWith`, a number
// that must be one of `mustBeIn`, or (both empty) a tag that must exist. An empty tag is ignored.
struct ConstraintForScannedDevice {
    std::string tag;
    std::string mustStartWith;
    std::vector<uint32_t> mustBeIn;

    static ConstraintForScannedDevice makeConstraintTagExpected(std::string tag) { return {std::move(tag), {}, {}}; }
    static std::vector<ConstraintForScannedDevice> makeConstraintTagExpected(std::string tag1, std::string tag2) {
        return {makeConstraintTagExpected(std::move(tag1)), makeConstraintTagExpected(std::move(tag2))};
    }
    static std::vector<ConstraintForScannedDevice> makeConstraintTagExpected(std::string tag1, std::string tag2,
                                                                             std::string tag3) {
        return {makeConstraintTagExpected(std::move(tag1)), makeConstraintTagExpected(std::move(tag2)),
                makeConstraintTagExpected(std::move(tag3))};
    }
};

class ScannerForModbusDeviceWithSimpleTemplate : public ModbusFamilyScanner {
public:
    // A template and the conditions the values read with it must meet (copies share the template).
    struct ModbusTemplateFoScanner {
        std::shared_ptr<Modbus::ModbusTemplate> modbusTemplate;
        std::vector<ConstraintForScannedDevice> constraints;
    };
    using WayToScanOne = std::variant<ModbusTemplateFoScanner, std::shared_ptr<ModbusFamilyScanner>>;
    using Values = std::vector<std::shared_ptr<Modbus::SiVariableModbus>>;

    // The value of one tag read at scan time.
    struct TagOrVarValue {
        std::string strVal;
        double doubleVal = 0;
        std::string unit;
    };

    using ModbusFamilyScanner::ModbusFamilyScanner;

    // Throws Modbus::TcpConnectionFailureException (30100) when the host refuses the connection,
    // UtilsCpp::MalformedFileException for a template without read request.
    ScanResult scanOne(Modbus::ModbusHal& hal, Common::InterfaceType interface, DeviceFamily family, unsigned timeout,
                       unsigned char address, const std::string& ipAddr, unsigned short port,
                       ScanCallback& callback) override;

    // None here: a scanner that keeps this answer tries nothing.
    virtual std::vector<ModbusTemplateFoScanner> makeTemplateConfigs(Common::InterfaceType interface) const;
    // One template way per configuration, in order.
    virtual std::vector<WayToScanOne> makeWayToScanOneList(Common::InterfaceType interface) const;
    // Called once on a find, with the values the winning template read (none for an inner scanner).
    virtual void onDeviceFound(ScanResult& res, const Values& vars, Modbus::ModbusHal& hal,
                               Common::InterfaceType interface, DeviceFamily family, unsigned timeout,
                               unsigned char address, const std::string& ipAddr, unsigned short port);

    // The test of one template way: (result, values read, message for the user or empty).
    std::tuple<ScanResult, Values, std::string> doScanOne(const ModbusTemplateFoScanner& way, size_t nbWays,
                                                          Modbus::ModbusHal& hal, Common::InterfaceType interface,
                                                          DeviceFamily family, unsigned timeout, unsigned char address,
                                                          const std::string& ipAddr, unsigned short port) const;
    // Reads the request holding the tag once. UtilsCpp::DataNotFoundException (30075) when the
    // template has no such tag, UtilsCpp::InvalidStateException (30020) when the reply lacks it.
    static TagOrVarValue getTagOrVarValue(const std::string& tag, Modbus::ModbusHal& hal, unsigned timeout,
                                          unsigned char address, const std::string& ipAddr, unsigned short port,
                                          const Modbus::ModbusTemplate& modbusTemplate);
    // UtilsCpp::InvalidStateException (30020) "invalid value for <name> (<value> <unit>)[, <expected>
    // was expected]".
    [[noreturn]] static void throwInvalidValueFor(const std::string& name, const TagOrVarValue& value,
                                                  const std::string& expected);
};

} // namespace Scan
