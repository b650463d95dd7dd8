// The central module on a sandbox board, as the application shell runs it: a template manager
// board (working directory with "./data", reference files), a sandbox board root, the fakes of
// the layers and services built beside the module, recording stores over the real data store,
// and a stepped clock that the module's loop waits on at each of its sleeps, so the test moves
// time and lets exactly one turn run. The module is destroyed, after StopModule when the test did
// not call it, with every process-wide object it touched. Header only.
//
//     class MyTest : public tolmtest::VornaBoard {};
//     TEST_F(MyTest, X) {
//         startVorna();              // init, then the loop's first turn has run
//         nextTurn(nowMs + 1000);    // one more turn, one second later
//     }
#pragma once

#include "data/AlarmsManager.h"
#include "data/DataClock.h"
#include "data/DataManager.h"
#include "devices/config/AcquisitionServices.h"
#include "devices/config/DeviceConfigFile.h"
#include "devices/links/DeviceCommunicationErrors.h"
#include "devices/links/DeviceStatusArray.h"
#include "devices/links/SerialHal.h"
#include "platform/Vorna.h"
#include "platform/VornaProviders.h"
#include "protocols/modbus/ModbusBridgeTcpToHal.h"
#include "protocols/modbus/ModbusSunSpec.h"
#include "settings/ConfigManager.h"
#include "settings/StatusManager.h"
#include "support/FakeVornaProviders.h"
#include "support/SandboxLed.h"
#include "support/SandboxRoot.h"
#include "support/ScopedTz.h"
#include "support/TemplateManagerBoard.h"

#include <arpa/inet.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolmtest {

// The data-store clock of the test. Time stands still unless the test moves it. The module's
// thread ("Vorna") parks in every sleep until the test releases one turn; other threads' sleeps
// advance the tick and return. After release() no sleep parks any more (the stop path).
class SteppedClock {
public:
    sidata::DataClock clock() {
        return sidata::DataClock{[this] { return nowMs.load(); }, [this] { return tickMs.load(); },
                                 [this](uint32_t ms) { sleep(ms); }};
    }

    // Waits until the module's thread is parked in a sleep; false after 10 s.
    bool awaitParked() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return m_entered > m_released || m_free; });
    }
    // With the thread parked: sets the time, lets one turn run and waits until it parks again.
    bool nextTurn(int64_t newNowMs) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return m_entered > m_released; }))
            return false;
        nowMs = newNowMs;
        const uint64_t target = m_entered + 1;
        m_released = m_entered;
        m_cv.notify_all();
        return m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return m_entered >= target || m_free; });
    }
    // Every parked and later sleep returns (after 1 ms of real time, the fake time unchanged).
    void release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_free = true;
        m_cv.notify_all();
    }
    uint64_t turns() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entered;
    }

    std::atomic<int64_t> nowMs{0};
    std::atomic<uint32_t> tickMs{1000};

private:
    static bool onModuleThread() {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        return std::string(name) == "Vorna";
    }
    void sleep(uint32_t ms) {
        if (!onModuleThread()) {
            tickMs += ms;
            return;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_free) {
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return;
        }
        ++m_entered;
        m_cv.notify_all();
        m_cv.wait(lock, [this] { return m_released >= m_entered || m_free; });
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    uint64_t m_entered = 0;
    uint64_t m_released = 0;
    bool m_free = false;
};

// The device acquisition file hands its devices to the process's data manager, as the
// application shell installs it.
class DataManagerDeviceStore : public platform::DeviceDataStore {
public:
    void updateDevices(std::shared_ptr<platform::DaqFileConfig> config) override {
        sidata::DataManager::getConcreteInstance()->updateDevices(config);
    }
};

class VornaBoard : public TemplateManagerBoard {
protected:
    // 2026-03-10 12:34:00 UTC; the zone is UTC unless a test sets another before startVorna.
    static constexpr int64_t kStartMs = 1773146040000;

    VornaBoard() : tz("UTC0") {
        std::filesystem::create_directories("data/config");
        for (const char* dir : {"data/ack1", "data/ack2", "data/acq1", "data/acq2", "data/ftp1", "data/ftp2"})
            std::filesystem::create_directories(dir);
        std::filesystem::create_directories(board.host("/dev"));
        board.layOutFileExchange();
        for (const char* led : {"tx485-1", "rx485-1", "tx485-2", "rx485-2", "tx485-3", "rx485-3"})
            LayOutLed(led);
        releaseProcessObjects();
        clock.nowMs = kStartMs;
        m_previousClock = sidata::SetDataClock(clock.clock());
        Modbus::ModbusBridgeTcpToHal::setListenAddress(htonl(INADDR_LOOPBACK));
        m_previousProviders = platform::installVornaProviders(makers.providers());
        m_previousStore = platform::DeviceDataStore::install(std::make_shared<DataManagerDeviceStore>());
    }

    ~VornaBoard() override {
        stopVorna();
        platform::Vorna::releaseInstance();
        platform::DeviceDataStore::install(m_previousStore);
        platform::installVornaProviders(m_previousProviders);
        Device::installSerialHalBinder(nullptr);
        Modbus::ModbusSunSpec::getConcreteInstance()->UnRegisterHal(Common::InterfaceType::INTERFACE_TYPE_ETHERNET);
        sidata::SetDataClock(m_previousClock);
        releaseProcessObjects();
    }

    platform::Vorna& vorna() { return *platform::Vorna::getConcreteInstance(); }

    // init as the application shell calls it (log module 12, four analogue inputs, three
    // counting inputs, one relay, USB flag false), then waits for the loop's first turn.
    void startVorna(bool usb = false) {
        platform::VornaStores steppedStores = stores.stores();
        steppedStores.nextSecondDue = nextSecondDue;
        steppedStores.waitMs = [this](uint32_t ms) {
            {
                std::lock_guard<std::mutex> lock(m_waitsMutex);
                m_waits.push_back(ms);
            }
            sidata::GetDataClock().sleepMs(ms);
        };
        vorna().setStores(std::move(steppedStores));
        vorna().init(12, adcConfs(), countingConfs(), relayConf(), false, false, false, usb, root);
        m_started = true;
        ASSERT_TRUE(clock.awaitParked()) << "the module's loop never reached its first sleep";
    }
    // init the same way, the loop waiting between its turns on its own wait, as in the process,
    // rather than on the stepped clock; the test's clock still gives the time.
    void startVornaOnItsOwnWait() {
        platform::VornaStores own = stores.stores();
        own.nextSecondDue = nextSecondDue;
        vorna().setStores(std::move(own));
        vorna().init(12, adcConfs(), countingConfs(), relayConf(), false, false, false, false, root);
        m_started = true;
    }
    // The waits the loop asked of the stepped clock, in milliseconds, oldest first.
    std::vector<uint32_t> waits() {
        std::lock_guard<std::mutex> lock(m_waitsMutex);
        return m_waits;
    }
    // One more turn of the loop at the given time.
    void nextTurn(int64_t nowMs) { ASSERT_TRUE(clock.nextTurn(nowMs)) << "the module's loop did not turn"; }
    // StopModule once; later calls do nothing.
    void stopVorna() {
        if (!m_started)
            return;
        m_started = false;
        clock.release();
        vorna().StopModule();
    }

    static std::vector<UtilsCpp::VoltageCurrentAdcConf> adcConfs() {
        return {{92, 1, 4, 0, 2.577f, 5.243f},
                {91, 1, 5, 0, 2.577f, 5.243f},
                {90, 1, 8, 0, 2.577f, 5.243f},
                {89, 1, 9, 0, 2.577f, 5.243f}};
    }
    static std::vector<UtilsCpp::CountingGeneralInputConf> countingConfs() {
        return {{1, 88, 1}, {2, 87, 1}, {3, 86, 1}};
    }
    static UtilsCpp::LatchingRelayConf relayConf() { return UtilsCpp::LatchingRelayConf{124, 116, 1, 0, {}}; }

    ScopedTz tz;
    SandboxRoot board;
    std::shared_ptr<CallLog> calls = std::make_shared<CallLog>();
    FakeVornaMakers makers{calls};
    RecordingVornaStores stores{calls};
    SteppedClock clock;
    // Set before the start: the loop's next due second, as the data manager's would give it.
    std::function<long(long)> nextSecondDue;

private:
    static void releaseProcessObjects() {
        sidata::DataManager::releaseInstance();
        sidata::AlarmsManager::releaseInstance();
        Device::DeviceStatusArray::releaseInstance();
        Device::DeviceCommunicationErrors::releaseInstance();
        platform::StatusManager::releaseInstance();
        platform::DeviceConfigFile::releaseInstance();
        platform::SchedulerManager::releaseInstance();
        platform::ConfigManager::releaseInstance();
    }

    bool m_started = false;
    sidata::DataClock m_previousClock;
    std::mutex m_waitsMutex;
    std::vector<uint32_t> m_waits;
    platform::VornaProviders m_previousProviders;
    std::shared_ptr<platform::DeviceDataStore> m_previousStore;
};

} // namespace tolmtest
