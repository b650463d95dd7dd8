// Scripts::ScriptTable: the web table of the installed scripts, one row "config.scripts.<name>"
// per script holding a copy of its record. The table mirrors the script registry through its
// observer; a browser's change (a set of "args", any action, an erase) never edits a row: it goes
// to the script manager's writable form, borrowed for the change (waiting at most 15 s), so that
// "./data/config/scripts.json" follows, and the registry's announcement then refreshes or removes
// the row.
//
// changeThroughScriptManager is that borrow, also used by the script's own web value.
//
// Ownership: the application's start step makes the one table (its maker is installed with the
// scripts hook) and drops it at the stop step; its observer stays in the registry for the life of
// the process and holds the table weakly, sharing it only for the length of one announcement, so
// a late announcement finds no table rather than a freed one.
//
// Locking: the table's recursive mutex guards the rows and their records and is held while rows
// are registered, published and unregistered (the model context's lock comes after it); it is
// never held while the registry or the script manager is called.
#pragma once

#include "scripting/LuaScript.h"
#include "scripting/LuaScripts.h"
#include "web/model/WebSettingTable.h"

#include <functional>
#include <memory>
#include <string>

namespace platform {
class ScriptManagerWritable;
}

namespace Scripts {

// How long a browser's change waits for another borrower of the script manager.
constexpr unsigned kScriptManagerWaitMs = 15000;

// Borrows the central module's script manager for `owner`, runs `change` with it and gives it
// back: "" on success, else the user's text of the exception (a borrow that waited in vain: "Failure
// because a concurrent operation is in progress. Try again...").
std::string changeThroughScriptManager(std::string owner,
                                       const std::function<void(platform::ScriptManagerWritable&)>& change);

class ScriptRow : public jsonCtrl::WebSettingWritable<LuaMod::LuaScriptFields> {
public:
    ScriptRow(std::shared_ptr<jsonCtrl::IfWebValueOwner> owner, int logModule);

    // The index is the script's name; the record a copy of the script's.
    void setIndexAndScriptFields(const std::string& index, const LuaMod::LuaScriptFields& fields);
    const std::string& getIndex() const { return m_index; }
    std::string getPath() override { return "config.scripts." + m_index; }

    // Toggles the script; gives it new arguments. "" or the reason.
    std::string actionEnable();
    std::string actionSetArgs(const std::string& args);

private:
    std::string m_index;
    [[maybe_unused]] int m_logModule; // the table's, kept with the row; the row logs nothing yet
};

class ScriptTable : public jsonCtrl::WebSettingTable<ScriptRow, LuaMod::LuaScriptFields>,
                    public std::enable_shared_from_this<ScriptTable> {
public:
    // Makes the table and builds its rows from the registry, whose observer it becomes.
    static std::shared_ptr<ScriptTable> create(int logModule);
    explicit ScriptTable(int logModule) : m_logModule(logModule) {}

    void OnScriptOperation(std::string name, LuaMod::ScriptOperation operation);
    void addScript(std::string name);
    void updateScript(std::string name);
    void delScript(std::string name);

    std::string rowEraseRequest(std::shared_ptr<ScriptRow> row) override;
    std::string rowSetRequest(std::shared_ptr<ScriptRow> row, LuaMod::LuaScriptFields& fields) override;
    std::string rowActionRequest(std::shared_ptr<UtilsCpp::JsonVal> args, std::string name,
                                 std::shared_ptr<ScriptRow> row, std::shared_ptr<UtilsCpp::JsonVal> data) override;

private:
    void createScriptTable();
    // The record of the registry's script, false when it holds none.
    static bool recordOf(const std::string& name, LuaMod::LuaScriptFields& fields);

    int m_logModule;
};

} // namespace Scripts
