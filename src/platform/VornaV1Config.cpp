// The configuration exchange with a server of the V1 file layout: each configuration file decides
// for itself whether to send, take or keep (ConfigFile::ftpSynchroV1); this run puts those
// decisions in order, refuses a received acquisition file unless every file it names is present
// and valid, applies what was received in a fixed order and records each file's exchange.
//
// A refused file is not recorded (its result's validity is cleared), so the next connection finds
// the server's copy again. A cancel, a refused lend of the device configuration and a refusal of
// the received settings or schedules leave the run; nothing after that point is recorded.
#include "platform/Vorna.h"

#include "data/DataManager.h"
#include "devices/config/DaqFileConfig.h"
#include "devices/config/DeviceConfigFile.h"
#include "devices/config/SchedulerManager.h"
#include "devices/model/DefFileInfo.h"
#include "devices/model/ModbusSlaveConfig.h"
#include "devices/model/SiDefTicFile.h"
#include "devices/model/SiIoFile.h"
#include "devices/model/SiTemplateFile.h"
#include "devices/model/TemplateManager.h"
#include "foundation/base/Assert.h"
#include "foundation/base/File.h"
#include "foundation/base/FilePath.h"
#include "foundation/base/Log.h"
#include "foundation/utils/Exceptions.h"
#include "protocols/modbus/ModbusBridgeTcpToHal.h"
#include "protocols/modbus/ModbusSlave.h"
#include "settings/ConfigCheckResult.h"
#include "settings/ConfigManager.h"
#include "settings/ConnectionStatusManagement.h"
#include "settings/FtpConnection.h"
#include "settings/ServerConfig.h"
#include "settings/VornaConfigGroup.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace platform {

namespace {

constexpr int kNotice = 5;
constexpr int kWarning = 4;
constexpr unsigned kDeviceConfigLendMs = 15000;

using ResultPtr = std::shared_ptr<ConfigCheckResult>;

// What one run learns about the received acquisition file and the files it depends on.
struct DaqRun {
    bool changed = false;
    bool refused = false;
    // The slave file taken from the server and its exchange, recorded only once the acquisition
    // file is accepted.
    std::string slaveFileName;
    std::shared_ptr<si::SiTemplateFile> slaveFile;
    ResultPtr slaveResult;
    // The server's copy under the name the configuration in force reads is kept in memory and
    // written only once the acquisition file is accepted: a cancel or a power cut before that
    // leaves the accepted map on disk. Under another name nothing in force reads it, and the
    // acquisition file's apply needs it there: it is written at once, and what it replaced (none:
    // the file was not there) is put back when the acquisition file is refused.
    bool slaveWritten = false;
    bool slaveSettled = false;
    std::string slavePath;
    std::optional<std::string> slavePrevious;
    int logModule = 0;

    DaqRun() = default;
    DaqRun(const DaqRun&) = delete;
    DaqRun& operator=(const DaqRun&) = delete;
    // A run that leaves (a cancel, a refused lend) before the acquisition file is judged takes
    // back a slave file it wrote early.
    ~DaqRun();
};

// Puts back what a slave file written early replaced.
void PutBackSlaveFile(DaqRun& daq, int logModule) {
    if (!daq.slaveWritten)
        return;
    daq.slaveWritten = false;
    const int status = daq.slavePrevious ? U_FileReplaceAtomic(daq.slavePath.c_str(), daq.slavePrevious->data(),
                                                               daq.slavePrevious->size(), 0644)
                                         : (std::remove(daq.slavePath.c_str()) == 0 || errno == ENOENT ? 0 : -errno);
    if (status != 0)
        U_LogErr(logModule, ">>> Could not put back the Modbus Slave file %s (%d)\n", daq.slavePath.c_str(), status);
}

DaqRun::~DaqRun() {
    if (!slaveSettled)
        PutBackSlaveFile(*this, logModule);
}

std::optional<std::string> ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void Log(FtpConnection& connection, const std::string& text) {
    connection.m_statusManagement->log(text, kNotice);
}

// A name from a received file becomes part of local and remote paths: one that is not plain
// refuses the whole file.
bool AllPlain(FtpConnection& connection, const std::vector<std::string>& names, const std::string& what) {
    for (const std::string& name : names) {
        if (!U_FileNameIsPlain(name)) {
            Log(connection, "Invalid file name \"" + name + "\" in " + what + ", file refused");
            return false;
        }
    }
    return true;
}

std::vector<std::string> DaqFileNames(const DaqFileConfig& daq) {
    std::vector<std::string> names = daq.m_defFileInfos;
    names.insert(names.end(), daq.m_ticDefFileNames.begin(), daq.m_ticDefFileNames.end());
    if (!daq.m_ioFileName.empty())
        names.push_back(daq.m_ioFileName);
    if (daq.m_modbusSlaveEnabled && !daq.m_modbusSlaveFileName.empty())
        names.push_back(daq.m_modbusSlaveFileName);
    return names;
}

std::vector<std::string> CertificateNames(const std::shared_ptr<VornaConfigGroup>& group) {
    std::vector<std::string> names;
    if (!group)
        return names;
    for (const auto& server : group->m_serverConfigs) {
        if (!server)
            continue;
        // Every name the settings hold, used or not by the server's type: a later change of type
        // must not bring an unchecked name into use.
        for (const std::string* name :
             {&server->m_mqtt.m_caCertFile, &server->m_mqtt.m_certFile, &server->m_mqtt.m_keyFile}) {
            if (!name->empty())
                names.push_back(*name);
        }
    }
    return names;
}

// Received files carrying names that are not plain are refused before any of their names is used:
// the pending configuration becomes the local one again and the exchange is not recorded.
void RefuseUnsafeNames(const std::shared_ptr<FtpConnection>& connection, const ResultPtr& settingsResult,
                       const ResultPtr& daqResult, DaqRun& daq) {
    if (settingsResult->action == ConfigCheckResult::GET_REMOTE &&
        !AllPlain(*connection, CertificateNames(connection->m_futureConfigGroup), "the system settings")) {
        settingsResult->success = false;
        ConfigManager::getConcreteInstance()->getFutureConfigFromLocal(connection);
    }
    if (daqResult->action == ConfigCheckResult::GET_REMOTE &&
        !AllPlain(*connection, DaqFileNames(*connection->m_futureDaqFileConfig), "the acquisition file")) {
        daq.refused = true;
        DeviceConfigFile::getInstance()->getFutureConfigFromLocal(connection);
    }
}

[[noreturn]] void FailSlaveStep(const std::string& why) {
    throw UtilsCpp::InvalidStateException(why);
}

// The built-in slave's file named by the pending acquisition configuration.
void SynchroModbusSlaveConfig(const std::shared_ptr<FtpConnection>& connection, const DaqFileConfig& pending,
                              DaqRun& daq, unsigned logModule) {
    const std::string& name = pending.m_modbusSlaveFileName;
    U_LogNotice(logModule, ">>> Sync Modbus Slave file %s...\n", name.c_str());
    auto file = si::SiTemplateFile::makeSiTemplateFileForModbusSlave(name);
    file->loadFromFile(file->getPath());
    ResultPtr result = file->ftpSynchroV1(connection, true);
    if (result->action != ConfigCheckResult::GET_REMOTE) {
        if (result->remoteDate != 0)
            return; // the server's copy is there and unchanged
        result->success = false;
        FailSlaveStep("Remote file not found");
    }
    auto slave = std::dynamic_pointer_cast<ModbusSlaveConfig>(file->getTemplateConfig());
    if (!slave || slave->getVariableHeaders().empty()) {
        result->success = false;
        FailSlaveStep("No Modbus Slave configuration");
    }
    U_LogNotice(logModule, ">>> Check Modbus Slave configuration...\n");
    try {
        Modbus::ModbusSlave::checkConfig(*slave);
    } catch (const std::exception& e) {
        Log(*connection, UtilsCpp::GetWebMsg(e));
        result->success = false;
        throw;
    }
    if (name != DeviceConfigFile::getInstance()->getDaqConfig()->m_modbusSlaveFileName) {
        daq.slavePath = file->getPath();
        daq.slavePrevious = ReadWhole(daq.slavePath);
        file->saveConfig(false);
        daq.slaveWritten = true;
    }
    daq.slaveFileName = name;
    daq.slaveFile = file;
    daq.slaveResult = result;
}

void SynchroIoTemplate(const std::shared_ptr<FtpConnection>& connection, const std::string& ioFileName, DaqRun& daq) {
    TemplateManager* templates = TemplateManager::getConcreteInstance();
    auto file = templates->getTemplateVorna(ioFileName);
    if (!file) {
        Log(*connection, ioFileName + " is invalid");
        daq.refused = true;
        return;
    }
    ResultPtr result = file->ftpSynchroV1(connection, false);
    if (result->action == ConfigCheckResult::GET_REMOTE)
        daq.changed = true;
    if (!file->isValid()) {
        Log(*connection, ioFileName + " is invalid");
        daq.refused = true;
        return;
    }
    templates->updateTemplate(file);
    file->finalizeFtpSynchroV1(connection, result);
}

// The outcome of one definition file shared by the device and TIC steps.
template <class File>
void SettleDefFile(const std::shared_ptr<FtpConnection>& connection, const std::shared_ptr<File>& file,
                   const std::string& name, const ResultPtr& result, const char* invalidText, DaqRun& daq) {
    if (result->action == ConfigCheckResult::GET_REMOTE)
        daq.changed = true;
    if (file->isValid()) {
        TemplateManager::getConcreteInstance()->updateTemplate(file);
        file->finalizeFtpSynchroV1(connection, result);
        if (!result->success)
            daq.refused = true;
        return;
    }
    daq.refused = true;
    const std::string path = file->getV1FtpPath(connection) + "/" + name;
    if (result->action == ConfigCheckResult::NO_ACTION)
        Log(*connection, "Remote file not found : " + path);
    else
        Log(*connection, path + invalidText);
}

// A name no server path can carry (an earlier release stored names of blanks alone, and the
// received names that are not plain were refused before): its file stays on the board and out of
// the server's copy, and its devices keep it. Said once per name, not at every exchange; the name
// is never asked of the server.
bool KeptOffTheServer(FtpConnection& connection, const std::string& name) {
    if (U_FileNameIsPlain(name))
        return false;
    // Bounded over years of running: past the cap the names are forgotten and said once more.
    // Such names are few (only an earlier release stored them), so the cap is seldom met.
    constexpr size_t kMostRemembered = 64;
    static Mutex saidMutex{Mutex::MUTEX_TYPE_PLAIN};
    static std::set<std::string> said;
    bool first = false;
    {
        LockScope lock(saidMutex);
        if (said.size() >= kMostRemembered && said.count(name) == 0)
            said.clear();
        first = said.insert(name).second;
    }
    if (first)
        connection.m_statusManagement->log("Definition file \"" + name +
                                               "\" kept on the board only: no server takes its name; import it "
                                               "under another name for its devices to send it",
                                           kWarning);
    return true;
}

void SynchroDefFiles(const std::shared_ptr<FtpConnection>& connection, const DaqFileConfig& pending, DaqRun& daq,
                     unsigned logModule) {
    TemplateManager* templates = TemplateManager::getConcreteInstance();
    for (const std::string& name : pending.m_defFileInfos) {
        if (KeptOffTheServer(*connection, name))
            continue;
        // A device's file under a name of the board's own templates, or of another user file's
        // web index, would stand in for that template.
        const std::string refusal = templates->userDefFileNameRefusal(name, pending.m_ioFileName,
                                                                      pending.m_modbusSlaveFileName);
        if (!refusal.empty()) {
            Log(*connection, name + " : " + refusal);
            daq.refused = true;
            continue;
        }
        auto file = templates->getTemplateFromDefFile(name);
        ResultPtr result = file->ftpSynchroV1(connection, false);
        SettleDefFile(connection, file, name, result,
                      " is invalid check MODBUS_FileDefName and Model_Info {}. Aborting.", daq);
    }
    for (const std::string& name : pending.m_ticDefFileNames) {
        if (KeptOffTheServer(*connection, name))
            continue;
        auto file = templates->checkTicTemplateFromDefFile(name);
        if (!file) {
            U_LogDebug(logModule, "New template : %s\n", name.c_str());
            file = std::make_shared<si::SiDefTicFile>(name);
        }
        ResultPtr result = file->ftpSynchroV1(connection, false);
        SettleDefFile(connection, file, name, result, " is invalid check ticDefFileNames", daq);
    }
}

// Puts the received acquisition configuration in force through the lent file; a refusal leaves
// the local one in force.
void ApplyReceivedDaq(const std::shared_ptr<FtpConnection>& connection, DeviceConfigFileWritable& writable,
                      const ResultPtr& daqResult, DaqRun& daq, int logModule) {
    if (!daq.changed || daq.refused)
        return;
    try {
        // A changed definition file alone also lands here, with the installed record pending.
        auto pending = writable.takePendingDaqFile(*connection);
        pending->updateTemplates();
        if (!pending->validateProtocolParameters(connection))
            throw UtilsCpp::InvalidStateException("Invalid protocole parameters");
        writable.setRemoteDaqFile(pending, logModule);
    } catch (const UtilsCpp::CanceledException&) {
        throw;
    } catch (const std::exception& e) {
        Log(*connection, std::string("DAQ file is invalid : ") + UtilsCpp::GetWebMsg(e));
        daqResult->success = false;
        daq.refused = true;
    }
}

void SynchroVirtualDeviceTemplates(const std::shared_ptr<FtpConnection>& connection) {
    TemplateManager* templates = TemplateManager::getConcreteInstance();
    std::vector<DefLibrary::DefFileInfo> records;
    {
        LockScope lock(templates->getMutex());
        TemplateManager::appendStdDefFiles(templates->getVirtualDeviceTemplates(), records);
    }
    for (const DefLibrary::DefFileInfo& record : records) {
        auto file = templates->checkVirtualDeviceTemplateFromDefFile(record.m_name);
        U_ASSERT(file);
        if (!file)
            continue;
        ResultPtr result = file->ftpSynchroV1(connection, false);
        if (result->action == ConfigCheckResult::SEND_LOCAL)
            file->finalizeFtpSynchroV1(connection, result);
    }
}

// Right after the acquisition file is judged: the server's slave file replaces the one in force
// only when that file is accepted; one written early under another name goes when it is refused
// (or when the run leaves before, see ~DaqRun).
void SettleModbusSlaveFile(DaqRun& daq, int logModule) {
    if (daq.slaveFileName.empty())
        return;
    daq.slaveSettled = true;
    if (daq.refused) {
        PutBackSlaveFile(daq, logModule);
        return;
    }
    if (daq.slaveWritten)
        return;
    try {
        daq.slaveFile->saveConfig(false);
    } catch (const std::exception& e) {
        // Not recorded: the next connection takes the server's copy again.
        U_LogErr(logModule, ">>> Could not write the Modbus Slave file %s : %s\n", daq.slaveFileName.c_str(),
                 UtilsCpp::GetWebMsg(e));
        daq.slaveFileName.clear();
    }
}

// The slave's file taken from the server goes into force only with the acquisition file that
// names it; the others of its folder are then removed.
void SwitchModbusSlaveFile(const std::shared_ptr<FtpConnection>& connection, const DaqRun& daq,
                           Modbus::ModbusBridgeTcpToHal* bridge, int logModule) {
    const std::string& name = daq.slaveFileName;
    const auto& file = daq.slaveFile;
    const auto& result = daq.slaveResult;
    if (name.empty())
        return;
    if (daq.refused) {
        // Not recorded: the next connection takes the server's copy again, with the acquisition
        // file that names it. The file in force stays the one the bridge will read at its next
        // apply.
        result->success = false;
        file->finalizeFtpSynchroV1(connection, result);
        return;
    }
    try {
        file->finalizeFtpSynchroV1(connection, result);
        U_ASSERT(bridge);
        if (bridge)
            bridge->setModbusSlaveConfig(name);
        ModbusSlaveConfig::deleteUnusedConfigFiles(name, logModule);
    } catch (const UtilsCpp::CanceledException&) {
        throw;
    } catch (const std::exception& e) {
        printf("***** [ASSERT] %s in %s (%s, %d)\n", e.what(), "SwitchModbusSlaveFile", __FILE__, __LINE__);
    }
}

} // namespace

void Vorna::ftpV1Config(std::shared_ptr<FtpConnection> connection, int mode) {
    U_ASSERT(connection && connection->m_statusManagement);
    if (!connection || !connection->m_statusManagement)
        throw UtilsCpp::InvalidArgumentException("No connection status");
    const unsigned logModule = static_cast<unsigned>(m_logModule);
    // The slave file, the acquisition file put in force and the end of the run are the
    // connection's business: their lines sit with the rest of that connection's.
    const int connectionModule = connection->m_statusManagement->getLogModule();
    Log(*connection, "Configuration management...");

    ConfigManager* settings = ConfigManager::getConcreteInstance();
    DeviceConfigFile* devices = DeviceConfigFile::getInstance();
    SchedulerManager* schedules = SchedulerManager::getConcreteInstance();
    ResultPtr settingsResult = settings->ftpSynchroV1(connection, false);
    ResultPtr daqResult = devices->ftpSynchroV1(connection, false);
    ResultPtr schedulesResult = schedules->ftpSynchroV1(connection, false);
    U_ASSERT(daqResult && connection->m_futureDaqFileConfig);
    if (!daqResult || !connection->m_futureDaqFileConfig)
        throw UtilsCpp::InvalidStateException("No pending acquisition configuration");

    DaqRun daq;
    daq.logModule = connectionModule;
    daq.changed = daqResult->action == ConfigCheckResult::GET_REMOTE;
    RefuseUnsafeNames(connection, settingsResult, daqResult, daq);
    if (daq.refused)
        daq.changed = false;
    const std::shared_ptr<DaqFileConfig> pending = connection->m_futureDaqFileConfig;

    if (pending->m_modbusSlaveEnabled && !pending->m_modbusSlaveFileName.empty()) {
        try {
            SynchroModbusSlaveConfig(connection, *pending, daq, static_cast<unsigned>(connectionModule));
        } catch (const UtilsCpp::CanceledException&) {
            throw;
        } catch (const std::exception&) {
            U_LogWarning(connectionModule, ">>> Error with Modbus Slave file -> DAQ will be rejected\n");
            daq.refused = true;
        }
    }
    if (!pending->m_ioFileName.empty())
        SynchroIoTemplate(connection, pending->m_ioFileName, daq);
    SynchroDefFiles(connection, *pending, daq, logModule);
    if (daq.refused)
        daqResult->success = false;

    auto lent = devices->preemptToChangeConfig("Vorna::ftpV1Config()", kDeviceConfigLendMs);
    ApplyReceivedDaq(connection, *lent, daqResult, daq, connectionModule);
    SettleModbusSlaveFile(daq, connectionModule);

    if (connection->m_serverConfig && connection->m_serverConfig->m_ftp.m_synchronise_certificates)
        synchroCertificates(connection);
    else
        U_LogNotice(logModule, "No sync for certificates\n");

    if (settingsResult->action == ConfigCheckResult::GET_REMOTE && settingsResult->success) {
        try {
            settings->checkUpgrade(connection, false);
        } catch (const UtilsCpp::CanceledException&) {
            throw;
        } catch (const std::exception& e) {
            U_LogErr(logModule, "Exception checking upgrade : %s\n", e.what());
        }
        settings->setRemoteConfigs(connection->m_futureConfigGroup);
    }
    if (schedulesResult->action == ConfigCheckResult::GET_REMOTE) {
        schedules->setRemoteSchedulerConfig(0, connection->m_futureSchedulerConfigs[0]);
        schedules->setRemoteSchedulerConfig(1, connection->m_futureSchedulerConfigs[1]);
    }

    schedules->finalizeFtpSynchroV1(connection, schedulesResult);
    settings->finalizeFtpSynchroV1(connection, settingsResult);
    lent->finalizeFtpSynchroV1(connection, daqResult);

    sidata::DataManager::getConcreteInstance()->deleteOldDefFiles(mode == kExecutionModeOnRequestWeb);
    SynchroVirtualDeviceTemplates(connection);
    SwitchModbusSlaveFile(connection, daq, m_modbusBridgeTcpToHal.get(), connectionModule);

    U_LogNotice(connectionModule, "Configuration management -> done\n");
}

} // namespace platform
