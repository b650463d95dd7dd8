// The variable-change listeners of the scripts. zx.onDeviceVarChange and zx.onCategoryVarChange
// make one listener each, registered with the data store: the store calls it on the recording
// thread for every tagged variable it has just recorded; when the variable is the listener's and
// its value differs from the last one the listener saw, a trigger executor is queued on the
// script's Lua thread, which calls the script's function there. Nothing of the interpreter is
// touched on the recording thread.
//
// Ownership: made and kept by the script's LuaContext (and shared with the data store while
// registered); the context is not owned. The context unregisters every listener before its
// thread's members go (LuaThread's end, the script's stop, the context's destruction).
//
// Threads and locking: varChanged runs on the recording thread under the data store's listener
// lock, which also serialises the listener's last values; it takes the Lua thread's queue lock
// and no context lock.
#pragma once

#include "data/VarListener.h"
#include "scripting/LuaExecutor.h"

#include <string>

namespace ZxLua {

class LuaContext;

class LuaVarListener : public sidata::VarListener {
public:
    // The initial last values, which a first recorded value matches only when equal to them.
    static constexpr double INITIAL_NUMBER = -0.0784547;
    static constexpr const char* INITIAL_TEXT = "sdjkfhozecrX\xC3\xA9"
                                                "789569865AZAZR\xC3\x89";

    LuaVarListener(LuaContext* context, int reference);

    void varChanged(const std::string& categoryName, const std::string& deviceName, const std::string& tag,
                    double value) override;
    void varChanged(const std::string& categoryName, const std::string& deviceName, const std::string& tag,
                    const std::string& value) override;
    virtual bool isObserved(const std::string& categoryName, const std::string& deviceName,
                            const std::string& tag) const = 0;
    // "_" and the decimal reference: the name of its executors, so that a pending call is
    // replaced rather than doubled.
    std::string getUniqueId() const;
    int getReference() const { return m_reference; }

private:
    void trigger();

    LuaContext* m_context; // not owned
    int m_reference;
    double m_lastNumber = INITIAL_NUMBER;
    std::string m_lastText = INITIAL_TEXT;
};

class LuaDeviceVarListener : public LuaVarListener {
public:
    LuaDeviceVarListener(LuaContext* context, int reference, std::string device, std::string tag);
    bool isObserved(const std::string& categoryName, const std::string& deviceName,
                    const std::string& tag) const override;

private:
    std::string m_device;
    std::string m_tag;
};

class LuaCategoryVarListener : public LuaVarListener {
public:
    LuaCategoryVarListener(LuaContext* context, int reference, std::string category, std::string tag);
    bool isObserved(const std::string& categoryName, const std::string& deviceName,
                    const std::string& tag) const override;

private:
    std::string m_category;
    std::string m_tag;
};

// Calls the function kept under the reference, without arguments; a missing one is no error.
class LuaExecutorTriggerVar : public LuaExecutor {
public:
    LuaExecutorTriggerVar(std::string name, int reference);
    bool runLua(LuaContext* context) override;

private:
    int m_reference;
};

} // namespace ZxLua
