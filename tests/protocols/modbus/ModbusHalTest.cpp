#include "protocols/modbus/ModbusHal.h"

#include "devices/config/DeviceConfig.h"
#include "devices/links/DeviceCommunicationErrors.h"
#include "devices/model/SiTemplateFile.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "protocols/modbus/ModbusException.h"
#include "protocols/modbus/ModbusTemplate.h"
#include "protocols/modbus/ModbusWriteFrame.h"
#include "support/CommTraceBoard.h"
#include "support/RecordingModbusDataStore.h"
#include "support/TempDir.h"
#include "support/WorkingDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace modbus_hal_test {

namespace {

using namespace Modbus;
using Bytes = std::vector<uint8_t>;

using RecordingDataStore = tolmtest::RecordingModbusDataStore;

// Stands for the serial line: answers each frame from a script and notes what it was sent. The
// polling lends its one request frame for the call and makes it again for its next request, so
// what a test looks at later is noted at the call; `last` is the frame of the last call, as the
// turn left it until the next one.
class ScriptedEngine : public ModbusProtocol {
public:
    struct Sent {
        int slave;
        int start; // -1 for a frame that is no read
    };
    void bind(std::shared_ptr<Device::DeviceStreams>) override {}
    ModbusResult sendFrame(std::shared_ptr<ModbusGenericFrame> frame) override {
        auto query = std::dynamic_pointer_cast<ModbusQueryFrame>(frame);
        sent.push_back({frame->m_slaveAddr, query ? query->m_start : -1});
        last = frame;
        return answer(frame);
    }
    void resyncModbus() override { ++resyncs; }
    bool isOpened() override { return true; }

    std::function<ModbusResult(const std::shared_ptr<ModbusGenericFrame>&)> answer;
    std::vector<Sent> sent;
    std::shared_ptr<ModbusGenericFrame> last;
    int resyncs = 0;
};

// Every register of every request answers 0x0001.
ModbusResult onesReply(const std::shared_ptr<ModbusGenericFrame>& frame) {
    auto query = std::dynamic_pointer_cast<ModbusQueryFrame>(frame);
    Bytes data;
    for (int i = 0; query && i < query->m_number; ++i) {
        data.push_back(0x00);
        data.push_back(0x01);
    }
    return {0, std::make_shared<ModbusRawFrame>(frame->m_slaveAddr, frame->m_functionCode, data, true, 100)};
}

class TestMaster : public ModbusHal {
public:
    explicit TestMaster(std::shared_ptr<DataStoreServices> store) : ModbusHal(13, std::move(store)) {
        hal::Hal::m_name = "ModbusRTU_0";
        m_protocolName = "modbusRTU";
    }
    ~TestMaster() override { stopLoops(); }

    Common::InterfaceType getInterfaceType() const override { return Common::InterfaceType::INTERFACE_TYPE_SERIAL_1; }
    void unBindComPort() override {}
    bool isMyDevice(std::shared_ptr<si::SiDevice>) override { return true; }
    void setDevices(std::vector<std::shared_ptr<SiDeviceModbus>> devices) {
        LockScope lock(m_devicesMutex);
        m_devices = std::move(devices);
    }
    size_t pendingCount() const { return getNbOfPendingFrames(nullptr).first; }

    std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
    std::atomic<bool> servePending{true};
    std::atomic<int> timeouts{0};
    using ModbusHal::m_idleWaitMs;
    using ModbusHal::m_syncWaitMs;

protected:
    void EntryPoint() override { sendFrameLoop(true, true); }
    bool managePendingFrames(Mutex& mutex, PendingFrames& frames) override {
        if (!servePending)
            return false;
        std::shared_ptr<ModbusGenericFrame> frame;
        {
            LockScope lock(mutex);
            if (frames.empty())
                return false;
            frame = frames.front();
            frames.pop_front();
        }
        manageOnePendingFrame(frame, engine);
        return true;
    }
    std::shared_ptr<ModbusProtocol> prepareModbusProtocol(std::shared_ptr<ModbusGenericFrame>) override {
        return engine;
    }
    std::shared_ptr<ModbusGenericFrame> makeFrameForExecuteReadRequest(std::shared_ptr<UtilsCpp::JsonVal>,
                                                                       int) override {
        return nullptr;
    }
    void handleTimeoutEvent() override { ++timeouts; }
    // Every turn of the loop asks once.
    bool pauseSendFrameLoop() override {
        ++turns;
        return false;
    }

public:
    std::atomic<int> turns{0};
};

const std::string kThree = R"([
    {"index":0,"registerType":3,"address":0,"size":2,"variableType":1,"name":"a","tag":"a","action":4},
    {"index":1,"registerType":3,"address":200,"size":2,"variableType":1,"name":"b","tag":"b","action":4},
    {"index":2,"registerType":3,"address":400,"size":2,"variableType":1,"name":"c","tag":"c","action":4}])";

class MasterCore : public testing::Test {
protected:
    MasterCore() : cwd(work.path()) {
        std::filesystem::create_directories(si::TEMPLATE_DEV_DIR);
        std::filesystem::create_directories("data");
        ModbusTemplate::installTemplateMaker();
        Device::DeviceCommunicationErrors::releaseInstance();
    }
    ~MasterCore() override {
        master.reset();
        Device::DeviceCommunicationErrors::releaseInstance();
        platform::SiTemplateConfig::setTemplateMaker(platform::SiTemplateConfig::TemplateFamily::Modbus, nullptr);
    }

    // A serial device at `slave`; the default template reads holding registers 0, 200 and 400 in
    // three requests.
    std::shared_ptr<SiDeviceModbus> device(const std::string& name, int slave, const std::string& variables = kThree) {
        const std::string path = work.write("data/config/template_dev/" + name + ".json",
                                            R"({"configs":{"model":{"protocolName":"modbusRTU","defFileName":")" +
                                                name + R"(","variables":)" + variables + "}}}");
        auto file = std::make_shared<si::SiTemplateFile>(name);
        file->loadFromFile(path);
        auto config = std::make_shared<platform::DeviceConfig>();
        config->m_daqId.setId(slave);
        config->m_name = name;
        config->m_siTemplate = file;
        config->m_modbusRTU.m_slave = slave;
        config->m_modbusRTU.m_respTimeout = 100;
        return std::make_shared<SiDeviceModbus>(config);
    }
    std::string errors() {
        return Device::DeviceCommunicationErrors::getConcreteInstance()->getRestErrorsTable()->toJson();
    }
    std::vector<int> sentStarts() const {
        std::vector<int> out;
        for (const auto& f : master->engine->sent)
            if (f.start >= 0)
                out.push_back(f.start);
        return out;
    }

    tolmtest::TempDir work;
    tolmtest::WorkingDirectory cwd;
    std::shared_ptr<RecordingDataStore> store = std::make_shared<RecordingDataStore>();
    std::unique_ptr<TestMaster> master = std::make_unique<TestMaster>(store);
};

TEST_F(MasterCore, PassOfThreeRequestsIsRecordedThenStartsAgain) {
    auto meter = device("meter", 1);
    ASSERT_EQ(meter->getModbusTemplate()->getDefRequestNb(), 3u);
    master->setDevices({meter});
    master->engine->answer = onesReply;

    for (int turn = 0; turn < 3; ++turn)
        EXPECT_TRUE(master->managePollingFrames());
    EXPECT_TRUE(store->passes.empty());
    EXPECT_TRUE(master->managePollingFrames());
    EXPECT_EQ(store->passes, (std::vector<std::string>{"meter: a=1.000000 b=1.000000 c=1.000000"}));
    EXPECT_EQ(sentStarts(), (std::vector<int>{0, 200, 400, 0}));
}

// A stop between two requests of a pass leaves that pass unfinished: the next pass of the device
// starts with no readings, so none of the readings left behind is recorded again with it.
TEST_F(MasterCore, APassLeftUnfinishedByAStopHandsNothingOnToTheNextOne) {
    auto meter = device("meter", 1);
    master->setDevices({meter});
    master->engine->answer = onesReply;
    EXPECT_TRUE(master->managePollingFrames());
    EXPECT_TRUE(master->managePollingFrames()); // a and b read, c not yet
    master->stopHal();
    master->setDevices({meter});
    for (int turn = 0; turn < 4; ++turn) // a whole pass, and the turn that records it
        EXPECT_TRUE(master->managePollingFrames());
    EXPECT_EQ(store->passes, (std::vector<std::string>{"meter: a=1.000000 b=1.000000 c=1.000000"}));
}

TEST_F(MasterCore, TimeoutSkipsTheRestOfThePassAndKeepsWhatWasRead) {
    auto first = device("first", 1);
    auto second = device("second", 2);
    master->setDevices({first, second});
    master->engine->answer = [](const std::shared_ptr<ModbusGenericFrame>& f) -> ModbusResult {
        auto q = std::dynamic_pointer_cast<ModbusQueryFrame>(f);
        if (f->m_slaveAddr == 1 && q && q->m_start == 200)
            throw UtilsCpp::TimeoutException("no answer");
        return onesReply(f);
    };
    EXPECT_TRUE(master->managePollingFrames());
    EXPECT_TRUE(master->managePollingFrames());
    EXPECT_EQ(master->timeouts, 1);
    EXPECT_EQ(master->engine->last->m_error, MODBUSE_TIMEOUT);
    EXPECT_TRUE(master->managePollingFrames()); // records the first device, sends to the second
    EXPECT_EQ(store->passes, (std::vector<std::string>{"first: a=1.000000"}));
    EXPECT_EQ(master->engine->sent.back().slave, 2);
    EXPECT_NE(errors().find("Timeout"), std::string::npos);
}

TEST_F(MasterCore, FailuresOfOneRequestAreRecordedWithTheirKind) {
    auto meter = device("meter", 1);
    master->setDevices({meter});
    int call = 0;
    master->engine->answer = [&call](const std::shared_ptr<ModbusGenericFrame>& f) -> ModbusResult {
        switch (call++) {
        case 0:
            return {2, nullptr};
        case 1:
            throw InvalidCrcException();
        default:
            return onesReply(f);
        }
    };
    // The template's first request starts at 0: the exception text counts from there.
    std::vector<std::pair<ModbusError, int>> states; // of each turn's frame, as the turn left it
    for (int turn = 0; turn < 4; ++turn) {
        EXPECT_TRUE(master->managePollingFrames());
        states.emplace_back(master->engine->last->m_error.load(), master->engine->last->m_exceptionCode);
    }
    EXPECT_EQ(states[0], std::make_pair(MODBUSE_EXCEPTION, 2));
    EXPECT_EQ(states[1].first, MODBUSE_CRC_ERROR);
    EXPECT_EQ(master->engine->resyncs, 1);
    // The exception ends its request only; the CRC error the pass, as a time-out does.
    EXPECT_EQ(store->passes, (std::vector<std::string>{"meter:"}));
    const std::string table = errors();
    EXPECT_NE(table.find("reg=0(0x0) - size=1 - fct=3 - code=2"), std::string::npos) << table;
    EXPECT_NE(table.find("CRC error"), std::string::npos) << table;
}

TEST_F(MasterCore, ExceptionReplyTextNamesTheRegistersInHex) {
    auto meter = device("meter", 1, R"([
        {"index":0,"registerType":3,"address":100,"size":4,"variableType":2,"name":"e","tag":"e","action":4}])");
    master->setDevices({meter});
    master->engine->answer = [](const std::shared_ptr<ModbusGenericFrame>&) -> ModbusResult { return {2, nullptr}; };
    EXPECT_TRUE(master->managePollingFrames());
    EXPECT_NE(errors().find("reg=100(0x64) - size=2 - fct=3 - code=2"), std::string::npos) << errors();
}

TEST_F(MasterCore, SynchronousSendBeforeStartFailsAtOnce) {
    auto frame = std::make_shared<ModbusQueryFrame>(Common::InterfaceType::INTERFACE_TYPE_SERIAL_1, 1,
                                                    MODBUS_READ_HOLDING, 0, 1, 100);
    EXPECT_EQ(master->sendFrame(frame), nullptr);
    EXPECT_EQ(frame->m_error, MODBUSE_OTHER_ERROR);
    EXPECT_EQ(master->pendingCount(), 0u);
    auto future = master->sendFrameAsync(std::make_shared<ModbusQueryFrame>(
        Common::InterfaceType::INTERFACE_TYPE_SERIAL_1, 1, MODBUS_READ_HOLDING, 0, 1, 100));
    EXPECT_EQ(future.get(), nullptr);
}

TEST_F(MasterCore, OnDemandFramesAreServedAndTheirFailureGoesToTheAddressedDevice) {
    auto polled = device("polled", 1);
    auto target = device("target", 7);
    master->setDevices({polled, target});
    master->engine->answer = [](const std::shared_ptr<ModbusGenericFrame>& f) -> ModbusResult {
        if (f->m_slaveAddr == 7 || f->m_slaveAddr == 9)
            throw UtilsCpp::TimeoutException("no answer");
        return onesReply(f);
    };
    master->startHal();
    auto ok = std::make_shared<ModbusQueryFrame>(Common::InterfaceType::INTERFACE_TYPE_SERIAL_1, 1, MODBUS_READ_HOLDING,
                                                 5, 2, 100);
    auto reply = master->sendFrame(ok);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->getUtilPayloadAsVector(), (Bytes{0x00, 0x01, 0x00, 0x01}));

    auto toTarget = std::make_shared<ModbusQueryFrame>(Common::InterfaceType::INTERFACE_TYPE_SERIAL_1, 7,
                                                       MODBUS_READ_HOLDING, 0, 1, 100);
    EXPECT_EQ(master->sendFrameAsync(toTarget).get(), nullptr);
    EXPECT_EQ(toTarget->m_error, MODBUSE_TIMEOUT);
    // No configured device answers at 9: nothing is recorded, least of all against the device
    // being polled.
    auto unknown = std::make_shared<ModbusQueryFrame>(Common::InterfaceType::INTERFACE_TYPE_SERIAL_1, 9,
                                                      MODBUS_READ_HOLDING, 0, 1, 100);
    EXPECT_EQ(master->sendFrame(unknown), nullptr);
    master->stopHal();
    auto errorsList = Device::DeviceCommunicationErrors::getConcreteInstance();
    EXPECT_TRUE(errorsList->errorExists(target->m_deviceConfig, sidata::ERROR_TYPE_TIMEOUT));
    EXPECT_FALSE(errorsList->errorExists(polled->m_deviceConfig, sidata::ERROR_TYPE_TIMEOUT));
}

TEST_F(MasterCore, FrameNobodyServesIsTakenOffTheQueueAndStopAnswersTheRest) {
    master->servePending = false;
    master->m_syncWaitMs = 200;
    master->startHal();
    auto late = std::make_shared<ModbusWriteFrame>(Common::InterfaceType::INTERFACE_TYPE_SERIAL_1, 1,
                                                   MODBUS_WRITE_SINGLE_REGISTER, 100);
    EXPECT_EQ(master->sendFrame(late), nullptr);
    EXPECT_EQ(late->m_error, MODBUSE_CONGESTION);
    // A write reported failed must never reach the device later.
    EXPECT_EQ(master->pendingCount(), 0u);

    auto queued = std::make_shared<ModbusQueryFrame>(Common::InterfaceType::INTERFACE_TYPE_SERIAL_1, 1,
                                                     MODBUS_READ_HOLDING, 0, 1, 100);
    auto future = master->sendFrameAsync(queued);
    EXPECT_EQ(master->pendingCount(), 1u);
    master->stopHal();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(1)), std::future_status::ready);
    EXPECT_EQ(future.get(), nullptr);
    EXPECT_EQ(queued->m_error, MODBUSE_OTHER_ERROR);
    EXPECT_TRUE(master->engine->sent.empty());
}

// A loop with nothing to do waits for work: an idle wait far longer than the test's limits shows a
// missing wake as a failure.
TEST_F(MasterCore, IdleLoopTakesFramesDevicesAndTheStopAtOnce) {
    master->m_idleWaitMs = 3600 * 1000;
    master->engine->answer = onesReply;
    master->startHal();
    auto frame = std::make_shared<ModbusQueryFrame>(Common::InterfaceType::INTERFACE_TYPE_SERIAL_1, 1,
                                                    MODBUS_READ_HOLDING, 5, 1, 100);
    EXPECT_TRUE(master->sendFrame(frame));
    auto config = std::make_shared<platform::DaqFileConfig>();
    config->m_devices.push_back(device("meter", 1)->m_deviceConfig);
    master->apply(config);
    EXPECT_TRUE(store->waitPasses(1, 30000));
    master->apply(std::make_shared<platform::DaqFileConfig>());
    const auto t0 = std::chrono::steady_clock::now();
    master->stopHal();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
}

// Until `done` holds, or false after `limitMs`.
template <class Done> bool WaitFor(Done&& done, int limitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// An idle loop turns only for the end of a diagnostic: while none runs it sleeps until woken, and
// one that starts during that sleep wakes it, so that its end comes on time (a trace of no minutes
// ends at the next turn).
TEST_F(MasterCore, IdleLoopTurnsEverySecondOnlyWhileADiagnosticRuns) {
    tolmtest::CommTraceBoard trace(tolmtest::CommTraceBoard::Tick::Real);
    auto& log = tolmtest::CommTraceBoard::log();
    master->startHal();
    ASSERT_TRUE(WaitFor([&] { return master->turns.load() >= 1; }, 30000));
    // The wait of the first turn has begun once a few milliseconds have passed; the old bound of
    // a second would have given two more turns over the window.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const int quiet = master->turns.load();
    EXPECT_LE(quiet, 2) << "no turn a second without a diagnostic";

    log.SetLoggingConfig(tolmtest::TraceSettings("serial1", 10));
    EXPECT_TRUE(WaitFor([&] { return master->turns.load() >= quiet + 3; }, 30000))
        << "a diagnostic's end is checked every second";
    log.SetLoggingConfig(tolmtest::TraceSettings("", 0));

    // Back to the long wait: a trace of no minutes started meanwhile is ended by the turn it wakes.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    log.SetLoggingConfig(tolmtest::TraceSettings("serial2", 0));
    EXPECT_TRUE(WaitFor([&] { return log.GetLoggingInterface().empty(); }, 30000));
    master->stopHal();
}

TEST_F(MasterCore, PendingCountsPerTargetAddress) {
    auto tcp = [](const char* ip, int port) {
        return std::make_shared<ModbusQueryFrame>(Common::InterfaceType::INTERFACE_TYPE_ETHERNET, ip, port, 1,
                                                  MODBUS_READ_HOLDING, 0, 1, 100);
    };
    master->addPendingFrame(tcp("127.0.0.2", 1502));
    master->addPendingFrame(tcp("127.0.0.2", 1503));
    master->addPendingFrame(tcp("127.0.0.3", 1502));
    auto probe = tcp("127.0.0.2", 9999);
    EXPECT_EQ(master->getNbOfPendingFrames(probe.get()), (std::pair<size_t, size_t>{3, 2}));
    EXPECT_EQ(master->getNbOfPendingFrames(nullptr).second, SIZE_MAX);
    master->cleanPendingFrames();
    EXPECT_EQ(master->pendingCount(), 0u);
}

TEST_F(MasterCore, ShorterDeviceListMidPassStartsAgainAtTheFirstDevice) {
    auto a = device("a", 1);
    auto b = device("b", 2);
    master->setDevices({a, b});
    master->engine->answer = onesReply;
    for (int turn = 0; turn < 4; ++turn) // pass of a, then the first request of b
        EXPECT_TRUE(master->managePollingFrames());
    auto c = device("c", 3);
    master->setDevices({c});
    EXPECT_TRUE(master->managePollingFrames());
    EXPECT_TRUE(master->managePollingFrames());
    EXPECT_TRUE(master->managePollingFrames()); // b's pass ends; c is next
    EXPECT_EQ(master->engine->sent.back().slave, 3);
    EXPECT_EQ(store->passes,
              (std::vector<std::string>{"a: a=1.000000 b=1.000000 c=1.000000", "b: a=1.000000 b=1.000000 c=1.000000"}));
}

} // namespace

} // namespace modbus_hal_test
