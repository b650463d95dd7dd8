// The makers of the network pages fill their own slots and leave those of the other folders.
#include "app/NetworkPageMakers.h"

#include <gtest/gtest.h>

namespace network_page_makers_test {

namespace {

TEST(NetworkPageMakers, FillTheNetworkPagesAndLeaveTheOthers) {
    Tolm2Fw::WebPageMakers makers;
    Tolm2Fw::InstallNetworkPageMakers(makers);
    EXPECT_TRUE(makers.ethernetData && makers.serialPortsData && makers.driversTable && makers.dateTimeNtpData &&
                makers.serverData && makers.schedulerTable && makers.modemData && makers.dateTimeTimeZoneData &&
                makers.defFileImportContext);
    EXPECT_FALSE(makers.deviceFamilyTable || makers.deviceBrandTable || makers.scanDeviceData || makers.homeData ||
                 makers.scriptTable || makers.currentDeviceCommunicationErrorsTable || makers.concentratorData);
}

} // namespace

} // namespace network_page_makers_test
