#include "gateway/StopFlag.h"

std::atomic<uint8_t> g_ZODereAppStopAsked{0};

static_assert(sizeof(g_ZODereAppStopAsked) == 1 && std::atomic<uint8_t>::is_always_lock_free,
              "the stop flag is one byte, stored without a lock");
