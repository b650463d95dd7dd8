// The cellular modem module.
#pragma once

#include "gateway/Singleton.h"

namespace ModemMod {

class Modem2 : public Singleton<Modem2> {};

} // namespace ModemMod
