// A script registry in memory for the tests of the script settings: scripts by name with their
// file path, state and arguments, every changing call recorded by name, a failure that can be
// planted in the next changing call (after or before it changed anything), and a hook run inside
// setScriptStateIfNecessary, for tests that hold a caller's lock there; a script may be given
// the log it writes ("LUA_<name>.log", V1 kind 3) with addLog. The import from a path reads the
// file: a content beginning "syntax error" does not load (UtilsCpp::MalformedDataException,
// nothing installed), one beginning "enable fails" is installed disabled and refuses to be enabled
// (LuaMod::ScriptEnableException); the contents of every import are kept by file name. A script
// named with setZombie leaves a zombie in every changing call on it; refuseNextImport plants the
// answer of the next import of a file name and contents. ScopedScriptRegistry
// installs one for the life of a test and puts the previous one back. The import of a file name
// and contents also writes the file into "./data/scripts" (created when missing), so that the
// REST download reads it back; the web records the REST reads are built from the snapshot, a
// script whose name begins with "_" or whose file ends ".luax" being locked. Header only.
#pragma once

#include "devices/config/ScriptRegistry.h"
#include "devices/model/AppLogFileTee.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolmtest {

class FakeScriptRegistry : public platform::ScriptRegistry {
public:
    static constexpr const char* kDir = "./data/scripts/";

    // Installs a script file name ("a.lua") under its registry name ("a").
    void add(const std::string& fileName, bool enabled, const std::string& args = "") {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_scripts[nameOf(fileName)] = ScriptInfo{nameOf(fileName), kDir + fileName, !enabled, args};
    }
    // Gives the installed script `name` (added when missing) its log "LUA_<name>.log" and returns
    // it; nothing is written yet.
    std::shared_ptr<Common::AppLogFileTee> addLog(const std::string& name,
                                                  Common::AppLogFileTee::MillisecondClock clock = {}) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_scripts.contains(name))
            m_scripts[name] = ScriptInfo{name, kDir + name + ".lua", false, ""};
        auto log = std::make_shared<Common::AppLogFileTee>("LUA_" + name + ".log", V1_DATA_SCRIPT_LOG, false,
                                                           std::move(clock));
        m_logs[name] = log;
        return log;
    }
    // The next changing call throws std::runtime_error "planted failure", after doing its work
    // when `afterChange` is true, before it when false.
    void failNext(bool afterChange) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fail = afterChange ? Fail::AFTER : Fail::BEFORE;
    }
    // The next import of a file name and contents answers this refusal, installing nothing.
    void refuseNextImport(ImportRefusal refusal, std::string message) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_plantedRefusal = {refusal, std::move(message)};
    }
    void setDuringState(std::function<void()> during) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_during = std::move(during);
    }
    // Changing calls on this script set their zombie flag.
    void setZombie(const std::string& name) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_zombie = name;
    }
    // The contents the last import of that file name carried ("" when none).
    std::string imported(const std::string& fileName) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_imported.find(fileName);
        return found == m_imported.end() ? "" : found->second;
    }
    // The installed script's record (a default one when missing).
    ScriptInfo info(const std::string& name) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_scripts.find(name);
        return found == m_scripts.end() ? ScriptInfo{} : found->second;
    }
    // The changing calls so far, as "operation name".
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

    bool hasScript(const std::string& name) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_scripts.contains(name);
    }
    std::vector<ScriptInfo> getScriptInfos() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<ScriptInfo> infos;
        for (const auto& [name, info] : m_scripts)
            infos.push_back(info);
        return infos;
    }
    std::string getIndexForFileName(const std::string& fileName) override {
        if (fileName.empty())
            throw UtilsCpp::InvalidArgumentException("Missing script file name");
        return nameOf(fileName);
    }
    void setScriptStateIfNecessary(const std::string& name, bool enable, const std::string* args,
                                   bool* zombie) override {
        markZombie(name, zombie);
        std::function<void()> during;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            during = m_during;
        }
        if (during)
            during();
        change("setScriptStateIfNecessary " + name, [&] {
            ScriptInfo& info = find(name);
            info.disabled = !enable;
            if (args)
                info.args = *args;
        });
    }
    void setScriptArgsIfNecessary(const std::string& name, const std::string& args, bool*) override {
        change("setScriptArgsIfNecessary " + name, [&] { find(name).args = args; });
    }
    void changeScriptState(const std::string& name, bool*) override {
        change("changeScriptState " + name, [&] { find(name).disabled = !find(name).disabled; });
    }
    void deleteScript(const std::string& name, bool* zombie) override {
        markZombie(name, zombie);
        change("deleteScript " + name, [&] {
            find(name);
            m_scripts.erase(name);
        });
    }
    ImportAnswer importScript(const std::string& fileName, const std::string& contents) override {
        ImportAnswer result;
        change("importScript " + fileName, [&] {
            if (m_plantedRefusal.refusal != ImportRefusal::NONE) {
                result = std::exchange(m_plantedRefusal, ImportAnswer{});
                return;
            }
            if (m_scripts.contains(nameOf(fileName))) {
                result = {ImportRefusal::NAME_TAKEN, "Scripts already exists"};
                return;
            }
            m_imported[fileName] = contents;
            m_scripts[nameOf(fileName)] = ScriptInfo{nameOf(fileName), kDir + fileName, true, ""};
            std::filesystem::create_directories(kDir);
            std::ofstream(kDir + fileName, std::ios::binary | std::ios::trunc) << contents;
        });
        return result;
    }
    void importScript(std::string_view path, bool replace, ScriptStateAfterImport state, const std::string* args,
                      bool* zombie) override {
        const std::string fileName(path.substr(path.rfind('/') + 1));
        std::stringstream contents;
        contents << std::ifstream(std::string(path), std::ios::binary).rdbuf();
        const std::string text = contents.str();
        markZombie(nameOf(fileName), zombie);
        bool enableFailed = false;
        change("importScript " + fileName, [&] {
            if (text.starts_with("syntax error"))
                throw UtilsCpp::MalformedDataException("error: " + fileName + ":1: syntax error");
            auto found = m_scripts.find(nameOf(fileName));
            if (found != m_scripts.end() && !replace)
                throw UtilsCpp::DataExistsException("Data exists");
            const bool wasEnabled = found != m_scripts.end() && !found->second.disabled;
            ScriptInfo info{nameOf(fileName), kDir + fileName, true,
                            found != m_scripts.end() ? found->second.args : ""};
            if (args)
                info.args = *args;
            info.disabled = !(state == ScriptStateAfterImport::ENABLE ||
                              (state == ScriptStateAfterImport::ENABLE_IF_REPLACED_ENABLED && wasEnabled));
            if (!info.disabled && text.starts_with("enable fails")) {
                info.disabled = true;
                enableFailed = true;
            }
            m_scripts[info.name] = info;
            m_imported[fileName] = text;
        });
        if (enableFailed)
            throw LuaMod::ScriptEnableException("Error enabling script " + nameOf(fileName));
    }

    std::shared_ptr<Common::AppLogFileTee> GetDedicatedLog(const std::string& name) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_scripts.contains(name))
            throw UtilsCpp::IndexOutOfRangeException("GetDedicatedLog, script not found : " + name);
        auto found = m_logs.find(name);
        return found == m_logs.end() ? nullptr : found->second;
    }

    std::shared_ptr<UtilsCpp::JsonVal> listScripts() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto list = std::make_shared<UtilsCpp::JsonVal>();
        list->setRaw("[]");
        for (const auto& [name, info] : m_scripts)
            list->addItem(record(info));
        return list;
    }
    std::shared_ptr<UtilsCpp::JsonVal> getRestScript(const std::string& name) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_scripts.find(name);
        if (found == m_scripts.end())
            throw UtilsCpp::RestException("Script " + name + " not found", 404, {});
        return record(found->second);
    }
    std::string getExportFile(const std::string& fileName) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_scripts.find(nameOf(fileName));
        if (found == m_scripts.end())
            throw UtilsCpp::RestException("Script " + fileName + " not found", 404, {});
        if (locked(found->second))
            throw UtilsCpp::RestException("Script " + fileName + " is locked", 403, {});
        return found->second.filePath;
    }
    ScriptInfo getScriptInfo(const std::string& name) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_scripts.find(name);
        if (found == m_scripts.end())
            throw UtilsCpp::IndexOutOfRangeException(", script not found : " + name);
        return found->second;
    }

private:
    enum class Fail { NONE, BEFORE, AFTER };

    static bool locked(const ScriptInfo& info) {
        return info.name.starts_with("_") || info.filePath.ends_with(".luax");
    }
    static std::shared_ptr<UtilsCpp::JsonVal> record(const ScriptInfo& info) {
        auto one = std::make_shared<UtilsCpp::JsonVal>();
        one->setAttribString("name", info.name);
        one->setAttribString("args", info.args);
        one->setAttribBool("isLocked", locked(info));
        one->setAttribNumber("status", info.disabled ? 0 : 1);
        return one;
    }

    static std::string nameOf(const std::string& fileName) { return fileName.substr(0, fileName.rfind('.')); }

    void markZombie(const std::string& name, bool* zombie) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (zombie && !m_zombie.empty() && name == m_zombie)
            *zombie = true;
    }

    // Under the registry's mutex.
    ScriptInfo& find(const std::string& name) {
        auto found = m_scripts.find(name);
        if (found == m_scripts.end())
            throw UtilsCpp::InvalidStateException("Script " + name + " not found");
        return found->second;
    }
    template <class F> void change(const std::string& call, F&& work) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
        const Fail fail = std::exchange(m_fail, Fail::NONE);
        if (fail == Fail::BEFORE)
            throw std::runtime_error("planted failure");
        work();
        if (fail == Fail::AFTER)
            throw std::runtime_error("planted failure");
    }

    std::mutex m_mutex;
    std::map<std::string, ScriptInfo> m_scripts;
    std::map<std::string, std::shared_ptr<Common::AppLogFileTee>> m_logs;
    std::vector<std::string> m_calls;
    std::map<std::string, std::string> m_imported;
    std::string m_zombie;
    ImportAnswer m_plantedRefusal;
    Fail m_fail = Fail::NONE;
    std::function<void()> m_during;
};

class ScopedScriptRegistry {
public:
    ScopedScriptRegistry() : m_previous(platform::ScriptRegistry::install(registry)) {}
    ~ScopedScriptRegistry() { platform::ScriptRegistry::install(m_previous); }
    ScopedScriptRegistry(const ScopedScriptRegistry&) = delete;
    ScopedScriptRegistry& operator=(const ScopedScriptRegistry&) = delete;

    std::shared_ptr<FakeScriptRegistry> registry = std::make_shared<FakeScriptRegistry>();

private:
    std::shared_ptr<platform::ScriptRegistry> m_previous;
};

} // namespace tolmtest
