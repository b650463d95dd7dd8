#include "devices/config/DeviceConfigFile.h"

#include "devices/config/DaqFileConfig.h"
#include "foundation/utils/Exceptions.h"
#include "settings/ModemConfig.h"
#include "settings/NetworkConfig.h"
#include "settings/SerialParameters.h"
#include "support/DeviceFileBoard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace device_config_file_apply_test {

namespace {

using platform::DaqFileConfig;
using platform::ModemConfig;
using platform::NetworkConfig;
using tolmtest::RecordingConfigListener;
using Serial = Device::SerialParameters;
template <class T> using Listener = RecordingConfigListener<T>;
template <class T> using Records = std::vector<std::shared_ptr<T>>;

class DeviceConfigFileApplyTest : public tolmtest::DeviceFileBoard {
protected:
    DeviceConfigFileApplyTest() {
        file->registerDaqListener(daq);
        for (int line = 0; line < 3; ++line) {
            serial[line] = std::make_shared<Listener<Serial>>();
            file->registerSerialConfigListener(line, serial[line]);
        }
        file->registerModemConfigListener(modem);
        for (int index = 0; index < 2; ++index) {
            network[index] = std::make_shared<Listener<NetworkConfig>>();
            file->registerNetworkConfigListener(index, network[index]);
        }
        file->loadConfig();
        clear();
    }

    void clear() {
        daq->received.clear();
        for (auto& listener : serial)
            listener->received.clear();
        modem->received.clear();
        for (auto& listener : network)
            listener->received.clear();
    }

    std::shared_ptr<Serial> serialRecord(int line, int64_t speed, int64_t port = -1) {
        auto record = std::make_shared<Serial>(*file->getSerialConfig(line));
        record->m_speed = speed;
        record->m_forwardedTcpPort = port;
        return record;
    }

    std::shared_ptr<Listener<DaqFileConfig>> daq = std::make_shared<Listener<DaqFileConfig>>();
    std::shared_ptr<Listener<Serial>> serial[3];
    std::shared_ptr<Listener<ModemConfig>> modem = std::make_shared<Listener<ModemConfig>>();
    std::shared_ptr<Listener<NetworkConfig>> network[2];
};

TEST_F(DeviceConfigFileApplyTest, SerialRefusalBySecondOfThreeRollsBackTheFirstAndRestoresTheFile) {
    auto second = std::make_shared<Listener<Serial>>();
    auto third = std::make_shared<Listener<Serial>>();
    file->registerSerialConfigListener(0, second);
    file->registerSerialConfigListener(0, third);
    const auto previous = file->getSerialConfig(0);
    const auto next = serialRecord(0, 19200);
    second->refuse = {next};
    tolmtest::LogCapture log(kChannel);
    EXPECT_THROW(file->setSerialConfig(0, next, kChannel), std::runtime_error);

    EXPECT_EQ((Records<Serial>{next, previous}), serial[0]->received);
    EXPECT_EQ((Records<Serial>{next}), second->received);
    EXPECT_TRUE(third->received.empty());
    EXPECT_EQ(previous, file->getSerialConfig(0));
    EXPECT_EQ(2, counter());
    EXPECT_EQ(previous->m_speed, file->stored()->m_serialConfig[0]->m_speed);
    EXPECT_TRUE(log.contains("New configuration serial1 rejected because of : refused by listener"));
}

TEST_F(DeviceConfigFileApplyTest, SerialRefusalByTheFirstReappliesNothing) {
    const auto previous = file->getSerialConfig(2);
    serial[2]->refuseAll = true;
    EXPECT_THROW(file->setSerialConfig(2, serialRecord(2, 38400), kChannel), std::runtime_error);
    EXPECT_EQ(1u, serial[2]->received.size());
    EXPECT_EQ(previous, file->getSerialConfig(2));
    EXPECT_EQ(9600, file->stored()->m_serialConfig[2]->m_speed);
}

TEST_F(DeviceConfigFileApplyTest, AcceptedSerialRecordIsSavedOnceAndApplied) {
    const auto next = serialRecord(1, 57600);
    file->setSerialConfig(1, next, kChannel);
    EXPECT_EQ((Records<Serial>{next}), serial[1]->received);
    EXPECT_EQ(1, counter());
    EXPECT_EQ(57600, file->stored()->m_serialConfig[1]->m_speed);
}

TEST_F(DeviceConfigFileApplyTest, LineOrInterfaceOutOfRangeChangesNothing) {
    EXPECT_THROW(file->setSerialConfig(3, serialRecord(0, 19200), kChannel), UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(file->setSerialConfig(-1, serialRecord(0, 19200), kChannel), UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(file->setNetworkConfig(2, std::make_shared<NetworkConfig>(1), false, kChannel),
                 UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(file->setSerialConfig(0, nullptr, kChannel), UtilsCpp::InvalidArgumentException);
    EXPECT_EQ(0, counter());
}

TEST_F(DeviceConfigFileApplyTest, NetworkRecordRefusedByTheChecksStoresNothing) {
    auto first = std::make_shared<NetworkConfig>(*file->getNetworkConfig(0));
    first->m_ip = "192.168.1.10";
    file->setNetworkConfig(0, first, false, kChannel);
    auto clash = std::make_shared<NetworkConfig>(*file->getNetworkConfig(1));
    clash->m_ip = "192.168.1.10";
    EXPECT_THROW(file->setNetworkConfig(1, clash, true, kChannel), UtilsCpp::RestException);
    EXPECT_NE(clash, file->getNetworkConfig(1));
    EXPECT_TRUE(network[1]->received.empty());
    EXPECT_EQ(1, counter());
}

TEST_F(DeviceConfigFileApplyTest, ModemRefusalIsNotRolledBack) {
    auto next = std::make_shared<ModemConfig>(*file->getModemConfig());
    next->m_apn = "new.apn";
    modem->refuseAll = true;
    EXPECT_THROW(file->setModemConfig(next), std::runtime_error);
    EXPECT_EQ(next, file->getModemConfig());
    EXPECT_EQ("new.apn", file->stored()->m_modemConfig->m_apn);
}

TEST_F(DeviceConfigFileApplyTest, FailedSaveIsReportedBeforeAnyModuleSeesTheRecord) {
    std::filesystem::create_directories("data/config/devices.json"); // nothing can be written there
    const auto previous = file->getDaqConfig();
    const auto next = changed([](DaqFileConfig& c) { c.m_ioAcqPeriod = 60; });
    EXPECT_THROW(file->setLocalDaqFile(next, kChannel), UtilsCpp::FileSystemException);
    EXPECT_EQ(previous, file->getDaqConfig());
    EXPECT_TRUE(daq->received.empty());
    EXPECT_EQ(1u, store->records().size()); // the load only
    EXPECT_THROW(file->setSerialConfig(0, serialRecord(0, 19200), kChannel), UtilsCpp::FileSystemException);
    EXPECT_TRUE(serial[0]->received.empty());
    EXPECT_THROW(file->setModemConfig(std::make_shared<ModemConfig>()), UtilsCpp::FileSystemException);
    EXPECT_TRUE(modem->received.empty());
}

TEST_F(DeviceConfigFileApplyTest, AcceptedLocalRecordReachesEveryModuleInOrder) {
    const auto next = changed([](DaqFileConfig& c) { c.m_ioAcqPeriod = 60; });
    tolmtest::LogCapture log(kChannel);
    file->setLocalDaqFile(next, kChannel);
    EXPECT_EQ(next, file->getDaqConfig());
    EXPECT_EQ(next, store->records().back());
    EXPECT_EQ((Records<DaqFileConfig>{next}), daq->received);
    for (int line = 0; line < 3; ++line)
        EXPECT_EQ((Records<Serial>{next->m_serialConfig[line]}), serial[line]->received);
    EXPECT_EQ((Records<ModemConfig>{next->m_modemConfig}), modem->received);
    EXPECT_EQ((Records<NetworkConfig>{next->m_networkConfig[1]}), network[1]->received);
    EXPECT_EQ(1, counter());
    EXPECT_EQ(60, file->stored()->m_ioAcqPeriod);
    EXPECT_TRUE(log.contains("Set local DAQ file..."));
    EXPECT_TRUE(log.contains("Set local DAQ file -> done in "));
}

TEST_F(DeviceConfigFileApplyTest, RecordWithOneAddressOnBothInterfacesIsRefusedBeforeAnyModule) {
    const auto previous = file->getDaqConfig();
    const auto next = changed([](DaqFileConfig& c) {
        c.m_networkConfig[0]->m_ip = "10.0.0.1";
        c.m_networkConfig[1]->m_ip = "10.0.0.1";
    });
    EXPECT_THROW(file->setLocalDaqFile(next, kChannel), UtilsCpp::InvalidArgumentException);
    EXPECT_TRUE(daq->received.empty());
    EXPECT_TRUE(modem->received.empty());
    EXPECT_EQ(1u, store->records().size());
    EXPECT_EQ(previous, file->getDaqConfig());
    EXPECT_EQ(2, counter());
}

TEST_F(DeviceConfigFileApplyTest, RecordRefusedByTheModemGoesBackToEveryModule) {
    const auto previous = file->getDaqConfig();
    const auto next = changed([](DaqFileConfig& c) { c.m_ioAcqPeriod = 60; });
    modem->refuse = {next->m_modemConfig};
    tolmtest::LogCapture log(kChannel);
    EXPECT_THROW(file->setLocalDaqFile(next, kChannel), std::runtime_error);

    EXPECT_EQ(previous, file->getDaqConfig());
    EXPECT_EQ(2, counter());
    EXPECT_EQ(600, file->stored()->m_ioAcqPeriod);
    const auto records = store->records();
    ASSERT_EQ(3u, records.size());
    EXPECT_EQ(next, records[1]);
    EXPECT_EQ(previous, records[2]);
    EXPECT_EQ((Records<DaqFileConfig>{next, previous}), daq->received);
    EXPECT_EQ((Records<Serial>{next->m_serialConfig[2], previous->m_serialConfig[2]}), serial[2]->received);
    EXPECT_EQ((Records<ModemConfig>{next->m_modemConfig, previous->m_modemConfig}), modem->received);
    EXPECT_EQ((Records<NetworkConfig>{previous->m_networkConfig[0]}), network[0]->received);
    EXPECT_TRUE(log.contains("New DAQ file rejected because of : refused by listener"));
    EXPECT_FALSE(log.contains("Set local DAQ file -> done"));
    std::vector<std::string> notices;
    for (const auto& line : log.lines())
        if (line.text.rfind("Re", 0) == 0)
            notices.push_back(line.text);
    EXPECT_EQ(
        (std::vector<std::string>{"Reapply current DAQ to DataManager...\n", "Re-unregister useless TCP ports...\n",
                                  "Reapply current DAQ to listeners...\n", "Reapply current DAQ for serial ports...\n",
                                  "Reapply current DAQ part modem...\n", "Reapply current DAQ part network1...\n",
                                  "Reapply current DAQ part network2...\n"}),
        notices);
}

TEST_F(DeviceConfigFileApplyTest, RecordRefusedByTheDataStoreReachesNoLayerAndIsNotKept) {
    const auto previous = file->getDaqConfig();
    const auto next = changed([](DaqFileConfig& c) { c.m_ioAcqPeriod = 60; });
    store->refuseNext(1);
    tolmtest::LogCapture log(kChannel);
    EXPECT_THROW(file->setLocalDaqFile(next, kChannel), std::runtime_error);

    EXPECT_EQ(previous, file->getDaqConfig());
    EXPECT_EQ(600, file->stored()->m_ioAcqPeriod);
    const auto records = store->records();
    ASSERT_EQ(3u, records.size());
    EXPECT_EQ(next, records[1]);
    EXPECT_EQ(previous, records[2]); // the store is given the record in force again
    // The store is the first step: no layer ever saw the refused record.
    EXPECT_EQ((Records<DaqFileConfig>{previous}), daq->received);
    EXPECT_EQ((Records<ModemConfig>{previous->m_modemConfig}), modem->received);
    EXPECT_TRUE(log.contains("New DAQ file rejected because of : "));
    EXPECT_TRUE(log.contains("Reapply current DAQ to DataManager...\n"));
}

TEST_F(DeviceConfigFileApplyTest, MovedForwardedPortIsClosedFirstAndAgainOnRollback) {
    file->setSerialConfig(2, serialRecord(2, 9600, 5020), kChannel);
    clear();
    const auto previous = file->getDaqConfig();
    const auto next = changed([](DaqFileConfig& c) { c.m_serialConfig[2]->m_forwardedTcpPort = 5021; });
    file->setLocalDaqFile(next, kChannel);
    ASSERT_EQ(2u, serial[2]->received.size());
    EXPECT_EQ(-1, serial[2]->received[0]->m_forwardedTcpPort);
    EXPECT_EQ(9600, serial[2]->received[0]->m_speed);
    EXPECT_EQ(next->m_serialConfig[2], serial[2]->received[1]);
    EXPECT_EQ(1u, serial[1]->received.size()); // an unchanged port is not touched

    clear();
    const auto back = changed([](DaqFileConfig& c) { c.m_serialConfig[2]->m_forwardedTcpPort = 5020; });
    modem->refuse = {back->m_modemConfig};
    EXPECT_THROW(file->setLocalDaqFile(back, kChannel), std::runtime_error);
    const auto& got = serial[2]->received;
    ASSERT_EQ(4u, got.size());
    EXPECT_EQ(-1, got[0]->m_forwardedTcpPort);
    EXPECT_EQ(back->m_serialConfig[2], got[1]);
    EXPECT_EQ(-1, got[2]->m_forwardedTcpPort); // the rollback closes 5020 again
    EXPECT_EQ(next->m_serialConfig[2], got[3]);
    (void)previous;
}

TEST_F(DeviceConfigFileApplyTest, RemoteRecordIsAppliedButNotSaved) {
    const auto next = changed([](DaqFileConfig& c) { c.m_ioAcqPeriod = 30; });
    file->setRemoteDaqFile(next, kChannel);
    EXPECT_EQ(next, file->getDaqConfig());
    EXPECT_EQ(0, counter());
    EXPECT_FALSE(std::filesystem::exists("data/config/devices.json"));
}

TEST_F(DeviceConfigFileApplyTest, RemovedAcquisitionListenerGetsNothingMore) {
    file->unRegisterDaqListener(std::make_shared<Listener<DaqFileConfig>>());
    file->setLocalDaqFile(changed([](DaqFileConfig& c) { c.m_ioAcqPeriod = 30; }), kChannel);
    EXPECT_EQ(1u, daq->received.size());
    file->unRegisterDaqListener(daq);
    file->setLocalDaqFile(changed([](DaqFileConfig& c) { c.m_ioAcqPeriod = 40; }), kChannel);
    EXPECT_EQ(1u, daq->received.size());
}

// Readers on other threads keep working on whole snapshots while records are swapped.
TEST_F(DeviceConfigFileApplyTest, ReadersDuringLocalChangesSeeWholeRecords) {
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 8; ++i)
        readers.emplace_back([&, i] {
            while (!stop.load()) {
                const auto config = file->getDaqConfig();
                const long long period = config->m_ioAcqPeriod;
                if (period < 600 || period > 700 || !file->getSerialConfig(i % 3) || !file->getNetworkConfig(i % 2) ||
                    !file->getModemConfig() || file->getIoFileName().empty())
                    ADD_FAILURE() << "torn record";
                (void)file->getDeviceList("");
                (void)file->getDevice("Pump");
                ++reads;
            }
        });
    for (int round = 1; round <= 20; ++round)
        file->setLocalDaqFile(changed([round](DaqFileConfig& c) { c.m_ioAcqPeriod = 600 + round; }), kChannel);
    stop = true;
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(620, file->getDaqConfig()->m_ioAcqPeriod);
    EXPECT_GT(reads.load(), 0);
}

} // namespace

} // namespace device_config_file_apply_test
