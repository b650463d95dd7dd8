#include "devices/config/ScriptConfig.h"

#include "foundation/base/Assert.h"
#include "foundation/base/FilePath.h"
#include "foundation/base/Log.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Convert.h"
#include "foundation/utils/Strings.h"
#include "settings/ConfigFile.h"
#include "settings/ConnectionStatusManagement.h"
#include "settings/FtpConnection.h"
#include "settings/RecordFields.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace platform {

namespace {

constexpr const char* kSection = "SCRIPT";
constexpr int kNotice = 5;

bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() > tail.size() && text.substr(text.size() - tail.size()) == tail;
}

void Refuse(const std::shared_ptr<FtpConnection>& connection, const std::string& text) {
    const std::string shown = UtilsCpp::ReplaceNonPrintable(std::string(text), '?');
    U_LogWarning(CONFIG_LOG_MODULE, "%s\n", shown.c_str());
    if (connection && connection->m_statusManagement)
        connection->m_statusManagement->log(shown, kNotice);
}

// A line break in a value would end its V1 line and start another one of the server's choosing.
std::string OnOneLine(std::string text) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return text;
}

} // namespace

ScriptFields::ScriptFields() {
    BindField(m_fields, "scriptFilename", UtilsCpp::FIELD_STRING, &m_scriptFilename);
    BindField(m_fields, "enable", UtilsCpp::FIELD_BOOL, &m_enable);
    BindField(m_fields, "args", UtilsCpp::FIELD_STRING, &m_args);
}

ScriptFields::ScriptFields(std::string fileName, bool enable, std::string args) : ScriptFields() {
    m_scriptFilename = std::move(fileName);
    m_enable = enable;
    m_args = std::move(args);
}

bool ScriptFields::operator==(const ScriptFields& other) const {
    return m_scriptFilename == other.m_scriptFilename && m_enable == other.m_enable && m_args == other.m_args;
}

bool ScriptFields::isValidScriptName(std::string_view name) {
    if (name.empty() || name.size() > kMaxScriptNameBytes || name.front() == '.' || name.front() == '-' ||
        name.back() == '.' || !U_FileNameIsPlain(name))
        return false;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (!(isalnum(u) || c == '_' || c == '-' || c == '.'))
            return false;
    }
    return true;
}

bool ScriptFields::isValidScriptFileName(const std::string& fileName) {
    for (std::string_view suffix : {".lua", ".luax", ".luaw"})
        if (EndsWith(fileName, suffix))
            return isValidScriptName(std::string_view(fileName).substr(0, fileName.size() - suffix.size()));
    return false;
}

bool ScriptFields::isValidScriptArgs(const std::string& args) {
    return args.find_first_of("\r\n") == std::string::npos;
}

ScriptConfig::ScriptConfig() : JsonConfigNG("scripts") {}

// One entry of the stored list, its problems noted under its place ("scripts[<i>]"). A member
// that cannot be read costs that member alone (UtilsCpp::JsonFields): the others of the entry are
// still taken, and the entry stays in the list. Under the reading of the board's own file
// (StoredFileReading) a text with a NUL keeps the text before it and is said there, by its
// setting's name, as every stored text is. Answers the first problem met, "" when every member
// was read.
std::string ScriptConfig::readEntry(size_t position, const std::shared_ptr<UtilsCpp::JsonVal>& item,
                                    ScriptFields& entry) {
    UtilsCpp::ReadProblems::Within place("scripts[" + std::to_string(position) + "]");
    return entry.fromJsonVal(item);
}

std::string ScriptConfig::fromJsonVal(const std::shared_ptr<UtilsCpp::JsonVal>& value) {
    if (value && value->m_type == UtilsCpp::JsonVal::TYPE_OBJECT && value->m_attribs.contains("scripts")) {
        const std::shared_ptr<UtilsCpp::JsonVal> list = value->getValue("scripts");
        m_scripts.clear();
        if (list && list->m_type != UtilsCpp::JsonVal::TYPE_NULL && list->m_type != UtilsCpp::JsonVal::TYPE_ARRAY)
            return "Not an array";
        std::string problem;
        if (list && list->m_type == UtilsCpp::JsonVal::TYPE_ARRAY) {
            for (const auto& item : list->m_items) {
                auto entry = std::make_shared<ScriptFields>();
                std::string entryProblem = readEntry(m_scripts.size(), item, *entry);
                if (problem.empty())
                    problem = entryProblem;
                m_scripts.push_back(std::move(entry));
            }
        }
        std::string rest = JsonConfigNG::fromJsonVal(value);
        if (problem.empty())
            problem = rest;
        // A collector says each problem itself, by the setting's name.
        if (!problem.empty() && UtilsCpp::ReadProblems::active() == nullptr)
            U_LogWarning(CONFIG_LOG_MODULE, "Stored scripts: %s\n",
                         UtilsCpp::ReplaceNonPrintable(std::string(problem), '?').c_str());
        return problem;
    }
    return JsonConfigNG::fromJsonVal(value);
}

std::shared_ptr<UtilsCpp::JsonVal> ScriptConfig::toJsonVal() {
    auto tree = JsonConfigNG::toJsonVal();
    tree->setAttribObject("scripts", m_scripts.toJsonVal());
    return tree;
}

void ScriptConfig::copyFrom(const UtilsCpp::JsonFields& other) {
    JsonConfigNG::copyFrom(other);
    const auto* list = dynamic_cast<const ScriptConfig*>(&other);
    if (!list)
        return;
    UtilsCpp::JsonVector<ScriptFields> copies;
    for (const auto& entry : list->m_scripts) {
        U_ASSERT(entry);
        if (entry)
            copies.push_back(std::make_shared<ScriptFields>(entry->m_scriptFilename, entry->m_enable, entry->m_args));
    }
    m_scripts.swap(copies);
}

bool ScriptConfig::operator==(const ScriptConfig& other) const {
    return std::equal(m_scripts.begin(), m_scripts.end(), other.m_scripts.begin(), other.m_scripts.end(),
                      [](const auto& a, const auto& b) { return *a == *b; });
}

bool ScriptConfig::isEquivalent(const ScriptConfig& other) const {
    if (m_scripts.size() != other.m_scripts.size())
        return false;
    auto occurrences = [](const UtilsCpp::JsonVector<ScriptFields>& list, const ScriptFields& entry) {
        return std::count_if(list.begin(), list.end(), [&](const auto& e) { return *e == entry; });
    };
    return std::all_of(m_scripts.begin(), m_scripts.end(), [&](const auto& entry) {
        return occurrences(m_scripts, *entry) == occurrences(other.m_scripts, *entry);
    });
}

void ScriptConfig::saveV1Config(std::shared_ptr<FtpConnection>, std::shared_ptr<UtilsCpp::JsonVal> configV1) {
    if (m_scripts.empty())
        return;
    U_ASSERT(configV1);
    if (!configV1)
        return;
    std::shared_ptr<UtilsCpp::JsonVal> section = configV1->setAttribObject(kSection);
    for (const auto& entry : m_scripts) {
        std::shared_ptr<UtilsCpp::JsonVal> element = section->addItemObject();
        element->setAttribString("File", OnOneLine(entry->m_scriptFilename));
        element->setAttribString("Enable", entry->m_enable ? "1" : "0");
        element->setAttribString("Args", OnOneLine(entry->m_args));
    }
}

bool ScriptConfig::loadV1Config(std::shared_ptr<FtpConnection> ftpConnection,
                                std::shared_ptr<UtilsCpp::JsonVal> configV1) {
    U_ASSERT(configV1);
    std::shared_ptr<UtilsCpp::JsonVal> section = configV1 ? configV1->getValue(kSection) : nullptr;
    if (!section || section->m_type != UtilsCpp::JsonVal::TYPE_ARRAY)
        return true;
    // One bad entry refuses that entry only: the valid ones are taken, each refusal logged once.
    for (size_t i = 0; i < section->m_items.size(); ++i) {
        const std::shared_ptr<UtilsCpp::JsonVal>& element = section->m_items[i];
        if (!element) {
            U_ASSERT(false);
            continue;
        }
        const std::string where = std::string(kSection) + "_";
        const std::string index = "[" + std::to_string(i) + "] : ";
        const std::string fileName = element->getString("File");
        if (!ScriptFields::isValidScriptFileName(fileName)) {
            Refuse(ftpConnection, where + "File" + index + "Invalid script file name : " + fileName);
            continue;
        }
        std::string args = UtilsCpp::TrimRight(UtilsCpp::TrimLeft(element->getString("Args")));
        if (!ScriptFields::isValidScriptArgs(args)) {
            // The arguments may hold a key: their text is not logged.
            Refuse(ftpConnection, where + "Args" + index + "Invalid script arguments for " + fileName);
            continue;
        }
        std::string enableText = element->getString("Enable");
        if (enableText.empty())
            enableText = "1"; // files from servers leave it out for a script that runs
        m_scripts.push_back(std::make_shared<ScriptFields>(fileName, UtilsCpp::StringToBool(enableText), args));
    }
    return true;
}

} // namespace platform
