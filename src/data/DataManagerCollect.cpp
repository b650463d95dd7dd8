// The one-off collects asked for by remote commands, over every real device.
#include "data/DataClock.h"
#include "data/DataManager.h"
#include "foundation/base/Assert.h"
#include "foundation/base/IOGeneric.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Exceptions.h"

namespace sidata {

namespace {

// Also the granularity of the limit: with limitMs 500 the checks fall at about 200, 400 and 600
// ms, so the timeout is thrown near 600.
constexpr uint32_t kCollectPollMs = 200;

} // namespace

void DataManager::requestParameterCollect() {
    for (const auto& device : getRealDataDevices())
        if (device)
            (void)device->requestParameterCollect(m_logModule); // the count is logged by the device
}

void DataManager::requestVariable67Collect() {
    for (const auto& device : getRealDataDevices())
        if (device)
            (void)device->requestVariable67Collect(m_logModule);
}

void DataManager::requestVariable67CollectAndWaitForFileReady(uint32_t limitMs) {
    requestVariable67Collect();
    // Taken after the requests, so the time spent issuing them does not count against the limit.
    const uint32_t start = DataTickMs();
    U_ASSERT(limitMs == U_INFINITE_TIMEOUT || limitMs <= U_MAX_TIMEOUT);
    for (;;) {
        // Sleeping first means that even a limit of 0 gives the devices one poll period before the
        // first check.
        GetDataClock().sleepMs(kCollectPollMs);
        bool pending = false;
        for (const auto& device : getRealDataDevices())
            pending = pending || (device && device->isVariable67CollectReady());
        // Tested before the limit: a collect that ends during the last poll returns normally
        // instead of throwing.
        if (!pending)
            return;
        if (limitMs != U_INFINITE_TIMEOUT && U_TickElapsed(start, DataTickMs()) >= limitMs)
            throw UtilsCpp::TimeoutException(UTILS_LOCATION);
    }
}

} // namespace sidata
