#include "app/V1ToV2Migration.h"

#include "app/ModuleHooks.h"
#include "devices/config/DeviceConfigFile.h"
#include "devices/config/RemoteLinkService.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Exceptions.h"
#include "legacy/MountPointEx2.h"
#include "remote/ExecutionMode.h"
#include "settings/ConfigManager.h"
#include "settings/ModemConfig.h"
#include "settings/NetworkConfig.h"
#include "settings/ServerConfig.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace Tolm2Fw {

namespace {

constexpr const char* kManualReconfiguration = "Manual reconfiguration could be necessary !\n";

// What a log line shows of a secret: that it is set, never its text.
const char* Masked(const std::string& secret) {
    return secret.empty() ? "" : "********";
}

// A legacy strategy's folder as the new settings take it: the previous generation's template
// holds an empty element for each folder, which stands for the default, and a folder written
// without its leading "/" names the same folder from the server's root.
std::string ServerFolder(const std::string& legacy, const std::string& def) {
    if (legacy.empty())
        return def;
    return legacy.front() == '/' ? legacy : "/" + legacy;
}

// The interface a legacy record is for: the number of an id "eth<N>", as the previous generation
// named its interfaces; else its place in the list, as records of another form were always taken.
int InterfaceIndex(const std::string& id, size_t position) {
    constexpr std::string_view kPrefix = "eth";
    if (id.size() > kPrefix.size() && id.compare(0, kPrefix.size(), kPrefix) == 0 &&
        std::all_of(id.begin() + kPrefix.size(), id.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        id.size() - kPrefix.size() <= 3)
        return std::stoi(id.substr(kPrefix.size()));
    return position <= 255 ? static_cast<int>(position) : -1;
}

bool IsCandidate(const ConnectionConfDto& c) {
    return c.id != 0 && !c.name.empty() && !c.interface.empty() && !c.typeServer.empty() && c.idServer != 0 &&
           !c.typeStrategy.empty() && c.idStrategy != 0 && c.retryInterval > 1;
}

bool IsKept(const ConnectionConfDto& c) {
    return c.enabled && (c.typeServer == "ftp" || c.typeServer == "sftp") && IsCandidate(c);
}

// The XPath of the item of a legacy list whose "id" is the number: the id is compared as a number,
// as the previous generation wrote it, and goes into the expression only as a quoted literal.
std::string ItemById(const std::string& items, unsigned id) {
    return items + "[ (id=number(" + UtilsZXB::XPathLiteral(std::to_string(id)) + ")) ]";
}

} // namespace

V1ToV2Migration::V1ToV2Migration(Services services) : m_services(std::move(services)) {}

uint32_t V1ToV2Migration::Now() const {
    return m_services.tickCount ? m_services.tickCount() : U_GetTickCount();
}

void V1ToV2Migration::Sleep(uint32_t ms) const {
    if (m_services.sleep)
        m_services.sleep(ms);
    else
        U_Sleep(ms);
}

// ---- prepare ---------------------------------------------------------------------------------------

void V1ToV2Migration::PrepareV1xxToV2xx(int logId) noexcept {
    try {
        U_LogNotice(logId, "Prepare v1xx to v2xx...\n");
        DoPrepare(logId);
        U_LogNotice(logId, "Prepare v1xx to v2xx -> done\n");
    } catch (const std::exception& e) {
        U_LogErr(logId, "Prepare v1xx to v2xx failed : %s\n", e.what());
        U_LogWarning(logId, "%s", kManualReconfiguration);
    } catch (...) {
        U_LogErr(logId, "Prepare v1xx to v2xx failed : %s\n", "unknown exception");
        U_LogWarning(logId, "%s", kManualReconfiguration);
    }
}

void V1ToV2Migration::DoPrepare(int logId) {
    if (!m_services.database) {
        LogNotBuiltIn(logId, "Legacy configuration database", "PrepareV1xxToV2xx");
        throw UtilsCpp::InvalidStateException("No legacy configuration database");
    }
    std::vector<InterfaceConfigDto> ethConfs = GetEthConfsToCopy(logId);

    ConnectionSettingsDto modemConf;
    {
        auto modem = m_services.database->MountPointEx2(kComNode, "modem", "modem_config", logId);
        modemConf.LoadFrom(*modem);
    }

    auto rsi2 = m_services.database->MountPointEx2(kConfigNode, "rsi2", "rsi2_config", logId);
    ConnectionConfDto connConf = GetConnectionConfToCopy(*rsi2);
    if (!IsCandidate(connConf))
        throw UtilsCpp::InvalidStateException("No server available to get remote configuration");
    U_LogDebug(logId, "Server found to get remote configuration : %u '%s' %s %s\n", connConf.id, connConf.name.c_str(),
               connConf.typeServer.c_str(), connConf.typeStrategy.c_str());

    FtpServerConfDto ftpConf;
    rsi2->GetDtObjectXPath(ftpConf, ItemById("ftp/server", connConf.idServer));
    if (ftpConf.id == 0)
        throw UtilsCpp::InvalidStateException("No Ftp info available to get remote configuration");
    U_LogDebug(logId, "Ftp info found : %s %u %s\n", ftpConf.address.c_str(), ftpConf.port, ftpConf.login.c_str());

    // The strategy is looked up among the compliant strategies whatever the chosen type: the
    // backup strategies of the previous generation keep their settings there too.
    Tolm1CompliantStrategyConfDto stratConf;
    rsi2->GetDtObjectXPath(stratConf, ItemById("strategy_tolm1_compliant/strategy", connConf.idStrategy));
    if (stratConf.id == 0)
        throw UtilsCpp::InvalidStateException("No strategy info available to get remote configuration");
    U_LogDebug(logId, "Strategy info found\n");

    // Nothing is kept from a prepare that did not complete.
    m_ethConfs = std::move(ethConfs);
    m_modemConf = modemConf;
    m_connConf = connConf;
    m_ftpConf = ftpConf;
    m_stratConf = stratConf;
    m_prepareDone = true;
}

std::vector<InterfaceConfigDto> V1ToV2Migration::GetEthConfsToCopy(int logId) {
    auto ethernet = m_services.database->MountPointEx2(kComNode, "ethernet2", "ethernet2_config", logId);
    std::vector<InterfaceConfigDto> interfaces;
    UtilsCpp::AnonymousContainer<UtilsCpp::DtObject<UtilsCpp::StringExDtSource>> container(&interfaces);
    ethernet->GetDtObjectListHandlingException(container, "interfaces");
    // A board of the previous generation may list one interface, or more than this board has:
    // what is listed is migrated, each record to the interface it names (SetNetworkConfigs).
    // Only the first two are put in order: reversing a longer list would bring one of the extra
    // interfaces to the front.
    if (interfaces.size() >= 2 && interfaces[0].id > interfaces[1].id)
        std::swap(interfaces[0], interfaces[1]);
    return interfaces;
}

ConnectionConfDto V1ToV2Migration::GetConnectionConfToCopy(ZxbMountPoint& rsi2) {
    std::vector<ConnectionConfDto> all;
    UtilsCpp::AnonymousContainer<UtilsCpp::DtObject<UtilsCpp::StringExDtSource>> container(&all);
    rsi2.GetDtObjectListHandlingException(container, "connections");
    std::vector<ConnectionConfDto> connections;
    std::copy_if(all.begin(), all.end(), std::back_inserter(connections), IsKept);
    U_ASSERT(connections.size() <= 2);
    for (const char* strategy : {"strategy_tolm1_compliant", "strategy_tolm1_compliant_backup"}) {
        auto it = std::find_if(connections.begin(), connections.end(),
                               [strategy](const ConnectionConfDto& c) { return c.typeStrategy == strategy; });
        if (it != connections.end())
            return *it;
    }
    return ConnectionConfDto();
}

// ---- manage ----------------------------------------------------------------------------------------

void V1ToV2Migration::ManageV1xxToV2xx(int logId) noexcept {
    try {
        U_LogNotice(logId, "Manage v1xx to v2xx...\n");
        DoManage(logId);
        U_LogNotice(logId, "Manage v1xx to v2xx -> done\n");
    } catch (const std::exception& e) {
        U_LogErr(logId, "Manage v1xx to v2xx failed : %s\n", e.what());
        U_LogWarning(logId, "%s", kManualReconfiguration);
    } catch (...) {
        U_LogErr(logId, "Manage v1xx to v2xx failed : %s\n", "unknown exception");
        U_LogWarning(logId, "%s", kManualReconfiguration);
    }
    // Its memory and backup thread are of no use for the rest of the run.
    if (m_services.database)
        m_services.database->DestroyInstance();
}

void V1ToV2Migration::DoManage(int logId) {
    if (!m_prepareDone)
        throw UtilsCpp::InvalidStateException(UtilsCpp::GetStdExceptionMsg("ManageV1xxToV2xx", __FILE__, __LINE__));
    m_refusedRecords = 0;
    const bool serverStored = PrepareConfigManagerToConnect(logId);
    Sleep(1000);
    if (m_modemConf.strMode != "off" && m_modemConf.strMode != "alwaysoff")
        WaitModemRegistered(logId);
    // The server delivers the rest of the settings, those refused here included.
    if (serverStored) {
        const auto mode = static_cast<int>(RSI2Mod::ON_REQUEST_MIGRATION_V1V2);
        if (m_services.requestConnection)
            m_services.requestConnection(0, mode);
        else
            platform::RemoteLinkService::getInstance()->ApplyStrategyQuietly(0, mode);
    }
    // Without the server the step fails, and its failure says the same.
    if (!serverStored)
        throw UtilsCpp::InvalidStateException("No server to get remote configuration");
    if (m_refusedRecords != 0)
        U_LogWarning(logId, "%s", kManualReconfiguration);
}

bool V1ToV2Migration::StoreRecord(const char* what, int logId, const std::function<void()>& store) {
    try {
        store();
        return true;
    } catch (const std::exception& e) {
        // The writers' texts name the refused field, never a secret's value.
        U_LogErr(logId, "%s not migrated : %s\n", what, UtilsCpp::GetWebMsg(e));
        ++m_refusedRecords;
        return false;
    }
}

bool V1ToV2Migration::PrepareConfigManagerToConnect(int logId) {
    // The server first: it is what the board needs to be reached and sent the rest.
    const bool serverStored = StoreRecord("Connection config", logId, [&] { SetServerConfig(logId); });
    // Taken at once: a concurrent change of the device configuration costs the Ethernet and
    // modem records, not the server's.
    platform::DeviceConfigFile::Handle writable;
    if (!StoreRecord("Ethernet and modem configs", logId, [&] {
            writable =
                platform::DeviceConfigFile::getInstance()->preemptToChangeConfig("PrepareConfigManagerToConnect()", 0);
        }))
        return serverStored;
    U_LogNotice(logId, "Ethernet config to manage v1xx to v2xx :\n");
    SetNetworkConfigs(*writable, logId);
    StoreRecord("Modem config", logId, [&] { SetModemConfig(*writable, logId); });
    // The handle gives the configuration back as it goes.
    return serverStored;
}

void V1ToV2Migration::SetNetworkConfigs(platform::DeviceConfigFileWritable& file, int logId) {
    std::set<int> migrated;
    for (size_t i = 0; i < m_ethConfs.size(); ++i) {
        const InterfaceConfigDto& legacy = m_ethConfs[i];
        const int index = InterfaceIndex(legacy.id, i);
        if (index < 0 || index >= platform::NB_ETHERNET || !migrated.insert(index).second) {
            // The others are migrated all the same; this one has no interface of its own here.
            U_LogWarning(logId, "Ethernet config %s not migrated : no such interface on this board\n",
                         legacy.id.c_str());
            continue;
        }
        auto config = std::make_shared<platform::NetworkConfig>(index);
        config->m_ip = legacy.ip;
        config->m_netmask = legacy.netmask;
        config->m_gateway = legacy.gateway;
        if (!legacy.dns.empty())
            config->m_dns1 = legacy.dns[0];
        if (legacy.dns.size() > 1)
            config->m_dns2 = legacy.dns[1];
        U_LogNotice(logId, "    id = %d\n", index);
        U_LogNotice(logId, "    ip = %s\n", config->m_ip.c_str());
        U_LogNotice(logId, "    netmask = %s\n", config->m_netmask.c_str());
        U_LogNotice(logId, "    gateway = %s\n", config->m_gateway.c_str());
        U_LogNotice(logId, "    dns1 = %s\n", config->m_dns1.c_str());
        U_LogNotice(logId, "    dns2 = %s\n", config->m_dns2.c_str());
        const std::string what = "Ethernet config " + std::to_string(index);
        StoreRecord(what.c_str(), logId, [&] { file.setNetworkConfig(index, config, logId != 0, 0); });
    }
}

void V1ToV2Migration::SetModemConfig(platform::DeviceConfigFileWritable& file, int logId) {
    const ConnectionSettingsDto& legacy = m_modemConf;
    auto nextGenModemConf = std::make_shared<platform::ModemConfig>();
    nextGenModemConf->m_pinMode = legacy.pinMode;
    nextGenModemConf->m_pinCode = legacy.pinCode;
    nextGenModemConf->m_apn = legacy.apn;
    nextGenModemConf->m_login = legacy.login;
    nextGenModemConf->m_password = legacy.password;
    // A type without a code (not set, or a legacy text not in the table) gives the empty text.
    nextGenModemConf->m_authType = s_authTypeStringConverter().To(legacy.authType);
    nextGenModemConf->m_delay = legacy.delay;
    nextGenModemConf->m_autoconnectInterval = legacy.autoconnectInterval;
    nextGenModemConf->m_debugConn = legacy.debugConn;
    nextGenModemConf->m_debugAt = legacy.debugAt;
    nextGenModemConf->m_useAsMainConnection = true;
    U_ASSERT(nextGenModemConf->usePeerDNS());

    const platform::ModemConfig& c = *nextGenModemConf;
    U_LogNotice(logId, "Modem config to manage v1xx to v2xx :\n");
    U_LogNotice(logId, "    pin mode = %s\n", c.m_pinMode.c_str());
    U_LogNotice(logId, "    pin code = %s\n", Masked(c.m_pinCode));
    U_LogNotice(logId, "    apn = %s\n", c.m_apn.c_str());
    U_LogNotice(logId, "    login = %s\n", c.m_login.c_str());
    U_LogNotice(logId, "    password = %s\n", Masked(c.m_password));
    U_LogNotice(logId, "    authType = %s\n", c.m_authType.c_str());
    U_LogNotice(logId, "    delay = %lld\n", static_cast<long long>(c.m_delay));
    U_LogNotice(logId, "    autoconnect interval = %lld\n", static_cast<long long>(c.m_autoconnectInterval));
    U_LogNotice(logId, "    debug conn = %d\n", c.m_debugConn ? 1 : 0);
    U_LogNotice(logId, "    debug AT = %d\n", c.m_debugAt ? 1 : 0);
    U_LogNotice(logId, "    use as main connection = %d\n", c.m_useAsMainConnection ? 1 : 0);
    U_LogNotice(logId, "    use peer DNS = %d\n", c.usePeerDNS() ? 1 : 0);
    file.setModemConfig(nextGenModemConf);
}

void V1ToV2Migration::SetServerConfig(int logId) {
    auto server = std::make_shared<rsi::ServerConfig>(0);
    server->m_interface = m_connConf.interface;
    server->m_serverType = m_connConf.typeServer;
    rsi::FtpServerConfig& ftp = server->m_ftp;
    // The address is what enables the new server: only an enabled legacy connection gives one.
    if (m_connConf.enabled)
        ftp.m_address = m_ftpConf.address;
    ftp.m_port = m_ftpConf.port;
    ftp.m_login = m_ftpConf.login;
    ftp.m_password = m_ftpConf.password;
    ftp.m_two_steps_disabled = m_ftpConf.twoStepsSendingDisabled;
    // Each folder over the new record's default, which an empty legacy one keeps.
    for (const auto& [folder, legacy] : {std::pair{&ftp.m_dir_config, &m_stratConf.dirConfig},
                                         {&ftp.m_dir_data, &m_stratConf.dirData},
                                         {&ftp.m_dir_alarm, &m_stratConf.dirAlarm},
                                         {&ftp.m_dir_cmd, &m_stratConf.dirCmd},
                                         {&ftp.m_dir_log, &m_stratConf.dirLog},
                                         {&ftp.m_dir_def, &m_stratConf.dirDef},
                                         {&ftp.m_dir_bin, &m_stratConf.dirBin},
                                         {&ftp.m_dir_script, &m_stratConf.dirScript}})
        *folder = ServerFolder(*legacy, *folder);
    ftp.m_header_option = m_stratConf.headerOption;
    ftp.m_dump_logs = m_stratConf.dumpLogs;

    U_LogNotice(logId, "Connection config to manage v1xx to v2xx :\n");
    U_LogNotice(logId, "    enabled = %d\n", server->isEnabled() ? 1 : 0);
    U_LogNotice(logId, "    interface = %s\n", server->m_interface.c_str());
    U_LogNotice(logId, "    type_server = %s\n", server->m_serverType.c_str());
    U_LogNotice(logId, "    address = %s\n", ftp.m_address.c_str());
    U_LogNotice(logId, "    port = %lld\n", static_cast<long long>(ftp.m_port));
    U_LogNotice(logId, "    login = %s\n", ftp.m_login.c_str());
    U_LogNotice(logId, "    password = %s\n", Masked(ftp.m_password));
    U_LogNotice(logId, "    two step disabled = %d\n", ftp.m_two_steps_disabled ? 1 : 0);
    U_LogNotice(logId, "    dir config = %s\n", ftp.m_dir_config.c_str());
    U_LogNotice(logId, "    dir data = %s\n", ftp.m_dir_data.c_str());
    U_LogNotice(logId, "    dir alarm = %s\n", ftp.m_dir_alarm.c_str());
    U_LogNotice(logId, "    dir cmd = %s\n", ftp.m_dir_cmd.c_str());
    U_LogNotice(logId, "    dir log = %s\n", ftp.m_dir_log.c_str());
    U_LogNotice(logId, "    dir def = %s\n", ftp.m_dir_def.c_str());
    U_LogNotice(logId, "    dir bin = %s\n", ftp.m_dir_bin.c_str());
    U_LogNotice(logId, "    dir script = %s\n", ftp.m_dir_script.c_str());
    U_LogNotice(logId, "    header option = %d\n", ftp.m_header_option ? 1 : 0);
    U_LogNotice(logId, "    dump logs = %d\n", ftp.m_dump_logs ? 1 : 0);
    platform::ConfigManager::getConcreteInstance()->setServerConfig(0, server);
}

void V1ToV2Migration::WaitModemRegistered(int logId) {
    if (!m_services.waitModemRegistered) {
        LogNotBuiltIn(logId, "Modem", "Wait for modem registered");
        return;
    }
    U_LogNotice(logId, "Wait for modem registered...\n");
    const uint32_t start = Now();
    for (;;) {
        if (U_TickElapsed(start, Now()) > kModemRegisteredTimeoutMs - 1) {
            U_LogNotice(logId, "Wait for modem registered -> failed\n");
            return;
        }
        Sleep(1000);
        const uint32_t elapsed = U_TickElapsed(start, Now());
        const uint32_t rest = elapsed < kModemRegisteredTimeoutMs ? kModemRegisteredTimeoutMs - elapsed : 0;
        if (m_services.waitModemRegistered(rest)) {
            U_LogNotice(logId, "Wait for modem registered -> done\n");
            return;
        }
    }
}

} // namespace Tolm2Fw
