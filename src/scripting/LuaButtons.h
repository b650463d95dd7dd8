// ZxLua::LuaButtons: the one table of the web buttons that scripts declare ("buttons." + divId +
// "." + button id), each a web value that remembers the Lua context that declared it. The script
// object removes a script's buttons when the script stops, after its thread has ended and before
// its context goes, so no button outlives its context. Scripts declare buttons through the script
// library; until it is built the table stays empty.
//
// Ownership: a process-wide singleton made at start-up before the scripts; it holds the buttons,
// not their contexts. Locking: its recursive mutex guards the list; the web model's own lock is
// taken inside it (tables lock before the model context).
#pragma once

#include "gateway/Singleton.h"

#include <memory>
#include <mutex>
#include <vector>

namespace jsonCtrl {
class IfWebValueWritable;
}

namespace ZxLua {

class LuaContext;

class LuaButtons : public Singleton<LuaButtons, LuaButtons> {
public:
    // Registers the button with the web model and appends it, declared by `context`.
    void addButton(LuaContext* context, std::shared_ptr<jsonCtrl::IfWebValueWritable> button);
    // Unregisters and drops every button of that context (the web model marks their paths
    // deleted); the others keep their order.
    void removeAllButtons(LuaContext* context);
    size_t count();

private:
    struct Entry {
        LuaContext* context; // not owned
        std::shared_ptr<jsonCtrl::IfWebValueWritable> button;
    };
    std::recursive_mutex m_mutex;
    std::vector<Entry> m_buttons;
};

} // namespace ZxLua
