// The exceptions of the scripting layer and the failed-check hook through which our own checks at
// the boundary between Lua and C++ report to the executor's protected call.
//
// Exceptions never travel through the interpreter's C frames: the C functions given to Lua catch
// them, keep them in the context and raise a plain Lua error; the protected call then finds the
// kept exception and reports it as such.
#pragma once

#include "foundation/utils/Exceptions.h"

#include <string_view>

namespace ZxLua {

class LuaException : public UtilsCpp::ExceptionRoot {
public:
    using UtilsCpp::ExceptionRoot::ExceptionRoot;
};

// A failed consistency check; code 118001.
class LuaAssertException : public LuaException {
public:
    static constexpr int CODE = 118001;
    explicit LuaAssertException(std::string_view message) : LuaException(message, CODE, "[AssertionFailException]") {}
};

} // namespace ZxLua

// Throws LuaAssertException with "assertion <expression> <file>:<line> <function>()". Never returns.
extern "C" [[noreturn]] void __cpp__assert_fail(const char* expression, const char* file, int line,
                                                const char* function);
