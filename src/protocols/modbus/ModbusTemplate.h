// The template of one model of Modbus RTU or TCP device: the device-template record (names,
// variable definitions and their JSON array) plus the read requests that cover every variable.
//
// After every public operation the requests equal a fresh grouping of the variables
// (makeModbusRequestsFromVariables) and the "variables" array holds one element per definition;
// only the batch edits (`refresh` false) leave both empty and absent until the caller ends the
// batch with refreshEverythingDependingFromVariables(true).
//
// No lock of its own: a template is edited only while nobody else holds it (the discovery edits
// its copies; the template file loads a new one before installing it), then read through shared
// pointers. Readers get copies of the request list, so what they hold survives a later rebuild.
#pragma once

#include "devices/model/SiTemplateConfig.h"
#include "protocols/modbus/DefRequest.h"

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class FtpConnection;
}

namespace Modbus {

class ModbusTemplate : public platform::SiTemplateConfig {
public:
    using RequestList = std::vector<std::shared_ptr<DefRequest>>;

    // No variables, no requests; valid when the name is not empty.
    explicit ModbusTemplate(std::string defFileName);
    // Every field but "variables" and the validity flag copied, each definition copied into a
    // private one, requests and array rebuilt (no renumbering): shares nothing with `other`.
    ModbusTemplate(const ModbusTemplate& other);
    ModbusTemplate& operator=(const ModbusTemplate&) = delete;
    ~ModbusTemplate() override;

    // Installs the maker of Modbus templates in the template factory.
    static void installTemplateMaker();

    // ---- requests ---------------------------------------------------------------------------------
    RequestList getDefRequests() const { return m_defRequests; }
    size_t getDefRequestNb() const { return m_defRequests.size(); }
    bool hasNoReadRequest() const override { return m_defRequests.empty(); }
    // UtilsCpp::IndexOutOfRangeException "Index out of range" past the end.
    std::shared_ptr<DefRequest> getDefRequest(unsigned i) const;
    DefRequest getDefRequestAsObject(unsigned i) const;
    std::vector<DefRequest> getDefRequestsAsObjects() const;
    // The first request holding the tag (name); empty when none. An empty text throws
    // UtilsCpp::InvalidArgumentException once there is a request.
    std::shared_ptr<DefRequest> getDefRequestForTag(std::string_view tag) const;
    std::shared_ptr<DefRequest> getDefRequestForVariable(std::string_view name) const;

    // ---- rebuilding -------------------------------------------------------------------------------
    // Throws what the grouping throws (duplicated index in a run, addresses out of range...).
    void refreshRequests();
    // `renumber`: each definition's "index" becomes its position first.
    void refreshEverythingDependingFromVariables(bool renumber);
    void clearEverythingDependingFromVariables();

    // ---- editing ----------------------------------------------------------------------------------
    // Shares the definitions as the new list (an empty one is asserted and leaves no variables).
    void setVariables(const DefVariables& defVariables) override;
    void setVariablesFromOtherTemplate(const ModbusTemplate& other);
    void addVariablesFromOtherTemplate(const ModbusTemplate& other, bool refresh);
    // How many definitions were removed; 0 changes nothing (no rebuild, no clear).
    unsigned deleteVariables(const std::set<std::string>& varNames, bool refresh);
    void doSetVariables(const DefVariables& list, bool copy);
    void doAddVariables(const DefVariables& list, bool copy);

    // ---- JSON and V1 --------------------------------------------------------------------------------
    // The definitions from "variables", then the requests.
    void postLoadFromJson() override;
    // The array already follows every edit; rebuilt only if a batch was left open.
    void preSaveToJson() override;
    // The V1 definition tree, then the checks of ValidateRequests; false with the reason logged
    // on the connection's status (or the system log). Grouping failures throw.
    bool loadV1Config(std::shared_ptr<platform::FtpConnection> connection,
                      std::shared_ptr<UtilsCpp::JsonVal> definition) override;
    // False with the first problem (or the duplicate names) in `errors`.
    bool ValidateRequests(std::string& errors) const;
    // Not for Modbus templates: UtilsCpp::NotImplementedException.
    std::string updateTemplateFromWeb(platform::ModelFields& model) override;
    // Checks the slave address of the device's protocol and fills a missing "respTimeout" with its
    // default; false with the reason on the connection's status.
    bool validateProtocolParameters(std::shared_ptr<platform::FtpConnection> connection,
                                    platform::DeviceConfig* device) override;

private:
    RequestList m_defRequests;
};

// "Invalid value (<value>) for <prefix>_<field>. No default value. Aborting." at level 5.
void logError(const std::shared_ptr<platform::FtpConnection>& connection, const std::string& value,
              const std::string& prefix, const std::string& field);
// "Invalid value (<value>) for <prefix>_<field>. Using default value (<defaultValue>)" at level 5.
void logWarning(const std::shared_ptr<platform::FtpConnection>& connection, const std::string& value,
                const std::string& prefix, const std::string& field, const std::string& defaultValue);

} // namespace Modbus
