// The V1 configuration exchange of the central module against a real FTP server on loopback
// holding the V1 tree, with the module running on a sandbox board. The tests play the remote
// link: they call the exchange on their own thread with a connection of server 0.
#include "platform/Vorna.h"

#include "devices/config/DaqFileConfig.h"
#include "devices/config/DeviceConfig.h"
#include "devices/config/DeviceConfigFile.h"
#include "devices/config/SchedulerConfig.h"
#include "devices/config/SchedulerManager.h"
#include "devices/model/IoFileNameSource.h"
#include "devices/model/SiTemplateFile.h"
#include "devices/model/TemplateManager.h"
#include "foundation/transfer/FtpClient.h"
#include "foundation/utils/Event.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/FtpClient.h"
#include "settings/ConfigHeader.h"
#include "settings/ConfigManager.h"
#include "settings/FtpConnection.h"
#include "settings/NetworkConfig.h"
#include "settings/NtpConfig.h"
#include "settings/ServerConfig.h"
#include "settings/V1Section.h"
#include "settings/VornaConfigGroup.h"
#include "support/AssertCapture.h"
#include "support/DefFileTree.h"
#include "support/FtpServer.h"
#include "support/LogCapture.h"
#include "support/Loopback.h"
#include "support/NetNamespace.h"
#include "support/RecordingNetworkConfigChecker.h"
#include "support/RecordingStatusLog.h"
#include "support/TempDir.h"
#include "support/VornaBoard.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vorna_v1_config_test {

namespace {

namespace fs = std::filesystem;
using tolmtest::TempDir;

// A status log that sets the connection's cancel event when it is given a line holding a text:
// the user cancels the connection at that point of the exchange.
class CancellingStatusLog : public tolmtest::RecordingStatusLog {
public:
    // The remote link's log module, apart from the central module's own (12).
    static constexpr int kConnectionLogModule = 6;
    CancellingStatusLog() : RecordingStatusLog(kConnectionLogModule) {}
    using RecordingStatusLog::log;
    void log(const std::string& text, int level) override {
        RecordingStatusLog::log(text, level);
        if (!cancelAt.empty() && text.find(cancelAt) != std::string::npos)
            cancel.SignalAll();
    }
    std::string cancelAt;
    UtilsCpp::Event cancel{false};
};

// One device on serial line 2 made from the definition file "rtu".
constexpr const char* kDaq = "IO;;io;;300;;;;ZumlexVorna;ioVorna;IO.csv\n"
                             "4;SERIAL2;Remote;7;900;1500;;;Meter;X;rtu\n";

class VornaV1Config : public tolmtest::VornaBoard {
protected:
    VornaV1Config() {
        for (const char* dir : {"DATA", "ALARM", "CMD", "LOG", "CONFIG", "DEF", "SCRIPT", "CERT"})
            fs::create_directories(server.file(dir));
        EXPECT_EQ(0, U_FtpClientLibInit());
        ftp = std::make_unique<UtilsCpp::FtpClient>(server.url(), tolmtest::FtpServer::kUser,
                                                    tolmtest::FtpServer::kPassword, 0);
        ftp->SetOpTimeout(3);
        ftp->Connect();
        // The Ethernet module's checks of a received acquisition file's interfaces.
        platform::NetworkConfig::setConfigChecker(std::make_shared<tolmtest::RecordingNetworkConfigChecker>());
    }
    ~VornaV1Config() override {
        platform::NetworkConfig::setConfigChecker(nullptr);
        if (m_previousSource)
            (void)platform::IoFileNameSource::install(m_previousSource);
        ftp->Disconnect();
        ftp.reset();
        EXPECT_EQ(0, U_FtpClientLibUnInit());
    }

    // A fresh connection of server 0 per run, as the remote link makes one per connection.
    std::shared_ptr<platform::FtpConnection> connect() {
        status = std::make_shared<CancellingStatusLog>();
        return std::make_shared<platform::ConcreteFtpConnection>(
            0, status, ftp.get(), &status->cancel, platform::ConfigManager::getConcreteInstance()->getServerConfig(0));
    }
    // A file the server holds, an hour old so that its date differs from anything recorded.
    void putRemote(const std::string& relative, const std::string& text, int ageSeconds = 3600) const {
        const std::string path = server.file(relative);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        struct utimbuf times {};
        times.actime = times.modtime = time(nullptr) - ageSeconds;
        ASSERT_EQ(0, utime(path.c_str(), &times));
    }
    static std::shared_ptr<platform::DeviceConfig> device(const std::string& name) {
        return platform::DeviceConfigFile::getInstance()->getDevice(name);
    }
    void run(int mode = 3) { vorna().ftpV1Config(connect(), mode); }
    // The module running, with the device acquisition file answering the device model's questions
    // on I/O file names, as the application shell installs it.
    // Server 1 on the tests' FTP server by Ethernet, server 2 an MQTT broker at 127.0.0.2 as
    // `broker` then makes it.
    void linkServers(const std::function<void(rsi::ServerConfig& broker)>& broker) {
        auto* settings = platform::ConfigManager::getConcreteInstance();
        auto link = std::make_shared<rsi::ServerConfig>(0);
        link->copyFrom(*settings->getServerConfig(0));
        link->m_serverType = "ftp";
        link->m_interface = rsi::SERVER_CONFIG_INTERFACE_ETHERNET;
        link->m_ftp.m_address = "127.0.0.1";
        link->m_ftp.m_port = server.port();
        link->m_ftp.m_login = tolmtest::FtpServer::kUser;
        link->m_ftp.m_password = tolmtest::FtpServer::kPassword;
        settings->setServerConfig(0, link);
        auto mqtt = std::make_shared<rsi::ServerConfig>(1);
        mqtt->copyFrom(*settings->getServerConfig(1));
        mqtt->m_serverType = "mqtt";
        mqtt->m_mqtt.m_address = "127.0.0.2";
        broker(*mqtt);
        settings->setServerConfig(1, mqtt);
    }
    void start() {
        startVorna();
        auto* file = static_cast<platform::DeviceConfigFileWritable*>(platform::DeviceConfigFile::getInstance());
        m_previousSource = platform::IoFileNameSource::install(
            std::shared_ptr<platform::IoFileNameSource>(std::shared_ptr<void>(), file));
    }
    // Server 2 a TLS broker that names these certificate files.
    static void brokerNaming(const std::string& caFile, const std::string& certFile = "") {
        auto* settings = platform::ConfigManager::getConcreteInstance();
        auto broker = std::make_shared<rsi::ServerConfig>(1);
        broker->copyFrom(*settings->getServerConfig(1));
        broker->m_serverType = "mqtts";
        broker->m_mqtt.m_address = "127.0.0.1";
        broker->m_mqtt.m_caCertFile = caFile;
        broker->m_mqtt.m_certFile = certFile;
        settings->setServerConfig(1, broker);
    }
    // Server 1 exchanges the certificates.
    static void exchangeCertificates() {
        auto* settings = platform::ConfigManager::getConcreteInstance();
        auto fileServer = std::make_shared<rsi::ServerConfig>(0);
        fileServer->copyFrom(*settings->getServerConfig(0));
        fileServer->m_ftp.m_synchronise_certificates = true;
        settings->setServerConfig(0, fileServer);
    }
    static std::string concentrator() { return platform::ConfigManager::getConcreteInstance()->getConcentratorId(); }
    void putDaq(const std::string& text, int ageSeconds = 3600) const {
        putRemote("CONFIG/" + concentrator() + "_daq.csv", text, ageSeconds);
    }
    // The device "Remote" of kDaq taken from the server with its file "rtu".
    void takeRemoteDevice() {
        putRemote("DEF/rtu", tolmtest::v1Definition("modbusRTU", "Meter", "M", "X"));
        putDaq(kDaq);
        run();
        ASSERT_TRUE(device("Remote")) << testing::PrintToString(status->texts());
    }

    tolmtest::FtpServer server;
    std::unique_ptr<UtilsCpp::FtpClient> ftp;
    std::shared_ptr<CancellingStatusLog> status;

private:
    std::shared_ptr<platform::IoFileNameSource> m_previousSource;
};

TEST_F(VornaV1Config, AnAcquisitionFileNamingAMissingDefinitionFileIsRefusedUntilTheFileIsThere) {
    start();
    putDaq(kDaq);

    run();
    EXPECT_TRUE(status->contains("Configuration management..."));
    EXPECT_TRUE(status->contains("Remote file not found : /DEF/rtu")) << testing::PrintToString(status->texts());
    EXPECT_FALSE(device("Remote"));
    // The refusal does not keep the local settings and schedules from reaching the server.
    EXPECT_TRUE(fs::exists(server.file("CONFIG/" + concentrator() + "_config.ini")));
    EXPECT_TRUE(fs::exists(server.file("CONFIG/" + concentrator() + "_var.ini")));

    // Settings received in a run that refuses the acquisition file are still put in force.
    const std::string settings = server.file("CONFIG/" + concentrator() + "_config.ini");
    std::string text = TempDir::read(settings);
    const size_t at = text.find("pool.ntp.org");
    ASSERT_NE(std::string::npos, at) << text;
    putRemote("CONFIG/" + concentrator() + "_config.ini", text.replace(at, 12, "ntp.server.test"));
    run();
    EXPECT_TRUE(status->contains("Remote file not found : /DEF/rtu"));
    EXPECT_FALSE(device("Remote"));
    EXPECT_EQ("ntp.server.test", platform::ConfigManager::getConcreteInstance()->getNtpConfig()->m_ntp1);

    // Not recorded: the same server file is evaluated again and now accepted.
    putRemote("DEF/rtu", tolmtest::v1Definition("modbusRTU", "Meter", "M", "X"));
    run();
    EXPECT_FALSE(status->contains("Remote file not found")) << testing::PrintToString(status->texts());
    EXPECT_FALSE(status->contains("DAQ file is invalid")) << testing::PrintToString(status->texts());
    ASSERT_TRUE(device("Remote")) << testing::PrintToString(status->texts());

    // Recorded: nothing is taken a third time.
    run();
    EXPECT_EQ(0u, status->count("Getting remote changes")) << testing::PrintToString(status->texts());
    ASSERT_TRUE(device("Remote"));
}

// The exchange reads the installed acquisition record without copying it; a definition file
// changed alone on the server puts a new record in force, and the record readers held before
// stays as it was.
TEST_F(VornaV1Config, ADefinitionFileChangedAloneInstallsANewRecordAndLeavesTheHeldOneAsItWas) {
    start();
    ASSERT_NO_FATAL_FAILURE(takeRemoteDevice());
    run(); // nothing changed on either side
    EXPECT_EQ(0u, status->count("Getting remote changes")) << testing::PrintToString(status->texts());

    auto* file = platform::DeviceConfigFile::getInstance();
    const auto held = file->getDaqConfig();
    const auto heldDevice = held->getDeviceConfigByName("Remote");
    ASSERT_TRUE(heldDevice);
    const auto heldTemplate = heldDevice->m_siTemplate;
    const size_t heldDevices = held->m_devices.size();

    putRemote("DEF/rtu", tolmtest::v1Definition("modbusRTU", "Meter", "M", "Y"), 1800);
    run();
    EXPECT_EQ(1u, status->count("Getting remote changes")) << testing::PrintToString(status->texts());
    EXPECT_FALSE(status->contains("DAQ file is invalid")) << testing::PrintToString(status->texts());
    const auto installed = file->getDaqConfig();
    EXPECT_NE(held, installed);
    ASSERT_TRUE(device("Remote"));
    EXPECT_EQ(heldDevice, held->getDeviceConfigByName("Remote"));
    EXPECT_EQ(heldTemplate, heldDevice->m_siTemplate);
    EXPECT_EQ(heldDevices, held->m_devices.size());
}

TEST_F(VornaV1Config, AnAcquisitionFileNamingAFileOutsideItsFolderIsRefusedWhole) {
    start();
    struct Case {
        const char* daq;
        const char* name;
    };
    const Case cases[] = {
        {"IO;;io;;300;;;;ZumlexVorna;ioVorna;IO.csv\n4;SERIAL2;Remote;7;900;1500;;;Meter;X;../../config/x\n",
         "../../config/x"},
        {"IO;;io;;300;;;;ZumlexVorna;ioVorna;../IO.csv\n4;SERIAL2;Remote;7;900;1500;;;Meter;X;rtu\n", "../IO.csv"},
    };
    putRemote("DEF/rtu", tolmtest::v1Definition("modbusRTU", "Meter", "M", "X"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        putDaq(c.daq);
        run();
        // Refused whole, by the reader or by the exchange, with the name in the error.
        EXPECT_TRUE(status->contains(c.name)) << testing::PrintToString(status->texts());
        EXPECT_TRUE(status->contains("Errors in remote file, keep local") ||
                    status->contains(std::string("Invalid file name \"") + c.name));
        EXPECT_FALSE(device("Remote"));
    }
    EXPECT_FALSE(fs::exists("data/config/x.json"));
    EXPECT_FALSE(fs::exists("data/IO.csv"));
}

// The settings, the schedules and the acquisition file changed here and on the server since
// their last exchange: the local changes stay in force and are sent, whatever the server's
// stamps say, and the web log says so for each file. A server edit after that is taken.
TEST_F(VornaV1Config, LocalChangesOfEachFileAreKeptOverTheServersEditsAndSent) {
    start();
    ASSERT_NO_FATAL_FAILURE(takeRemoteDevice());
    const std::string settingsFile = "CONFIG/" + concentrator() + "_config.ini";
    const std::string schedulesFile = "CONFIG/" + concentrator() + "_var.ini";
    const std::string daqFile = "CONFIG/" + concentrator() + "_daq.csv";
    const std::string settingsText = TempDir::read(server.file(settingsFile));
    const std::string schedulesText = TempDir::read(server.file(schedulesFile));
    const std::string daqText = TempDir::read(server.file(daqFile));
    ASSERT_NE(std::string::npos, settingsText.find("pool.ntp.org")) << settingsText;
    ASSERT_NE(std::string::npos, daqText.find(";900;")) << daqText;

    // Edited on the server, with its clock five minutes ahead of the board's.
    const int ahead = -300;
    putRemote(settingsFile, std::string(settingsText).replace(settingsText.find("pool.ntp.org"), 12, "ntp.server.test"),
              ahead);
    putRemote(schedulesFile, schedulesText + "\n", ahead);
    putRemote(daqFile, std::string(daqText).replace(daqText.find(";900;"), 5, ";800;"), ahead);
    // Changed here afterwards.
    auto* settings = platform::ConfigManager::getConcreteInstance();
    auto ntp = std::make_shared<platform::NtpConfig>();
    ntp->copyFrom(*settings->getNtpConfig());
    ntp->m_ntp1 = "ntp.local.test";
    settings->setNtpConfig(ntp);
    auto* schedules = platform::SchedulerManager::getConcreteInstance();
    auto list = std::make_shared<platform::SchedulerConfig>(0, false);
    auto entry = std::make_shared<platform::SchedulerFields>();
    entry->m_type = "everyday";
    entry->m_startTime = "04:30";
    entry->m_interval = 60;
    list->addSchedule(entry);
    schedules->setSchedulerConfig(0, list);
    {
        auto writable = platform::DeviceConfigFile::getInstance()->preemptToChangeConfig("test", 0);
        auto daq = std::make_shared<platform::DaqFileConfig>();
        daq->copyFrom(*writable->getDaqConfig());
        daq->getDeviceConfigByName("Remote")->m_acqPeriod = 700;
        writable->setLocalDaqFile(daq, 12);
    }

    run();
    const std::string texts = testing::PrintToString(status->texts());
    EXPECT_EQ(0u, status->count("Getting remote changes")) << texts;
    for (const std::string& name : {settingsFile, schedulesFile, daqFile})
        EXPECT_TRUE(status->contains(name.substr(7) + " changed here and on the server since the last exchange: the "
                                                      "local changes are kept and sent"))
            << name << texts;
    EXPECT_EQ("ntp.local.test", settings->getNtpConfig()->m_ntp1);
    EXPECT_NE(std::string::npos, TempDir::read(server.file(settingsFile)).find("ntp.local.test"));
    EXPECT_NE(std::string::npos, TempDir::read(server.file(schedulesFile)).find("04:30"));
    ASSERT_TRUE(device("Remote"));
    EXPECT_EQ(700, device("Remote")->m_acqPeriod);
    EXPECT_NE(std::string::npos, TempDir::read(server.file(daqFile)).find(";700;"));

    // Edited on the server after the board's changes were sent: taken.
    const std::string sent = TempDir::read(server.file(settingsFile));
    putRemote(settingsFile, std::string(sent).replace(sent.find("ntp.local.test"), 14, "ntp.later.test"), ahead - 60);
    run();
    EXPECT_EQ("ntp.later.test", settings->getNtpConfig()->m_ntp1) << testing::PrintToString(status->texts());
    EXPECT_FALSE(status->contains("changed here and on the server"));
}

// A device's definition file under a name of the board's own templates (compared as template
// indexes) or of another user file's index refuses the acquisition file: nothing is taken under
// that name, and the template it names stays as it was.
TEST_F(VornaV1Config, ADeviceFileUnderTheNameOfTheBoardsOwnTemplatesIsRefused) {
    start();
    user("meter.csv", "modbusRTU");
    struct Case {
        const char* defFile;
        const char* refusal;
    };
    const Case cases[] = {
        {"io.csv", "io.csv : definition file name reserved for the inputs and outputs"},
        {"Slave.CSV", "Slave.CSV : definition file name reserved for the Modbus slave"},
        {"Meter.csv", "Meter.csv : definition file index already used by meter.csv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.defFile);
        putRemote(std::string("DEF/") + c.defFile, tolmtest::v1Definition("modbusRTU", "Meter", "M", "X"));
        putDaq("ModbusSlave;0;502;slave.csv\n" + std::string(kDaq) + "5;SERIAL2;Clash;8;900;1500;;;Meter;X;" +
               c.defFile + "\n");
        run();
        EXPECT_TRUE(status->contains(c.refusal)) << testing::PrintToString(status->texts());
        EXPECT_FALSE(device("Clash"));
        EXPECT_FALSE(fs::exists(std::string(si::TEMPLATE_DEV_DIR) + "/" + c.defFile + ".json"));
        const auto taken = platform::TemplateManager::getConcreteInstance()->checkTemplateFromDefFile(c.defFile);
        EXPECT_TRUE(!taken || !taken->isValid());
    }
    auto kept = platform::TemplateManager::getConcreteInstance()->checkTemplateFromDefFile("meter.csv");
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->isValid());
}

// The acquisition file with the built-in slave enabled on `port` and serving "Slave.csv".
std::string DaqWithSlave(uint16_t port) {
    return "ModbusSlave;1;" + std::to_string(port) + ";Slave.csv\n" + kDaq;
}

// The built-in slave's tests run whole in a network namespace of their own, the FTP server and
// the module with them: the slave listens on the port its acquisition file names, and nothing
// else can hold that port there.
class VornaV1ConfigSlave : public VornaV1Config {
public:
    static constexpr uint16_t kPort = 5502;
    static constexpr const char* kSlavePath = "data/config/modbus_slave/Slave.csv.json";
    void TestBody() override {}
    // The module running with the slave's folder, as the shell makes it.
    void startWithSlaveFolder() {
        start();
        fs::create_directories("data/config/modbus_slave");
    }
    // The server moves the slave's register and adds the device "Other" of the file "rtu2".
    void putMovedRegisterAndOtherDevice() const {
        putRemote("DEF/Slave.csv", "ModbusSlave\n0;;100;U16;Remote;Power;;1;0;W;1\n", 1800);
        putDaq(DaqWithSlave(kPort) + "5;SERIAL2;Other;8;900;1500;;;Meter;X;rtu2\n", 1800);
    }
    void TheSlaveFileGoesIntoForceOnlyWithTheAcquisitionFileThatNamesIt();
    void TheSlaveFileAndEndLinesGoUnderTheConnectionsLogModule();
    void ASlaveFileTheServerDoesNotHaveRefusesTheAcquisitionFile();
    void ARefusedAcquisitionFileLeavesTheSlaveFileInForceOnDisk();
    void ACancelBeforeTheAcquisitionFileIsAcceptedLeavesTheSlaveFileInForce();
};

void OnALoopbackOfItsOwn(void (VornaV1ConfigSlave::*body)()) {
    tolmtest::OnALoopbackOfItsOwn([body] {
        VornaV1ConfigSlave board;
        (board.*body)();
    });
}

// One register: the power of the device "Remote", read only.
constexpr const char* kSlaveDefinition = "ModbusSlave\n0;;10;U16;Remote;Power;;1;0;W;1\n";

TEST(VornaV1ConfigSlave, TheSlaveFileGoesIntoForceOnlyWithTheAcquisitionFileThatNamesIt) {
    OnALoopbackOfItsOwn(&VornaV1ConfigSlave::TheSlaveFileGoesIntoForceOnlyWithTheAcquisitionFileThatNamesIt);
}
void VornaV1ConfigSlave::TheSlaveFileGoesIntoForceOnlyWithTheAcquisitionFileThatNamesIt() {
    start();
    const uint16_t port = kPort;
    fs::create_directories("data/config/modbus_slave");
    std::ofstream("data/config/modbus_slave/Old.csv.json") << "{}";

    // The slave file is there, the device's definition file is not: nothing goes into force, and
    // the slave file is not recorded either.
    putDaq(DaqWithSlave(port));
    putRemote("DEF/Slave.csv", kSlaveDefinition);
    run();
    EXPECT_TRUE(status->contains("Remote file not found : /DEF/rtu")) << testing::PrintToString(status->texts());
    EXPECT_FALSE(device("Remote"));
    EXPECT_TRUE(fs::exists("data/config/modbus_slave/Old.csv.json"));
    EXPECT_FALSE(tolmtest::LoopbackAccepts(port));

    putRemote("DEF/rtu", tolmtest::v1Definition("modbusRTU", "Meter", "M", "X"));
    run();
    ASSERT_TRUE(device("Remote")) << testing::PrintToString(status->texts());
    EXPECT_EQ(3u, status->count("Getting remote changes")) << testing::PrintToString(status->texts());
    EXPECT_FALSE(fs::exists("data/config/modbus_slave/Old.csv.json"));
    EXPECT_TRUE(fs::exists("data/config/modbus_slave/Slave.csv.json"));
    EXPECT_TRUE(tolmtest::LoopbackAccepts(port));

    // Everything recorded: nothing is taken again.
    run();
    EXPECT_EQ(0u, status->count("Getting remote changes")) << testing::PrintToString(status->texts());
}

TEST(VornaV1ConfigSlave, ARefusedAcquisitionFileLeavesTheSlaveFileInForceOnDisk) {
    OnALoopbackOfItsOwn(&VornaV1ConfigSlave::ARefusedAcquisitionFileLeavesTheSlaveFileInForceOnDisk);
}
void VornaV1ConfigSlave::ARefusedAcquisitionFileLeavesTheSlaveFileInForceOnDisk() {
    startWithSlaveFolder();
    const uint16_t port = kPort;
    const std::string path = kSlavePath;
    // Refused with its first slave file: that file is not left behind.
    putDaq(DaqWithSlave(port));
    putRemote("DEF/Slave.csv", kSlaveDefinition);
    run();
    EXPECT_TRUE(status->contains("Remote file not found : /DEF/rtu")) << testing::PrintToString(status->texts());
    EXPECT_FALSE(fs::exists(path));

    putRemote("DEF/rtu", tolmtest::v1Definition("modbusRTU", "Meter", "M", "X"));
    run();
    ASSERT_TRUE(device("Remote")) << testing::PrintToString(status->texts());
    const std::string accepted = TempDir::read(path);
    ASSERT_FALSE(accepted.empty());

    // The server moves the register and names a definition file it does not have: the
    // acquisition file is refused, and the file the bridge reads at its next apply (a restart)
    // is still the accepted one.
    putMovedRegisterAndOtherDevice();
    run();
    EXPECT_TRUE(status->contains("Remote file not found : /DEF/rtu2")) << testing::PrintToString(status->texts());
    EXPECT_FALSE(device("Other"));
    EXPECT_EQ(accepted, TempDir::read(path));

    // Once the server has it, both go into force together.
    putRemote("DEF/rtu2", tolmtest::v1Definition("modbusRTU", "Meter", "M", "X"), 1800);
    run();
    EXPECT_TRUE(device("Other")) << testing::PrintToString(status->texts());
    EXPECT_NE(accepted, TempDir::read(path));
}

// The server's slave file is kept aside until the acquisition file that names it is accepted: a
// run cancelled in between (a definition file's transfer, "cancel connect", the connection's time
// limit) leaves on disk the map the bridge read, which is what its next apply (a restart) loads.
TEST(VornaV1ConfigSlave, ACancelBeforeTheAcquisitionFileIsAcceptedLeavesTheSlaveFileInForce) {
    OnALoopbackOfItsOwn(&VornaV1ConfigSlave::ACancelBeforeTheAcquisitionFileIsAcceptedLeavesTheSlaveFileInForce);
}
void VornaV1ConfigSlave::ACancelBeforeTheAcquisitionFileIsAcceptedLeavesTheSlaveFileInForce() {
    startWithSlaveFolder();
    const uint16_t port = kPort;
    const std::string path = kSlavePath;
    putDaq(DaqWithSlave(port));
    putRemote("DEF/Slave.csv", kSlaveDefinition);
    putRemote("DEF/rtu", tolmtest::v1Definition("modbusRTU", "Meter", "M", "X"));
    // A name the configuration in force does not read is written before the apply, which loads
    // it; a run cancelled before the acquisition file is judged (here while the I/O file is
    // sent) takes it back.
    {
        auto connection = connect();
        status->cancelAt = "Checking IO.csv";
        EXPECT_THROW(vorna().ftpV1Config(connection, 3), UtilsCpp::CanceledException)
            << testing::PrintToString(status->texts());
        EXPECT_TRUE(status->contains("Checking Slave.csv")) << testing::PrintToString(status->texts());
        EXPECT_FALSE(fs::exists(path));
    }
    run();
    ASSERT_TRUE(device("Remote")) << testing::PrintToString(status->texts());
    const std::string accepted = TempDir::read(path);
    ASSERT_FALSE(accepted.empty());

    // The server moves the register and adds a device, and the device's definition file changed
    // on the board: the run is cancelled while that file is sent.
    putMovedRegisterAndOtherDevice();
    putRemote("DEF/rtu2", tolmtest::v1Definition("modbusRTU", "Meter", "M", "X"), 1800);
    auto rtu = platform::TemplateManager::getConcreteInstance()->checkTemplateFromDefFile("rtu");
    ASSERT_TRUE(rtu);
    rtu->setLocalConfig(rtu->getTemplateConfig());
    auto connection = connect();
    status->cancelAt = "Checking rtu";
    EXPECT_THROW(vorna().ftpV1Config(connection, 3), UtilsCpp::CanceledException)
        << testing::PrintToString(status->texts());
    EXPECT_TRUE(status->contains("Checking Slave.csv")) << testing::PrintToString(status->texts());
    EXPECT_FALSE(device("Other"));
    EXPECT_EQ(accepted, TempDir::read(path));
    EXPECT_TRUE(tolmtest::LoopbackAccepts(port));

    // The next run takes both again and puts them in force together.
    run();
    EXPECT_TRUE(device("Other")) << testing::PrintToString(status->texts());
    EXPECT_NE(accepted, TempDir::read(path));
    EXPECT_TRUE(tolmtest::LoopbackAccepts(port));
}

// The slave file's lines and the end of the run are the connection's: they go under its log
// module, never under the central module's.
TEST(VornaV1ConfigSlave, TheSlaveFileAndEndLinesGoUnderTheConnectionsLogModule) {
    OnALoopbackOfItsOwn(&VornaV1ConfigSlave::TheSlaveFileAndEndLinesGoUnderTheConnectionsLogModule);
}
void VornaV1ConfigSlave::TheSlaveFileAndEndLinesGoUnderTheConnectionsLogModule() {
    start();
    putDaq(DaqWithSlave(kPort));
    putRemote("DEF/Slave.csv", kSlaveDefinition);
    // One capture holds the lines of both modules, each with its module.
    tolmtest::LogCapture connectionLog(CancellingStatusLog::kConnectionLogModule);
    tolmtest::LogCapture centralLog(12);
    run();
    for (const char* text : {">>> Sync Modbus Slave file Slave.csv", ">>> Check Modbus Slave configuration",
                             "Configuration management -> done"}) {
        SCOPED_TRACE(text);
        std::vector<unsigned> modules;
        for (const auto& line : centralLog.lines()) {
            if (line.text.find(text) != std::string::npos)
                modules.push_back(line.module);
        }
        EXPECT_EQ(modules, std::vector<unsigned>{CancellingStatusLog::kConnectionLogModule});
    }
}

TEST(VornaV1ConfigSlave, ASlaveFileTheServerDoesNotHaveRefusesTheAcquisitionFile) {
    OnALoopbackOfItsOwn(&VornaV1ConfigSlave::ASlaveFileTheServerDoesNotHaveRefusesTheAcquisitionFile);
}
void VornaV1ConfigSlave::ASlaveFileTheServerDoesNotHaveRefusesTheAcquisitionFile() {
    start();
    putDaq(DaqWithSlave(kPort));
    putRemote("DEF/rtu", tolmtest::v1Definition("modbusRTU", "Meter", "M", "X"));
    run();
    EXPECT_TRUE(status->contains("Remote file not found")) << testing::PrintToString(status->texts());
    EXPECT_FALSE(device("Remote"));
    EXPECT_TRUE(status->contains("Configuration management..."));
}

// A definition file the last release stored under a name of blanks alone, and the device that
// names it: no server path can carry that name, so the file stays on the board and out of the
// server's copy, said once; every exchange runs to its end and the device keeps its template.
TEST_F(VornaV1Config, ADefinitionFileNameNoServerTakesStaysOnTheBoardSaidOnce) {
    start();
    ASSERT_NO_FATAL_FAILURE(takeRemoteDevice());
    user(" ", "modbusRTU");
    {
        auto lent = platform::DeviceConfigFile::getInstance()->preemptToChangeConfig("test", 0);
        auto stored = std::make_shared<platform::DaqFileConfig>();
        stored->copyFrom(*lent->getDaqConfig());
        stored->getDeviceConfigByName("Remote")->m_defFileName = " ";
        stored->postLoadFromJson();
        lent->setLocalDaqFile(stored, 12);
    }
    const std::string kept = "Definition file \" \" kept on the board only";
    size_t said = 0;
    for (int exchange = 0; exchange < 3; ++exchange) {
        SCOPED_TRACE(exchange);
        ASSERT_NO_THROW(run());
        said += status->count(kept);
        EXPECT_FALSE(status->contains("Refused")) << testing::PrintToString(status->texts());
        EXPECT_TRUE(status->contains("Checking IO.csv")) << "the run goes on past the definition files";
    }
    EXPECT_EQ(1u, said);
    EXPECT_FALSE(fs::exists(server.file("DEF/ "))) << "the name is never asked of the server";
    // The acquisition file reached the server with the device's local change.
    const std::string daq = TempDir::read(server.file("CONFIG/" + concentrator() + "_daq.csv"));
    EXPECT_NE(std::string::npos, daq.find(";Remote;")) << daq;
    ASSERT_TRUE(device("Remote"));
    EXPECT_EQ(" ", device("Remote")->m_defFileName);
    auto file = platform::TemplateManager::getConcreteInstance()->checkTemplateFromDefFile(" ");
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->isValid());
}

// What the exchange remembers of the names it said is bounded over years of running: with more
// such names than it keeps, each is said once in an exchange, and a later exchange says some again
// rather than remember them all.
TEST_F(VornaV1Config, TheNamesNoServerTakesAreRememberedWithinABound) {
    start();
    ASSERT_NO_FATAL_FAILURE(takeRemoteDevice());
    constexpr size_t kNames = 65; // one past what the exchange keeps
    std::vector<std::string> names;
    for (size_t i = 0; i < kNames; ++i) {
        names.push_back(std::string(i + 2, ' ')); // " " is another test's
        user(names.back(), "modbusRTU");
    }
    {
        auto lent = platform::DeviceConfigFile::getInstance()->preemptToChangeConfig("test", 0);
        auto stored = std::make_shared<platform::DaqFileConfig>();
        stored->copyFrom(*lent->getDaqConfig());
        const auto remote = stored->getDeviceConfigByName("Remote");
        ASSERT_TRUE(remote);
        for (size_t i = 0; i < kNames; ++i) {
            auto copy = std::make_shared<platform::DeviceConfig>(*remote);
            copy->m_name = "Remote " + std::to_string(i);
            copy->m_daqId.setId(static_cast<unsigned>(100 + i));
            copy->m_defFileName = names[i];
            stored->m_devices.push_back(copy);
        }
        stored->postLoadFromJson();
        lent->setLocalDaqFile(stored, 12);
    }
    auto saidOf = [&](const std::string& name) {
        return status->count("Definition file \"" + name + "\" kept on the board only");
    };
    ASSERT_NO_THROW(run());
    for (const std::string& name : names)
        EXPECT_EQ(1u, saidOf(name)) << name.size() << " blanks";
    ASSERT_NO_THROW(run());
    size_t again = 0;
    for (const std::string& name : names)
        again += saidOf(name);
    EXPECT_GT(again, 0u) << "every name still remembered";
    EXPECT_LE(again, kNames);
}

TEST_F(VornaV1Config, OnlyARunAskedForFromTheWebRemovesAnUnusedDefinitionFileAtOnce) {
    start();
    user("unused", "modbusRTU");
    const std::string path = std::string(si::TEMPLATE_DEV_DIR) + "/unused.json";
    ASSERT_TRUE(fs::exists(path));
    run(3);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_TRUE(status->contains("Configuration management..."));
    run(platform::Vorna::kExecutionModeOnRequestWeb);
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(VornaV1Config, CertificatesAreExchangedOnlyWhenTheServerAsksForThem) {
    start();
    brokerNaming("ca.pem");
    vorna().saveCertificateFromBase64("ca.pem/Y2VydA==", 12);

    run();
    EXPECT_FALSE(fs::exists(server.file("CERT/ca.pem")));

    exchangeCertificates();
    run();
    EXPECT_EQ("cert", TempDir::read(server.file("CERT/ca.pem")));
}

TEST_F(VornaV1Config, ACertificateNeitherSideHoldsEndsOnlyItsOwnExchange) {
    start();
    brokerNaming("missing.pem", "client.pem");
    exchangeCertificates();
    putRemote("CERT/client.pem", "client");
    // A device file received in the same run.
    putDaq(kDaq);
    putRemote("DEF/rtu", tolmtest::v1Definition("modbusRTU", "Meter", "M", "X"));

    EXPECT_NO_THROW(run());
    EXPECT_FALSE(fs::exists(server.file("CERT/missing.pem")));
    EXPECT_FALSE(fs::exists("data/certificates/missing.pem"));
    // The certificate after it is taken, and the run goes to its end.
    EXPECT_EQ("client", TempDir::read("data/certificates/client.pem"));
    EXPECT_TRUE(status->contains("Checking missing.pem")) << testing::PrintToString(status->texts());
    ASSERT_TRUE(device("Remote")) << testing::PrintToString(status->texts());

    // Everything recorded: the next run takes nothing again and sends nothing.
    run();
    EXPECT_EQ(0u, status->count("Getting remote changes")) << testing::PrintToString(status->texts());
    EXPECT_EQ(0u, status->count("Sending local changes")) << testing::PrintToString(status->texts());
}

// The board's settings file as its writer makes it: "SECTION_Key" -> value.
std::map<std::string, std::string> IniValues(const std::string& text) {
    std::map<std::string, std::string> values;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t equal = line.find('=');
        if (equal != std::string::npos && !line.empty() && line[0] != '#')
            values[line.substr(0, equal)] = line.substr(equal + 1);
    }
    return values;
}

std::string IniText(const std::map<std::string, std::string>& values) {
    std::string text;
    for (const auto& [key, value] : values)
        text += key + "=" + value + "\n";
    return text;
}

// The keys whose value makes the link itself: the link in force already holds another value
// than the default, and the sweep leaves them out without changing them first (the identifier
// names the file, the firmware pair starts an update).
bool KeepsItsValueInTheSweep(const std::string& full) {
    static const std::set<std::string> keys{"SERVER_Type",  "SERVER_Address", "FTP_Port",
                                            "FTP_Login",    "FTP_Password",   "SERVER2_Type",
                                            "BIN_FileName", "BIN_Checksum",   "Concentrator_Identifier"};
    return keys.contains(full);
}

// Another value the key's own rule takes, for the key and kind.
std::string OtherValue(const platform::V1Key& key, const std::string& now) {
    const std::string full = key.section + "_" + key.key;
    switch (key.kind) {
    case platform::V1Kind::Flag:
        return now == "1" ? "0" : "1";
    case platform::V1Kind::Number:
        return key.key == "QoS" ? (now == "0" ? "1" : "0") : std::to_string(std::stoll(now) + 5);
    case platform::V1Kind::Choice:
        if (key.key == "Interface")
            return now == "ethernet" ? "modem" : "ethernet";
        if (key.key == "TimeZone")
            return "(GMT+09:00) Osaka, Sapporo, Tokyo";
        return now;
    default:
        break;
    }
    if (key.key.rfind("Dir", 0) == 0)
        return "/alt/" + key.key;
    if (key.key == "Address" || key.key.rfind("Server", 0) == 0)
        return key.key == "Server1" ? "127.0.0.21" : key.key == "Server2" ? "127.0.0.22" : "127.0.0.3";
    if (key.key == "WebServicesUrl")
        return "http://127.0.0.1:9/ws";
    if (key.key.find("Topic") != std::string::npos)
        return "alt/" + key.key;
    if (key.key == "Level")
        return "6";
    return "alt-" + key.key;
}

// The server's settings file leaves out one key at a time, each first given another value by the
// server: the field keeps its value, the rest of the file is taken, and the link in force still
// logs in. The keys are the readers' own list, so that a key added later is swept too.
TEST_F(VornaV1Config, ASettingsFileWithoutAnyOneKeyLeavesTheLinkAsItWas) {
    start();
    for (const char* dir :
         {"DirAlarm", "DirBin", "DirCmd", "DirConfig", "DirData", "DirDef", "DirLog", "DirScript", "DirCert"})
        fs::create_directories(server.file(std::string("alt/") + dir));
    auto* settings = platform::ConfigManager::getConcreteInstance();
    linkServers([](rsi::ServerConfig& broker) {
        broker.m_interface = rsi::SERVER_CONFIG_INTERFACE_ETHERNET;
        broker.m_mqtt.m_password = "broker-pw";
    });
    run(); // the board's own file goes to the server
    const auto boardValues = [&] {
        auto out = settings->createV1FtpOutFile(connect());
        return IniValues(TempDir::read(out->m_dir + "/" + out->m_fileName));
    };
    int age = 100000;
    const auto serverGives = [&](const std::map<std::string, std::string>& values) {
        const std::string folder = settings->getServerConfig(0)->m_ftp.m_dir_config.substr(1);
        putRemote(folder + "/" + concentrator() + "_config.ini", IniText(values), age--);
        run();
    };
    // The settings as they were before the sweep, for the figures.
    const std::map<std::string, std::string> start = boardValues();

    std::vector<platform::V1Key> keys;
    {
        platform::VornaConfigGroup group;
        group.m_serverConfigs[0]->copyFrom(*settings->getServerConfig(0));
        group.m_serverConfigs[1]->copyFrom(*settings->getServerConfig(1));
        keys = group.v1Keys();
    }
    ASSERT_GT(keys.size(), 40u);
    size_t kept = 0;
    int witness = 0;
    for (const platform::V1Key& key : keys) {
        const std::string full = key.section + "_" + key.key;
        SCOPED_TRACE(full);
        std::map<std::string, std::string> values = boardValues();
        ASSERT_TRUE(values.contains(full)) << IniText(values);
        if (!KeepsItsValueInTheSweep(full)) {
            values[full] = OtherValue(key, values[full]);
            serverGives(values);
            ASSERT_EQ(values[full], boardValues()[full]) << testing::PrintToString(status->texts());
        }
        const std::string given = values[full];
        // Left out, with another key changed beside it: that one is taken.
        const std::string other = full == "NTP_Server2" ? "NTP_Server1" : "NTP_Server2";
        values.erase(full);
        values[other] = "127.0.0." + std::to_string(30 + (++witness % 2));
        serverGives(values);
        const std::map<std::string, std::string> after = boardValues();
        EXPECT_EQ(values[other], after.at(other)) << testing::PrintToString(status->texts());
        EXPECT_FALSE(status->contains("Errors in remote file")) << testing::PrintToString(status->texts());
        if (after.contains(full) && after.at(full) == given)
            ++kept;
        else
            ADD_FAILURE() << full << ": " << given << " before, " << (after.contains(full) ? after.at(full) : "none")
                          << " after";
        // The next exchange still logs in with the link in force.
        const std::shared_ptr<rsi::ServerConfig> link = settings->getServerConfig(0);
        UtilsCpp::FtpClient client("ftp://" + link->m_ftp.m_address + ":" + std::to_string(link->m_ftp.m_port),
                                   link->m_ftp.m_login, link->m_ftp.m_password, 0);
        client.SetOpTimeout(3);
        EXPECT_NO_THROW(client.Connect())
            << link->m_ftp.m_login << "@" << link->m_ftp.m_address << ":" << link->m_ftp.m_port;
        client.Disconnect();
    }
    // The figures of the sweep, for the record of the change.
    const std::map<std::string, std::string> end = boardValues();
    std::cout << "Keys swept: " << keys.size() << ", kept their value: " << kept << "\n";
    for (const char* named :
         {"FTP_Login", "SERVER_Address", "FTP_Port", "SERVER2_Address", "SERVER_Interface", "SERVER_Type"})
        std::cout << named << ": " << start.at(named) << " -> " << end.at(named) << "\n";
    EXPECT_EQ(keys.size(), kept);
}

// Values of the server's settings file that their keys' rules refuse: each costs its key alone,
// named in the connection's log, never through an assertion; the rest of the file is taken and
// the link in force still logs in.
TEST_F(VornaV1Config, ARefusedValueCostsItsKeyAloneAndTheRestIsTaken) {
    start();
    auto* settings = platform::ConfigManager::getConcreteInstance();
    linkServers([](rsi::ServerConfig& broker) {
        broker.m_mqtt.m_data_topic = "plant/data";
        broker.m_mqtt.m_ctrl_topic = "plant/cmd";
    });
    {
        auto ntp = std::make_shared<platform::NtpConfig>();
        ntp->copyFrom(*settings->getNtpConfig());
        ntp->m_timezone = "Europe/Paris";
        settings->setNtpConfig(ntp);
    }
    run();
    const std::string file = "CONFIG/" + concentrator() + "_config.ini";
    std::map<std::string, std::string> values = IniValues(TempDir::read(server.file(file)));
    ASSERT_TRUE(values.contains("MQTT2_ControlTopic")) << TempDir::read(server.file(file));
    const struct {
        const char* key;
        std::string value;
    } refused[] = {
        {"MQTT2_ControlTopic", "plant/cmd/#"},
        {"MQTT2_Topic", "donn\xe9"
                        "es"},
        {"NTP_TimeZone", "Mars/Olympus"},
        {"FTP_Port", "21x"},
        {"SERVER_Interface", "wifi"},
        {"SERVER_Address", "file:///etc/passwd"},
        {"FTP_Login", "u\tDELE x"},
        {"FTP_DirData", "../DATA"},
    };
    for (const auto& r : refused)
        values[r.key] = r.value;
    values["NTP_Server1"] = "127.0.0.41";
    values["MQTT2_ResultTopic"] = "plant/result";
    // The board's conversion to UTF-8 fails: the file is kept as fetched, Windows-1252 text and all.
    const std::string converter = board.host("/APP/convertFileToUtf8.sh");
    fs::remove(converter);
    std::ofstream(converter) << "#!/bin/sh\nexit 3\n";
    fs::permissions(converter, fs::perms::owner_all);
    tolmtest::AssertCapture asserts;
    putRemote(file, IniText(values), 1800);
    run();
    EXPECT_TRUE(status->contains("to UTF-8 failed")) << testing::PrintToString(status->texts());

    const std::string texts = testing::PrintToString(status->texts());
    for (const auto& r : refused) {
        SCOPED_TRACE(r.key);
        size_t named = 0;
        for (const std::string& line : status->texts())
            named += line.rfind(std::string("Invalid value for ") + r.key, 0) == 0 ? 1 : 0;
        EXPECT_EQ(1u, named) << texts;
    }
    EXPECT_FALSE(status->contains("Errors in remote file")) << texts;
    EXPECT_TRUE(asserts.messages().empty()) << asserts.messages()[0];
    // The values in force, and the rest of the file.
    const std::shared_ptr<rsi::ServerConfig> link = settings->getServerConfig(0);
    const std::shared_ptr<rsi::ServerConfig> broker = settings->getServerConfig(1);
    EXPECT_EQ("plant/cmd", broker->m_mqtt.m_ctrl_topic);
    EXPECT_EQ("plant/data", broker->m_mqtt.m_data_topic);
    EXPECT_EQ("plant/result", broker->m_mqtt.m_result_topic);
    EXPECT_EQ("Europe/Paris", settings->getNtpConfig()->m_timezone);
    EXPECT_EQ("127.0.0.41", settings->getNtpConfig()->m_ntp1);
    EXPECT_EQ(rsi::SERVER_CONFIG_INTERFACE_ETHERNET, link->m_interface);
    EXPECT_EQ("/DATA", link->m_ftp.m_dir_data);
    UtilsCpp::FtpClient client("ftp://" + link->m_ftp.m_address + ":" + std::to_string(link->m_ftp.m_port),
                               link->m_ftp.m_login, link->m_ftp.m_password, 0);
    client.SetOpTimeout(3);
    EXPECT_NO_THROW(client.Connect());
    client.Disconnect();
}

TEST_F(VornaV1Config, ACancelLeavesTheRunAndRecordsNothing) {
    start();
    putDaq(kDaq);
    putRemote("DEF/rtu", tolmtest::v1Definition("modbusRTU", "Meter", "M", "X"));
    auto connection = connect();
    // Cancelled while the schedules are sent: the settings and the acquisition file were
    // exchanged already, but nothing is applied or recorded.
    status->cancelAt = "Checking " + concentrator() + "_var.ini";
    EXPECT_THROW(vorna().ftpV1Config(connection, 3), UtilsCpp::CanceledException)
        << testing::PrintToString(status->texts());
    EXPECT_FALSE(device("Remote"));
    EXPECT_FALSE(status->contains("Configuration management -> done"));

    run();
    EXPECT_TRUE(status->contains("Getting remote changes")) << testing::PrintToString(status->texts());
    EXPECT_TRUE(device("Remote")) << testing::PrintToString(status->texts());
}

} // namespace

} // namespace vorna_v1_config_test
