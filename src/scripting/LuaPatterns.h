// The pattern functions of a script's `string` library: "find", "match", "gmatch" and "gsub" with
// the pattern language of Lua 5.3, matched by a matcher that counts its steps. A pattern that
// backtracks (a run of optional items against a long subject) may take time exponential in its
// length; the matcher asks the script's context at regular steps whether it must stop (a stop
// request, or the main chunk's budget or time spent), and then raises a Lua error as the line
// hook does. The functions of the interpreter's own library never look at a hook.
//
// Pure C-style code over one state: no C++ object lives in a frame a Lua error may unwind.
#pragma once

extern "C" {
#include <lua.h>
}

namespace ZxLua {

// Replaces the four pattern functions of the `string` table on the top of the stack.
void installBoundedPatterns(lua_State* L);

} // namespace ZxLua
