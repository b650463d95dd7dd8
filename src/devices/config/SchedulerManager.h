// The owner of the connection schedules "./data/config/schedules.json".
#pragma once

#include "gateway/Singleton.h"

namespace platform {

class SchedulerManager : public Singleton<SchedulerManager> {};

} // namespace platform
