#include "protocols/tic/TicHal.h"

#include "data/AlarmsManager.h"
#include "data/DataManager.h"
#include "devices/config/DaqFileConfig.h"
#include "devices/config/TicConfig.h"
#include "devices/model/SiDefTicConfig.h"
#include "devices/model/SiDefTicFile.h"
#include "devices/model/SiVariableHeaderTic.h"
#include "devices/model/TemplateManager.h"
#include "devices/model/TicDefConf.h"
#include "foundation/base/Assert.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/File.h"
#include "foundation/base/Log.h"
#include "foundation/utils/Exceptions.h"
#include "protocols/tic/SiVariableTic.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace tic {

namespace {

constexpr const char* kRuleFile = "/etc/udev/rules.d/90-zumlex.rules";
constexpr const char* kTicDevice = "/dev/tic0";
constexpr const char* kUsbPrefix = "/dev/ttyUSB";
constexpr const char* kAlarmType = "GATEWAY";

bool BoardFileExists(const std::string& path) {
    return U_FileExists(U_BoardPath(path).c_str());
}

class ProcessTicDataSink : public TicDataSink {
public:
    void recordDataSet(const std::shared_ptr<si::SiDevice>& device,
                       const std::vector<std::shared_ptr<si::SiVariable>>& variables) override {
        sidata::DataManager::getConcreteInstance()->recordDataSet(device, variables, false, nullptr);
    }
    void setDeviceStatus(const std::shared_ptr<si::SiDevice>& device, int status) override {
        sidata::DataManager::getConcreteInstance()->setDeviceStatus(device,
                                                                    static_cast<Device::e_DeviceStatusValue>(status));
    }
    void addSystemAlarm(const std::string& type, const std::string& info, bool delayed) override {
        sidata::AlarmsManager::getConcreteInstance()->addSystemAlarm(type, info, delayed);
    }
};

} // namespace

std::shared_ptr<TicDataSink> makeProcessTicDataSink() {
    return std::make_shared<ProcessTicDataSink>();
}

std::string getTicSerialPort(const std::vector<std::string>& claimed) {
    if (BoardFileExists(kRuleFile))
        return BoardFileExists(kTicDevice) ? kTicDevice : "";
    for (int digit = 0; digit <= 9; ++digit) {
        const std::string path = kUsbPrefix + std::to_string(digit);
        if (std::find(claimed.begin(), claimed.end(), path) == claimed.end() && BoardFileExists(path))
            return path;
    }
    return "";
}

TicHal::TicHal(int logModule, Seams seams)
    : platform::TicLayer(logModule), Thread("TIC"),
      m_dataSink(seams.dataSink ? std::move(seams.dataSink) : makeProcessTicDataSink()),
      m_claimedPorts(std::move(seams.claimedPorts)), m_meterInfo(std::move(seams.setAttributes)) {
    hal::Hal::m_name = "tic";
    m_protocolName = "tic";
}

TicHal::~TicHal() {
    stopAndJoinThread();
}

// ---- configuration and the layer interface ---------------------------------------------------------

void TicHal::apply(std::shared_ptr<platform::DaqFileConfig> newConfig) {
    U_LogNotice(static_cast<unsigned>(m_logModule), "Apply DAQ for TIC hal\n");
    U_ASSERT(newConfig);
    if (!newConfig)
        throw UtilsCpp::InvalidArgumentException("No acquisition configuration");
    if (newConfig->m_tic.size() > 1)
        throw UtilsCpp::InvalidArgumentException("One TIC only");
    std::lock_guard<std::mutex> lock(m_daqMutex);
    m_daqFileConfig = std::move(newConfig);
}

bool TicHal::isMyDevice(std::shared_ptr<si::SiDevice> device) {
    return std::dynamic_pointer_cast<TicConfig>(device) != nullptr;
}

void TicHal::setVariableValueSyncNG(std::shared_ptr<si::SiDevice>, const si::TagOrVarName&, const hal::WriteValue&) {
    throw UtilsCpp::NotAuthorizedException("Write not allowed for TIC");
}

void TicHal::setVariableValueAsyncNG(std::shared_ptr<si::SiDevice>, const si::TagOrVarName&, const hal::WriteValue&) {
    throw UtilsCpp::NotAuthorizedException("Write not allowed for TIC");
}

std::shared_ptr<si::SiVariable> TicHal::getVariableValueSync(std::shared_ptr<si::SiDevice>, const std::string&) {
    throw UtilsCpp::NotImplementedException("No getVariableValueSync() for TIC HAL");
}

std::string TicHal::executeReadRequest(std::shared_ptr<UtilsCpp::JsonVal>, std::shared_ptr<UtilsCpp::JsonVal>, int) {
    return "not handled";
}

void TicHal::startThread() {
    Start();
}

void TicHal::stopAndJoinThread() {
    if (!Started())
        return;
    {
        std::lock_guard<std::mutex> lock(m_waitMutex);
        SetToStop();
    }
    m_wake.notify_all();
    // A read or a detection in progress ends at once (the thread closes the port itself).
    m_meterInfo.m_serial.RequestStop();
    StopAndJoin();
}

void TicHal::ScanStartAsync(platform::LayerScanCallback) {
    throw UtilsCpp::NotImplementedException("No TIC meter scan");
}

bool TicHal::isTicSerialPortAvailable() {
    return !getTicSerialPort(claimedPorts()).empty();
}

std::vector<std::string> TicHal::claimedPorts() const {
    return m_claimedPorts ? m_claimedPorts() : std::vector<std::string>();
}

// ---- the thread ---------------------------------------------------------------------------------------

void TicHal::EntryPoint() {
    const auto module = static_cast<unsigned>(m_logModule);
    U_LogDebug(module, "TicHal start\n");
    while (!Stopping()) {
        try {
            turn();
        } catch (const TicSerialOpenError& e) {
            U_LogWarning(module, "TicSerialOpenError in TicHal : %s\n", e.what());
            SendAlarm(true, nullptr);
        } catch (const TicSerialError& e) {
            (void)m_meterInfo.ClosePort();
            U_LogWarning(module, "TicSerialError in TicHal : %s\n", e.what());
        } catch (const std::exception& e) {
            U_LogWarning(module, "Exception in TicHal : %s\n", e.what());
        }
        std::unique_lock<std::mutex> lock(m_waitMutex);
        m_wake.wait_for(lock, std::chrono::milliseconds(kTurnWaitMs), [this] { return Stopping(); });
    }
    U_LogDebug(module, "TicHal end\n");
}

void TicHal::turn() {
    const std::string port = getTicSerialPort(claimedPorts());
    if (port != m_currentPort) {
        (void)m_meterInfo.ClosePort();
        m_currentPort = port;
    }
    std::shared_ptr<platform::DaqFileConfig> config;
    {
        std::lock_guard<std::mutex> lock(m_daqMutex);
        config = m_daqFileConfig;
    }
    if (!config || config->m_tic.empty()) {
        readUnconfigured();
        return;
    }
    if (m_currentPort.empty()) {
        std::lock_guard<std::mutex> lock(m_daqMutex);
        SendAlarm(true, m_daqFileConfig && !m_daqFileConfig->m_tic.empty() ? m_daqFileConfig->m_tic.front() : nullptr);
        return;
    }
    // Held through the read and the report: an apply waits for this one step.
    std::lock_guard<std::mutex> lock(m_daqMutex);
    if (!m_daqFileConfig)
        return;
    for (const std::shared_ptr<TicConfig>& record : m_daqFileConfig->m_tic)
        if (record)
            readConfigured(record);
}

// No meter configured: identify the meter once, then keep parsing, so that a scan finds it known.
void TicHal::readUnconfigured() {
    if (m_currentPort.empty())
        return;
    if (!m_meterInfo.m_serial.IsOpen())
        m_meterInfo.m_serial.Open(U_BoardPath(m_currentPort));
    if (m_meterInfo.m_meter->m_typeName.empty())
        m_meterInfo.Detect({});
    else
        m_meterInfo.Read();
}

void TicHal::readConfigured(const std::shared_ptr<TicConfig>& record) {
    if (!m_meterInfo.m_serial.IsOpen()) {
        m_meterInfo.m_serial.Open(U_BoardPath(m_currentPort));
        m_meterInfo.SetBaudrate(static_cast<int>(record->m_baudrate));
    }
    if (static_cast<int64_t>(m_meterInfo.m_meter->m_baudrate) != static_cast<int64_t>(record->m_baudrate)) {
        U_LogDebug(static_cast<unsigned>(m_logModule), "Baudrate changed\n");
        m_meterInfo.SetBaudrate(static_cast<int>(record->m_baudrate));
    }
    SendAlarm(false, record);
    m_meterInfo.Read();
    ReportData(record, *m_meterInfo.m_meter);
}

void TicHal::ReportData(const std::shared_ptr<TicConfig>& record, TicMeter& meter) {
    std::shared_ptr<si::SiDefTicFile> modelTemplate =
        platform::TemplateManager::getConcreteInstance()->checkTicTemplateFromDefFile(record->m_defFileName);
    U_ASSERT(modelTemplate);
    if (!modelTemplate)
        return;
    std::shared_ptr<si::SiDefTicConfig> cfg = modelTemplate->getTemplateConfig();
    U_ASSERT(cfg);
    if (!cfg)
        return;
    const si::SiDefTicConfig::HeadersTic headers = cfg->getVariableHeadersTic();
    std::vector<std::shared_ptr<si::SiVariable>> variables;
    for (const std::shared_ptr<si::TicDefConf>& entry : cfg->getDefConfig()) {
        if (!entry || entry->m_ticAction != si::TicDefConf::TIC_ACTION_ACQUIRED)
            continue;
        auto header = std::find_if(headers.begin(), headers.end(), [&](const auto& h) {
            return h && h->getDefConf() && h->getDefConf()->m_label == entry->m_label;
        });
        if (header == headers.end()) {
            U_LogInfo(static_cast<unsigned>(m_logModule), "Label not found %s\n", entry->m_label.c_str());
            continue;
        }
        auto label = meter.m_labels.find(entry->m_label);
        if (label == meter.m_labels.end() || label->second.m_value.empty())
            continue;
        // Reported once, by the first report after its arrival.
        variables.push_back(std::make_shared<SiVariableTic>(*header, label->second.m_value));
        label->second.m_value.clear();
    }
    m_dataSink->recordDataSet(record, variables);
    ReportStatus(record);
}

void TicHal::ReportStatus(const std::shared_ptr<TicConfig>& record) {
    const FrameParser& parser = m_meterInfo.m_parser;
    const uint32_t errors = parser.m_checksumErrorCount;
    const uint32_t groups = parser.m_groupCount;
    const uint32_t bytes = parser.m_byteCount;
    int status = 0;
    const bool moreErrors = errors > m_lastChecksumErrors;
    if (bytes > m_lastBytes && groups != m_lastGroups)
        status = groups > m_lastGroups && moreErrors ? 2 : 1;
    else if (bytes < m_lastBytes)
        status = !moreErrors ? 1 : (groups == m_lastGroups ? 3 : (groups > m_lastGroups ? 2 : 1));
    if (status != 0) {
        m_timeoutCounter = 0;
        m_dataSink->setDeviceStatus(record, status);
    } else {
        // No news: the bytes stayed, or none of them formed a valid group.
        if (m_timeoutCounter > kSilentTurns - 1)
            m_dataSink->setDeviceStatus(record, 3);
        ++m_timeoutCounter;
    }
    m_lastChecksumErrors = errors;
    m_lastGroups = groups;
    m_lastBytes = bytes;
}

void TicHal::SendAlarm(bool lost, const std::shared_ptr<TicConfig>& record) {
    if (lost == m_accessoryLost)
        return;
    m_dataSink->addSystemAlarm(kAlarmType, lost ? "Perte accessoire TIC" : "Retour accessoire TIC", false);
    m_accessoryLost = lost;
    if (lost && record)
        m_dataSink->setDeviceStatus(record, 3);
}

} // namespace tic
