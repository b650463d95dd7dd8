// ZxLua::LuaButtons: the one table of the web buttons that scripts declare ("buttons." + divId +
// "." + button id), each a web value that remembers the Lua context that declared it. Scripts
// reach the table as the script object "buttons" (zx.get("buttons").declareButton(divId, id,
// label, class)). A set request on a button's path is a press: "wsTriggerButton" of the declaring
// script runs on its thread with the button id, and the request waits for it (at most 30000 ms,
// then "Failure to execute in expected delay").
//
// Ids are letters, digits, "_" and "-", so that a path has exactly three levels; a path another
// script declared is refused. The script object removes a script's buttons whenever its thread
// ends or is abandoned, whatever its stop said, and the thread does so again as it goes: a
// removed button is detached from its context under its own lock, so a press that found it just
// before can no longer reach the context.
//
// Ownership: a process-wide singleton made at start-up before the scripts; it holds the buttons,
// not their contexts. Locking: the table's recursive mutex guards the list and is taken before a
// button's press lock, which comes before the Lua thread's queue lock; the web model's lock is
// taken inside the table's. No lock is held while a press waits.
#pragma once

#include "foundation/json/JsonFields.h"
#include "gateway/Singleton.h"
#include "scripting/ZxLuaObject.h"
#include "web/model/WebSetting.h"
#include "web/model/WebSettingTable.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ZxLua {

class LuaContext;

class LuaButtonFields : public UtilsCpp::CopiedRecord<LuaButtonFields> {
public:
    LuaButtonFields();

    std::string label;
    std::string buttonClass; // "class"
};

class LuaButton : public jsonCtrl::WebSettingWritable<LuaButtonFields> {
public:
    static constexpr const char* EXECUTOR_NAME = "luaButton";
    static constexpr const char* FUNCTION = "wsTriggerButton";

    explicit LuaButton(std::shared_ptr<jsonCtrl::IfWebValueOwner> owner);

    // Fills the button and publishes its record.
    void initButton(LuaContext* context, const std::string& divId, const std::string& buttonId,
                    const std::string& label, const std::string& buttonClass);
    std::string getPath() override { return m_path; }
    LuaContext* getDeclaringContext() const { return m_declaredBy; }

    // The press: "" when the function ended (its failure is only reported), the time-out text
    // when it did not end in time, "" for a detached button.
    std::string press(unsigned timeoutMs);
    std::string set(LuaButtonFields*) { return press(DEFAULT_PRESS_TIMEOUT_MS); }
    // After this, presses reach nothing.
    void detach();

    static constexpr unsigned DEFAULT_PRESS_TIMEOUT_MS = 30000;

private:
    std::mutex m_pressMutex;
    LuaContext* m_context = nullptr;    // under m_pressMutex; null once detached
    LuaContext* m_declaredBy = nullptr; // identity only, never dereferenced
    std::string m_buttonId;
    std::string m_path;
};

class LuaButtons : public Singleton<LuaButtons, LuaButtons>,
                   public jsonCtrl::WebSettingTable<LuaButton, LuaButtonFields>,
                   public ZxLuaObject {
public:
    static constexpr const char* OBJECT_NAME = "buttons";

    LuaButtons();
    ~LuaButtons() override;

    // The Lua method, on the declaring script's thread: 4 arguments, true; Lua errors otherwise.
    int declareButton(LuaContext* context);
    // Detaches, unregisters (the web model marks their paths deleted) and drops every button of
    // that context; the others keep their order.
    void removeAllButtons(LuaContext* context);
    size_t count();
    // How long a press from the web waits (tests shorten it).
    void setPressTimeout(unsigned ms) { m_pressTimeoutMs = ms; }

    std::string rowSetRequest(std::shared_ptr<LuaButton> button, LuaButtonFields& fields) override;
    void createMethodsInterface(LuaContext* context) override;
    int execLuaMethod(LuaContext* context, int index) override;

private:
    std::vector<std::shared_ptr<LuaButton>> m_buttons; // under m_mutex
    // The registry of script objects holds objects weakly: this share, which owns nothing, keeps
    // the table's entry alive as long as the table.
    std::shared_ptr<ZxLuaObject> m_self;
    std::atomic<unsigned> m_pressTimeoutMs{LuaButton::DEFAULT_PRESS_TIMEOUT_MS};
};

} // namespace ZxLua
