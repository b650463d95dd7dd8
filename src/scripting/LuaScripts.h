// The registry of user scripts (web context "scripts.").
#pragma once

#include "gateway/Singleton.h"

namespace LuaMod {

class LuaScripts : public Singleton<LuaScripts> {};

} // namespace LuaMod
