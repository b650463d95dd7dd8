/*
 * Creates templates by protocol name and answers for their names, web indexes and JSON fields.
 * createTemplate sorts the protocol into a family: Modbus and inverter templates come from maker
 * functions kept in one static behind a mutex, the script and slave ones are constructed directly.
 * setTemplateMaker must therefore run before the first Modbus or inverter template is asked for.
 * Every constructor binds the JSON field names to the object's own members, which is what lets the
 * inherited record code fill and copy them. The validity flag and the variable list are outside
 * those bindings and are handled by hand.
 */
#include "devices/model/SiTemplateConfig.h"

#include "devices/model/InterfaceType.h"
#include "devices/model/ModbusSlaveConfig.h"
#include "devices/model/TemplateManager.h"
#include "devices/model/Tools.h"
#include "devices/model/VirtualDeviceTemplate.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Strings.h"
#include "gateway/Mutex.h"
#include "settings/ConfigManager.h"
#include "settings/ConnectionStatusManagement.h"
#include "settings/FtpConnection.h"

#include <array>
#include <utility>

namespace platform {

namespace {

// The makers installed by the application, read by createTemplate on any thread.
struct Makers {
    // Guards both functions below; makerOf and setTemplateMaker take it for each access.
    Mutex mutex{Mutex::MUTEX_TYPE_PLAIN};
    SiTemplateConfig::TemplateMaker modbus;
    SiTemplateConfig::TemplateMaker inverter;
};

Makers& makers() {
    // A function-local static is constructed on first use, and only once even with several
    // threads, so a maker can be installed at any point of start-up.
    static Makers s_makers;
    return s_makers;
}

SiTemplateConfig::TemplateMaker makerOf(SiTemplateConfig::TemplateFamily family) {
    Makers& m = makers();
    LockScope lock(m.mutex);
    // The returned copy is made before the lock is released. A family other than Modbus gets the
    // inverter maker, so a new enumerator would need its own case here.
    return family == SiTemplateConfig::TemplateFamily::Modbus ? m.modbus : m.inverter;
}

std::shared_ptr<SiTemplateConfig> makeWith(SiTemplateConfig::TemplateFamily family, const std::string& defFileName,
                                           const std::string& protocolName) {
    // Copied out of the lock: a maker may take its own locks.
    SiTemplateConfig::TemplateMaker maker = makerOf(family);
    // An empty std::function throws std::bad_function_call when called, hence the test before the
    // call.
    if (!maker) {
        U_ASSERT_MSG("No template maker installed for the protocol %s", protocolName.c_str());
        return nullptr;
    }
    return maker(defFileName);
}

struct ProtocolName {
    const char* match;
    const char* canonical;
};

// Searched in this order; the first match ignoring case gives the canonical name.
constexpr std::array<ProtocolName, 19> s_protocolNames = {{
    {"none", "none"},
    {"Modbus", "modbusRTU"},
    {"io", "io"},
    {"tic", "tic"},
    {"modbusRTU", "modbusRTU"},
    {"modbusTCP", "modbusTCP"},
    {"DANFOSS", "DANFOSS"},
    {"DELTA", "DELTA"},
    {"DIEHLAKO", "DIEHLAKO"},
    {"FRONIUS", "FRONIUS"},
    {"INGETEAM", "INGETEAM"},
    {"KACO", "KACO"},
    {"PW1", "PW1"},
    {"SCHNEIDER", "SCHNEIDER"},
    {"SIEMENS", "SIEMENS"},
    {"SMANET", "SMANET"},
    {"SOLARMAX", "SOLARMAX"},
    {"VAISALA", "VAISALA"},
    {"ModbusSlave", "ModbusSlave"},
}};

bool sameNoCase(const std::string& a, const char* b) {
    return UtilsCpp::CompareNoCase(a, b) == 0;
}

} // namespace

// m_defFileName is declared before m_valid and so is initialised first; the flag has to read the
// member, because the parameter has already been moved from. Swapping the two declarations would
// break this.
SiTemplateConfig::SiTemplateConfig(std::string defFileName)
    : JsonConfigNG("model"), m_defFileName(std::move(defFileName)), m_valid(!m_defFileName.empty()) {
    registerFields();
}

SiTemplateConfig::SiTemplateConfig(std::string defFileName, std::string categoryName, std::string manufacturerName,
                                   std::string templateName, std::string protocolName, bool valid)
    : SiTemplateConfig(std::move(defFileName)) {
    // The delegated constructor has already bound the fields, but they hold addresses, so values
    // assigned now are seen through them. The last assignment overrides the flag derived from the
    // file name: an empty name with valid set to true gives a valid template.
    m_categoryName = std::move(categoryName);
    m_manufacturerName = std::move(manufacturerName);
    m_templateName = std::move(templateName);
    m_protocolName = std::move(protocolName);
    m_valid = valid;
}

SiTemplateConfig::~SiTemplateConfig() = default;

// Each entry holds the address of a member of this very object, so the members must stay where
// they are for its whole life. The keys are the names in the JSON record, and copyFromWithoutVars
// leaves "variables" out by that same key.
void SiTemplateConfig::registerFields() {
    using UtilsCpp::JsonFields;
    m_fields["categoryName"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_categoryName);
    m_fields["manufacturerName"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_manufacturerName);
    m_fields["templateName"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_templateName);
    m_fields["protocolName"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_protocolName);
    m_fields["defFileName"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_defFileName);
    m_fields["forceWriteFunctionCode"] = std::make_shared<JsonField>(UtilsCpp::FIELD_BOOL, &m_forceWriteFunctionCode);
    m_fields["variables"] = std::make_shared<JsonField>(UtilsCpp::FIELD_ARRAY, &m_variables);
}

std::shared_ptr<SiTemplateConfig> SiTemplateConfig::createTemplate(const std::string& defFileName,
                                                                   const std::string& protocolName) {
    // The family tests come first, so a name they accept never reaches the comparisons below.
    if (Common::isProtocolModbus(protocolName, true))
        return makeWith(TemplateFamily::Modbus, defFileName, protocolName);
    if (Common::isProtocolInv(protocolName, true))
        return makeWith(TemplateFamily::Inverter, defFileName, protocolName);
    if (sameNoCase(protocolName, PROTOCOL_NONE))
        return std::make_shared<VirtualDeviceTemplate>(defFileName);
    if (sameNoCase(protocolName, PROTOCOL_MODBUS_SLAVE))
        return std::make_shared<ModbusSlaveConfig>(defFileName);
    // Unlike normalizeProtocolName, which throws, an unknown name gives a null pointer here;
    // callers must test the result, which is also null when the family has no maker.
    return nullptr;
}

void SiTemplateConfig::setTemplateMaker(TemplateFamily family, TemplateMaker maker) {
    Makers& m = makers();
    // A createTemplate call that has already copied the previous maker still finishes with it;
    // later calls see the new one.
    LockScope lock(m.mutex);
    (family == TemplateFamily::Modbus ? m.modbus : m.inverter) = std::move(maker);
}

std::string SiTemplateConfig::normalizeProtocolName(const std::string& name) {
    // Whole names are compared: "MODBUS" stops at the second entry and gives "modbusRTU", while
    // "modbustcp" passes it and stops at the sixth with "modbusTCP".
    for (const ProtocolName& entry : s_protocolNames) {
        if (sameNoCase(name, entry.match))
            return entry.canonical;
    }
    throw UtilsCpp::InvalidArgumentException("Unknown protocol name " + name);
}

void SiTemplateConfig::reportV1(const std::shared_ptr<FtpConnection>& ftpConnection, const std::string& text) {
    if (ftpConnection && ftpConnection->m_statusManagement) {
        ftpConnection->m_statusManagement->log(text, 5);
        return;
    }
    // The text goes through "%s" because it may contain percent signs, which would be read as
    // conversions if it were the format itself.
    U_LogWarning(0, "%s\n", text.c_str());
}

// ---- template interface ----------------------------------------------------------------------

std::string SiTemplateConfig::getWebIndex() {
    // The index follows the definition-file name, not the template name, so renaming the model
    // leaves it alone.
    U_ASSERT(!isVirtual());
    std::string name = m_defFileName;
    return Tools::stringToIndex(name);
}

std::string SiTemplateConfig::getTemplateName() {
    U_ASSERT(!isVirtual());
    return m_templateName;
}

std::string SiTemplateConfig::getCategoryName() {
    return m_categoryName;
}

std::string SiTemplateConfig::getManufacturerName() {
    return m_manufacturerName;
}

std::string SiTemplateConfig::getModelName() {
    // The same string as getTemplateName, but without the assertion, so this one also suits a
    // virtual device's template.
    return m_templateName;
}

std::string SiTemplateConfig::getCategoryWebIndex() {
    U_ASSERT(!isVirtual());
    return TemplateManager::getConcreteInstance()->getOrCreateCategory(m_categoryName);
}

std::string SiTemplateConfig::getManufacturerWebIndex() {
    U_ASSERT(!isVirtual());
    return TemplateManager::getConcreteInstance()->getOrCreateManufacturer(m_manufacturerName);
}

std::string SiTemplateConfig::getProtocolName() {
    U_ASSERT(!isVirtual());
    return m_protocolName;
}

std::shared_ptr<UtilsCpp::JsonVal> SiTemplateConfig::getTemplateParams() {
    U_ASSERT(!isVirtual());
    return m_variables;
}

bool SiTemplateConfig::isLocalModel() {
    U_ASSERT(!isVirtual());
    // These comparisons respect case, unlike those of createTemplate, so the member must hold the
    // canonical spelling: "modbusrtu" would go on to the file-name test.
    if (m_protocolName == "modbusTCP" || m_protocolName == "modbusRTU" || m_protocolName == "SMANET")
        return false;
    std::string id = ConfigManager::getConcreteInstance()->getConcentratorId();
    // With the identifier "AB12", the file name "AB12_pump.csv" is local and "pump_AB12.csv" is
    // not.
    return m_defFileName.starts_with(id);
}

size_t SiTemplateConfig::getNbOfVariables() const {
    // A list may be present while the flag is false; it then counts as empty.
    return m_valid ? m_defVariables2.size() : 0;
}

void SiTemplateConfig::copyFromWithoutVars(const SiTemplateConfig& other) {
    // Copies the bound fields, the definition-file name among them. The flag is not a bound field,
    // so it needs its own line; without it the flag would still reflect the name given at
    // construction.
    UtilsCpp::JsonFields::copyFrom(other, "variables");
    m_valid = other.m_valid;
    U_ASSERT(m_defVariables2.empty());
}

} // namespace platform
