// The binding of a protocol layer to each serial port: the previous layer leaves every registry
// before it is stopped and before the next one is made; the new one is started only once the
// module's thread runs, registered, then given the acquisition configuration once. End to end, a
// pymodbus RTU server behind a pty pair at the board's "/dev/ttymxc1" fills the device's dataset
// while the port speaks "modbusRTU", and nothing more once it is unbound.
#include "data/DataDevice.h"
#include "data/DataManager.h"
#include "devices/config/DaqFileConfig.h"
#include "devices/config/DeviceConfig.h"
#include "devices/config/DeviceConfigFile.h"
#include "devices/links/Serial.h"
#include "devices/model/InterfaceType.h"
#include "devices/model/SiTemplateFile.h"
#include "foundation/base/SerialPort.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/SerializeExecutor.h"
#include "hal/Hal.h"
#include "platform/Vorna.h"
#include "platform/VornaProviders.h"
#include "protocols/modbus/ModbusSunSpec.h"
#include "protocols/modbus/ModbusTemplate.h"
#include "settings/NetworkConfig.h"
#include "settings/SerialParameters.h"
#include "support/AssertCapture.h"
#include "support/BoardSerialLine.h"
#include "support/LogCapture.h"
#include "support/ModbusPeers.h"
#include "support/PtyPair.h"
#include "support/RecordingNetworkConfigChecker.h"
#include "support/TempDir.h"
#include "support/VornaBoard.h"
#include "support/WaitFor.h"
#include "support/sim/ModbusSlaveSim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vorna_serial_hal_test {

namespace {

using tolmtest::CallLog;

constexpr int kLogChannel = 12;
constexpr const char* kMeter = "meter";

// Two holding registers at 0 and 7 of slave 1, read in two requests.
constexpr const char* kMeterVariables = R"([
    {"index":0,"registerType":3,"address":0,"size":1,"variableType":1,"name":"a","tag":"ta","action":4},
    {"index":1,"registerType":3,"address":7,"size":1,"variableType":1,"name":"b","tag":"tb","action":4}])";

using tolmtest::WaitFor;

// Whether the layer's own thread runs (a layer without a thread of its own never does).
bool IsRunning(hal::Hal& layer) {
    auto* thread = dynamic_cast<Thread*>(&layer);
    return thread && thread->Started();
}

std::string ProtocolOf(const std::shared_ptr<hal::Hal>& layer) {
    return layer ? layer->getProtocolName() : "none";
}

// An inverter layer that claims every device, so the data manager's registry shows whether it
// is registered; each operation is logged with what the registries look like at that moment.
class ProbedInverter : public tolmtest::FakeLayer {
public:
    ProbedInverter(std::string protocol, std::shared_ptr<CallLog> log, std::function<std::string()> probe)
        : FakeLayerOf("inv", std::move(protocol), 25, std::move(log)), m_probe(std::move(probe)) {}
    void apply(std::shared_ptr<platform::DaqFileConfig> config) override {
        applied.push_back(config);
        probed("apply");
    }
    void startHal() override { probed("startHal"); }
    void stopHal() override { probed("stopHal"); }
    void unBindComPort() override { probed("unBindComPort"); }
    bool isMyDevice(std::shared_ptr<si::SiDevice>) override { return true; }

    std::vector<std::shared_ptr<platform::DaqFileConfig>> applied;

private:
    void probed(const std::string& operation) { record(operation + " [" + m_probe() + "]"); }
    std::function<std::string()> m_probe;
};

class ProbedScanner : public tolmtest::FakeDeviceScanner {
public:
    ProbedScanner(std::shared_ptr<CallLog> log, std::function<std::string()> probe)
        : FakeDeviceScanner(log), m_log(std::move(log)), m_probe(std::move(probe)) {}
    void registerInvHal(int port, std::shared_ptr<hal::Hal> layer) override {
        m_log->add("probe [" + m_probe() + "]");
        FakeDeviceScanner::registerInvHal(port, std::move(layer));
    }
    void unregisterInvHal(int port) override {
        m_log->add("probe [" + m_probe() + "]");
        FakeDeviceScanner::unregisterInvHal(port);
    }

private:
    std::shared_ptr<CallLog> m_log;
    std::function<std::string()> m_probe;
};

// The central module with the inverter maker and the scanner replaced by probed ones, serial
// port 0 as RS-232 (a pty refuses RS-485) and ports 1 and 2 without a layer, and one configured
// Modbus RTU device of bus 0 at hand.
class VornaSerialHalTest : public tolmtest::VornaBoard {
protected:
    VornaSerialHalTest() {
        Modbus::ModbusTemplate::installTemplateMaker();
        auto providers = makers.providers();
        providers.makeInverterLayer = [this](const std::string& protocol, std::shared_ptr<Device::Serial>) {
            if (protocol == "EMPTY") // a maker that yields nothing for a name
                return std::shared_ptr<hal::Hal>();
            if (protocol != "SMANET" && protocol != "DELTA")
                throw std::runtime_error("Unknown protocol");
            calls->add("make inverter " + protocol + " [" + probe() + "]");
            auto layer = std::make_shared<ProbedInverter>(protocol, calls, [this] { return probe(); });
            inverters.push_back(layer);
            return std::shared_ptr<hal::Hal>(layer);
        };
        providers.makeDeviceScanner = [this](unsigned) {
            return std::unique_ptr<platform::DeviceScanner>(
                std::make_unique<ProbedScanner>(calls, [this] { return probe(); }));
        };
        platform::installVornaProviders(providers);
        platform::NetworkConfig::setConfigChecker(networkChecker);
        setSerial(0, "modbusRTU");
        setSerial(1, "none");
        setSerial(2, "none");
    }
    ~VornaSerialHalTest() override {
        stopVorna();
        platform::NetworkConfig::setConfigChecker(nullptr);
    }

    // Stores the port's settings in the device file, which applies them to the port's listeners.
    void setSerial(int port, const std::string& protocol, int64_t speed = 9600) {
        auto settings = std::make_shared<Device::SerialParameters>(port);
        settings->m_mode = U_SP_MODE_RS232;
        settings->m_speed = speed;
        settings->m_protocol = protocol;
        auto file = platform::DeviceConfigFile::getInstance()->preemptToChangeConfig("test", 0);
        file->setSerialConfig(port, settings, kLogChannel);
    }
    // The acquisition record in force with the meter of that bus as its one device, installed as
    // if saved from the web.
    void configureMeter(int bus, long long acqPeriod = 60, const std::string& variables = kMeterVariables) {
        const std::string path = work.write("data/config/template_dev/meter.json",
                                            R"({"configs":{"model":{"protocolName":"modbusRTU","defFileName":"meter",)"
                                            R"("variables":)" +
                                                variables + "}}}");
        auto templateFile = std::make_shared<si::SiTemplateFile>(kMeter);
        templateFile->loadFromFile(path);
        auto device = std::make_shared<platform::DeviceConfig>();
        device->m_daqId.setId(101);
        device->m_name = kMeter;
        device->m_defFileName = kMeter;
        device->m_siTemplate = templateFile;
        device->m_acqPeriod = acqPeriod;
        device->m_modbusRTU.m_bus = bus;
        device->m_modbusRTU.m_slave = 1;
        device->m_modbusRTU.m_respTimeout = 500;
        auto file = platform::DeviceConfigFile::getInstance()->preemptToChangeConfig("test", 0);
        auto daq = std::make_shared<platform::DaqFileConfig>();
        daq->copyFrom(*file->getDaqConfig());
        daq->m_devices.clear();
        daq->m_devices.push_back(device);
        file->setLocalDaqFile(daq, kLogChannel);
    }

    // What the registries hold for port 0 now: SunSpec's serial entry, the data manager's layer of
    // the meter, the port's slot, the previous layer (running, stopped or released) and the line.
    std::string probe() {
        const auto type = Common::getInterfaceTypeFromSerialIndex(0);
        std::ostringstream out;
        out << "sunspec=" << Modbus::ModbusSunSpec::getConcreteInstance()->IsHalRegistered(type);
        out << " data=" << ProtocolOf(sidata::DataManager::getConcreteInstance()->getHal(kMeter).first);
        out << " slot=" << ProtocolOf(vorna().getSerialHal(0));
        if (auto old = previous.lock())
            out << " old=" << (IsRunning(*old) ? "running" : "stopped");
        else
            out << " old=released";
        auto line = vorna().getSerial(0);
        out << " line=" << (line && line->isOpened() ? "open" : "closed");
        return out.str();
    }
    // The module's layer of port 0, remembered as the one to be replaced.
    std::shared_ptr<hal::Hal> rememberLayer() {
        auto layer = vorna().getSerialHal(0);
        previous = layer;
        return layer;
    }

    std::shared_ptr<tolmtest::RecordingNetworkConfigChecker> networkChecker =
        std::make_shared<tolmtest::RecordingNetworkConfigChecker>();
    // Port 0's line: a pty nothing answers on.
    tolmtest::PtyPair pty;
    tolmtest::BoardSerialLine boardLine{pty.slavePath()};
    std::weak_ptr<hal::Hal> previous;
    std::vector<std::shared_ptr<ProbedInverter>> inverters;
};

TEST_F(VornaSerialHalTest, SwitchFromModbusRtuToAnInverterReleasesTheOldLayerEverywhereBeforeTheNewOne) {
    startVorna();
    configureMeter(1); // claimed by the inverter, not by the RTU layer of bus 0
    auto rtu = rememberLayer();
    ASSERT_EQ(ProtocolOf(rtu), "modbusRTU");
    ASSERT_TRUE(WaitFor([&] { return vorna().getSerial(0)->isOpened(); })) << "the RTU layer opened no line";
    EXPECT_EQ(probe(), "sunspec=1 data=none slot=modbusRTU old=running line=open");
    rtu.reset();
    calls->clear();

    setSerial(0, "SMANET");

    // The old layer left SunSpec, the data manager and its slot while still running; the link was
    // free before the inverter was made; the inverter is stored before it starts, registered
    // after, and given the configuration last.
    const std::vector<std::string> expected = {
        "probe [sunspec=0 data=none slot=none old=running line=open]",
        "scanner unregisterInvHal 0",
        "make inverter SMANET [sunspec=0 data=none slot=none old=released line=closed]",
        "inv startHal [sunspec=0 data=none slot=SMANET old=released line=closed]",
        "probe [sunspec=0 data=SMANET slot=SMANET old=released line=closed]",
        "scanner registerInvHal 0 SMANET",
        "inv apply [sunspec=0 data=SMANET slot=SMANET old=released line=closed]",
    };
    EXPECT_EQ(calls->calls(), expected);
    ASSERT_EQ(inverters.size(), 1u);
    ASSERT_EQ(inverters[0]->applied.size(), 1u);
    EXPECT_EQ(inverters[0]->applied[0], platform::DeviceConfigFile::getInstance()->getDaqConfig());

    // Back to Modbus RTU: the bridge takes the port again, so it had let it go.
    calls->clear();
    setSerial(0, "modbusRTU");
    EXPECT_EQ(calls->starting("inv "), (std::vector<std::string>{
                                           "inv stopHal [sunspec=0 data=none slot=none old=released line=closed]",
                                           "inv unBindComPort [sunspec=0 data=none slot=none old=released line=closed]",
                                       }));
    EXPECT_EQ(ProtocolOf(vorna().getSerialHal(0)), "modbusRTU");
    EXPECT_TRUE(
        Modbus::ModbusSunSpec::getConcreteInstance()->IsHalRegistered(Common::getInterfaceTypeFromSerialIndex(0)));
    EXPECT_EQ(ProtocolOf(sidata::DataManager::getConcreteInstance()->getHal(kMeter).first), "none");

    // The inverter no longer receives acquisition records: it is off the listener list.
    configureMeter(1, 120);
    EXPECT_EQ(inverters[0]->applied.size(), 1u);
}

TEST_F(VornaSerialHalTest, TheSameProtocolAgainKeepsTheLayerWhileTheLineTakesTheNewSettings) {
    startVorna();
    auto rtu = rememberLayer();
    ASSERT_EQ(ProtocolOf(rtu), "modbusRTU");
    // The layer's thread counts as running once its body has begun, which a busy machine can
    // put off past the module's first turn.
    ASSERT_TRUE(WaitFor([&] { return IsRunning(*rtu); })) << "the RTU layer never ran";
    calls->clear();

    setSerial(0, "modbusRTU", 19200);
    vorna().setSerialHal(0, "modbusRTU");

    EXPECT_EQ(vorna().getSerialHal(0), rtu);
    EXPECT_TRUE(IsRunning(*rtu)) << "the layer was stopped";
    EXPECT_EQ(vorna().getSerial(0)->getSerialParameters()->m_speed, 19200);
    EXPECT_TRUE(calls->starting("scanner").empty());
    EXPECT_TRUE(calls->starting("probe").empty());

    // "none" on a port that has no layer changes nothing either.
    vorna().setSerialHal(1, "none");
    EXPECT_EQ(vorna().getSerialHal(1), nullptr);
    EXPECT_TRUE(calls->calls().empty()) << calls->calls().front();
}

// The current value of a variable of the meter in the data store, or -1 when it has none.
double MeterValue(const std::string& name) {
    auto device = sidata::DataManager::getConcreteInstance()->getRealDataDevice(kMeter);
    if (!device)
        return -1;
    for (const auto& v : device->getVariables())
        if (v->getName() == name && !v->isNull())
            return v->getDoubleValue();
    return -1;
}

// A new speed on the same protocol keeps the layer, and its next exchanges take the line's new
// timing: from 19200 down to 1200 bit/s a reply of 40 registers takes 0.7 s on the wire, where
// the old speed's deadline was 0.1 s, and the silence between frames grows from 2 to 29 ms.
TEST_F(VornaSerialHalTest, ASpeedChangeGivesTheKeptLayerTheLinesNewTiming) {
    std::string variables = "[";
    for (int i = 0; i < 40; ++i)
        variables += std::string(i ? "," : "") + R"({"index":)" + std::to_string(i) +
                     R"(,"registerType":3,"address":)" + std::to_string(i) + R"(,"size":1,"variableType":1,"name":"v)" +
                     std::to_string(i) + R"(","tag":"t)" + std::to_string(i) + R"(","action":4})";
    variables += "]";
    tolmsim::ModbusSlaveSim sim{1};
    sim.paceReplies(true); // a pty has no speed: the slave gives each reply its wire time
    sim.startRtu(pty.master(), 19200);
    sim.setHolding(0, 1111);
    setSerial(0, "modbusRTU", 19200);
    startVorna();
    configureMeter(0, 60, variables);
    ASSERT_TRUE(WaitFor([] { return MeterValue("v0") == 1111; }, 15000)) << "no reading at 19200 bit/s";
    auto layer = vorna().getSerialHal(0);

    sim.setSpeed(1200);
    setSerial(0, "modbusRTU", 1200);
    EXPECT_EQ(vorna().getSerialHal(0), layer) << "the layer was replaced";
    sim.setHolding(0, 4242);
    EXPECT_TRUE(WaitFor([] { return MeterValue("v0") == 4242; }, 15000))
        << "no reading at 1200 bit/s; requests " << sim.requests() << ", dropped " << sim.dropped();
}

TEST_F(VornaSerialHalTest, NamesWithoutALayerLeaveThePortUnboundAndTheModuleServing) {
    struct Case {
        const char* protocol;
        const char* thrown; // empty: nothing thrown
        const char* logged;
    };
    const std::vector<Case> cases = {
        {"none", "", ""},
        {"FOO", "Unknown protocol", ""},
        {"ModbusRTU", "Unknown protocol", ""}, // names are compared exactly
        {"EMPTY", "", "No Hal protocol EMPTY"},
    };
    startVorna();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.protocol);
        vorna().setSerialHal(0, "modbusRTU");
        previous = vorna().getSerialHal(0);
        ASSERT_EQ(ProtocolOf(previous.lock()), "modbusRTU");
        tolmtest::LogCapture log(12);
        calls->clear();

        std::string thrown;
        try {
            vorna().setSerialHal(0, c.protocol);
        } catch (const std::exception& e) {
            thrown = e.what();
        }

        EXPECT_EQ(thrown, c.thrown);
        if (*c.logged) {
            EXPECT_TRUE(log.contains(c.logged));
        }
        EXPECT_EQ(vorna().getSerialHal(0), nullptr);
        EXPECT_TRUE(previous.expired()) << "the old layer is still held somewhere";
        EXPECT_FALSE(
            Modbus::ModbusSunSpec::getConcreteInstance()->IsHalRegistered(Common::getInterfaceTypeFromSerialIndex(0)));
        EXPECT_EQ(calls->starting("scanner"), (std::vector<std::string>{"scanner unregisterInvHal 0"}));
    }

    // Through the device file, the refusal is logged and the file keeps the settings in force.
    vorna().setSerialHal(0, "modbusRTU");
    {
        tolmtest::LogCapture log(kLogChannel);
        EXPECT_THROW(setSerial(0, "FOO"), std::runtime_error);
        EXPECT_TRUE(log.contains("Unknown protocol"));
    }
    EXPECT_EQ(platform::DeviceConfigFile::getInstance()->getSerialConfig(0)->m_protocol, "modbusRTU");
    EXPECT_EQ(vorna().getSerialHal(0), nullptr);

    // The module goes on: the port binds again and the loop still turns.
    setSerial(0, "DELTA");
    EXPECT_EQ(ProtocolOf(vorna().getSerialHal(0)), "DELTA");
    const uint64_t turns = clock.turns();
    nextTurn(clock.nowMs + 1000);
    EXPECT_GT(clock.turns(), turns);

    // A port out of range is reported and nothing changes.
    tolmtest::AssertCapture asserts;
    calls->clear();
    for (int port : {-1, 3})
        vorna().setSerialHal(port, "SMANET");
    EXPECT_EQ(asserts.count(), 2u);
    EXPECT_TRUE(asserts.contains("(portNumber >= 0) && (portNumber < 3)"));
    EXPECT_TRUE(calls->calls().empty());
}

TEST_F(VornaSerialHalTest, ALayerBoundDuringStartUpIsStartedByTheModuleThreadOnlyAfterItsConfiguration) {
    setSerial(0, "SMANET");
    calls->clear();

    startVorna();

    const auto inverterCalls = calls->starting("inv ");
    ASSERT_EQ(inverterCalls.size(), 2u);
    EXPECT_EQ(inverterCalls[0].rfind("inv apply [", 0), 0u) << inverterCalls[0];
    EXPECT_EQ(inverterCalls[1].rfind("inv startHal [", 0), 0u) << inverterCalls[1];
    EXPECT_EQ(calls->count("scanner registerInvHal 0 SMANET"), 1u);
    ASSERT_EQ(inverters.size(), 1u);
    EXPECT_EQ(inverters[0]->applied.size(), 1u);
    EXPECT_EQ(vorna().getSerialHal(0), inverters[0]);
}

// Whether the command executor still takes work: "serving", "stopped" or "full".
std::string ExecutorState(UtilsCpp::SerializeExecutor2* executor) {
    if (executor == nullptr)
        return "none";
    try {
        executor->DoExecute([] {});
        return "serving";
    } catch (const UtilsCpp::NotAuthorizedException&) {
        return "stopped";
    } catch (const UtilsCpp::TryAgainException&) {
        return "full";
    }
}

// Permanent MQTT services that say, when they are stopped, whether the command executor they
// were given still takes work.
class ExecutorProbingMqttServices : public tolmtest::FakeMqttServices {
public:
    ExecutorProbingMqttServices(unsigned servers, std::shared_ptr<CallLog> log, UtilsCpp::SerializeExecutor2* executor)
        : FakeMqttServices(servers, log), m_log(std::move(log)), m_executor(executor) {}
    void stopAndJoin() override {
        m_log->add("mqtt sees commands " + ExecutorState(m_executor));
        FakeMqttServices::stopAndJoin();
    }

private:
    std::shared_ptr<CallLog> m_log;
    UtilsCpp::SerializeExecutor2* m_executor;
};

// StopModule in its order: the module's thread ends, stopping the I/O and TIC layers and then the
// serial port's layer (stopped, then unbound), and saves once more while commands are still
// served; then the command executor stops, then the permanent MQTT services, then the scanner's
// registrations go.
TEST_F(VornaSerialHalTest, StopModuleStopsTheLayersSavesThenStopsCommandsMqttAndTheScanner) {
    UtilsCpp::SerializeExecutor2* executor = nullptr;
    platform::VornaProviders providers = platform::vornaProviders();
    providers.makeMqttServices = [&](unsigned servers, UtilsCpp::SerializeExecutor2* commands, bool, int) {
        executor = commands;
        return std::unique_ptr<platform::PermanentMqttServices>(
            std::make_unique<ExecutorProbingMqttServices>(servers, calls, commands));
    };
    platform::installVornaProviders(providers);
    stores.onStep = [&](const std::string& call) {
        if (call == "save commErrors")
            calls->add("save sees commands " + ExecutorState(executor));
    };
    setSerial(0, "SMANET");
    startVorna();
    nextTurn(kStartMs + 1000);
    calls->clear();

    stopVorna();

    std::vector<std::string> order;
    for (const std::string& call : calls->calls()) {
        // The probes' registry views are not what this test is about.
        const std::string name = call.substr(0, call.find(" ["));
        if (name != "probe")
            order.push_back(name);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"io stopHal", "tic stopAndJoinThread", "inv stopHal",
                                               "inv unBindComPort", "save lastValues", "save alarms", "save commErrors",
                                               "save sees commands serving", "mqtt sees commands stopped",
                                               "mqtt stopAndJoin", "scanner unregisterAll"}));
}

// ---- end to end ---------------------------------------------------------------------------------

size_t DataLines(const std::string& path) {
    std::ifstream in(path);
    size_t count = 0;
    for (std::string line; std::getline(in, line);)
        ++count;
    return count < 3 ? 0 : count - 3; // three header lines
}

std::string LastLine(const std::string& path) {
    std::ifstream in(path);
    std::string last;
    for (std::string line; std::getline(in, line);)
        last = line;
    return last;
}

class VornaSerialHalPeerTest : public VornaSerialHalTest {
protected:
    VornaSerialHalPeerTest() {
        sidata::DataDevice::setServerEnabledSource([](int server) { return server == 0; });
    }
    ~VornaSerialHalPeerTest() override {
        stopVorna();
        sidata::DataDevice::setServerEnabledSource(nullptr);
    }
    // Every variable of the meter holds a value that no dataset line has taken yet.
    bool freshReadings() {
        auto device = sidata::DataManager::getConcreteInstance()->getRealDataDevice(kMeter);
        if (!device)
            return false;
        auto variables = device->getVariables();
        for (const auto& v : variables)
            if (v->isNull() || !v->isNotWrittenInDataset())
                return false;
        return !variables.empty();
    }
    // One minute of the module's loop, in turns of 5 s.
    void nextMinute() {
        for (int turn = 0; turn < 12; ++turn)
            nextTurn(clock.nowMs + 5000);
    }
    // The number of data sets the line counts (its last field).
    static std::string RefreshesOf(const std::string& line) { return line.substr(line.rfind(';') + 1); }

    tolmtest::SocatPtyPair pair;
    tolmtest::BoardSerialLine line{pair.endA()};
    tolmtest::PymodbusServer server{pair.endB()};
    const std::string dataset = sidata::DataDevice::getDatasetFilePath(0, sidata::STANDARD, kMeter);
};

TEST_F(VornaSerialHalPeerTest, DatasetLinesComeWhileThePortSpeaksModbusRtuAndStopOnceUnbound) {
    startVorna();
    configureMeter(0);
    for (int minute = 1; minute <= 2; ++minute) {
        ASSERT_TRUE(WaitFor([this] { return freshReadings(); })) << "no reading of the meter came from the server";
        nextMinute();
        ASSERT_EQ(DataLines(dataset), static_cast<size_t>(minute)) << tolmtest::TempDir::read(dataset);
        const std::string line = LastLine(dataset);
        for (unsigned address : {0u, 7u}) {
            EXPECT_NE(line.find(std::to_string(tolmtest::PymodbusServer::holding(address))), std::string::npos) << line;
        }
        EXPECT_NE(RefreshesOf(line), "0") << line;
    }

    setSerial(0, "none");
    EXPECT_EQ(vorna().getSerialHal(0), nullptr);
    EXPECT_FALSE(vorna().getSerial(0)->isOpened());
    nextMinute();
    nextMinute();
    EXPECT_EQ(DataLines(dataset), 2u) << "a device without its layer is still acquired";

    // An unknown name leaves the port as it is: without a layer, and no more lines.
    EXPECT_THROW(vorna().setSerialHal(0, "FOO"), std::runtime_error);
    EXPECT_EQ(vorna().getSerialHal(0), nullptr);
    nextMinute();
    EXPECT_EQ(DataLines(dataset), 2u);

    // And "modbusRTU" brings fresh readings back.
    setSerial(0, "modbusRTU");
    ASSERT_TRUE(WaitFor([this] { return freshReadings(); })) << "no reading after binding again";
    nextMinute();
    ASSERT_EQ(DataLines(dataset), 3u);
    EXPECT_NE(RefreshesOf(LastLine(dataset)), "0");
}

} // namespace

} // namespace vorna_serial_hal_test
