#include "protocols/modbus/ModbusTemplate.h"

#include "devices/config/DeviceConfig.h"
#include "devices/model/DefVariable2.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/utils/Exceptions.h"
#include "settings/ConnectionStatusManagement.h"
#include "settings/FtpConnection.h"

#include <algorithm>
#include <map>

namespace Modbus {

namespace {

constexpr int STATUS_LEVEL = 5;

void statusLog(const std::shared_ptr<platform::FtpConnection>& connection, const std::string& text) {
    if (connection && connection->m_statusManagement) {
        connection->m_statusManagement->log(text, STATUS_LEVEL);
        return;
    }
    // Without a connection the import has nobody to show it to but the system log.
    U_LogWarning(0, "%s\n", text.c_str());
}

std::string slaveText(long long slave) {
    return slave == -1 ? std::string() : std::to_string(slave);
}

} // namespace

void logError(const std::shared_ptr<platform::FtpConnection>& connection, const std::string& value,
              const std::string& prefix, const std::string& field) {
    statusLog(connection,
              "Invalid value (" + value + ") for " + prefix + "_" + field + ". No default value. Aborting.");
}

void logWarning(const std::shared_ptr<platform::FtpConnection>& connection, const std::string& value,
                const std::string& prefix, const std::string& field, const std::string& defaultValue) {
    statusLog(connection, "Invalid value (" + value + ") for " + prefix + "_" + field + ". Using default value (" +
                              defaultValue + ")");
}

ModbusTemplate::ModbusTemplate(std::string defFileName) : SiTemplateConfig(std::move(defFileName)) {}

ModbusTemplate::ModbusTemplate(const ModbusTemplate& other) : SiTemplateConfig(std::string()) {
    copyFromWithoutVars(other);
    doSetVariables(other.m_defVariables2, true);
    refreshEverythingDependingFromVariables(false);
}

ModbusTemplate::~ModbusTemplate() = default;

void ModbusTemplate::installTemplateMaker() {
    setTemplateMaker(TemplateFamily::Modbus,
                     [](const std::string& defFileName) { return std::make_shared<ModbusTemplate>(defFileName); });
}

// ---- requests -------------------------------------------------------------------------------------

std::shared_ptr<DefRequest> ModbusTemplate::getDefRequest(unsigned i) const {
    if (i >= m_defRequests.size())
        throw UtilsCpp::IndexOutOfRangeException(UTILS_LOCATION);
    return m_defRequests[i];
}

DefRequest ModbusTemplate::getDefRequestAsObject(unsigned i) const {
    auto req = getDefRequest(i);
    U_ASSERT(req);
    return req ? *req : DefRequest();
}

std::vector<DefRequest> ModbusTemplate::getDefRequestsAsObjects() const {
    std::vector<DefRequest> out;
    out.reserve(m_defRequests.size());
    for (const auto& tmp : m_defRequests) {
        U_ASSERT(tmp);
        if (tmp)
            out.push_back(*tmp);
    }
    return out;
}

std::shared_ptr<DefRequest> ModbusTemplate::getDefRequestForTag(std::string_view tag) const {
    for (const auto& req : m_defRequests) {
        U_ASSERT(req);
        if (req && req->getFirstVariableForTag(tag))
            return req;
    }
    return nullptr;
}

std::shared_ptr<DefRequest> ModbusTemplate::getDefRequestForVariable(std::string_view name) const {
    for (const auto& req : m_defRequests) {
        U_ASSERT(req);
        if (req && req->getFirstVariableForName(name))
            return req;
    }
    return nullptr;
}

// ---- rebuilding -----------------------------------------------------------------------------------

void ModbusTemplate::refreshRequests() {
    if (m_defVariables2.empty()) {
        m_defRequests.clear();
        return;
    }
    m_defRequests = makeModbusRequestsFromVariables(m_defVariables2);
}

void ModbusTemplate::refreshEverythingDependingFromVariables(bool renumber) {
    if (renumber) {
        int64_t index = 0;
        for (const auto& item : m_defVariables2) {
            U_ASSERT(item);
            if (item)
                item->m_index = index;
            ++index;
        }
    }
    refreshRequests();
    refreshVariables();
}

void ModbusTemplate::clearEverythingDependingFromVariables() {
    m_defRequests.clear();
    m_variables.reset();
}

// ---- editing --------------------------------------------------------------------------------------

void ModbusTemplate::doSetVariables(const DefVariables& list, bool copy) {
    m_defVariables2.clear();
    doAddVariables(list, copy);
}

void ModbusTemplate::doAddVariables(const DefVariables& list, bool copy) {
    for (const auto& item : list) {
        if (!copy) {
            m_defVariables2.push_back(item);
            continue;
        }
        U_ASSERT(item);
        auto mine = std::make_shared<DefVariable2>();
        if (item)
            mine->copyFrom(*item);
        m_defVariables2.push_back(std::move(mine));
    }
}

void ModbusTemplate::setVariables(const DefVariables& defVariables) {
    U_ASSERT(!defVariables.empty());
    doSetVariables(defVariables, false);
    refreshEverythingDependingFromVariables(false);
}

void ModbusTemplate::setVariablesFromOtherTemplate(const ModbusTemplate& other) {
    setVariables(other.m_defVariables2);
}

void ModbusTemplate::addVariablesFromOtherTemplate(const ModbusTemplate& other, bool refresh) {
    const auto& o = other;
    U_ASSERT(!o.m_defVariables2.empty());
    doAddVariables(o.m_defVariables2, false);
    if (refresh)
        refreshEverythingDependingFromVariables(true);
    else
        clearEverythingDependingFromVariables();
}

unsigned ModbusTemplate::deleteVariables(const std::set<std::string>& varNames, bool refresh) {
    U_ASSERT(!varNames.empty());
    const size_t currentNb = m_defVariables2.size();
    DefVariables kept;
    for (const auto& item : m_defVariables2) {
        U_ASSERT(item);
        if (!item || varNames.count(item->m_name) == 0)
            kept.push_back(item);
    }
    if (kept.size() == currentNb)
        return 0;
    doSetVariables(kept, false);
    if (refresh)
        refreshEverythingDependingFromVariables(true);
    else
        clearEverythingDependingFromVariables();
    U_ASSERT(m_defVariables2.size() <= currentNb);
    return static_cast<unsigned>(currentNb - m_defVariables2.size());
}

// ---- JSON and V1 ----------------------------------------------------------------------------------

void ModbusTemplate::postLoadFromJson() {
    SiTemplateConfig::postLoadFromJson();
    U_ASSERT(m_valid);
    // Every variable is in one of the four tables and of a known type, as a V1 file must say:
    // any other could neither be grouped into a request nor read, and the template is refused.
    for (const auto& def : m_defVariables2) {
        const RegisterType table = def->m_registerType;
        if (table < REGISTER_TYPE_COIL || table > REGISTER_TYPE_INPUT)
            throw UtilsCpp::InvalidArgumentException(def->getErrorMsgInfo() + "invalid value for registerType (" +
                                                     std::to_string(table) + ")");
        const Common::VariableType2 type = def->m_variableType;
        if (type < Common::VAR2_UINT8 || type >= Common::VAR2_EOL)
            throw UtilsCpp::InvalidArgumentException(def->getErrorMsgInfo() + "invalid value for variableType (" +
                                                     std::to_string(type) + ")");
    }
    refreshRequests();
}

void ModbusTemplate::preSaveToJson() {
    const bool inStep = m_variables && m_defVariables2.size() == m_variables->m_items.size();
    U_ASSERT(m_variables || m_defVariables2.empty());
    U_ASSERT(inStep || m_defVariables2.empty());
    // A batch left open would otherwise save a template without its variables.
    if (!inStep)
        refreshVariables();
}

bool ModbusTemplate::ValidateRequests(std::string& errors) const {
    errors.clear();
    std::map<std::string, int> seen;
    std::set<std::string> duplicates;
    for (const auto& def : m_defVariables2) {
        if (!def)
            continue;
        if (def->m_size == 0) {
            if (def->m_variableType == Common::VAR2_STRING) {
                errors += def->getErrorMsgInfo() + "type String with zero size";
                return false;
            }
            if (def->m_variableType == Common::VAR2_BITFIELD) {
                if (static_cast<uint64_t>(def->m_startBit) > 63) {
                    errors += def->getErrorMsgInfo() + "invalid value for startBit (" +
                              std::to_string(def->m_startBit) + ") when Type is BitField\n";
                    return false;
                }
                if (def->m_numberOfBits < 1 || def->m_numberOfBits > 63) {
                    errors += def->getErrorMsgInfo() + "invalid value for NumberOfBits (" +
                              std::to_string(def->m_numberOfBits) + ")\n";
                    return false;
                }
            }
        }
        if (seen[def->m_name]++ > 0)
            duplicates.insert(def->m_name);
        if (def->m_scaleFactor.empty())
            continue;
        const auto found = std::find_if(m_defVariables2.begin(), m_defVariables2.end(),
                                        [&](const auto& o) { return o && o->m_name == def->m_scaleFactor; });
        if (found == m_defVariables2.end()) {
            errors += def->getErrorMsgInfo() + "scaleFactor (" + def->m_scaleFactor + ") not found in variable list\n";
            return false;
        }
        if ((*found)->m_variableType != Common::VAR2_INT16) {
            errors += def->getErrorMsgInfo() + " scaleFactor '" + def->m_scaleFactor +
                      "' has a wrong type. Expected: I16, provided: " + (*found)->getTypeString() + "\n";
            return false;
        }
    }
    if (duplicates.empty())
        return true;
    errors = "Duplicate variable names are not allowed in a device. Aborting.\nInvalid variable names detected:\n";
    for (const auto& name : duplicates)
        errors += "  - " + name + "\n";
    return false;
}

bool ModbusTemplate::loadV1Config(std::shared_ptr<platform::FtpConnection> connection,
                                  std::shared_ptr<UtilsCpp::JsonVal> definition) {
    try {
        if (!SiTemplateConfig::loadV1Config(connection, definition))
            return false;
        std::string errors;
        if (!ValidateRequests(errors)) {
            reportV1(connection, "Modbus variables validation error :\n" + errors);
            return false;
        }
    } catch (const UtilsCpp::ExceptionRoot& e) {
        reportV1(connection, std::string("Modbus load config error :\n") + e.what());
        return false;
    }
    // A grouping failure here is the caller's to see: the template stays unusable.
    refreshEverythingDependingFromVariables(false);
    m_valid = true;
    return true;
}

std::string ModbusTemplate::updateTemplateFromWeb(platform::ModelFields&) {
    throw UtilsCpp::NotImplementedException(UtilsCpp::GetStdExceptionMsg("updateTemplateFromWeb", __FILE__, __LINE__));
}

bool ModbusTemplate::validateProtocolParameters(std::shared_ptr<platform::FtpConnection> connection,
                                                platform::DeviceConfig* device) {
    U_ASSERT(device != nullptr);
    if (device == nullptr)
        return false;
    const std::string prefix = "MODBUS" + std::to_string(device->m_daqId.getId());
    const std::string protocol = getProtocolName();
    if (protocol == "modbusTCP") {
        auto& tcp = device->m_modbusTCP;
        if (tcp.m_ipAddress.empty()) {
            logError(connection, "", prefix, "IpAddr");
            return false;
        }
        if (tcp.m_slave < 1 || tcp.m_slave > 254) {
            logError(connection, slaveText(tcp.m_slave), prefix, "Addr");
            return false;
        }
        if (tcp.m_respTimeout == -1) {
            logWarning(connection, "", prefix, "Timeout", "500");
            tcp.m_respTimeout = 500;
        }
        return true;
    }
    if (protocol == "modbusRTU") {
        auto& rtu = device->m_modbusRTU;
        if (rtu.m_slave < 1 || rtu.m_slave > 254) {
            logError(connection, slaveText(rtu.m_slave), prefix, "Addr");
            return false;
        }
        if (rtu.m_respTimeout == -1) {
            logWarning(connection, "", prefix, "Timeout", "1000");
            rtu.m_respTimeout = 1000;
        }
        return true;
    }
    statusLog(connection, "No protocol defined in " + getDefinitionFileName());
    return false;
}

} // namespace Modbus
