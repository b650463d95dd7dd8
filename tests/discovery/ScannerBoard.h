// The sandbox of the device scanner tests: the discovery board (template manager, Modbus template
// maker) with a fresh device acquisition file, a recording data store, a scripted Modbus master
// registered for serial 1 and one for Ethernet, and a device scanner whose unified scans are made
// by template scanners of the Cefem family (a device answers when it has register 10). The time
// limits are the test's. Header only.
#pragma once

#include "devices/config/DeviceConfigFile.h"
#include "discovery/DeviceScannerImpl.h"
#include "discovery/DiscoveryBoard.h"
#include "discovery/ScanRecorder.h"
#include "discovery/ScannerLayers.h"
#include "protocols/modbus/ModbusSunSpec.h"
#include "support/DeviceFileBoard.h"
#include "support/LogCapture.h"
#include "support/RecordingDeviceDataStore.h"
#include "support/ScriptedModbusHal.h"
#include "support/WaitFor.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace tolmtest {

// A point where a thread waits until the test lets it go.
class Gate {
public:
    void wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_reached = true;
        m_cv.notify_all();
        m_cv.wait(lock, [this] { return m_open; });
    }
    bool reached() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reached;
    }
    void open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_reached = false;
    bool m_open = false;
};

// A template scanner whose creations wait that long for the device file.
class CreatingScanner : public TemplateScanner {
public:
    CreatingScanner(std::shared_ptr<Modbus::ModbusTemplate> t, unsigned lendMs)
        : TemplateScanner(Scan::DeviceFamily::CEFEM_MODBUS, std::move(t)) {
        m_deviceFileLendMs = lendMs;
    }
};

// The scanner with its executor in reach.
class OpenDeviceScanner : public platform::DeviceScannerImpl {
public:
    using DeviceScannerImpl::DeviceScannerImpl;
    using DeviceScannerImpl::m_executor;
};

class ScannerBoard : public DiscoveryBoard {
protected:
    static constexpr auto kSerial1 = Common::InterfaceType::INTERFACE_TYPE_SERIAL_1;
    static constexpr auto kSerial2 = Common::InterfaceType::INTERFACE_TYPE_SERIAL_2;
    static constexpr auto kEthernet = Common::InterfaceType::INTERFACE_TYPE_ETHERNET;
    static constexpr auto kTic = Common::InterfaceType::INTERFACE_TYPE_TIC;
    static constexpr auto kCefem = Scan::DeviceFamily::CEFEM_MODBUS;

    ScannerBoard() {
        platform::DeviceConfigFile::releaseInstance();
        std::filesystem::create_directories("data/config");
        platform::NetworkConfig::setConfigChecker(checker);
        sunSpec()->RegisterHal(kSerial1, modbus);
        sunSpec()->RegisterHal(kEthernet, tcp);
        remake();
    }
    ~ScannerBoard() override {
        scanner.reset();
        for (auto iface : {kEthernet, kSerial1, kSerial2, Common::InterfaceType::INTERFACE_TYPE_SERIAL_3})
            sunSpec()->UnRegisterHal(iface);
        platform::DeviceConfigFile::releaseInstance();
        platform::NetworkConfig::setConfigChecker(nullptr);
    }

    static Modbus::ModbusSunSpec* sunSpec() { return Modbus::ModbusSunSpec::getConcreteInstance(); }

    // A new scanner with these limits (the previous one is stopped first).
    void remake(platform::DeviceScannerTiming t = quick()) {
        scanner.reset();
        scanner = std::make_unique<OpenDeviceScanner>(
            3, t,
            [this](Common::InterfaceType, Scan::DeviceFamily family, int) -> std::unique_ptr<Scan::FamilyScanner> {
                if (family != kCefem)
                    return nullptr;
                made.fetch_add(1);
                return std::make_unique<CreatingScanner>(lines({"3;10;U16;;Id;Id;1;0;W;4"}, "C1"), lendMs.load());
            });
    }
    // The quick limits with one change.
    template <class F> static platform::DeviceScannerTiming quickWith(F change) {
        platform::DeviceScannerTiming t = quick();
        change(t);
        return t;
    }
    // Locks wait 2 s; runs wait 30 s for a scan and 10 s per creation.
    static platform::DeviceScannerTiming quick() {
        platform::DeviceScannerTiming t;
        t.lockMs = 2000;
        t.scanWaitMs = 30000;
        t.creationWaitPerDeviceMs = 10000;
        t.ticWaitMs = 30000;
        return t;
    }

    using State = platform::DeviceScannerImpl::ScanState;
    bool idle() { return scanner->getState() == State::EOL; }
    bool waitIdle() {
        return WaitFor([this] { return idle(); }, 30000);
    }
    bool waitFinal(const ScanRecorder& r, size_t n = 1) {
        return WaitFor([&] { return r.finals().size() >= n; }, 30000);
    }
    // An unified scan of serial 1 whose final report has arrived.
    void scanSerial1(unsigned maxDevices = 247) {
        scanner->unifiedStartScanAsync(kSerial1, kCefem, 100, maxDevices, -1, 0, scanRecorder.callback());
        ASSERT_TRUE(waitFinal(scanRecorder));
        ASSERT_TRUE(waitIdle());
    }
    std::shared_ptr<platform::DaqFileConfig> stored() {
        auto reader = std::make_unique<DeviceFileReader>();
        return reader->stored();
    }

    ScanRecorder scanRecorder;
    ScanRecorder recorder;
    LogCapture log{26};
    ScopedInstalledDaqConfig daq;
    ScopedDeviceDataStore store;
    std::shared_ptr<RecordingNetworkConfigChecker> checker = std::make_shared<RecordingNetworkConfigChecker>();
    std::shared_ptr<ScriptedModbusHal> modbus = std::make_shared<ScriptedModbusHal>(false);
    std::shared_ptr<ScriptedModbusHal> tcp = std::make_shared<ScriptedModbusHal>(true);
    std::atomic<unsigned> lendMs{15000};
    std::atomic<int> made{0};
    std::unique_ptr<OpenDeviceScanner> scanner;
};

} // namespace tolmtest
