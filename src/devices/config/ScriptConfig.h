// The list of installed Lua scripts as the settings know it: ScriptFields is one entry (the file
// name of the script in the scripts directory, whether it is to run, its argument string),
// ScriptConfig the ordered list, the record "scripts" of "./data/config/scripts.json", with its
// two comparisons and its V1 form (the "SCRIPT" section of the "_scl.ini" file).
//
// Names and argument strings from outside are checked where they enter: a file name is a plain
// name ending ".lua", ".luax" or ".luaw"; an argument string holds no CR or LF, which would end
// the V1 line it is written into.
//
// Ownership and locking: records have no lock; entries are held by shared pointers and never
// null. The script manager guards its current list with its own mutex; the lists of a V1 exchange
// belong to one server connection at a time.
#pragma once

#include "foundation/json/JsonFields.h"
#include "foundation/json/JsonVector.h"
#include "settings/JsonConfig.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class ScriptFields : public UtilsCpp::JsonFieldsNG {
public:
    ScriptFields();
    ScriptFields(std::string fileName, bool enable, std::string args);
    // Copies would carry no bindings of their own.
    ScriptFields(const ScriptFields&) = delete;
    ScriptFields& operator=(const ScriptFields&) = delete;

    // Byte for byte on the three members.
    bool operator==(const ScriptFields& other) const;

    // The longest script name (the file name without its suffix).
    static constexpr size_t kMaxScriptNameBytes = 128;
    // A script name is a plain name: letters, digits, "_", "-" and "." (not first, not last, "-"
    // not first), at most kMaxScriptNameBytes bytes. It names the script in URLs, file names and
    // log lines, so that no blank, colon, "%" or other mark reaches them.
    static bool isValidScriptName(std::string_view name);
    // A valid script name followed by ".lua", ".luax" or ".luaw".
    static bool isValidScriptFileName(const std::string& fileName);
    // No CR and no LF.
    static bool isValidScriptArgs(const std::string& args);

    std::string m_scriptFilename;
    bool m_enable = false;
    std::string m_args;
};

class ScriptConfig : public JsonConfigNG {
public:
    ScriptConfig();
    ScriptConfig(const ScriptConfig&) = delete;
    ScriptConfig& operator=(const ScriptConfig&) = delete;

    // "scripts" is read here: a value that is not an array leaves the list empty with the problem
    // "Not an array". A member of an entry that cannot be read costs that member alone: every
    // entry is taken, and the first problem is answered. Each problem goes under
    // "scripts[<i>].<key>" to the thread's UtilsCpp::ReadProblems, which says it (StoredFileReading:
    // a stored text with a NUL keeps the text before it); without one the first is logged here.
    std::string fromJsonVal(const std::shared_ptr<UtilsCpp::JsonVal>& value) override;
    std::shared_ptr<UtilsCpp::JsonVal> toJsonVal() override;
    // A deep copy of the other list's entries.
    void copyFrom(const UtilsCpp::JsonFields& other) override;

    // The same entries in the same order.
    bool operator==(const ScriptConfig& other) const;
    // The same entries, each as many times, in any order.
    bool isEquivalent(const ScriptConfig& other) const;

    // The section "SCRIPT": element i holds "File", "Enable" ("1" or "0") and "Args" of entry i;
    // an empty list leaves the tree unchanged. The connection is not used.
    void saveV1Config(std::shared_ptr<FtpConnection> ftpConnection,
                      std::shared_ptr<UtilsCpp::JsonVal> configV1) override;
    // Appends the elements of the section, in index order: a missing or empty "Enable" counts as
    // "1", "Args" is trimmed. An element whose "File" is not a valid script file name, or whose
    // "Args" holds CR or LF, is refused: logged once (on the connection's status log too) and not
    // appended; the valid elements are still taken. Always true, a missing section included.
    bool loadV1Config(std::shared_ptr<FtpConnection> ftpConnection,
                      std::shared_ptr<UtilsCpp::JsonVal> configV1) override;

    UtilsCpp::JsonVector<ScriptFields> m_scripts;

private:
    static std::string readEntry(size_t position, const std::shared_ptr<UtilsCpp::JsonVal>& item, ScriptFields& entry);
};

} // namespace platform
