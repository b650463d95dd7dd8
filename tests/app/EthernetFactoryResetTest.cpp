#include "app/InputReactors.h"

#include "settings/NetworkConfig.h"
#include "support/DeviceFileBoard.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

namespace ethernet_factory_reset_test {

namespace {

using platform::NetworkConfig;
using tolmtest::RecordingConfigListener;

// The device configuration with the Ethernet module's part played by recording listeners (and the
// recording checks of the board).
class EthernetFactoryResetTest : public tolmtest::DeviceFileBoard {
protected:
    EthernetFactoryResetTest() {
        std::filesystem::create_directories(board.host("/APP/data/log")); // the trace log
        for (int index = 0; index < 2; ++index) {
            ethernet[index] = std::make_shared<RecordingConfigListener<NetworkConfig>>();
            file->registerNetworkConfigListener(index, ethernet[index]);
        }
        file->loadConfigQuietly(kChannel);
        // The interfaces as a user set them.
        for (int index = 0; index < 2; ++index) {
            auto config = std::make_shared<NetworkConfig>(index);
            config->m_ip = index == 0 ? "10.1.0.7" : "10.2.0.7";
            config->m_netmask = "255.255.0.0";
            file->setNetworkConfig(index, config, false, kChannel);
            ethernet[index]->received.clear();
        }
    }

    std::shared_ptr<RecordingConfigListener<NetworkConfig>> ethernet[2];
};

TEST_F(EthernetFactoryResetTest, BothInterfacesGoBackToTheirFactoryAddressesOnceTheFileIsGivenBack) {
    std::atomic<bool> done{false};
    std::thread button;
    {
        // A web page holds the file: the button's reset waits for it.
        auto held = file->preemptToChangeConfig("web page", 0);
        button = std::thread([&] {
            Tolm2Fw::ResetEthernetToFactory(kChannel, file.get());
            done = true;
        });
        EXPECT_FALSE(tolmtest::WaitFor([&] { return done.load(); }, 200));
        EXPECT_TRUE(ethernet[0]->received.empty());
    }
    button.join();

    const struct { const char* ip; } factory[] = {{"192.168.1.12"}, {"192.168.2.12"}};
    for (int index = 0; index < 2; ++index) {
        SCOPED_TRACE(index);
        ASSERT_EQ(ethernet[index]->received.size(), 1u);
        EXPECT_EQ(ethernet[index]->received[0]->m_ip, factory[index].ip);
        EXPECT_EQ(ethernet[index]->received[0]->m_netmask, "255.255.255.0");
        EXPECT_EQ(file->getNetworkConfig(index)->m_ip, factory[index].ip);
    }
    // Checked as the REST interface checks them, and saved.
    bool restChecked = false;
    for (const auto& call : checker->calls())
        if (call.what == "valid" && call.ip == "192.168.2.12")
            restChecked = call.rest;
    EXPECT_TRUE(restChecked);
    std::ifstream saved("data/config/devices.json");
    const std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("192.168.1.12"), std::string::npos);
    EXPECT_NE(text.find("192.168.2.12"), std::string::npos);
    EXPECT_EQ(text.find("10.1.0.7"), std::string::npos);
}

TEST_F(EthernetFactoryResetTest, AnInterfaceTheEthernetModuleRefusesIsRolledBackAndTheRefusalReachesTheButton) {
    ethernet[1]->refuseAll = true;
    ethernet[1]->reason = "interface refused";
    try {
        Tolm2Fw::ResetEthernetToFactory(kChannel, file.get());
        ADD_FAILURE() << "no refusal";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("interface refused"), std::string::npos);
    }
    // Interface 0 was reset before; interface 1 keeps what the user set.
    EXPECT_EQ(file->getNetworkConfig(0)->m_ip, "192.168.1.12");
    EXPECT_EQ(file->getNetworkConfig(1)->m_ip, "10.2.0.7");
}

} // namespace

} // namespace ethernet_factory_reset_test
