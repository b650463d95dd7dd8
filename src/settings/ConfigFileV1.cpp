// The V1 text forms of settings: ".ini" files of "SECTION_KEY=value" lines (a key may carry an
// index, "SECTION_KEY[2]=value", and a value of "{" opens a table of ";"-separated rows closed by
// a "}" line), and semicolon-separated files (one "info" line, then the rows of "variables").
//
// The readers are pure: text in, tree out, odd lines skipped. They never throw on bad text; a
// line they cannot use is skipped, with a status-log line where the writer of the file may want
// to know.
#include "settings/ConfigFile.h"

#include "foundation/base/File.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/StringToNum.h"
#include "foundation/utils/Strings.h"
#include "settings/ConfigHeader.h"
#include "settings/ConnectionStatusManagement.h"
#include "settings/FtpConnection.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace platform {

namespace {

using UtilsCpp::JsonVal;

// Highest index accepted in "SECTION_KEY[i]": a V1 file never lists more than a few hundred
// devices or variables, and a larger index would make the section array that large.
constexpr long kMaxV1Index = 1024;

void Log(const ConfigFile::StatusPtr& status, const std::string& text) {
    if (status)
        status->log(text, 5);
}

bool IsBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string Trim(const std::string& line) {
    size_t begin = 0;
    size_t end = line.size();
    while (begin < end && IsBlank(line[begin]))
        ++begin;
    while (end > begin && IsBlank(line[end - 1]))
        --end;
    return line.substr(begin, end - begin);
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        size_t pos = text.find(separator, start);
        if (pos == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, pos - start));
        start = pos + 1;
    }
}

// The index of a name ending in "]": the name is cut to its part before the first "[". -1 for
// a name without index; false when the index cannot be used (the line is then ignored).
bool TakeIndex(const ConfigFile::StatusPtr& status, std::string& name, long& index, const std::string& line) {
    index = -1;
    if (name.empty() || name.back() != ']')
        return true;
    std::vector<std::string> pieces = Split(name.substr(0, name.size() - 1), '[');
    if (pieces.size() < 2) {
        Log(status, "Ignoring line without index start (" + line + ")");
        return false;
    }
    errno = 0;
    index = strtol(pieces[1].c_str(), nullptr, 10);
    if (index < -1 || index > kMaxV1Index || errno == ERANGE) {
        Log(status, "Ignoring line with index out of range (" + line + ")");
        return false;
    }
    name.erase(name.find('[')); // what stands before the first "[", as pieces[0] holds
    return true;
}

// The object that receives the key: the section itself, or its element at the index. A section
// is used either as an object or as an array, as its first line decided; a line of the other
// form gives an empty pointer.
std::shared_ptr<JsonVal> Target(JsonVal& tree, const std::string& sectionName, long index) {
    std::shared_ptr<JsonVal> section = tree.getValue(sectionName);
    if (!section) {
        section = tree.setAttribObject(sectionName, std::make_shared<JsonVal>());
        if (index >= 0)
            section->resize(0);
    }
    if (index < 0)
        return section->m_type == JsonVal::TYPE_ARRAY ? nullptr : section;
    if (section->m_type != JsonVal::TYPE_ARRAY)
        return nullptr;
    if (static_cast<size_t>(index) >= section->m_items.size())
        section->resize(static_cast<uint32_t>(index + 1));
    return section->m_items[static_cast<size_t>(index)];
}

void ReadIniLine(const ConfigFile::StatusPtr& status, std::istream& in, JsonVal& tree, const std::string& line) {
    size_t eq = line.find('=');
    if (eq == std::string::npos)
        return;
    std::string name = line.substr(0, eq);
    // No setting holds a NUL: the key is left out, so that the value in force stays.
    if (line.find('\0') != std::string::npos) {
        Log(status, "Ignoring line holding a NUL character (" + UtilsCpp::ReplaceNonPrintable(std::string(name), '?') +
                        ")");
        return;
    }
    std::string value = line.substr(eq + 1);
    long index = -1;
    if (!TakeIndex(status, name, index, line))
        return;
    std::vector<std::string> parts = Split(name, '_');
    if (parts.size() != 2)
        return;
    std::shared_ptr<JsonVal> target = Target(tree, parts[0], index);
    if (!target) {
        Log(status, "Ignoring line mixing indexed and plain keys (" + line + ")");
        return;
    }
    if (value == "{") {
        // A table cut short by the end of the text leaves the key unset.
        std::shared_ptr<JsonVal> table = ConfigFile::parseTable(status, in);
        if (table)
            target->setAttribObject(parts[1], table);
        return;
    }
    target->setAttribString(parts[1], value);
}

// The text of one table item: a string, or the text form a number or boolean keeps.
std::string_view ItemText(const std::shared_ptr<JsonVal>& item) {
    return item ? item->m_text.view() : std::string_view();
}

// One field of a ";"-separated row: a text that held a separator would add a column (and every
// later column would be read one place off), or a line break a row.
std::string FieldText(const std::shared_ptr<JsonVal>& item) {
    return UtilsCpp::BlankFieldSeparators(std::string(ItemText(item)));
}

void WriteKey(std::ostream& out, const std::string& head, const std::shared_ptr<JsonVal>& value) {
    if (value && value->m_type == JsonVal::TYPE_ARRAY) {
        out << head << "={\n";
        ConfigFile::serializeTable(value, out);
        out << "}\n";
        return;
    }
    out << head << '=' << ItemText(value) << '\n';
}

void WriteIni(std::ostream& out, const JsonVal& tree) {
    for (const auto& [sectionName, section] : tree.m_attribs) {
        if (!section)
            continue;
        if (section->m_type == JsonVal::TYPE_ARRAY) {
            for (size_t i = 0; i < section->m_items.size(); ++i) {
                const auto& element = section->m_items[i];
                if (!element || element->m_type == JsonVal::TYPE_NULL)
                    continue;
                for (const auto& [key, value] : element->m_attribs)
                    WriteKey(out, sectionName + "_" + key + "[" + std::to_string(i) + "]", value);
            }
            continue;
        }
        for (const auto& [key, value] : section->m_attribs)
            WriteKey(out, sectionName + "_" + key, value);
    }
}

void WriteWhole(const std::string& dir, const std::string& fileName, const std::string& text) {
    const std::string path = dir + "/" + fileName;
    int err = U_FileReplaceAtomic(path.c_str(), text.data(), text.size(), 0600);
    if (err != 0)
        throw UtilsCpp::FileSystemException("Writing V1 file " + path + " failed", err);
}

} // namespace

std::shared_ptr<JsonVal> ConfigFile::convertV1IniStreamToJsonVal(StatusPtr status, std::istream& in) {
    auto tree = std::make_shared<JsonVal>();
    std::string raw;
    while (std::getline(in, raw)) {
        std::string line = Trim(raw);
        if (!line.empty())
            ReadIniLine(status, in, *tree, line);
    }
    return tree;
}

std::shared_ptr<JsonVal> ConfigFile::convertV1IniFileToJsonVal(StatusPtr status, const std::string& path) {
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        Log(status, "Cannot open input file " + path);
        return std::make_shared<JsonVal>();
    }
    return convertV1IniStreamToJsonVal(status, in);
}

std::shared_ptr<JsonVal> ConfigFile::convertV1IniFileToJsonVal(ConnectionPtr ftpConnection, const std::string& dir,
                                                               const std::string& fileName) {
    StatusPtr status = ftpConnection ? ftpConnection->m_statusManagement : nullptr;
    return convertV1IniFileToJsonVal(status, dir + "/" + fileName);
}

std::shared_ptr<JsonVal> ConfigFile::parseTable(StatusPtr status, std::istream& in) {
    auto table = std::make_shared<JsonVal>();
    table->resize(0);
    std::string raw;
    while (std::getline(in, raw)) {
        std::string line = Trim(raw);
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '}') {
            if (line.size() > 1)
                Log(status, "Invalid format for line (\"" + line + "\"). Ignoring characters after }");
            return table;
        }
        if (line.find('\0') != std::string::npos) {
            Log(status, "Ignoring table line holding a NUL character");
            continue;
        }
        std::shared_ptr<JsonVal> row = table->addItemArray();
        for (std::string& field : Split(line, ';'))
            row->addItemString(std::move(field));
    }
    return nullptr;
}

void ConfigFile::serializeTable(std::shared_ptr<JsonVal> table, std::ostream& out) {
    if (!table)
        return;
    for (const auto& row : table->m_items) {
        if (row && row->m_type == JsonVal::TYPE_ARRAY) {
            for (size_t i = 0; i < row->m_items.size(); ++i)
                out << (i ? ";" : "") << FieldText(row->m_items[i]);
        }
        out << '\n';
    }
}

void ConfigFile::convertJonValToV1IniFile(ConnectionPtr, std::shared_ptr<JsonVal> configV1, std::string dir,
                                          std::string fileName) {
    std::ostringstream out;
    if (configV1)
        WriteIni(out, *configV1);
    WriteWhole(dir, fileName, out.str());
}

void ConfigFile::convertJonValToV1CsvFile(std::shared_ptr<JsonVal> configV1, std::string dir, std::string fileName) {
    std::ostringstream out;
    std::shared_ptr<JsonVal> info = configV1 ? configV1->getValue("info") : nullptr;
    if (info) {
        for (size_t i = 0; i < info->m_items.size(); ++i)
            out << (i ? ";" : "") << FieldText(info->m_items[i]);
    }
    out << '\n';
    serializeTable(configV1 ? configV1->getValue("variables") : nullptr, out);
    WriteWhole(dir, fileName, out.str());
}

std::shared_ptr<FtpOutFile> ConfigFile::newV1FtpOutFile(ConnectionPtr ftpConnection,
                                                        const std::string& fileName) const {
    auto outFile = std::make_shared<FtpOutFile>(ftpConnection, fileName);
    const int64_t counter = m_configHeader->m_cptModified;
    U_ASSERT(UtilsCpp::IsNumberInRangeOf<int32_t>(counter));
    outFile->cptModified = static_cast<int32_t>(counter);
    return outFile;
}

std::shared_ptr<FtpOutFile> ConfigFile::writeV1IniOutFile(ConnectionPtr ftpConnection,
                                                          const std::shared_ptr<JsonVal>& configV1,
                                                          const std::string& fileName, unsigned logModule) const {
    auto outFile = newV1FtpOutFile(ftpConnection, fileName);
    convertJonValToV1IniFile(ftpConnection, configV1, outFile->m_dir, outFile->m_fileName);
    U_LogDebug(logModule, "File created %s %s\n", outFile->m_dir.c_str(), outFile->m_fileName.c_str());
    return outFile;
}

} // namespace platform
