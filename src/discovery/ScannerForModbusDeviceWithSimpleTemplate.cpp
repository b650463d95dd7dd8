#include "discovery/ScannerForModbusDeviceWithSimpleTemplate.h"

#include "devices/links/Serial.h"
#include "discovery/ModbusFamilyUtils.h"
#include "discovery/ScanUtils.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Strings.h"
#include "protocols/modbus/ModbusException.h"
#include "protocols/modbus/ModbusHalSerialRTU.h"
#include "settings/SerialParameters.h"

#include <cstring>
#include <utility>

namespace Scan {

namespace {

using Simple = ScannerForModbusDeviceWithSimpleTemplate;

// A device text as it may be shown to the user and written to the scan log: control bytes
// replaced, other bytes (a maker's non-ASCII model name) kept.
std::string shown(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return text;
}

// The value of a tag the template may lack: false when it has none.
bool readIfPresent(const std::string& tag, Modbus::ModbusHal& hal, unsigned timeout, unsigned char address,
                   const std::string& ipAddr, unsigned short port, const Modbus::ModbusTemplate& t,
                   Simple::TagOrVarValue& value) {
    try {
        value = Simple::getTagOrVarValue(tag, hal, timeout, address, ipAddr, port, t);
        return true;
    } catch (const UtilsCpp::DataNotFoundException&) {
        return false;
    }
}

void checkGridFrequency(Modbus::ModbusHal& hal, unsigned timeout, unsigned char address, const std::string& ipAddr,
                        unsigned short port, const Modbus::ModbusTemplate& t) {
    for (const char* tag : {"GridFrequency", "GridFrequency1", "GridFrequency2", "GridFrequency3"}) {
        Simple::TagOrVarValue value;
        if (!readIfPresent(tag, hal, timeout, address, ipAddr, port, t, value))
            continue;
        const double f = value.doubleVal;
        if (!((f >= 49.0 && f <= 51.0) || (f >= 59.0 && f <= 61.0)))
            Simple::throwInvalidValueFor(tag, value, "");
    }
}

void checkSlaveAddress(Modbus::ModbusHal& hal, unsigned timeout, unsigned char address, const std::string& ipAddr,
                       unsigned short port, const Modbus::ModbusTemplate& t) {
    Simple::TagOrVarValue value;
    if (readIfPresent("SlaveAddress", hal, timeout, address, ipAddr, port, t, value) &&
        value.doubleVal != static_cast<double>(address))
        Simple::throwInvalidValueFor("SlaveAddress", value, "");
}

// The line speed the RTU master's serial line is set to.
void checkBaudrate(Modbus::ModbusHal& hal, unsigned timeout, unsigned char address, const Modbus::ModbusTemplate& t) {
    Simple::TagOrVarValue value;
    if (!readIfPresent("Baudrate", hal, timeout, address, "", 0, t, value))
        return;
    auto* halRtu = dynamic_cast<Modbus::ModbusHalSerialRTU*>(&hal);
    U_ASSERT(halRtu && halRtu->getComPort());
    if (halRtu == nullptr || !halRtu->getComPort())
        return;
    const auto serialParams = halRtu->getComPort()->getSerialParameters();
    U_ASSERT(serialParams);
    if (!serialParams)
        return;
    if (value.doubleVal != static_cast<double>(serialParams->m_speed))
        Simple::throwInvalidValueFor("Baudrate", value, "");
}

// The three kinds of constraint; a tag the template lacks is reported and counts as met.
void checkMustStartWith(const ConstraintForScannedDevice& c, Modbus::ModbusHal& hal, unsigned timeout,
                        unsigned char address, const std::string& ipAddr, unsigned short port,
                        const Modbus::ModbusTemplate& t) {
    Simple::TagOrVarValue value;
    if (!readIfPresent(c.tag, hal, timeout, address, ipAddr, port, t, value)) {
        U_ASSERT_MSG("Tag %s doesn't exist but should be in %s", c.tag.c_str(), t.m_defFileName.c_str());
        return;
    }
    if (value.strVal.compare(0, c.mustStartWith.size(), c.mustStartWith) != 0)
        Simple::throwInvalidValueFor(c.tag, value, c.mustStartWith);
}

void checkMustBeIn(const ConstraintForScannedDevice& c, Modbus::ModbusHal& hal, unsigned timeout, unsigned char address,
                   const std::string& ipAddr, unsigned short port, const Modbus::ModbusTemplate& t) {
    Simple::TagOrVarValue value;
    if (!readIfPresent(c.tag, hal, timeout, address, ipAddr, port, t, value)) {
        U_ASSERT_MSG("Tag %s doesn't exist but should be in %s", c.tag.c_str(), t.m_defFileName.c_str());
        return;
    }
    for (uint32_t n : c.mustBeIn)
        if (value.doubleVal == static_cast<double>(n))
            return;
    Simple::throwInvalidValueFor(c.tag, value, "");
}

void checkExists(const ConstraintForScannedDevice& c, Modbus::ModbusHal& hal, unsigned timeout, unsigned char address,
                 const std::string& ipAddr, unsigned short port, const Modbus::ModbusTemplate& t) {
    Simple::TagOrVarValue value;
    if (!readIfPresent(c.tag, hal, timeout, address, ipAddr, port, t, value))
        U_ASSERT_MSG("Tag %s doesn't exist but should be in %s", c.tag.c_str(), t.m_defFileName.c_str());
}

} // namespace

ModbusFamilyScanner::ScanResult Simple::scanOne(Modbus::ModbusHal& hal, Common::InterfaceType interface,
                                                DeviceFamily family, unsigned timeout, unsigned char address,
                                                const std::string& ipAddr, unsigned short port,
                                                ScanCallback& callback) {
    const std::vector<WayToScanOne> ways = makeWayToScanOneList(interface);
    std::vector<std::string> messages;
    ScanResult res;
    Values values;
    for (const WayToScanOne& way : ways) {
        values.clear();
        if (const auto* t = std::get_if<ModbusTemplateFoScanner>(&way)) {
            std::string message;
            std::tie(res, values, message) =
                doScanOne(*t, ways.size(), hal, interface, family, timeout, address, ipAddr, port);
            if (!message.empty())
                messages.push_back(std::move(message));
        } else {
            U_ASSERT(std::holds_alternative<std::shared_ptr<ModbusFamilyScanner>>(way));
            const auto& innerScanner = std::get<std::shared_ptr<ModbusFamilyScanner>>(way);
            U_ASSERT(innerScanner);
            if (innerScanner)
                res = innerScanner->scanOne(hal, interface, family, timeout, address, ipAddr, port, callback);
        }
        if (res.device)
            break;
    }
    if (!res.device) {
        for (const std::string& message : messages)
            logToUser(callback, message, SCAN_CODE_IN_PROGRESS);
        return {};
    }
    onDeviceFound(res, values, hal, interface, family, timeout, address, ipAddr, port);
    U_ASSERT(res.device);
    if (res.device && res.templateForDevice) {
        // What the device can regulate is what its final template holds: the optional blocks
        // merged after the base template may bring the power commands.
        res.device->m_regCapability = res.templateForDevice->hasRegCapability();
        ScannedDeviceHelper::populateCompatibleDefFiles(*res.device, *res.templateForDevice, m_logModule);
        ScannedDeviceHelper::finalizeDevice(*res.device, interface);
    }
    return res;
}

std::vector<Simple::ModbusTemplateFoScanner> Simple::makeTemplateConfigs(Common::InterfaceType) const {
    return {};
}

std::vector<Simple::WayToScanOne> Simple::makeWayToScanOneList(Common::InterfaceType interface) const {
    std::vector<WayToScanOne> ways;
    for (auto& config : makeTemplateConfigs(interface))
        ways.emplace_back(std::move(config));
    return ways;
}

void Simple::onDeviceFound(ScanResult&, const Values&, Modbus::ModbusHal&, Common::InterfaceType, DeviceFamily,
                           unsigned, unsigned char, const std::string&, unsigned short) {}

std::tuple<ModbusFamilyScanner::ScanResult, Simple::Values, std::string>
Simple::doScanOne(const ModbusTemplateFoScanner& way, size_t nbWays, Modbus::ModbusHal& hal,
                  Common::InterfaceType interface, DeviceFamily family, unsigned timeout, unsigned char address,
                  const std::string& ipAddr, unsigned short port) const {
    U_ASSERT(way.modbusTemplate);
    if (!way.modbusTemplate)
        return {};
    const Modbus::ModbusTemplate& t = *way.modbusTemplate;
    if (t.getDefRequestNb() == 0)
        throw UtilsCpp::MalformedFileException(" : " + t.m_defFileName);
    const unsigned module = static_cast<unsigned>(m_logModule);
    const std::string code = toStringCode(family);
    const std::string addrText = Common::getStrAddr(ipAddr, port, address);
    const uint32_t start = U_GetTickCount();
    U_LogNotice(module, "Scan device %s @%s, trying template %s...\n", code.c_str(), addrText.c_str(),
                t.m_defFileName.c_str());
    auto [status, values] = Internal::testDeviceAgainstTemplate(hal, timeout, address, ipAddr, port, t, m_logModule);
    if (status == Modbus::MODBUSE_TCP_CONNECTION_FAILURE)
        throw Modbus::TcpConnectionFailureException("Modbus TCP connection has failed", 30100);

    ScanResult res;
    std::string errorText;
    if (status == Modbus::MODBUSE_OK) {
        try {
            auto device = std::make_shared<ScannedDevice>();
            ScannedDeviceHelper::setMainInfos(*device, address, ipAddr, port, t);
            TagOrVarValue value;
            if (readIfPresent("DisplaySerialNumber", hal, timeout, address, ipAddr, port, t, value))
                device->m_serial = shown(value.strVal);
            if (readIfPresent("DisplayModel", hal, timeout, address, ipAddr, port, t, value))
                device->m_model = shown(UtilsCpp::TrimRight(std::move(value.strVal), '_'));
            checkGridFrequency(hal, timeout, address, ipAddr, port, t);
            checkSlaveAddress(hal, timeout, address, ipAddr, port, t);
            if (Common::isInterfaceTypeSerial(interface))
                checkBaudrate(hal, timeout, address, t);
            for (const ConstraintForScannedDevice& c : way.constraints) {
                if (c.tag.empty())
                    continue;
                if (!c.mustStartWith.empty())
                    checkMustStartWith(c, hal, timeout, address, ipAddr, port, t);
                if (!c.mustBeIn.empty())
                    checkMustBeIn(c, hal, timeout, address, ipAddr, port, t);
                if (c.mustStartWith.empty() && c.mustBeIn.empty())
                    checkExists(c, hal, timeout, address, ipAddr, port, t);
            }
            U_ASSERT(!device->m_enable);
            res.device = std::move(device);
            res.templateForDevice = std::make_shared<Modbus::ModbusTemplate>(t);
        } catch (const std::exception& e) {
            res = {};
            errorText = std::string("Error : ") + UtilsCpp::GetWebMsg(e);
            status = Modbus::MODBUSE_OTHER_ERROR;
        }
    } else {
        U_ASSERT(status != Modbus::MODBUSE_OTHER_ERROR && status != Modbus::MODBUSE_TCP_CONNECTION_FAILURE);
    }

    std::string message;
    if (status != Modbus::MODBUSE_OK) {
        const bool silent = values.empty() && errorText.empty() &&
                            (status == Modbus::MODBUSE_TIMEOUT || status == Modbus::MODBUSE_SOCKET_CLOSED ||
                             status == Modbus::MODBUSE_CONGESTION);
        if (!silent) {
            message = "Non " + toStringLabel(family);
            if (nbWays > 1)
                message += " (" + t.m_templateName + ")";
            message += " device found at @" + addrText;
            if (!errorText.empty())
                message += ". " + errorText;
        }
    }
    const std::string& shownError = errorText.empty() ? Modbus::getErrorString(status) : errorText;
    U_LogNotice(module, "Scan device %s -> %s in %u ms\n", code.c_str(), shownError.c_str(),
                U_TickElapsed(start, U_GetTickCount()));
    return {std::move(res), std::move(values), std::move(message)};
}

Simple::TagOrVarValue Simple::getTagOrVarValue(const std::string& tag, Modbus::ModbusHal& hal, unsigned timeout,
                                               unsigned char address, const std::string& ipAddr, unsigned short port,
                                               const Modbus::ModbusTemplate& modbusTemplate) {
    U_ASSERT(!tag.empty());
    U_ASSERT(std::strlen(tag.c_str()) == tag.size());
    auto request = modbusTemplate.getDefRequestForTag(tag);
    if (!request)
        throw UtilsCpp::DataNotFoundException(tag);
    auto [variables, status] = hal.sendReadFrame(ipAddr, port, address, timeout, request, false);
    (void)status;
    for (const auto& variable : variables) {
        if (variable && variable->getTag() == tag) {
            return {variable->getStringValueNicely(), variable->getDoubleValue(), variable->getUnit()};
        }
    }
    throw UtilsCpp::InvalidStateException("no value in response for tag " + tag);
}

void Simple::throwInvalidValueFor(const std::string& name, const TagOrVarValue& value, const std::string& expected) {
    std::string message = "invalid value for " + name + " (" + shown(value.strVal);
    if (!value.unit.empty() && value.unit != "-")
        message += " " + value.unit;
    message += ")";
    if (!expected.empty())
        message += ", " + expected + " was expected";
    throw UtilsCpp::InvalidStateException(message);
}

} // namespace Scan
