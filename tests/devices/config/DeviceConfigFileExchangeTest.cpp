// The device acquisition file against a real FTP server on loopback, as the V1 configuration
// exchange of a connection uses it.
#include "devices/config/DeviceConfigFile.h"

#include "devices/config/DaqFileConfig.h"
#include "devices/config/DeviceParams.h"
#include "settings/ConfigCheckResult.h"
#include "settings/ConfigHeader.h"
#include "settings/ModemConfig.h"
#include "settings/NetworkConfig.h"
#include "settings/SerialParameters.h"
#include "support/DeviceFileBoard.h"
#include "support/FtpConnectionPeer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace device_config_file_exchange_test {

namespace {

using platform::ConfigCheckResult;

// Joins a configuration file on the board with a live server connection. An exchange has two
// steps, ftpSynchroV1() to compare and transfer, then finalizeFtpSynchroV1() to record the
// outcome. When the server's file is taken, the test must install the pending record between the
// two.
class DeviceConfigFileExchangeTest : public tolmtest::DeviceFileBoard {
protected:
    DeviceConfigFileExchangeTest() {
        // The directory has to exist on the server before the first exchange, because the file is
        // stored under CONFIG and the tests also write there directly.
        std::filesystem::create_directories(peer.server.file("CONFIG"));
        file->loadConfig();
    }

    // Runs both steps back to back, which suits an exchange that sends or does nothing. It
    // installs no pending record, so the tests that take the server's file call the steps
    // themselves.
    std::shared_ptr<ConfigCheckResult> synchronise() {
        auto result = file->ftpSynchroV1(peer.connection, true);
        file->finalizeFtpSynchroV1(peer.connection, result);
        return result;
    }
    std::string remote() const { return peer.server.file("CONFIG/C01_daq.csv"); }
    // The server's file reads as changed there since the last exchange.
    bool changedAnHourAgo() const {
        // The time is set by hand because a file rewritten within the same second as the last
        // exchange could carry the time already recorded. An hour earlier is a clear difference,
        // and an older time still counts as a change.
        struct utimbuf times {};
        times.actime = times.modtime = time(nullptr) - 3600;
        return utime(remote().c_str(), &times) == 0;
    }

    tolmtest::FtpConnectionPeer peer;
};

TEST_F(DeviceConfigFileExchangeTest, LocalChangeIsSentAndAChangedServerFileIsTaken) {
    // The settings in force are shared, so a copy is changed and handed back instead of editing
    // the object in place.
    auto modem = std::make_shared<platform::ModemConfig>(*file->getModemConfig());
    modem->m_apn = "local.apn";
    file->setModemConfig(modem);
    Devices::WebDeviceParams params;
    ASSERT_EQ("", params.fromJson(R"({"daqId":"_new","name":"Pump","defFile":"rtu","deviceInterface":"serial0",
        "address":3,"protocolType":"modbusRTU","modbusRTU":{"slave":3}})"));
    ASSERT_EQ("", file->createWebDevice(params));
    EXPECT_EQ(2, counter());

    auto sent = synchronise();
    EXPECT_EQ(ConfigCheckResult::SEND_LOCAL, sent->action);
    const std::string text = tolmtest::TempDir::read(remote());
    EXPECT_NE(std::string::npos, text.find(";local.apn;")) << text;
    // The device line starts with identifier 1, then the line name, the device name and the slave
    // address: "serial0" of the web parameters is written as SERIAL1.
    EXPECT_NE(std::string::npos, text.find("\n1;SERIAL1;Pump;3;")) << text;
    // The counter stored for the server equals the local counter of 2. This equality is what lets
    // the next exchange find nothing to send.
    EXPECT_EQ(2, file->currentHeader()->m_cptSentServer1);
    // The upload ends with a rename on the server, so a reader there does not meet a half-written
    // file under the final name.
    EXPECT_TRUE(peer.server.log().find("RNTO /CONFIG/C01_daq.csv") != std::string::npos) << peer.server.log();

    // Nothing changed on either side: nothing moves.
    EXPECT_EQ(ConfigCheckResult::NO_ACTION, synchronise()->action);

    // The temporary stream closes at the end of this statement. The time must be changed only
    // after that, as a later flush would set it back to now.
    std::ofstream(remote()) << "IO;;io;;300;;;;ZumlexVorna;ioVorna;C01_IO.csv\n"
                               "4;SERIAL2;Remote;7;900;1500;;;Meter;X;rtu\n";
    ASSERT_TRUE(changedAnHourAgo());
    auto taken = file->ftpSynchroV1(peer.connection, true);
    ASSERT_EQ(ConfigCheckResult::GET_REMOTE, taken->action);
    // The received record waits on the connection and is not yet in force; setRemoteDaqFile()
    // installs this very object, as the pointer comparison below shows.
    const auto pending = peer.connection->m_futureDaqFileConfig;
    ASSERT_TRUE(pending);
    file->setRemoteDaqFile(pending, kChannel);
    file->finalizeFtpSynchroV1(peer.connection, taken);

    EXPECT_EQ(pending, file->getDaqConfig());
    EXPECT_EQ(300, file->getDaqConfig()->m_ioAcqPeriod);
    ASSERT_TRUE(file->getDevice("Remote"));
    // Lines are named from 1 and buses numbered from 0, so SERIAL2 is bus 1. Pump is gone because
    // the server's device list replaces the local one and is not merged with it.
    EXPECT_EQ(1, file->getDevice("Remote")->m_modbusRTU.m_bus);
    EXPECT_FALSE(file->getDevice("Pump"));
    // The two local edits made 2; taking the server's record counts as one more change.
    EXPECT_EQ(3, counter());
    EXPECT_EQ(300, file->stored()->m_ioAcqPeriod);
}

// A server's file that leaves a line out keeps the setting in force: the board's fixed address,
// gateway, access point, serial lines and Modbus slave, which its links depend on. A line that is
// there replaces its setting, but a secret left empty in it keeps the one in force.
TEST_F(DeviceConfigFileExchangeTest, AServerFileThatLeavesALineOutKeepsTheSettingInForce) {
    // The settings below are all given values of their own before the server's file arrives, so a
    // setting that fell back to something else would show.
    auto network = std::make_shared<platform::NetworkConfig>(*file->getNetworkConfig(0));
    network->m_ip = "127.0.1.12";
    network->m_netmask = "255.255.255.0";
    network->m_gateway = "127.0.1.1";
    network->m_dns1 = "127.0.1.53";
    file->setNetworkConfig(0, network, false, kChannel);
    auto modem = std::make_shared<platform::ModemConfig>(*file->getModemConfig());
    modem->m_apn = "plant.apn";
    modem->m_login = "plantuser";
    modem->m_password = "Plant-Pass-1";
    modem->m_pinCode = "4321";
    modem->m_pinMode = "manual";
    modem->m_authType = "CHAP";
    modem->setWhiteList({"+33612345678"});
    file->setModemConfig(modem);
    auto serial = std::make_shared<Device::SerialParameters>(*file->getSerialConfig(1));
    serial->m_speed = 19200;
    serial->m_forwardedTcpPort = 1502;
    file->setSerialConfig(1, serial, kChannel);
    // The change starts from the record in force, so the network, modem and serial settings made
    // above are carried into it.
    file->setLocalDaqFile(changed([](platform::DaqFileConfig& daq) {
                              daq.m_modbusSlaveEnabled = true;
                              daq.m_modbusSlavePort = 1503;
                              daq.m_modbusSlaveFileName = "Slave.csv";
                              daq.m_tcpInterFrameMs = 20;
                              daq.m_ioAcqPeriod = 300;
                          }),
                          kChannel);

    // Plays one full exchange with the given text on the server. The two uses pass different ages,
    // 3600 and 1800 seconds, so the second file reads as changed again. An ASSERT in here leaves
    // only the lambda, and the test goes on after it.
    auto take = [&](const std::string& text, int ageSeconds) {
        std::ofstream(remote(), std::ios::trunc) << text;
        struct utimbuf times {};
        times.actime = times.modtime = time(nullptr) - ageSeconds;
        ASSERT_EQ(0, utime(remote().c_str(), &times));
        auto taken = file->ftpSynchroV1(peer.connection, true);
        // Local edits are still unsent at the first call, yet the changed server file is the one
        // that is taken.
        ASSERT_EQ(ConfigCheckResult::GET_REMOTE, taken->action);
        ASSERT_TRUE(taken->success) << testing::PrintToString(peer.status->texts());
        file->setRemoteDaqFile(peer.connection->m_futureDaqFileConfig, kChannel);
        file->finalizeFtpSynchroV1(peer.connection, taken);
    };
    // Only the device block: no MODEM, LAN, SERIAL, ModbusSlave, tcpInterFrameMs or IO line.
    take("4;SERIAL2;Remote;7;900;1500;;;Meter;X;rtu\n", 3600);
    ASSERT_TRUE(file->getDevice("Remote"));
    // The same checks run on the record in force and on the saved one, since a setting kept only
    // in memory would be lost at the next load.
    for (const auto& config : {file->getDaqConfig(), file->stored()}) {
        const auto& lan = *config->m_networkConfig[0];
        EXPECT_EQ("127.0.1.12", lan.m_ip);
        EXPECT_EQ("255.255.255.0", lan.m_netmask);
        EXPECT_EQ("127.0.1.1", lan.m_gateway);
        EXPECT_EQ("127.0.1.53", lan.m_dns1);
        EXPECT_TRUE(*config->m_modemConfig == *modem) << config->m_modemConfig->toJson();
        EXPECT_TRUE(*config->m_serialConfig[1] == *serial);
        EXPECT_TRUE(config->m_modbusSlaveEnabled);
        EXPECT_EQ(1503, config->m_modbusSlavePort);
        EXPECT_EQ("Slave.csv", config->m_modbusSlaveFileName);
        EXPECT_EQ(20, config->m_tcpInterFrameMs);
        EXPECT_EQ(300, config->m_ioAcqPeriod);
        EXPECT_EQ("C01_IO.csv", config->m_ioFileName);
    }

    // Present lines replace their settings; the modem line's empty PIN, login and password keep
    // the ones in force, and what the line does not carry (the white list) stays.
    take("MODEM;;other.apn;;;CHAP;;\nLAN1;127.0.2.12;255.255.0.0;127.0.2.1;;\nModbusSlave;0;502;\n"
         "4;SERIAL2;Remote;7;900;1500;;;Meter;X;rtu\n",
         1800);
    const auto config = file->getDaqConfig();
    EXPECT_EQ("127.0.2.12", config->m_networkConfig[0]->m_ip);
    EXPECT_EQ("127.0.2.1", config->m_networkConfig[0]->m_gateway);
    // The LAN line is present with an empty DNS column, and an address server is no secret, so the
    // empty value replaces 127.0.1.53.
    EXPECT_EQ("", config->m_networkConfig[0]->m_dns1);
    const auto& taken = *config->m_modemConfig;
    EXPECT_EQ("other.apn", taken.m_apn);
    EXPECT_EQ("plantuser", taken.m_login);
    EXPECT_EQ("Plant-Pass-1", taken.m_password);
    EXPECT_EQ("4321", taken.m_pinCode);
    EXPECT_EQ("manual", taken.m_pinMode);
    EXPECT_EQ(std::vector<std::string>{"+33612345678"}, taken.whiteListNumbers());
    EXPECT_FALSE(config->m_modbusSlaveEnabled);
    EXPECT_EQ(502, config->m_modbusSlavePort);
    // The ModbusSlave line is present with an empty name, so "Slave.csv" gives way to the default
    // name built from the concentrator's identifier.
    EXPECT_EQ("C01_ModbusSlave.csv", config->m_modbusSlaveFileName);
    EXPECT_TRUE(*config->m_serialConfig[1] == *serial);
}

TEST_F(DeviceConfigFileExchangeTest, DamagedServerFileKeepsTheLocalRecord) {
    // The IO line stops after five columns. The device line after it is well formed but is not
    // used either: one bad line refuses the whole file.
    std::ofstream(remote()) << "IO;;io;;300\n1;SERIAL1;Pump;3;600;2000;;;M;X;rtu\n";
    const auto before = file->getDaqConfig();
    auto result = file->ftpSynchroV1(peer.connection, true);
    // The action tells which side was chosen and success tells whether its content could be used,
    // so a caller has to look at both.
    EXPECT_EQ(ConfigCheckResult::GET_REMOTE, result->action);
    EXPECT_FALSE(result->success);
    EXPECT_TRUE(peer.status->contains("Errors in remote file, keep local"));
    EXPECT_TRUE(peer.status->contains("IO not enough parameters provided. Aborting."));
    ASSERT_TRUE(peer.connection->m_futureDaqFileConfig);
    EXPECT_EQ(before, peer.connection->m_futureDaqFileConfig); // the local record itself
    EXPECT_TRUE(peer.connection->m_futureDaqFileConfig->m_devices.empty());
    EXPECT_EQ(before, file->getDaqConfig());
}

TEST_F(DeviceConfigFileExchangeTest, ServerKeysAreComparedAsNumbersSoNoTwoDevicesShareAnIdentifier) {
    // As text, "1" and "01" are different keys, but both read as 1. First is therefore replaced by
    // Second, and "0002" becomes identifier 2, which leaves two devices from three lines.
    std::ofstream(remote()) << "IO;;io;;300;;;;ZumlexVorna;ioVorna;C01_IO.csv\n"
                               "1;SERIAL1;First;3;600;2000;;;Meter;X;rtu\n"
                               "01;SERIAL1;Second;4;600;2000;;;Meter;X;rtu\n"
                               "0002;SERIAL1;Third;5;600;2000;;;Meter;X;rtu\n";
    ASSERT_TRUE(changedAnHourAgo());
    auto taken = file->ftpSynchroV1(peer.connection, true);
    ASSERT_EQ(ConfigCheckResult::GET_REMOTE, taken->action);
    // A repeated identifier is only reported in the status log; the exchange still succeeds.
    ASSERT_TRUE(taken->success) << testing::PrintToString(peer.status->texts());
    EXPECT_TRUE(peer.status->contains("Index 1 duplicated, ignore previous line"));
    const auto pending = peer.connection->m_futureDaqFileConfig;
    ASSERT_TRUE(pending);
    file->setRemoteDaqFile(pending, kChannel);
    file->finalizeFtpSynchroV1(peer.connection, taken);

    const auto& devices = file->getDaqConfig()->m_devices;
    ASSERT_EQ(2u, devices.size());
    EXPECT_FALSE(file->getDevice("First")) << "the later line of one identifier wins";
    ASSERT_TRUE(file->getDevice("Second"));
    EXPECT_EQ(1u, file->getDevice("Second")->m_daqId.getId());
    ASSERT_TRUE(file->getDevice("Third"));
    EXPECT_EQ(2u, file->getDevice("Third")->m_daqId.getId());
}

// The header carries the record only on its way to and from the file: after a load and after
// each save it holds no tree of it, and a save still writes the whole record and keeps a member
// of the file this version does not know.
TEST_F(DeviceConfigFileExchangeTest, HeaderKeepsNoTreeOfTheRecordBetweenSaves) {
    const std::string name = file->getDaqConfig()->getConfigName();
    // Looks into the header in memory for the record's own entry. The list of entries may itself
    // be absent, which also counts as holding nothing.
    auto held = [&] {
        const auto configs = file->currentHeader()->m_configs;
        return configs && configs->getValue(name) != nullptr;
    };
    Devices::WebDeviceParams params;
    ASSERT_EQ("", params.fromJson(R"({"daqId":"_new","name":"Pump","defFile":"rtu","deviceInterface":"serial0",
        "address":3,"protocolType":"modbusRTU","modbusRTU":{"slave":3}})"));
    ASSERT_EQ("", file->createWebDevice(params));
    EXPECT_FALSE(held()) << "after a save";

    const std::string path = file->getPath();
    std::string text = tolmtest::TempDir::read(path);
    // The search text relies on the file being written without blanks between tokens; the ASSERT
    // below stops the test if that form changes, before insert() is given a bad position.
    const std::string configs = "\"configs\":{";
    const size_t at = text.find(configs);
    ASSERT_NE(std::string::npos, at) << text;
    // The foreign member goes first in the list, so its comma comes after it and the rest of the
    // text stays valid JSON.
    text.insert(at + configs.size(), "\"later\":{\"kept\":1},");
    std::ofstream(path) << text;
    file->loadConfig();
    EXPECT_FALSE(held()) << "after a load";
    ASSERT_TRUE(file->getDevice("Pump"));

    // The exchange saves the file with what it recorded of the server.
    EXPECT_EQ(ConfigCheckResult::SEND_LOCAL, synchronise()->action);
    EXPECT_FALSE(held()) << "after the exchange's save";
    const auto stored = file->stored();
    ASSERT_EQ(1u, stored->m_devices.size());
    EXPECT_EQ("Pump", stored->m_devices.front()->m_name);
    // The foreign member came in with loadConfig() and went out again with the exchange's save,
    // although no record of the program owns it.
    const auto later = file->header()->m_configs->getValue("later");
    ASSERT_TRUE(later);
    EXPECT_EQ(1, later->getNumber("kept", 0));
}

} // namespace

} // namespace device_config_file_exchange_test
