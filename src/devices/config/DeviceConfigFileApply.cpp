// The device acquisition file: listener registration, the setters of its records and the
// application of a whole acquisition record with its ordered rollback.
#include "devices/config/DaqFileConfig.h"
#include "devices/config/DeviceConfigFile.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Exceptions.h"
#include "settings/ModemConfig.h"
#include "settings/NetworkConfig.h"
#include "settings/SerialParameters.h"

namespace platform {

namespace {

void CheckRange(int index, int count, const char* what) {
    if (index < 0 || index >= count)
        throw UtilsCpp::InvalidArgumentException(std::string("Invalid ") + what + " " + std::to_string(index));
}

template <class T> void CheckRecord(const std::shared_ptr<T>& record, const char* what) {
    if (!record)
        throw UtilsCpp::InvalidArgumentException(std::string("No ") + what + " record");
}

} // namespace

// ---- registration ----------------------------------------------------------------------------

void DeviceConfigFile::registerDaqListener(std::shared_ptr<ConfigListener<DaqFileConfig>> listener) {
    CheckRecord(listener, "listener");
    LockScope lock(m_mutex);
    m_daqListener.addListener(std::move(listener));
}

void DeviceConfigFile::unRegisterDaqListener(std::shared_ptr<ConfigListener<DaqFileConfig>> listener) {
    LockScope lock(m_mutex);
    m_daqListener.removeListener(listener);
}

void DeviceConfigFile::registerSerialConfigListener(
    int line, std::shared_ptr<ConfigListener<Device::SerialParameters>> listener) {
    CheckRange(line, kSerialLines, "serial line");
    CheckRecord(listener, "listener");
    m_serialListener[line].addListener(std::move(listener));
}

void DeviceConfigFile::registerModemConfigListener(std::shared_ptr<ConfigListener<ModemConfig>> listener) {
    CheckRecord(listener, "listener");
    m_modemListener.addListener(std::move(listener));
}

void DeviceConfigFile::registerNetworkConfigListener(int networkInterface,
                                                     std::shared_ptr<ConfigListener<NetworkConfig>> listener) {
    CheckRange(networkInterface, kNetworkInterfaces, "network interface");
    CheckRecord(listener, "listener");
    m_networkListener[networkInterface].addListener(std::move(listener));
}

// ---- serial, network and modem records ----------------------------------------------------------

void DeviceConfigFileWritable::setSerialConfig(int line, std::shared_ptr<Device::SerialParameters> serialParameter,
                                               int logChannel) {
    CheckRange(line, kSerialLines, "serial line");
    CheckRecord(serialParameter, "serial");
    // Only the holder of the lend replaces m_currentConfig, and that is this thread.
    setAndSaveAndApplyConfigSafely(std::move(serialParameter), m_mutex, m_currentConfig->m_serialConfig[line],
                                   m_serialListener[line], static_cast<unsigned>(logChannel));
}

void DeviceConfigFileWritable::setNetworkConfig(int networkInterface, std::shared_ptr<NetworkConfig> networkConfig,
                                                bool restErrors, int logChannel) {
    CheckRange(networkInterface, kNetworkInterfaces, "network interface");
    CheckRecord(networkConfig, "network");
    networkConfig->checkConfigValid(restErrors);
    {
        LockScope lock(m_mutex);
        const auto& other = m_currentConfig->m_networkConfig[networkInterface == 0 ? 1 : 0];
        U_ASSERT(other);
        if (other)
            networkConfig->checkConfigCompatibility(*other, restErrors);
    }
    setAndSaveAndApplyConfigSafely(std::move(networkConfig), m_mutex,
                                   m_currentConfig->m_networkConfig[networkInterface],
                                   m_networkListener[networkInterface], static_cast<unsigned>(logChannel));
}

void DeviceConfigFileWritable::setModemConfig(std::shared_ptr<ModemConfig> modemConfig) {
    CheckRecord(modemConfig, "modem");
    {
        LockScope lock(m_mutex);
        modemConfig->checkConfig();
        auto previous = m_currentConfig->m_modemConfig;
        m_currentConfig->m_modemConfig = modemConfig;
        try {
            saveConfig(true);
        } catch (...) {
            // Reported before any module saw it: the slot must agree with the file.
            m_currentConfig->m_modemConfig = previous;
            throw;
        }
    }
    m_modemListener.apply(modemConfig);
}

// ---- the whole acquisition record -------------------------------------------------------------

void DeviceConfigFileWritable::setLocalDaqFile(std::shared_ptr<DaqFileConfig> daqFile, int logChannel) {
    const unsigned channel = static_cast<unsigned>(logChannel);
    U_LogNotice(channel, "Set local DAQ file...\n");
    const uint32_t start = U_GetTickCount();
    setDaqFile(std::move(daqFile), true, logChannel);
    U_LogNotice(channel, "Set local DAQ file -> done in %u ms\n", U_TickElapsed(start, U_GetTickCount()));
}

void DeviceConfigFileWritable::setRemoteDaqFile(std::shared_ptr<DaqFileConfig> daqFile, int logChannel) {
    U_LogNotice(static_cast<unsigned>(logChannel), "Set remote DAQ file...\n");
    setDaqFile(std::move(daqFile), false, logChannel);
}

void DeviceConfigFileWritable::setDaqFile(std::shared_ptr<DaqFileConfig> newDaqFile, bool save, int logChannel) {
    CheckRecord(newDaqFile, "DAQ");
    std::shared_ptr<DaqFileConfig> previous;
    {
        LockScope lock(m_mutex);
        U_ASSERT(m_currentConfig);
        previous = m_currentConfig;
        m_currentConfig = newDaqFile;
        if (save) {
            try {
                saveConfig(true);
            } catch (...) {
                m_currentConfig = previous;
                throw;
            }
        }
    }
    try {
        applyDaqFile(newDaqFile, previous, logChannel);
    } catch (...) {
        LockScope lock(m_mutex);
        m_currentConfig = previous;
        if (save) {
            try {
                saveConfig(true);
            } catch (const std::exception& e) {
                // The refusal is what the caller must hear of; the failed save is only logged.
                U_LogErr(static_cast<unsigned>(logChannel), "Saving the previous DAQ file failed: %s\n", e.what());
            }
        }
        throw;
    }
}

void DeviceConfigFileWritable::reapplyStep(unsigned channel, const std::string& notice, const std::string& error,
                                           const std::function<void()>& step) {
    U_LogNotice(channel, "%s", notice.c_str());
    try {
        step();
    } catch (const std::exception& e) {
        U_LogErr(channel, "%s : %s\n", error.c_str(), e.what());
    }
}

void DeviceConfigFileWritable::applyDaqFile(std::shared_ptr<DaqFileConfig> newDaqFile,
                                            std::shared_ptr<DaqFileConfig> currentDaqFile, int logChannel) {
    const unsigned channel = static_cast<unsigned>(logChannel);
    CheckRecord(newDaqFile, "DAQ");
    CheckRecord(currentDaqFile, "DAQ");
    try {
        newDaqFile->m_networkConfig[0]->checkConfigValid(false);
        newDaqFile->m_networkConfig[1]->checkConfigValid(false);
        newDaqFile->m_networkConfig[0]->checkConfigCompatibility(*newDaqFile->m_networkConfig[1], false);
    } catch (const std::exception& e) {
        U_LogErr(channel, "New DAQ file rejected because of : %s\n", e.what());
        throw;
    }
    try {
        DeviceDataStore::getInstance()->updateDevices(newDaqFile);
        unregisterUselessTcpPorts(newDaqFile, currentDaqFile);
        m_daqListener.apply(newDaqFile);
        setSerialConfigsFromDaqFile(newDaqFile);
        m_modemListener.apply(newDaqFile->m_modemConfig);
        for (int index = 0; index < kNetworkInterfaces; ++index)
            m_networkListener[index].apply(newDaqFile->m_networkConfig[index]);
    } catch (const std::exception& e) {
        U_LogErr(channel, "New DAQ file rejected because of : %s\n", e.what());
        // Whatever step refused, every module goes back to the record in force.
        reapplyStep(channel, "Reapply current DAQ to DataManager...\n",
                    "Exception reapplying current DAQ to DataManager",
                    [&] { DeviceDataStore::getInstance()->updateDevices(currentDaqFile); });
        reapplyStep(channel, "Re-unregister useless TCP ports...\n", "Exception re-unregistering useless TCP ports",
                    [&] { unregisterUselessTcpPorts(currentDaqFile, newDaqFile); });
        reapplyStep(channel, "Reapply current DAQ to listeners...\n", "Exception reapplying current DAQ to listeners",
                    [&] { m_daqListener.apply(currentDaqFile); });
        reapplyStep(channel, "Reapply current DAQ for serial ports...\n",
                    "Exception reapplying current DAQ for serial ports",
                    [&] { setSerialConfigsFromDaqFile(currentDaqFile); });
        const std::string modem = currentDaqFile->m_modemConfig->getConfigName();
        reapplyStep(channel, "Reapply current DAQ part " + modem + "...\n",
                    "Exception reapplying current DAQ part " + modem,
                    [&] { m_modemListener.apply(currentDaqFile->m_modemConfig); });
        for (int index = 0; index < kNetworkInterfaces; ++index) {
            const std::string name = currentDaqFile->m_networkConfig[index]->getConfigName();
            reapplyStep(channel, "Reapply current DAQ part " + name + "...\n",
                        "Exception reapplying current DAQ part " + name,
                        [&] { m_networkListener[index].apply(currentDaqFile->m_networkConfig[index]); });
        }
        throw;
    }
}

void DeviceConfigFileWritable::unregisterUselessTcpPorts(std::shared_ptr<DaqFileConfig> daqFile,
                                                         std::shared_ptr<DaqFileConfig> previousDaqFile) {
    U_ASSERT(daqFile);
    U_ASSERT(previousDaqFile);
    for (int line = 0; line < kSerialLines; ++line) {
        const auto& currentConfig = previousDaqFile->m_serialConfig[line];
        const auto& nextConfig = daqFile->m_serialConfig[line];
        U_ASSERT(currentConfig);
        U_ASSERT(nextConfig);
        if (!currentConfig || !nextConfig || currentConfig->m_forwardedTcpPort == -1 ||
            currentConfig->m_forwardedTcpPort == nextConfig->m_forwardedTcpPort)
            continue;
        // The bridge closes the old port before the next settings open another one, or none.
        auto copy = std::make_shared<Device::SerialParameters>(*currentConfig);
        U_ASSERT(*copy == *currentConfig);
        copy->m_forwardedTcpPort = -1;
        m_serialListener[line].apply(copy);
    }
}

void DeviceConfigFileWritable::setSerialConfigsFromDaqFile(std::shared_ptr<DaqFileConfig> daqFile) {
    U_ASSERT(daqFile);
    for (int line = 0; line < kSerialLines; ++line)
        m_serialListener[line].apply(daqFile->m_serialConfig[line]);
}

} // namespace platform
