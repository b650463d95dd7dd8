// Passes device and catalogue changes on to the registered web tables.
#pragma once

#include "gateway/Singleton.h"

namespace Devices {

class WebdevicesUpdater : public Singleton<WebdevicesUpdater> {};

} // namespace Devices
