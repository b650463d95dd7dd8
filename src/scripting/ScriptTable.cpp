#include "scripting/ScriptTable.h"

#include "devices/config/ScriptManager.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "platform/Vorna.h"

#include <utility>

namespace Scripts {

std::string changeThroughScriptManager(std::string owner,
                                       const std::function<void(platform::ScriptManagerWritable&)>& change) {
    try {
        platform::ScriptManager* manager = platform::Vorna::getConcreteInstance()->getScriptManager();
        if (manager == nullptr)
            throw UtilsCpp::NotInitializedException("No script list");
        auto writable = manager->preemptToChangeConfig(std::move(owner), kScriptManagerWaitMs);
        change(*writable);
    } catch (const std::exception& e) {
        return UtilsCpp::GetWebMsg(e);
    }
    return "";
}

ScriptRow::ScriptRow(std::shared_ptr<jsonCtrl::IfWebValueOwner> owner, int logModule)
    : WebSettingWritable(std::move(owner)), m_logModule(logModule) {}

void ScriptRow::setIndexAndScriptFields(const std::string& index, const LuaMod::LuaScriptFields& fields) {
    m_index = index;
    m_settings.copyFrom(fields);
}

std::string ScriptRow::actionEnable() {
    const std::string name = m_index;
    return changeThroughScriptManager("ScriptRow::actionEnable()", [&](platform::ScriptManagerWritable& writable) {
        bool zombie = false;
        writable.changeScriptState(name, &zombie);
    });
}

std::string ScriptRow::actionSetArgs(const std::string& args) {
    const std::string name = m_index;
    return changeThroughScriptManager("ScriptRow::actionSetArgs()", [&](platform::ScriptManagerWritable& writable) {
        bool zombie = false;
        writable.setScriptArgsIfNecessary(name, args, &zombie);
    });
}

std::shared_ptr<ScriptTable> ScriptTable::create(int logModule) {
    auto table = std::make_shared<ScriptTable>(logModule);
    table->createScriptTable();
    return table;
}

void ScriptTable::createScriptTable() {
    try {
        auto* registry = LuaMod::LuaScripts::getConcreteInstance();
        // No lock of the table's is held while the registry announces, under its mutex or not.
        registry->addScriptObserver(
            [weak = weak_from_this()](const std::string& name, LuaMod::ScriptOperation operation) {
                if (auto table = weak.lock())
                    table->OnScriptOperation(name, operation);
            });
        registry->signalAllScripts();
    } catch (const std::exception& e) {
        U_LogErr(static_cast<unsigned>(m_logModule), "%s\n", e.what());
    }
}

void ScriptTable::OnScriptOperation(std::string name, LuaMod::ScriptOperation operation) {
    switch (operation) {
    case LuaMod::ScriptOperation::Added:
        addScript(std::move(name));
        break;
    case LuaMod::ScriptOperation::Deleted:
        delScript(std::move(name));
        break;
    case LuaMod::ScriptOperation::Updated:
        updateScript(std::move(name));
        break;
    default:
        U_ASSERT_MSG("false");
    }
}

bool ScriptTable::recordOf(const std::string& name, LuaMod::LuaScriptFields& fields) {
    auto script = LuaMod::LuaScripts::getConcreteInstance()->getScript(name);
    if (!script)
        return false;
    return fields.fromJsonVal(script->toJson(true)).empty();
}

void ScriptTable::addScript(std::string name) {
    {
        LockScope lock(m_mutex);
        if (m_rows.count(name) != 0)
            return;
    }
    LuaMod::LuaScriptFields fields;
    if (!recordOf(name, fields))
        return;
    auto row = std::make_shared<ScriptRow>(m_owner, m_logModule);
    row->setIndexAndScriptFields(name, fields);
    LockScope lock(m_mutex);
    addJsonSource(name, row);
    row->updated(&row->m_settings);
}

void ScriptTable::updateScript(std::string name) {
    std::shared_ptr<ScriptRow> row;
    {
        LockScope lock(m_mutex);
        auto found = m_rows.find(name);
        if (found == m_rows.end())
            return;
        row = found->second;
    }
    LuaMod::LuaScriptFields fields;
    if (!recordOf(name, fields))
        return;
    LockScope lock(m_mutex);
    row->setIndexAndScriptFields(name, fields);
    row->updated(&row->m_settings);
}

void ScriptTable::delScript(std::string name) {
    LockScope lock(m_mutex);
    auto found = m_rows.find(name);
    if (found == m_rows.end())
        return;
    found->second->deleted();
    (void)removeJsonSource(name);
}

std::string ScriptTable::rowEraseRequest(std::shared_ptr<ScriptRow> row) {
    U_ASSERT(row);
    if (!row)
        return jsonCtrl::kBadRowType;
    const std::string name = row->getIndex();
    return changeThroughScriptManager("ScriptRow::rowEraseRequest()", [&](platform::ScriptManagerWritable& writable) {
        bool zombie = false;
        writable.deleteScript(name, &zombie);
    });
}

std::string ScriptTable::rowSetRequest(std::shared_ptr<ScriptRow> row, LuaMod::LuaScriptFields& fields) {
    U_ASSERT(row);
    if (!row)
        return jsonCtrl::kBadRowType;
    return row->actionSetArgs(fields.args);
}

std::string ScriptTable::rowActionRequest(std::shared_ptr<UtilsCpp::JsonVal>, std::string,
                                          std::shared_ptr<ScriptRow> row, std::shared_ptr<UtilsCpp::JsonVal>) {
    U_ASSERT(row);
    if (!row)
        return jsonCtrl::kBadRowType;
    return row->actionEnable();
}

} // namespace Scripts
