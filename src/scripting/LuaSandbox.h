// The libraries a script's Lua state opens, cut down to what serves the script's own work: the
// standard libraries without anything that starts a program, reaches a file outside the scripts'
// data folder, loads code from outside the scripts folder or touches the interpreter's hooks.
//
// - `os` keeps only what reads the clock; `io` loses "popen", "tmpfile" and "stdin" (its default
//   input is an empty file), and its functions that take a file name ("open", "lines", "input",
//   "output") refuse one outside the data folder, and a write of another script's file;
// - file writes and zx.save stop at the data folder's quota; "setmetatable" refuses a "__gc"
//   (finalizers run with every hook off) and the files' metatable is protected; the pattern
//   functions of `string` count their steps (LuaPatterns.h), "string.rep" and "table.move" are
//   bounded;
// - "loadfile", "dofile" and `require` load only files of the script's code folder; no C module is
//   ever loaded, and "package.searchpath" is gone;
// - every chunk is text: "load", "loadfile", "dofile" and `require` refuse a binary chunk
//   (Lua trusts one without checking it), and "string.dump" is gone;
// - `debug` keeps "traceback" and "getinfo" only;
// - "package.loaded" holds the reduced tables, so that `require "io"` gives no more than `io`.
//
// A refused name is a Lua error naming the function and the path, without a colon (a colon reads
// as a position in the script's error texts). The folders are those of the
// state's LuaContext (found in the state's extra space). Pure functions over one state; called on
// the script's thread.
#pragma once

#include <string>

extern "C" {
#include <lua.h>
}

namespace ZxLua {

// Opens the reduced libraries in `L`; a lua_CFunction, run in protected mode.
int openSandboxLibraries(lua_State* L);

// Whether `path` (relative paths from the working directory) names something inside `folder`
// once "..", "." and symbolic links of the existing part are resolved. Throws nothing.
bool isInsideFolder(const std::string& path, const std::string& folder);

} // namespace ZxLua
