// The minute save of the last values, on the central module's thread.
#include "data/DataManager.h"

#include "data/DataColdStorage.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/base/Time.h"

namespace sidata {

void DataManager::handleDataColdStorage() {
    U_LogDebug(m_logModule, "Save last values...\n");
    U_ASSERT(m_dataColdStorage);
    if (!m_dataColdStorage)
        return;
    const uint32_t start = U_GetTickCount();
    bool refreshed = false;
    {
        LockScope lock(m_devicesMutex);
        // Before the first device update the devices still hold no restored value: saving them
        // would wipe the stored ones.
        if (m_devicesUpdatedOnce) {
            (void)m_dataColdStorage->setContent(m_realDataDevices); // marks the write as pending
            refreshed = true;
        }
    }
    // Written with the registry free: the layers keep recording meanwhile.
    DataColdStorage::WriteOutcome outcome =
        refreshed ? m_dataColdStorage->writePending() : DataColdStorage::WriteOutcome::NOT_NEEDED;
    U_LogDebug(m_logModule, "Save last values %s -> done in %u\n",
               outcome == DataColdStorage::WriteOutcome::NOT_NEEDED ? "not needed" : "needed",
               U_GetTickCount() - start);
}

} // namespace sidata
