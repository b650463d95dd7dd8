#include "app/Providers.h"

#include "data/SunSpecLogSource.h"
#include "devices/model/SiTemplateConfig.h"
#include "platform/VornaProviders.h"
#include "protocols/inverter/InvDriverBindings.h"
#include "protocols/inverter/InvTemplate.h"
#include "protocols/modbus/ModbusSunSpec.h"
#include "settings/ConfigManager.h"
#include "support/AssertCapture.h"
#include "support/LogCapture.h"
#include "support/SandboxRoot.h"
#include "support/TempDir.h"
#include "support/WorkingDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace providers_test {

namespace {

std::vector<UtilsCpp::VoltageCurrentAdcConf> Adcs() {
    return {{92, 1, 4, 0, 2.577f, 5.243f},
            {91, 1, 5, 0, 2.577f, 5.243f},
            {90, 1, 8, 0, 2.577f, 5.243f},
            {89, 1, 9, 0, 2.577f, 5.243f}};
}

class ProvidersTest : public ::testing::Test {
protected:
    ProvidersTest() : m_cwd(m_work.path()) { std::filesystem::create_directories("data/config"); }
    ~ProvidersTest() override { platform::ConfigManager::releaseInstance(); }

    tolmtest::SandboxRoot m_board;
    tolmtest::TempDir m_work;
    tolmtest::WorkingDirectory m_cwd;
};

// The board's I/O layer is installed; a board whose converter is missing runs without it.
TEST_F(ProvidersTest, IoLayerIsTheBoardsOrNoneWithoutItsConverter) {
    const auto before = platform::vornaProviders().makeIoLayer;
    std::shared_ptr<void> installed = Tolm2Fw::InstallProviders();
    const auto make = platform::vornaProviders().makeIoLayer;
    ASSERT_TRUE(make);
    const std::vector<UtilsCpp::CountingGeneralInputConf> inputs = {{1, 88, 1}, {2, 87, 1}, {3, 86, 1}};
    const UtilsCpp::LatchingRelayConf relay{124, 116, 1, 0, {}};
    {
        tolmtest::LogCapture log(3);
        EXPECT_EQ(nullptr, make(Adcs(), inputs, relay, false, 3));
        EXPECT_TRUE(log.contains("IO layer not built : "));
    }
    for (int channel : {4, 5, 8, 9}) {
        const std::string path =
            m_board.host("/sys/bus/iio/devices/iio:device0/in_voltage" + std::to_string(channel) + "_raw");
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << "0\n";
    }
    std::shared_ptr<platform::IoLayer> layer = make(Adcs(), inputs, relay, false, 3);
    ASSERT_NE(nullptr, layer);
    EXPECT_TRUE(layer->hasProtocol("io"));
    layer.reset();
    installed.reset();
    EXPECT_EQ(static_cast<bool>(before), static_cast<bool>(platform::vornaProviders().makeIoLayer));
}

// The TIC layer is made with the ports other modules own, which it never takes for the TIC port.
TEST_F(ProvidersTest, TicLayerLeavesTheClaimedPortsAlone) {
    std::shared_ptr<void> installed = Tolm2Fw::InstallProviders({"/dev/ttyUSB0", "/dev/ttyUSB1"});
    const auto make = platform::vornaProviders().makeTicLayer;
    ASSERT_TRUE(make);
    std::shared_ptr<platform::TicLayer> layer = make(18);
    ASSERT_NE(nullptr, layer);
    EXPECT_TRUE(layer->hasProtocol("tic"));
    for (const char* port : {"/dev/ttyUSB0", "/dev/ttyUSB1"}) {
        std::filesystem::create_directories(std::filesystem::path(m_board.host(port)).parent_path());
        std::ofstream(m_board.host(port)).flush();
    }
    EXPECT_FALSE(layer->isTicSerialPortAvailable()) << "both USB lines are claimed";
    std::ofstream(m_board.host("/dev/ttyUSB2")).flush();
    EXPECT_TRUE(layer->isTicSerialPortAvailable());
}

// Inverter templates are made by the installed maker while the providers are in place.
TEST_F(ProvidersTest, InverterTemplatesWhileInstalled) {
    std::shared_ptr<void> installed = Tolm2Fw::InstallProviders();
    auto made = platform::SiTemplateConfig::createTemplate("inv.csv", "SMANET");
    EXPECT_NE(nullptr, std::dynamic_pointer_cast<Modbus::InvTemplate>(made));
    installed.reset();
    tolmtest::AssertCapture asserts;
    EXPECT_EQ(nullptr, platform::SiTemplateConfig::createTemplate("inv.csv", "SMANET"));
}

// Each inverter family's line gets its family's serial driver while the providers are in place:
// SMA and SolarMax with their release, and nothing bound once the providers are gone.
TEST_F(ProvidersTest, InverterDriversAreBoundWhileInstalled) {
    const char* const families[] = {"DANFOSS", "DELTA",     "DIEHLAKO", "FRONIUS", "INGETEAM", "KACO",
                                    "PW1",     "SCHNEIDER", "SIEMENS",  "SMANET",  "SOLARMAX", "VAISALA"};
    std::shared_ptr<void> installed = Tolm2Fw::InstallProviders();
    for (const char* family : families) {
        inv::DriverBinding binding = inv::driverBinding(family);
        EXPECT_NE(nullptr, binding.init) << family;
        const bool released = std::string(family) == "SMANET" || std::string(family) == "SOLARMAX";
        EXPECT_EQ(released, binding.release != nullptr) << family;
        // The initialisation fills the record for the port and answers success.
        ts_InvInterface record{};
        EXPECT_EQ(1, binding.init(&record, 3)) << family;
        EXPECT_EQ(3u, record.portIndex) << family;
        if (binding.release != nullptr)
            binding.release(&record);
    }
    installed.reset();
    for (const char* family : families)
        EXPECT_EQ(nullptr, inv::driverBinding(family).init) << family;
}

// The log export sends the SunSpec service's own scan log while the providers are in place; none
// once they are gone.
TEST_F(ProvidersTest, TheLogExportSendsTheSunSpecServicesLogWhileInstalled) {
    EXPECT_EQ(nullptr, sidata::sunSpecLog());
    std::shared_ptr<void> installed = Tolm2Fw::InstallProviders();
    EXPECT_EQ(&Modbus::ModbusSunSpec::getConcreteInstance()->m_logFile, sidata::sunSpecLog().get());
    installed.reset();
    EXPECT_EQ(nullptr, sidata::sunSpecLog());
    Modbus::ModbusSunSpec::releaseInstance();
}

} // namespace

} // namespace providers_test
