// The uniform description of one definition file, whatever its kind: a maker's reference file
// (a V1 definition file of the reference tree), a user's Modbus or inverter template file, a TIC
// template or the I/O template. It says where the file lies, the name devices refer to it by, the
// name shown to the user, whether it is a reference file, and the protocol, manufacturer, model
// and category of its template, and whether that template can regulate power.
//
// A plain value: every list and look-up hands out copies, so a holder may change its copy freely.
// No lock. As JSON it is one object of its nine keys.
#pragma once

#include "foundation/json/JsonFields.h"

#include <memory>
#include <string>
#include <vector>

namespace platform {
class SiTemplateConfig;
class SiTemplateVorna;
} // namespace platform

namespace si {
class SiDefTicConfig;
}

namespace DefLibrary {

// The suffix of a user template file.
inline constexpr const char* DEF_FILE_SUFFIX = ".json";

class DefFileInfo : public UtilsCpp::CopiedRecord<DefFileInfo> {
public:
    DefFileInfo();
    // An entry for a Modbus or inverter definition file at `path`. A reference file is named after
    // the last component of its path (alias "Zumlex " and the name); a user template file after
    // that component less ".json" (alias the name). With a null template the file is read (V1 for
    // a reference file, the JSON template file otherwise). Throws
    // UtilsCpp::InvalidArgumentException for an empty path or a user path not ending in ".json",
    // UtilsCpp::FileNotFoundException for a file to read that does not exist, and what the
    // loader throws. A template that does not carry the entry's name is only asserted.
    DefFileInfo(const platform::SiTemplateConfig* templateConfig, std::string path, bool reference);
    DefFileInfo(std::string path, bool reference);
    DefFileInfo(const platform::SiTemplateConfig& templateConfig, std::string path, bool reference);
    // An entry of protocol "tic" named after the TIC template; throws for an empty path.
    DefFileInfo(const si::SiDefTicConfig& ticTemplate, std::string path);
    // An entry of protocol "io" named after the I/O template's "ioFileName"; throws for an empty
    // path.
    DefFileInfo(const platform::SiTemplateVorna& ioTemplate, std::string path);
    ~DefFileInfo() override = default;

    // Sorts the elements from startIndex on by name, then path (byte order); the elements before
    // keep their places. A start past the end is asserted and moves nothing. The shared form
    // expects non-empty elements (asserted).
    static void Sort(std::vector<DefFileInfo>& list, unsigned startIndex);
    static void Sort(std::vector<std::shared_ptr<DefFileInfo>>& list, unsigned startIndex);

    bool m_zumlexReferenceFile = false;
    std::string m_path;
    std::string m_name;
    std::string m_alias;
    bool m_regCapability = false;
    std::string m_protocol;
    std::string m_manufacturer;
    std::string m_model;
    std::string m_category;

private:
    void bindFields();
    // Path, flag, name and alias; the template's members; reads the file when none is given.
    void fromTemplate(const platform::SiTemplateConfig* templateConfig, std::string path, bool reference);
    void takeTemplate(const platform::SiTemplateConfig& templateConfig);
};

// Name, then path, in byte order.
bool operator<(const DefFileInfo& a, const DefFileInfo& b);

} // namespace DefLibrary
