// The web access control: the access list and the session key.
#pragma once

#include "gateway/Singleton.h"

namespace AccessManagerMod {

class AccessManager : public Singleton<AccessManager> {};

} // namespace AccessManagerMod
