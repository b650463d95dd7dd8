// The template (device model) of every device whose variables are described register by
// register, one Modbus::DefVariable2 each: Modbus RTU and TCP devices, inverters that speak
// their maker's protocol, script virtual devices and the logger's own Modbus slave.
//
// It is the settings record "model" of a template file and the si::SiTemplate of the devices
// that follow it. The JSON "variables" array and the variable list are two forms of the same
// data: a load from JSON builds the list from the array, every save rebuilds the array from the
// list.
//
// The Modbus and inverter templates live with their protocol layers, above this library: the
// application installs one maker per family (setTemplateMaker) through which createTemplate
// builds them.
//
// Ownership and threads: a template is made empty, filled once (from JSON, from a V1 definition
// or by setVariables and copyFromWithoutVars) by the thread that made it, then shared through
// std::shared_ptr and never changed again: holders may read it from any thread. Every change
// builds a new template.
#pragma once

#include "devices/model/SiTemplate.h"
#include "settings/JsonConfig.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Modbus {
class DefVariable2;
class SiVariableHeaderModbus;
} // namespace Modbus

namespace platform {

class DeviceConfig;
class FtpConnection;
class ModelFields;

// The protocol of a script virtual device, and that of the logger's own Modbus slave.
inline constexpr const char* PROTOCOL_NONE = "none";
inline constexpr const char* PROTOCOL_MODBUS_SLAVE = "ModbusSlave";

class SiTemplateConfig : public JsonConfigNG, public si::SiTemplate {
public:
    using DefVariables = std::vector<std::shared_ptr<Modbus::DefVariable2>>;
    using HeadersModbus = std::vector<std::shared_ptr<Modbus::SiVariableHeaderModbus>>;

    // The families whose templates are made by an installed maker.
    enum class TemplateFamily { Modbus, Inverter };
    // Builds an empty template of the family for the definition-file name.
    using TemplateMaker = std::function<std::shared_ptr<SiTemplateConfig>(const std::string& defFileName)>;

    // Valid when the name is not empty.
    explicit SiTemplateConfig(std::string defFileName);
    // Then the four names, and the validity flag takes `valid`.
    SiTemplateConfig(std::string defFileName, std::string categoryName, std::string manufacturerName,
                     std::string templateName, std::string protocolName, bool valid);
    ~SiTemplateConfig() override;
    // A copy would carry no field bindings (see UtilsCpp::JsonFields): templates are shared, and
    // a new one is filled with copyFromWithoutVars and setVariables.
    SiTemplateConfig(const SiTemplateConfig&) = delete;
    SiTemplateConfig& operator=(const SiTemplateConfig&) = delete;

    // A new empty template for the protocol (compared ignoring case): the installed maker of the
    // Modbus or inverter family, a VirtualDeviceTemplate for "none", a ModbusSlaveConfig for
    // "ModbusSlave". An empty pointer for any other name, and (after an assertion) for a family
    // whose maker is not installed.
    static std::shared_ptr<SiTemplateConfig> createTemplate(const std::string& defFileName,
                                                            const std::string& protocolName);
    // Installs the family's maker, replacing any previous one; an empty function removes it.
    // Called by the application at start-up (and by tests); safe from any thread.
    static void setTemplateMaker(TemplateFamily family, TemplateMaker maker);
    // The canonical protocol name: "none", "modbusRTU" (also for "Modbus"), "io", "tic",
    // "modbusTCP", the inverter protocols in capitals, "ModbusSlave"; compared ignoring case.
    // Throws UtilsCpp::InvalidArgumentException "Unknown protocol name <name>" for any other.
    static std::string normalizeProtocolName(const std::string& name);

    // ---- record ----------------------------------------------------------------------------------
    // Builds the list from the "variables" array (a missing one becomes a null value) and makes
    // the template valid. The problems of each variable are not looked at.
    void postLoadFromJson() override;
    // refreshVariables.
    void preSaveToJson() override;
    // Reads a V1 definition tree ("info" and "variables"): true when loaded. Messages go to the
    // connection's status log (it may be empty: then to the system log as warnings). Throws
    // UtilsCpp::InvalidArgumentException for a protocol name outside the table, before any
    // variable is read; every other failure answers false. The list before the call is the one
    // in force (copyInForce; empty for a new template), used when the file's protocol is the
    // same: each line is read over the variable in force of its index (loadV1Variables).
    bool loadV1Config(std::shared_ptr<FtpConnection> ftpConnection,
                      std::shared_ptr<UtilsCpp::JsonVal> configV1) override;
    // Writes "info" and "variables" (by increasing index, the first of equal indexes only) into
    // the tree. The connection is not used.
    void saveV1Config(std::shared_ptr<FtpConnection> ftpConnection,
                      std::shared_ptr<UtilsCpp::JsonVal> configV1) override;

    // ---- template interface ----------------------------------------------------------------------
    // getWebIndex, getTemplateName, getProtocolName, getCategoryWebIndex,
    // getManufacturerWebIndex, getTemplateParams and isLocalModel are not meant for a virtual
    // device's template (asserted "!isVirtual()"); they answer all the same.
    std::string getWebIndex() override;
    std::string getTemplateName() override;
    std::string getCategoryName() override;
    std::string getManufacturerName() override;
    std::string getModelName() override;
    // The web index of the category's (manufacturer's) name in the template manager's catalogue,
    // which takes the name in when it is new.
    std::string getCategoryWebIndex() override;
    std::string getManufacturerWebIndex() override;
    std::string getProtocolName() override;
    bool isWebCanEditTemplate() override { return false; }
    bool isWebCanCreateDevice() override { return true; }
    bool isWebCanDeleteDevice() override { return true; }
    // Applies a change of the web catalogue's model: the problem text, empty when accepted.
    virtual std::string updateTemplateFromWeb(ModelFields& model) = 0;
    // Checks a device's protocol settings against the template.
    virtual bool validateProtocolParameters(std::shared_ptr<FtpConnection> ftpConnection, DeviceConfig* device) = 0;
    bool isValid() override { return m_valid; }
    virtual bool isVirtual() const { return false; }
    // True for a template whose devices would be polled for nothing: a Modbus template whose
    // variables give no read request. Loading a V1 definition file reports it.
    virtual bool hasNoReadRequest() const { return false; }
    std::string getDefinitionFileName() override { return m_defFileName; }
    // The JSON "variables" array, shared.
    std::shared_ptr<UtilsCpp::JsonVal> getTemplateParams() override;
    // Replaces the list and rebuilds the array. Throws UtilsCpp::InvalidArgumentException (empty
    // message) for an empty list, leaving the template as it was.
    virtual void setVariables(const DefVariables& variables);
    // "modbusTCP", "modbusRTU" and "SMANET" never; any other protocol when the definition-file
    // name begins with the concentrator identifier.
    bool isLocalModel() override;
    // getVariableHeadersModbus as template headers.
    std::vector<std::shared_ptr<si::SiVariableHeader>> getVariableHeaders() const override;

    // ---- variables -------------------------------------------------------------------------------
    // 0 when not valid.
    size_t getNbOfVariables() const;
    // Some variable is tagged "cmdPwrPercent" or "cmdPwrWatt".
    bool hasRegCapability() const;
    // One header per variable, in list order; empty when not valid.
    HeadersModbus getVariableHeadersModbus() const;
    // The header of the first variable out of reading order, or an empty pointer.
    std::shared_ptr<Modbus::SiVariableHeaderModbus> getFirstUnorderedVariable() const;
    // Makes "variables" a new value holding each variable's JSON object; a null value when the
    // list is empty.
    void refreshVariables();
    const DefVariables& getVariables() const { return m_defVariables2; }

    // The protocol and the variables of the template in force, copied: a server's file of the
    // same protocol is read over them (loadV1Config).
    void copyInForce(const SiTemplateConfig& inForce);
    // Copies every JSON member but "variables", and the validity flag. The list must be empty
    // (asserted "m_defVariables2.empty()"; it is left as it is).
    void copyFromWithoutVars(const SiTemplateConfig& other);
    // The four names, the definition-file name, "forceWriteFunctionCode" and the variables; not
    // the validity flag nor the JSON array.
    bool operator==(const SiTemplateConfig& other) const;

    std::string m_categoryName;
    std::string m_manufacturerName;
    std::string m_templateName;
    std::string m_protocolName;
    std::string m_defFileName;
    // Holding-register variables of a one-register kind are written with function 16, not 6.
    bool m_forceWriteFunctionCode = false;
    std::shared_ptr<UtilsCpp::JsonVal> m_variables;

protected:
    // Reports a message of a V1 load: to the connection's status log at notice level, else to the
    // system log as a warning.
    static void reportV1(const std::shared_ptr<FtpConnection>& ftpConnection, const std::string& text);

    DefVariables m_defVariables2;
    bool m_valid = false;

private:
    void registerFields();
    // Reads the variables of a V1 tree into the list, each line over a copy of the variable in
    // force of its index (`inForce`), else over a new one. From a server (a connection) a line
    // whose value is refused is reported and keeps the variable in force, or is left out; read
    // locally it throws what the line throws. Throws when no line can be read, and what the tag
    // check throws.
    void loadV1Variables(const std::shared_ptr<FtpConnection>& ftpConnection, const UtilsCpp::JsonVal& variables,
                         bool forModbusSlaveConf, const DefVariables& inForce);
};

} // namespace platform
