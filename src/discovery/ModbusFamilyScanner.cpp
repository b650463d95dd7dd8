#include "discovery/ModbusFamilyScanner.h"

#include "devices/config/DeviceConfigFile.h"
#include "devices/model/TemplateManager.h"
#include "discovery/ModbusFamilyUtils.h"
#include "discovery/ScanUtils.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/base/Time.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Invoke.h"
#include "gateway/StopFlag.h"
#include "protocols/modbus/ModbusSunSpec.h"

#include <utility>

namespace Scan {

namespace {

bool isScannableFamily(DeviceFamily family) {
    return isIdentifiedByStandardSunspec(family) || isIdentifiedByModbusAndPatterns(family) ||
           family == DeviceFamily::FRONIUS_SUNSPEC || family == DeviceFamily::SOLAREDGE_SUNSPEC;
}

} // namespace

ModbusFamilyScanner::ModbusFamilyScanner(DeviceFamily expectedFamily, int logModule, std::string label)
    : m_logModule(logModule), m_expectedFamily(expectedFamily), m_expectedFamilyLabel(std::move(label)),
      m_tick(U_GetTickCount) {
    if (m_expectedFamilyLabel.empty())
        m_expectedFamilyLabel = toStringLabel(expectedFamily);
    m_lastUserLogTick = m_tick();
    U_ASSERT(isScannableFamily(expectedFamily) || expectedFamily == DeviceFamily::EOL);
}

ModbusFamilyScanner::~ModbusFamilyScanner() {
    m_chainedScanner.reset();
}

void ModbusFamilyScanner::abort() {
    if (m_chainedScanner)
        m_chainedScanner->abort();
    m_terminate.SignalAll();
}

unsigned ModbusFamilyScanner::getNbDevicesScanned() const {
    return static_cast<unsigned>(m_scanResults.size()) +
           (m_chainedScanner ? m_chainedScanner->getNbDevicesScanned() : 0);
}

void ModbusFamilyScanner::setChainedScanner(std::unique_ptr<FamilyScanner> next) {
    if (m_chainedScanner) {
        m_chainedScanner->setChainedScanner(std::move(next));
        return;
    }
    auto* modbusScanner = dynamic_cast<ModbusFamilyScanner*>(next.get());
    U_ASSERT(modbusScanner != nullptr);
    if (modbusScanner != nullptr)
        U_LogNotice(static_cast<unsigned>(m_logModule), "Set chained scanner %s in %s\n",
                    toStringCode(modbusScanner->m_expectedFamily).c_str(), toStringCode(m_expectedFamily).c_str());
    m_chainedScanner = std::move(next);
}

ModbusFamilyScanner* ModbusFamilyScanner::chainedModbusScanner() const {
    auto* modbusScanner = dynamic_cast<ModbusFamilyScanner*>(m_chainedScanner.get());
    U_ASSERT(modbusScanner != nullptr);
    return modbusScanner;
}

ScannedDevicesAndExcludedAddresses
ModbusFamilyScanner::scan(std::shared_ptr<hal::Hal> hal, Common::InterfaceType interface, DeviceFamily family,
                          unsigned timeout, unsigned maxDevices, long protocolAddr, int ethernetIndex,
                          const std::string& ipAddr, unsigned short port, ScanCallback& callback, bool topLevel) {
    const unsigned module = static_cast<unsigned>(m_logModule);
    U_ASSERT(!m_terminate.WaitQuietly(0));
    if (topLevel) {
        logToUserResetingLog(callback);
        if (interface == Common::InterfaceType::INTERFACE_TYPE_ETHERNET) {
            platform::DeviceConfigFile::getInstance()->logNetworkConfigs([&](const std::string& line) {
                U_LogNotice(module, "%s\n", line.c_str());
                logToUser(callback, line, SCAN_CODE_IN_PROGRESS);
            });
        }
    }
    ScannedDevicesAndExcludedAddresses result;
    bool walk = true;
    if (m_chainedScanner) {
        ModbusFamilyScanner* modbusScanner = chainedModbusScanner();
        if (modbusScanner != nullptr) {
            result = modbusScanner->scan(hal, interface, modbusScanner->m_expectedFamily, timeout, maxDevices,
                                         protocolAddr, ethernetIndex, ipAddr, port, callback, false);
            const unsigned n = modbusScanner->getNbDevicesScanned();
            U_ASSERT(n <= maxDevices);
            U_ASSERT(n == result.scannedDevices.m_sunSpecDevices.size());
            maxDevices -= n <= maxDevices ? n : maxDevices;
            if (maxDevices == 0) {
                U_LogNotice(module, "Scan doesn't continue with %s because all expected devices have been discovered\n",
                            toStringCode(m_expectedFamily).c_str());
                walk = false;
            } else {
                U_LogNotice(module, "Scan is going to continue with %s\n", toStringCode(m_expectedFamily).c_str());
                family = m_expectedFamily;
            }
        }
    }
    if (walk) {
        m_lastUserLogTick = m_tick();
        const InAddrSet excluded = result.getExcludedAddrs(port);
        try {
            result.append(doScan(hal, interface, family, timeout, maxDevices, protocolAddr, ethernetIndex, ipAddr, port,
                                 excluded, callback));
        } catch (const std::exception& e) {
            U_LogErr(module, "Exception during scan : %s\n", e.what());
            logToUser(callback, UtilsCpp::GetWebMsg(e), SCAN_CODE_IN_PROGRESS);
        }
    }
    logToUser(callback, "", SCAN_CODE_IN_PROGRESS, std::make_unique<ScannedDevices>(result.scannedDevices));
    if (topLevel)
        logToUser(callback, "", SCAN_CODE_DONE);
    m_terminate.Reset();
    return result;
}

std::string ModbusFamilyScanner::getNonExistingDefFileName(DeviceFamily family,
                                                           const Modbus::ModbusTemplate& templateForDevice,
                                                           const ScannedDevice& device) {
    (void)device;
    U_ASSERT(isIdentifiedByModbusAndPatterns(family) || family == DeviceFamily::FRONIUS_SUNSPEC ||
             family == DeviceFamily::SOLAREDGE_SUNSPEC);
    const std::string hash = Internal::getHashForTemplate(templateForDevice);
    std::string name =
        platform::TemplateManager::updateWithNonExistingDefaultDefFileNameForModbus(templateForDevice, hash);
    Internal::checkDefFileName(name);
    return name;
}

unsigned ModbusFamilyScanner::getEstimatedTimeForSerialModbusScan(unsigned timeout, unsigned nbAddresses) {
    return Scan::getEstimatedTimeForSerialModbusScan(timeout, nbAddresses, 1);
}

bool ModbusFamilyScanner::isCompatibleFamily(DeviceFamily family) const {
    U_ASSERT(isScannableFamily(family));
    return family == m_expectedFamily || m_expectedFamily == DeviceFamily::EOL;
}

bool ModbusFamilyScanner::isAborted() const {
    return m_terminate.WaitQuietly(0) || g_ZODereAppStopAsked.load() != 0;
}

void ModbusFamilyScanner::logToUser(ScanCallback& callback, const std::string& message, int code,
                                    std::unique_ptr<ScannedDevices> devices) {
    m_lastUserLogTick = m_tick();
    std::shared_ptr<UtilsCpp::JsonVal> json;
    if (devices)
        json = devices->toJsonVal();
    (void)UtilsCpp::InvokeQuietly(m_logModule, callback, code == SCAN_CODE_IN_PROGRESS ? 1 : 0, message, code, false,
                                  std::move(json), std::move(devices));
    if (!message.empty())
        Modbus::ModbusSunSpec::getConcreteInstance()->m_logFile.LogLineTimestamping(message);
}

void ModbusFamilyScanner::logToUserResetingLog(ScanCallback& callback) {
    m_lastUserLogTick = m_tick();
    (void)UtilsCpp::InvokeQuietly(m_logModule, callback, 1, std::string(), SCAN_CODE_IN_PROGRESS, true,
                                  std::shared_ptr<UtilsCpp::JsonVal>(), std::unique_ptr<ScannedDevices>());
}

void ModbusFamilyScanner::logToUserStillAlive(ScanCallback& callback) {
    const uint32_t now = m_tick();
    if (U_TickElapsed(m_lastUserLogTick, now) <= STILL_ALIVE_MS)
        return;
    m_lastUserLogTick = now;
    (void)UtilsCpp::InvokeQuietly(m_logModule, callback, 1, std::string("*"), SCAN_CODE_IN_PROGRESS, false,
                                  std::shared_ptr<UtilsCpp::JsonVal>(), std::unique_ptr<ScannedDevices>());
}

} // namespace Scan
