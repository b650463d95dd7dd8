#include "network/modem/ModemClock.h"

#include "foundation/base/SystemClock.h"
#include "foundation/base/Time.h"

namespace ModemManagerMod {

ModemClock ModemClock::System() {
    return {[] { return U_GetTickCount(); }, [](uint32_t ms) { U_Sleep(ms); },
            [] { return static_cast<int64_t>(U_Time()); }};
}

} // namespace ModemManagerMod
