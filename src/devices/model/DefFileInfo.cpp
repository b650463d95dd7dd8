/*
 * Builds the description of a definition file from its path and its template, and orders such
 * descriptions. The constructors first bind the JSON fields through the default constructor. Those
 * for Modbus and inverter files then go through fromTemplate, which derives the names from the
 * path and reads the file if no template was passed, while the TIC and I/O ones take the name from
 * the template itself. Sorting relies on the comparison operator, by name and then by path.
 */
#include "devices/model/DefFileInfo.h"

#include "devices/model/SiDefTicConfig.h"
#include "devices/model/SiTemplateConfig.h"
#include "devices/model/SiTemplateFile.h"
#include "devices/model/SiTemplateVorna.h"
#include "foundation/base/Assert.h"
#include "foundation/base/File.h"
#include "foundation/utils/Exceptions.h"
#include "settings/RecordFields.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace DefLibrary {

namespace {

constexpr const char* REFERENCE_ALIAS_PREFIX = "Zumlex ";

[[noreturn]] void refuse() {
    throw UtilsCpp::InvalidArgumentException(UtilsCpp::GetStdExceptionMsg("DefFileInfo", __FILE__, __LINE__));
}

// "defs/pump.json" gives "pump.json"; a path without a slash is returned whole.
std::string lastComponent(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool endsWithSuffix(const std::string& path) {
    size_t n = std::strlen(DEF_FILE_SUFFIX);
    // The size test must come first, because the subtraction would wrap for a path shorter than
    // the suffix.
    return path.size() >= n && path.compare(path.size() - n, n, DEF_FILE_SUFFIX) == 0;
}

} // namespace

DefFileInfo::DefFileInfo() {
    bindFields();
}

DefFileInfo::DefFileInfo(const platform::SiTemplateConfig* templateConfig, std::string path, bool reference)
    : DefFileInfo() {
    fromTemplate(templateConfig, std::move(path), reference);
}

// The null template makes fromTemplate read the file.
DefFileInfo::DefFileInfo(std::string path, bool reference) : DefFileInfo(nullptr, std::move(path), reference) {}

DefFileInfo::DefFileInfo(const platform::SiTemplateConfig& templateConfig, std::string path, bool reference)
    : DefFileInfo(&templateConfig, std::move(path), reference) {}

// Manufacturer, model and category stay empty and both flags stay false, as a TIC template
// supplies none of them here.
DefFileInfo::DefFileInfo(const si::SiDefTicConfig& ticTemplate, std::string path) : DefFileInfo() {
    if (path.empty())
        refuse();
    m_path = std::move(path);
    // The template interface's getters are not const; they only read.
    m_name = const_cast<si::SiDefTicConfig&>(ticTemplate).getDefinitionFileName();
    U_ASSERT(!m_name.empty());
    m_alias = m_name;
    m_protocol = "tic";
}

DefFileInfo::DefFileInfo(const platform::SiTemplateVorna& ioTemplate, std::string path) : DefFileInfo() {
    if (path.empty())
        refuse();
    m_path = std::move(path);
    m_name = ioTemplate.m_ioFileName;
    U_ASSERT(!m_name.empty());
    m_alias = m_name;
    // The cast is needed only because this getter is not const either.
    m_protocol = const_cast<platform::SiTemplateVorna&>(ioTemplate).getProtocolName();
}

// Passes the addresses of this object's members, so it has to run once for each constructed
// object, before the fields are used as JSON.
void DefFileInfo::bindFields() {
    using platform::BindField;
    BindField(m_fields, "zumlexReferenceFile", UtilsCpp::FIELD_BOOL, &m_zumlexReferenceFile);
    BindField(m_fields, "path", UtilsCpp::FIELD_STRING, &m_path);
    BindField(m_fields, "name", UtilsCpp::FIELD_STRING, &m_name);
    BindField(m_fields, "alias", UtilsCpp::FIELD_STRING, &m_alias);
    BindField(m_fields, "regCapability", UtilsCpp::FIELD_BOOL, &m_regCapability);
    BindField(m_fields, "protocol", UtilsCpp::FIELD_STRING, &m_protocol);
    BindField(m_fields, "manufacturer", UtilsCpp::FIELD_STRING, &m_manufacturer);
    BindField(m_fields, "model", UtilsCpp::FIELD_STRING, &m_model);
    BindField(m_fields, "category", UtilsCpp::FIELD_STRING, &m_category);
}

// The path is checked before anything is stored, and both names are derived from it before it is
// moved into m_path. An exception here leaves the constructor, so no half-filled entry reaches a
// caller.
void DefFileInfo::fromTemplate(const platform::SiTemplateConfig* templateConfig, std::string path, bool reference) {
    if (path.empty())
        refuse();
    if (reference) {
        // A reference file keeps its extension: "ref/meter1.csv" gives the name "meter1.csv" and
        // the alias "Zumlex meter1.csv".
        m_name = lastComponent(path);
        m_alias = REFERENCE_ALIAS_PREFIX + m_name;
    } else {
        if (!endsWithSuffix(path))
            refuse();
        std::string last = lastComponent(path);
        // "defs/pump.json" gives "pump" for both name and alias. The suffix contains no slash, so
        // the last component is at least as long as the suffix and the subtraction cannot wrap.
        m_name = last.substr(0, last.size() - std::strlen(DEF_FILE_SUFFIX));
        m_alias = m_name;
    }
    m_zumlexReferenceFile = reference;
    m_path = std::move(path);
    // With a template in hand the disk is not touched, so the file need not exist.
    if (templateConfig != nullptr) {
        U_ASSERT(templateConfig->m_defFileName == m_name);
        takeTemplate(*templateConfig);
        return;
    }
    if (!U_FileExists(m_path.c_str()))
        throw UtilsCpp::FileNotFoundException(m_path);
    // A transient file object: never stored, never saved.
    si::SiTemplateFile file(m_name);
    if (reference)
        file.loadFromV1File(m_path);
    else
        file.loadFromFile(m_path);
    auto t = file.getTemplateConfig();
    U_ASSERT(t);
    // A load that yields no template leaves an entry with path, name and alias but an empty
    // protocol and no regulation capability.
    if (!t)
        return;
    U_ASSERT(t->m_defFileName == m_name);
    takeTemplate(*t);
}

// Leaves m_name alone: the name comes from the path even when the template carries another one,
// which the callers assert.
void DefFileInfo::takeTemplate(const platform::SiTemplateConfig& templateConfig) {
    m_protocol = templateConfig.m_protocolName;
    m_manufacturer = templateConfig.m_manufacturerName;
    m_model = templateConfig.m_templateName;
    m_category = templateConfig.m_categoryName;
    m_regCapability = templateConfig.hasRegCapability();
}

// Two files of the same name in different directories are ordered by path, so only entries equal
// in both compare as equivalent. Byte order puts "Z" before "a".
bool operator<(const DefFileInfo& a, const DefFileInfo& b) {
    int byName = a.m_name.compare(b.m_name);
    return byName != 0 ? byName < 0 : a.m_path < b.m_path;
}

// The start index lets a caller append a group to a list and sort just that group. A start equal
// to the size is valid and leaves nothing to sort.
void DefFileInfo::Sort(std::vector<DefFileInfo>& list, unsigned startIndex) {
    U_ASSERT(startIndex <= list.size());
    if (startIndex >= list.size())
        return;
    std::sort(list.begin() + startIndex, list.end());
}

void DefFileInfo::Sort(std::vector<std::shared_ptr<DefFileInfo>>& list, unsigned startIndex) {
    U_ASSERT(startIndex <= list.size());
    if (startIndex >= list.size())
        return;
    std::sort(list.begin() + startIndex, list.end(),
              [](const std::shared_ptr<DefFileInfo>& a, const std::shared_ptr<DefFileInfo>& b) {
                  U_ASSERT(a);
                  U_ASSERT(b);
                  // Two empty pointers compare as equivalent, since `!a && b` is then false;
                  // std::sort needs such a strict order even for elements that were asserted.
                  if (!a || !b)
                      return !a && b; // empty ones first, so the order stays strict
                  return *a < *b;
              });
}

} // namespace DefLibrary
