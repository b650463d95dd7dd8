#include "scripting/LuaSandbox.h"

#include "scripting/LuaContext.h"
#include "scripting/LuaPatterns.h"
#include "scripting/ScriptDataFolder.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <unistd.h>

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
}

namespace ZxLua {

namespace {

namespace fs = std::filesystem;

enum class Folder : int { Data = 0, Code = 1 };

// Lua does not verify a binary chunk: one built or patched by a script is memory the interpreter
// trusts. Every chunk a script reaches is loaded as text.
constexpr const char* TEXT_ONLY = "t";
constexpr size_t TABLE_MOVE_FALLBACK = 8u << 20;

// The body of a wrapper: calls its upvalue 1, the library's own function, with the call's
// arguments and gives all its results.
int callWrapped(lua_State* L) {
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_callk(L, lua_gettop(L) - 1, LUA_MULTRET, 0, nullptr);
    return lua_gettop(L);
}

const char* folderText(Folder which) {
    return which == Folder::Data ? "the scripts' data folder" : "the scripts folder";
}

// The folder of the state's context; "" without one (then nothing is inside).
std::string folderOf(lua_State* L, Folder which) {
    LuaContext* context = *static_cast<LuaContext**>(lua_getextraspace(L));
    if (context == nullptr)
        return "";
    return which == Folder::Data ? LuaContext::getDataFolder() : context->getCodeFolder();
}

// Whether the string argument `arg` names a file inside the folder. No C++ object outlives the
// call, so that the caller may raise a Lua error afterwards.
bool pathAllowed(lua_State* L, int arg, Folder which) {
    size_t length = 0;
    const char* path = lua_tolstring(L, arg, &length);
    try {
        return path != nullptr && isInsideFolder(std::string(path, length), folderOf(L, which));
    } catch (...) {
        return false;
    }
}

constexpr int ALWAYS_WRITES = -1;

// Whether the call writes its file: upvalue 5 is the index of its mode argument, 0 for a function
// that only reads, ALWAYS_WRITES for one that writes whatever it is given.
bool writes(lua_State* L) {
    const auto modeArg = static_cast<int>(lua_tointeger(L, lua_upvalueindex(5)));
    if (modeArg == ALWAYS_WRITES)
        return true;
    if (modeArg == 0)
        return false;
    const char* mode = lua_type(L, modeArg) == LUA_TSTRING ? lua_tostring(L, modeArg) : "r";
    return strpbrk(mode, "wa+") != nullptr;
}

// Whether the script may write the data file of argument 1: one of its own; a write of the main
// chunk is noted so that a refused import takes it back.
bool ownDataWrite(lua_State* L) {
    LuaContext* context = *static_cast<LuaContext**>(lua_getextraspace(L));
    size_t length = 0;
    const char* path = lua_tolstring(L, 1, &length);
    try {
        if (context == nullptr || path == nullptr)
            return false;
        const std::string file(path, length);
        if (!isOwnDataFile(file, context->getScriptName()))
            return false;
        context->noteMainChunkWrite(file);
        return true;
    } catch (...) {
        return false;
    }
}

// A library function that takes a file name first. Upvalues: the library's own function, the
// folder (an integer), the name shown in errors, whether a missing name (standard input) is
// refused, and where its mode is (see `writes`). Numbers count as names, as the library takes
// them.
int pathGuardedCall(lua_State* L) {
    const auto which = static_cast<Folder>(lua_tointeger(L, lua_upvalueindex(2)));
    const char* name = lua_tostring(L, lua_upvalueindex(3));
    const int type = lua_type(L, 1);
    if (type == LUA_TSTRING || type == LUA_TNUMBER) {
        if (!pathAllowed(L, 1, which))
            return luaL_error(L, "%s refuses %s, a file outside %s", name, lua_tostring(L, 1), folderText(which));
        if (which == Folder::Data && writes(L) && !ownDataWrite(L))
            return luaL_error(L, "%s refuses %s, a data file of another script", name, lua_tostring(L, 1));
    } else if ((type == LUA_TNONE || type == LUA_TNIL) && lua_toboolean(L, lua_upvalueindex(4))) {
        return luaL_error(L, "%s needs a file name of %s", name, folderText(which));
    }
    return callWrapped(L);
}

// Replaces the function `field` of the table on the top by its guarded form.
void guardField(lua_State* L, const char* field, const char* shownName, Folder which, bool nameRequired,
                int modeArg = 0) {
    lua_getfield(L, -1, field);
    lua_pushinteger(L, static_cast<lua_Integer>(which));
    lua_pushstring(L, shownName);
    lua_pushboolean(L, nameRequired);
    lua_pushinteger(L, modeArg);
    lua_pushcclosure(L, pathGuardedCall, 5);
    lua_setfield(L, -2, field);
}

// Whether `bytes` more fit in the data folder's quota. Throws nothing.
bool quotaHasRoom(uint64_t bytes) {
    try {
        return dataFolderHasRoom(bytes);
    } catch (...) {
        return false;
    }
}

// Writes the texts of the stack from `first` on into the script's log, joined by `separator`
// (at most what one log line takes); a Lua error when that fails.
int logTexts(lua_State* L, int first, const char* separator) {
    LuaContext* context = *static_cast<LuaContext**>(lua_getextraspace(L));
    const int top = lua_gettop(L);
    bool failed = false;
    if (context != nullptr) {
        try {
            std::string text;
            for (int i = first; i <= top && text.size() <= LuaContext::LOG_LINE_BYTES; ++i) {
                size_t length = 0;
                const char* piece = lua_tolstring(L, i, &length);
                if (i > first)
                    text += separator;
                text.append(piece, std::min(length, LuaContext::LOG_LINE_BYTES + 1));
            }
            context->logLines(text);
        } catch (...) {
            failed = true;
        }
    }
    if (failed)
        return luaL_error(L, "the script's log cannot be written");
    return 0;
}

// print as the base library's (the text form of each value, tabs between), into the script's
// bounded log: the process's standard output is no place for a script's unbounded output.
int printToLog(lua_State* L) {
    const int count = lua_gettop(L);
    for (int i = 1; i <= count; ++i) {
        (void)luaL_tolstring(L, i, nullptr);
        lua_replace(L, i);
    }
    return logTexts(L, 1, "\t");
}

// The process's standard output or error when the file at `index` is one of them.
bool isStandardOutput(lua_State* L, int index) {
    auto* stream = static_cast<luaL_Stream*>(luaL_testudata(L, index, LUA_FILEHANDLE));
    return stream != nullptr && stream->closef != nullptr && (stream->f == stdout || stream->f == stderr);
}

// A write to the standard output or error (io.write to the default output, io.stdout:write,
// io.stderr:write) goes to the script's log as print's does; the file at `file` is the result.
int writeToLog(lua_State* L, int first, int file) {
    for (int i = first; i <= lua_gettop(L); ++i) {
        if (lua_type(L, i) == LUA_TNUMBER) { // written as the io library writes numbers
            char number[64];
            if (lua_isinteger(L, i))
                snprintf(number, sizeof number, LUA_INTEGER_FMT, static_cast<LUAI_UACINT>(lua_tointeger(L, i)));
            else
                snprintf(number, sizeof number, LUA_NUMBER_FMT, static_cast<LUAI_UACNUMBER>(lua_tonumber(L, i)));
            lua_pushstring(L, number);
            lua_replace(L, i);
        } else {
            (void)luaL_checklstring(L, i, nullptr);
        }
    }
    logTexts(L, first, "");
    lua_pushvalue(L, file);
    return 1;
}

// A write of files (file:write, io.write): refused when its values would pass the data folder's
// quota. Upvalue 1: the library's function; `first` is the first value written.
int quotaGuardedWrite(lua_State* L, int first) {
    uint64_t bytes = 0;
    for (int i = first; i <= lua_gettop(L); ++i) {
        size_t length = 0;
        if (lua_type(L, i) == LUA_TSTRING)
            (void)lua_tolstring(L, i, &length);
        else
            length = 64; // a number's text
        bytes += length;
    }
    if (!quotaHasRoom(bytes)) {
        char text[160];
        try {
            snprintf(text, sizeof text, "%s", dataQuotaText().c_str());
        } catch (...) {
            snprintf(text, sizeof text, "the scripts' data folder is full");
        }
        return luaL_error(L, "write refused as %s", text);
    }
    return callWrapped(L);
}

int fileWriteGuarded(lua_State* L) {
    if (isStandardOutput(L, 1))
        return writeToLog(L, 2, 1);
    return quotaGuardedWrite(L, 2);
}

// The io library's default output ("_IO_output" of the registry).
constexpr const char* DEFAULT_OUTPUT = "_IO_output";

int ioWriteGuarded(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, DEFAULT_OUTPUT);
    const bool toStandardOutput = isStandardOutput(L, -1);
    if (toStandardOutput) {
        lua_insert(L, 1);
        return writeToLog(L, 2, 1);
    }
    lua_pop(L, 1);
    return quotaGuardedWrite(L, 1);
}

// The global library `name` becomes a table of the listed functions only, in "package.loaded" too.
void keepOnly(lua_State* L, const char* name, std::initializer_list<const char*> kept) {
    lua_getglobal(L, name);
    lua_newtable(L);
    for (const char* field : kept) {
        lua_getfield(L, -2, field);
        lua_setfield(L, -2, field);
    }
    lua_getfield(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    lua_pushvalue(L, -2);
    lua_setfield(L, -2, name);
    lua_pop(L, 1);
    lua_setglobal(L, name);
    lua_pop(L, 1);
}

// The file of module "a.b": "<code folder>/a/b.lua" into `out`. False for a name that is not made
// of plain parts (letters, digits, "_") separated by ".", or a path that does not fit.
bool modulePath(lua_State* L, const char* module, char* out, size_t size) {
    try {
        std::string path = folderOf(L, Folder::Code);
        if (path.empty() || *module == '\0')
            return false;
        path += '/';
        bool partStart = true;
        for (const char* c = module; *c != '\0'; ++c) {
            if (*c == '.') {
                if (partStart)
                    return false;
                path += '/';
                partStart = true;
                continue;
            }
            const auto u = static_cast<unsigned char>(*c);
            if (!(isalnum(u) || *c == '_'))
                return false;
            path += *c;
            partStart = false;
        }
        if (partStart)
            return false;
        path += ".lua";
        if (path.size() >= size)
            return false;
        memcpy(out, path.c_str(), path.size() + 1);
        return true;
    } catch (...) {
        return false;
    }
}

// The searcher of `require`: modules are files of the scripts folder, whatever "package.path"
// says.
int searchScriptsFolder(lua_State* L) {
    const char* module = luaL_checkstring(L, 1);
    char path[PATH_MAX];
    if (!modulePath(L, module, path, sizeof path)) {
        lua_pushfstring(L, "\n\tno module '%s' in %s", module, folderText(Folder::Code));
        return 1;
    }
    if (access(path, R_OK) != 0) {
        lua_pushfstring(L, "\n\tno file '%s'", path);
        return 1;
    }
    if (luaL_loadfilex(L, path, TEXT_ONLY) != LUA_OK)
        return luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", module, path, lua_tostring(L, -1));
    lua_pushstring(L, path);
    return 2;
}

// A loading function of the base library whose mode is argument `upvalue 2`: called with "t" there,
// whatever the script gave. Arguments after it keep their presence (an absent environment is not
// a nil one).
int textOnlyCall(lua_State* L) {
    const int modeArg = static_cast<int>(lua_tointeger(L, lua_upvalueindex(2)));
    if (lua_gettop(L) < modeArg)
        lua_settop(L, modeArg);
    lua_pushstring(L, TEXT_ONLY);
    lua_replace(L, modeArg);
    return callWrapped(L);
}

void textOnlyField(lua_State* L, const char* field, int modeArg) {
    lua_getfield(L, -1, field);
    lua_pushinteger(L, modeArg);
    lua_pushcclosure(L, textOnlyCall, 2);
    lua_setfield(L, -2, field);
}

int dofileContinued(lua_State* L, int, lua_KContext) {
    return lua_gettop(L) - 1;
}

// dofile as the base library has it, loading text only.
int textDofile(lua_State* L) {
    const char* name = luaL_optstring(L, 1, nullptr);
    lua_settop(L, 1);
    if (luaL_loadfilex(L, name, TEXT_ONLY) != LUA_OK)
        return lua_error(L);
    lua_callk(L, 0, LUA_MULTRET, 0, dofileContinued);
    return dofileContinued(L, 0, 0);
}

// setmetatable refusing a metatable with a finalizer: the interpreter runs "__gc" with every
// hook off, where neither a stop request nor a budget reaches it.
int setmetatableWithoutFinalizer(lua_State* L) {
    if (lua_type(L, 2) == LUA_TTABLE) {
        lua_pushliteral(L, "__gc");
        const bool finalizer = lua_rawget(L, 2) != LUA_TNIL;
        lua_pop(L, 1);
        if (finalizer)
            return luaL_error(L, "setmetatable refuses a metatable with __gc: scripts have no finalizers");
    }
    return callWrapped(L);
}

// string.rep with an empty result answered at once: the library's own loop would copy nothing n
// times. Any other result is as long as its repetitions, and the memory limit bounds it.
int repBounded(lua_State* L) {
    size_t length = 0, separator = 0;
    (void)luaL_checklstring(L, 1, &length);
    const lua_Integer n = luaL_checkinteger(L, 2);
    (void)luaL_optlstring(L, 3, "", &separator);
    if (n <= 0 || (length == 0 && (separator == 0 || n == 1))) {
        lua_pushliteral(L, "");
        return 1;
    }
    return callWrapped(L);
}

// The elements a table function may shift or move: as many as the memory limit could hold.
// Shifting absent elements allocates nothing, and the library's loops look at no hook.
lua_Integer mostElements(lua_State* L) {
    LuaContext* context = *static_cast<LuaContext**>(lua_getextraspace(L));
    return static_cast<lua_Integer>((context != nullptr ? context->getMemoryLimit() : TABLE_MOVE_FALLBACK) /
                                    sizeof(lua_Integer));
}

// table.move of at most as many elements as the memory limit could hold: moving absent elements
// allocates nothing, and the library's loop looks at no hook.
int moveBounded(lua_State* L) {
    const lua_Integer first = luaL_checkinteger(L, 2);
    const lua_Integer last = luaL_checkinteger(L, 3);
    const lua_Integer most = mostElements(L);
    if (last >= first && (first <= 0 ? last > most + first : last - first >= most))
        return luaL_error(L, "table.move refuses more than %I elements", most);
    return callWrapped(L);
}

// The length table.insert and table.remove take: a "__len" of the script's may claim any.
lua_Integer claimedLength(lua_State* L) {
    if (luaL_getmetafield(L, 1, "__len") == LUA_TNIL)
        return static_cast<lua_Integer>(lua_rawlen(L, 1));
    lua_pop(L, 1);
    return luaL_len(L, 1);
}

// Whether table.insert or table.remove at `pos` would shift more than mostElements: raises the
// error then.
void checkShift(lua_State* L, lua_Integer pos, const char* name) {
    const lua_Integer size = claimedLength(L);
    if (pos >= 1 && size > pos && size - pos > mostElements(L))
        luaL_error(L, "%s refuses to shift more than %I elements", name, mostElements(L));
}

// table.insert and table.remove shift the elements after the position: at most mostElements.
int insertBounded(lua_State* L) {
    int isInteger = 0;
    const lua_Integer pos = lua_tointegerx(L, 2, &isInteger);
    if (lua_gettop(L) == 3 && isInteger)
        checkShift(L, pos, "table.insert");
    return callWrapped(L);
}

int removeBounded(lua_State* L) {
    int isInteger = 0;
    const lua_Integer pos = lua_tointegerx(L, 2, &isInteger);
    if (isInteger) // without a position the last element goes and nothing shifts
        checkShift(L, pos, "table.remove");
    return callWrapped(L);
}

// The comparison of table.sort: each one counts its steps (a comparison of two strings reads
// them), and the script's comparator, when it gave one, is upvalue 1.
int countedLessThan(lua_State* L) {
    size_t la = 0, lb = 0;
    if (lua_type(L, 1) == LUA_TSTRING)
        (void)lua_tolstring(L, 1, &la);
    if (lua_type(L, 2) == LUA_TSTRING)
        (void)lua_tolstring(L, 2, &lb);
    LuaContext::chargeWork(L, 1 + (la < lb ? la : lb) / LuaContext::WORK_BYTES_PER_STEP);
    if (lua_type(L, lua_upvalueindex(1)) == LUA_TNONE) {
        lua_pushboolean(L, lua_compare(L, 1, 2, LUA_OPLT));
        return 1;
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 2);
    lua_call(L, 2, 1);
    return 1;
}

// Whether the library's own comparison sorts the table in time of its count of elements: a plain
// table of at most that many elements holding no long string. A long string compared with its
// copies is read whole at each comparison, out of any hook's reach.
bool sortsQuickly(lua_State* L) {
    constexpr size_t LONG_STRING = 256;
    if (lua_type(L, 1) != LUA_TTABLE || lua_getmetatable(L, 1) != 0) {
        if (lua_type(L, 1) == LUA_TTABLE)
            lua_pop(L, 1);
        return false;
    }
    const auto count = static_cast<lua_Integer>(lua_rawlen(L, 1));
    for (lua_Integer i = 1; i <= count; ++i) {
        const bool isLong = lua_rawgeti(L, 1, i) == LUA_TSTRING && lua_rawlen(L, -1) > LONG_STRING;
        lua_pop(L, 1);
        if (isLong)
            return false;
    }
    return true;
}

// table.sort comparing through countedLessThan, unless the library's own comparison is quick.
int sortCounted(lua_State* L) {
    const bool ownComparator = !lua_isnoneornil(L, 2);
    if (ownComparator)
        luaL_checktype(L, 2, LUA_TFUNCTION);
    else if (sortsQuickly(L))
        return callWrapped(L);
    lua_settop(L, 2);
    if (ownComparator) {
        lua_pushcclosure(L, countedLessThan, 1);
    } else {
        lua_pop(L, 1);
        lua_pushcclosure(L, countedLessThan, 0);
    }
    return callWrapped(L);
}

// Replaces the field by a closure of `wrapper` over the field's function.
void wrapField(lua_State* L, const char* field, lua_CFunction wrapper) {
    lua_getfield(L, -1, field);
    lua_pushcclosure(L, wrapper, 1);
    lua_setfield(L, -2, field);
}

void reducePackage(lua_State* L) {
    lua_getglobal(L, "package");
    lua_pushnil(L);
    lua_setfield(L, -2, "loadlib");
    lua_pushnil(L);
    lua_setfield(L, -2, "searchpath");
    lua_pushliteral(L, "");
    lua_setfield(L, -2, "cpath");
    lua_pushstring(L, (folderOf(L, Folder::Code) + "/?.lua").c_str());
    lua_setfield(L, -2, "path");
    lua_getfield(L, -1, "searchers");
    // Searchers 3 and 4 load C libraries; 2 followed "package.path".
    lua_pushnil(L);
    lua_rawseti(L, -2, 4);
    lua_pushnil(L);
    lua_rawseti(L, -2, 3);
    lua_pushcfunction(L, searchScriptsFolder);
    lua_rawseti(L, -2, 2);
    lua_pop(L, 2);
}

} // namespace

bool isInsideFolder(const std::string& path, const std::string& folder) {
    try {
        if (path.empty() || folder.empty() || path.find('\0') != std::string::npos)
            return false;
        std::error_code error;
        fs::path base = fs::weakly_canonical(fs::absolute(folder, error), error);
        if (error)
            return false;
        fs::path target = fs::weakly_canonical(fs::absolute(path, error), error);
        if (error)
            return false;
        if (base.filename().empty())
            base = base.parent_path();
        auto [inBase, inTarget] = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
        return inBase == base.end() && inTarget != target.end() && !inTarget->empty();
    } catch (...) {
        return false;
    }
}

int openSandboxLibraries(lua_State* L) {
    luaL_openlibs(L);
    keepOnly(L, "os", {"clock", "date", "difftime", "time"});
    keepOnly(L, "debug", {"traceback", "getinfo"});
    lua_getglobal(L, "io");
    // The process's standard input may be a terminal, where a read waits for ever out of any
    // hook's reach: the default input is an empty file, and the standard input is not reachable.
    lua_getfield(L, -1, "input");
    lua_pushliteral(L, "/dev/null");
    if (lua_pcall(L, 1, 0, 0) != LUA_OK)
        lua_pop(L, 1);
    for (const char* field : {"popen", "tmpfile", "stdin"}) {
        lua_pushnil(L);
        lua_setfield(L, -2, field);
    }
    guardField(L, "open", "io.open", Folder::Data, false, 2);
    guardField(L, "lines", "io.lines", Folder::Data, false);
    guardField(L, "input", "io.input", Folder::Data, false);
    guardField(L, "output", "io.output", Folder::Data, false, ALWAYS_WRITES);
    wrapField(L, "write", ioWriteGuarded);
    lua_pop(L, 1);
    lua_getglobal(L, "string");
    lua_pushnil(L);
    lua_setfield(L, -2, "dump");
    installBoundedPatterns(L);
    wrapField(L, "rep", repBounded);
    lua_pop(L, 1);
    lua_getglobal(L, "table");
    wrapField(L, "move", moveBounded);
    wrapField(L, "insert", insertBounded);
    wrapField(L, "remove", removeBounded);
    wrapField(L, "sort", sortCounted);
    lua_pop(L, 1);
    // The metatable of files is shared with the host's own files: a script may not give it a
    // finalizer, nor anything else.
    luaL_getmetatable(L, LUA_FILEHANDLE);
    lua_pushboolean(L, false);
    lua_setfield(L, -2, "__metatable");
    lua_getfield(L, -1, "__index");
    wrapField(L, "write", fileWriteGuarded);
    lua_pop(L, 2);
    lua_pushglobaltable(L);
    wrapField(L, "setmetatable", setmetatableWithoutFinalizer);
    lua_pushcfunction(L, printToLog);
    lua_setfield(L, -2, "print");
    textOnlyField(L, "load", 3);
    textOnlyField(L, "loadfile", 2);
    lua_pushcfunction(L, textDofile);
    lua_setfield(L, -2, "dofile");
    guardField(L, "loadfile", "loadfile", Folder::Code, true);
    guardField(L, "dofile", "dofile", Folder::Code, true);
    lua_pop(L, 1);
    reducePackage(L);
    return 0;
}

} // namespace ZxLua
