// The template of the board's own inputs and outputs (three digital inputs, four analogue inputs
// and the relay), acquired as the one device "io": one io::IoConfig record per input or output
// and the name of the I/O definition file the template belongs to, which is also its
// definition-file name. It is the settings record "vorna" of the I/O template file and the
// si::SiTemplate that the template manager lists, the I/O layer, the data store and the web read.
//
// Its JSON form is {"ioConfig": [record, ...], "ioFileName": text}. The variable headers (one
// per record, in list order, ignored records included) are not stored: postLoadFromJson rebuilds
// them after every read and every change below.
//
// Ownership and threads: a template is made and filled (from JSON, from a V1 definition file, by
// the web or a REST change) by the one thread that made it, before any other thread can see it;
// once installed it is shared through std::shared_ptr and only read, from any thread. Every
// change builds a new template. No lock.
#pragma once

#include "devices/model/IoConfig.h"
#include "devices/model/SiTemplate.h"
#include "foundation/json/JsonFields.h"
#include "foundation/json/JsonVector.h"
#include "settings/JsonConfig.h"

#include <memory>
#include <string>
#include <vector>

namespace Devices {
class RestIoConfig;
}

namespace io {
class SiVariableHeaderIo;
}

namespace platform {

class FtpConnection;
class ModelFields;

// The parameters the web sends with a new I/O list: "ioConfig", the records under free keys (a
// JSON object), and "ioFileName". Read only.
class WebIoParameters : public UtilsCpp::JsonFields {
public:
    WebIoParameters();
    WebIoParameters(const WebIoParameters&) = delete;
    WebIoParameters& operator=(const WebIoParameters&) = delete;

    // As UtilsCpp::JsonFields, and the problem of a faulty I/O record comes back too (the
    // records before it stay).
    std::string fromJsonVal(const std::shared_ptr<UtilsCpp::JsonVal>& value) override;

    UtilsCpp::JsonStringMap<io::IoConfig> m_ioConfig;
    std::string m_ioFileName;
};

class SiTemplateVorna : public JsonConfig, public si::SiTemplate {
public:
    using IoConfigs = UtilsCpp::JsonVector<io::IoConfig>;
    using Headers = std::vector<std::shared_ptr<io::SiVariableHeaderIo>>;

    // The eight default records (digital inputs 1 to 3 with the indexes 0 to 2, analogue inputs 1
    // to 4 with 3 to 6, the relay with 7, all ignored) for the I/O file name. No variable header
    // until postLoadFromJson runs.
    explicit SiTemplateVorna(const std::string& ioFileName);
    ~SiTemplateVorna() override;
    // A copy would carry no field bindings; a new template is made and filled.
    SiTemplateVorna(const SiTemplateVorna&) = delete;
    SiTemplateVorna& operator=(const SiTemplateVorna&) = delete;

    // ---- record ------------------------------------------------------------------------------------
    // As UtilsCpp::JsonFields, and the problem of a faulty I/O record comes back too: the records
    // before it stay and the I/O file name is not read. None of the V1 checks is applied.
    std::string fromJsonVal(const std::shared_ptr<UtilsCpp::JsonVal>& value) override;
    // The board's own stored record, read as every stored record is (StoredFileReading): each I/O
    // record read alone, and a member one of them refuses (a value of the wrong kind, a number
    // outside its bounds) costs that member only, which keeps the record's default; under
    // UtilsCpp::StoredTextsAsUsed a text holding a NUL, stored by an earlier release, keeps the
    // text before it. Each problem goes to the thread's UtilsCpp::ReadProblems under
    // "vorna.ioConfig[<i>].<key>" (logged here without one). The other records and the I/O file
    // name are read as stored. A list that is no array keeps the eight default records, said.
    void loadConfig(std::shared_ptr<ConfigHeader> header) override;
    // Rebuilds the variable headers, one per record, sharing it.
    void postLoadFromJson() override;
    // The records of the template in force, copied: what the rows of a server's file leave out
    // or a cell of them refuses keeps their values (loadV1Config).
    void copyInForce(const SiTemplateVorna& inForce);
    // Replaces the list with the rows of a V1 I/O definition file ({"info": [...], "variables":
    // [[...], ...]}; a missing "variables" reads as no row): true when the file is accepted, and
    // the I/O file name then becomes the one of the connection's pending acquisition
    // configuration. The list before the call is the one in force (copyInForce, else the eight
    // default records): a row that names one of its channels (IoConfig::v1Channel) is read over a
    // copy of that channel's record, so that a column the row leaves out or a cell refused keeps
    // the value in force (IoConfig::readV1Row); any other row over a new record. A row refused as
    // a whole keeps the channel's record in force, else it is left out; the file is refused for
    // a duplicate index, a duplicate non-empty tag, or an input or output number its kind does
    // not have or uses twice. Messages go to the connection's status log at notice level (to the
    // system log as warnings without a connection). A refused file leaves the records it read:
    // drop the template.
    bool loadV1Config(std::shared_ptr<FtpConnection> ftpConnection,
                      std::shared_ptr<UtilsCpp::JsonVal> configV1) override;
    // Appends one V1 row per record, in list order, to the array. The connection is not used.
    void saveV1Config(std::shared_ptr<FtpConnection> ftpConnection, std::shared_ptr<UtilsCpp::JsonVal> rows) override;

    // ---- template interface --------------------------------------------------------------------------
    std::string getWebIndex() override { return "_vorna"; }
    std::string getTemplateName() override { return "ioVorna"; }
    std::string getDefinitionFileName() override { return m_ioFileName; }
    std::string getCategoryName() override { return "ZumlexVorna"; }
    std::string getManufacturerName() override { return "Zumlex"; }
    std::string getModelName() override { return "ZumlexVorna"; }
    // The catalogue's web indexes of the category and the manufacturer, created when missing.
    std::string getCategoryWebIndex() override;
    std::string getManufacturerWebIndex() override;
    std::string getProtocolName() override { return "io"; }
    // The I/O file name begins with the concentrator identifier (any name when it is empty).
    bool isLocalModel() override;
    bool isWebCanEditTemplate() override { return true; }
    bool isWebCanCreateDevice() override { return false; }
    bool isWebCanDeleteDevice() override { return false; }
    // The I/O file name is not empty.
    bool isValid() override { return !m_ioFileName.empty(); }
    // The template's JSON object, a new value.
    std::shared_ptr<UtilsCpp::JsonVal> getTemplateParams() override;
    std::vector<std::shared_ptr<si::SiVariableHeader>> getVariableHeaders() const override;
    // The same headers in their own type, one per record in list order, for the I/O layer.
    const Headers& getIoVariableHeaders() const { return m_variableHeaders; }

    // ---- look-ups --------------------------------------------------------------------------------------
    // The first record of the physical kind and number, ignored ones included; empty when none.
    std::shared_ptr<io::IoConfig> getIoConfig(io::PhysIoType type, long long number) const;
    // The first record that is not ignored (action 0) with exactly that name; empty when none.
    std::shared_ptr<io::IoConfig> getIoConfig(const std::string& name) const;
    // The names of the records that are not ignored, in list order.
    std::vector<std::string> getIoDeviceList() const;

    // ---- changes from the web and REST -----------------------------------------------------------------
    // Replaces the list with the records of the model's "parameters" ({"ioConfig": {key: record},
    // "ioFileName": ...}), in ascending byte order of the keys, indexed 1, 2, 3... whatever index
    // they carried. The I/O file name stays. Returns "" when done, else the problem of the
    // parameters, with the template unchanged; a missing "ioConfig" is refused ("Missing I/O
    // list"), since it would erase every input and output. Throws
    // UtilsCpp::InvalidArgumentException "Tag not unique" for two records with one non-empty tag,
    // with the template unchanged.
    std::string updateIoTemplateFromWeb(ModelFields& model);
    // The same for the parameters themselves.
    std::string updateIoTemplateFromWeb(const std::shared_ptr<UtilsCpp::JsonVal>& parameters);
    // Changes the record of the REST record's physical kind and number in place: its name,
    // scale, I/O kind, offset, action, tag and unit (its index, number and physical kind stay).
    // Throws UtilsCpp::RestException "Unknown io" (HTTP 400, attributes "physIoType" and
    // "ioNumber") when there is none; UtilsCpp::InvalidArgumentException "Name can't be empty"
    // for a name of blanks only, "Invalid io type" for an I/O kind of another physical kind
    // (the record would turn into another input after a restart), both before any change; "Tag
    // not unique" when the change gives two records one non-empty tag, after the change (drop
    // the template).
    void createRestIo(std::shared_ptr<Devices::RestIoConfig> rest);

    IoConfigs m_ioConfig;
    std::string m_ioFileName;

private:
    // The message of the first record whose number its kind does not have or uses twice; "" when
    // every record passes.
    std::string checkIoNumbers() const;

    Headers m_variableHeaders;
};

} // namespace platform
