// The template of a TIC electricity meter: which labels of the meter's tele-information become
// variables of the device, under which data index, name and tag. A named, ordered list of label
// records (si::TicDefConf) with the fixed identity of a TIC meter (protocol "tic", category
// "Meter", model "TIC Meter"), stored as the record "ticonf" of its template file.
//
// Also here: WebTicParameters, the record in which the web sends a new label list.
//
// Ownership and threads: a template is made empty for a name, filled once (from its JSON record,
// from the lines of a V1 file, from the web, or label by label by the meter detection) by the
// thread that made it, then shared through std::shared_ptr and never changed again: holders read
// it from any thread without a lock. Every change builds a new template. Nothing throws on bad
// data.
#pragma once

#include "devices/model/SiTemplate.h"
#include "devices/model/TicDefConf.h"
#include "foundation/json/JsonVector.h"
#include "settings/JsonConfig.h"

#include <memory>
#include <string>
#include <vector>

namespace platform {
class FtpConnection;
class ModelFields;
} // namespace platform

namespace tic {
class SiVariableHeaderTic;
}

namespace si {

class SiDefTicConfig : public platform::JsonConfigNG, public SiTemplate {
public:
    using HeadersTic = std::vector<std::shared_ptr<tic::SiVariableHeaderTic>>;

    // The web index of every TIC template.
    static constexpr const char* WEB_INDEX = "_ticTemplate";

    // An empty label list named for the definition file.
    explicit SiDefTicConfig(std::string defFileName);
    ~SiDefTicConfig() override;
    // A copy would carry no field bindings (see UtilsCpp::JsonFields).
    SiDefTicConfig(const SiDefTicConfig&) = delete;
    SiDefTicConfig& operator=(const SiDefTicConfig&) = delete;

    // ---- record ----------------------------------------------------------------------------------
    // Rebuilds the header list: one header per label, in list order.
    void postLoadFromJson() override;
    // The labels of the template in force, copied: what the lines of a server's file leave out
    // or a cell of them refuses keeps their values (loadV1Config).
    void copyInForce(const SiDefTicConfig& inForce);
    // Replaces the labels with one per line of `rows` (a JSON array of V1 lines, each an array of
    // fields). The labels before the call are the ones in force (copyInForce): a line of a label
    // in force is read over a copy of it, so that a column the line leaves out or a cell refused
    // keeps the value in force (TicDefConf::readV1Row); a line refused keeps that label as it is in
    // force; the line of a new label is read over a new record and left out when refused (fewer
    // than eleven fields, an index refused). Rebuilds the header list. False only when `rows` is
    // not an array: the caller then keeps the template it has. Refusals go to the connection's
    // status log.
    bool loadV1Config(std::shared_ptr<platform::FtpConnection> ftpConnection,
                      std::shared_ptr<UtilsCpp::JsonVal> rows) override;
    // Appends one V1 line per label, in list order (the first line of the file is not written
    // here).
    void saveV1Config(std::shared_ptr<platform::FtpConnection> ftpConnection,
                      std::shared_ptr<UtilsCpp::JsonVal> rows) override;

    // Reads the web's "parameters" (a WebTicParameters) into the label list, in ascending byte
    // order of the keys of its "defConfig"; the name stays. The reading's problem text, with the
    // template unchanged, else "". Call it on a new template named like the one edited.
    std::string updateFromWeb(platform::ModelFields& fields);

    // ---- template interface ----------------------------------------------------------------------
    bool isValid() override { return true; }
    bool isWebCanEditTemplate() override { return true; }
    bool isWebCanCreateDevice() override { return false; }
    bool isWebCanDeleteDevice() override { return true; }
    std::string getWebIndex() override { return WEB_INDEX; }
    std::string getDefinitionFileName() override { return m_defFileName; }
    std::string getCategoryName() override { return "Meter"; }
    std::string getManufacturerName() override { return "--"; }
    std::string getModelName() override { return "TIC Meter"; }
    std::string getTemplateName() override { return "Tic meter"; }
    // The catalogue's web index of the category "Meter", taken in when new.
    std::string getCategoryWebIndex() override;
    // The catalogue's web index of the manufacturer "Other" (not "--"), taken in when new.
    std::string getManufacturerWebIndex() override;
    std::string getProtocolName() override { return "tic"; }
    // A new tree of the record: "defConfig" and "defFileName".
    std::shared_ptr<UtilsCpp::JsonVal> getTemplateParams() override;
    // The name begins with the concentrator identifier, byte for byte.
    bool isLocalModel() override;
    // New headers sharing the labels, in list order.
    std::vector<std::shared_ptr<SiVariableHeader>> getVariableHeaders() const override;

    // A copy of the header list built at the last load (the same header objects).
    HeadersTic getVariableHeadersTic() const;
    const UtilsCpp::JsonVector<TicDefConf>& getDefConfig() const { return m_defConfig; }
    // Appends a label; for the meter detection filling a new template. Rebuilds the headers.
    void addDefConf(std::shared_ptr<TicDefConf> defConf);

    // The name and every label compared.
    bool operator==(const SiDefTicConfig& other) const;

private:
    void rebuildHeaders();

    std::string m_defFileName;
    UtilsCpp::JsonVector<TicDefConf> m_defConfig;
    HeadersTic m_headers;
};

// The web's new label list: "defConfig", an object of label records under free keys, and
// "defFileName" (read, not used). A "defConfig" that is not an object, or a label its reader
// refuses, ends the reading with the problem text: a partly read list must not replace a
// template.
class WebTicParameters : public UtilsCpp::JsonFields {
public:
    WebTicParameters();
    WebTicParameters(const WebTicParameters&) = delete;
    WebTicParameters& operator=(const WebTicParameters&) = delete;

    // "Not an object" for a value that is neither null nor an object.
    std::string fromJsonVal(const std::shared_ptr<UtilsCpp::JsonVal>& value) override;
    std::shared_ptr<UtilsCpp::JsonVal> toJsonVal() override;

    UtilsCpp::JsonStringMap<TicDefConf> m_defConfig;
    std::string m_defFileName;
};

} // namespace si
