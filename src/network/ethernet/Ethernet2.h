// The Ethernet module.
#pragma once

#include "gateway/Singleton.h"

namespace Ethernet2Mod {

class Ethernet2 : public Singleton<Ethernet2> {};

} // namespace Ethernet2Mod
