// The scan endpoints on the REST board. ScanActionsBoard installs the device scanner a test
// makes as the one the endpoints use. ScanBoard makes the real device scanner of the discovery,
// whose unified scans are made by a recording family scanner, with scripted Modbus masters on
// serial 1 and Ethernet. The family scanner records its calls, reports one device per scan
// ("serial1_3" on a serial line, "ethernet_10.0.0.3_502_1" on Ethernet), may hold its scan until
// it is aborted, and reports "Scan aborted" from inside abort, on the aborting thread. Header
// only; the records are guarded.
#pragma once

#include "discovery/DeviceScannerImpl.h"
#include "discovery/ModbusFamilyScanner.h"
#include "hal/ScannedDevices.h"
#include "protocols/modbus/ModbusSunSpec.h"
#include "support/FakeVornaProviders.h"
#include "support/ScriptedModbusHal.h"
#include "support/WaitFor.h"
#include "web/pages/DeviceScannerForWeb.h"
#include "web/rest/HttpScanDeviceActions.h"
#include "web/rest/RestBoard.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tolmtest {

// Each scan and creation reaches its result from the script and the arguments alone; the Hal
// passed in is not touched. What outlives a single scanner sits in the shared Script, while the
// devices a creation can pick from belong to the scanner that scanned them.
class RecordingFamilyScanner : public Scan::FamilyScanner {
public:
    // Shared by the test, the thread that scans and the thread that aborts, so its fields are read
    // and written under the mutex. Nothing here clears aborted: once it is set, later scans on the
    // same script neither wait nor find a device until the test resets it.
    struct Script {
        std::mutex mutex;
        std::condition_variable cv;
        std::vector<std::string> calls;
        bool hold = false; // a scan waits for its abort
        bool aborted = false;
        bool findNothing = false;
        // Set only while a scan is held. Without hold, the scan sets and clears it without giving
        // up the mutex, so abort finds it empty.
        Scan::ScanCallback current;

        void add(std::string call) {
            std::lock_guard<std::mutex> lock(mutex);
            calls.push_back(std::move(call));
        }
        void clear() {
            std::lock_guard<std::mutex> lock(mutex);
            calls.clear();
        }
        std::vector<std::string> recorded() {
            std::lock_guard<std::mutex> lock(mutex);
            return calls;
        }
    };

    explicit RecordingFamilyScanner(std::shared_ptr<Script> script) : m_script(std::move(script)) {}

    // The callback is copied out under the mutex and called without it, because a callback that
    // came back to the script would deadlock on a mutex that is not recursive. With no scan
    // waiting nothing is reported, but the call is still recorded and aborted still set.
    void abort() override {
        Scan::ScanCallback callback;
        {
            std::lock_guard<std::mutex> lock(m_script->mutex);
            m_script->calls.push_back("abort");
            callback = m_script->current;
        }
        // Reported before the held scan may go on, so that its final report is the last one.
        if (callback)
            callback(1, "Scan aborted", Scan::SCAN_CODE_IN_PROGRESS, false, nullptr, nullptr);
        std::lock_guard<std::mutex> lock(m_script->mutex);
        m_script->aborted = true;
        m_script->cv.notify_all();
    }
    unsigned getNbDevicesScanned() const override { return 1; }
    // The scanner handed over is destroyed when the call returns, so no chained scan ever runs.
    void setChainedScanner(std::unique_ptr<FamilyScanner>) override {}

    Scan::ScannedDevicesAndExcludedAddresses scan(std::shared_ptr<hal::Hal>, Common::InterfaceType interface,
                                                  Scan::DeviceFamily family, unsigned timeout, unsigned maxDevices,
                                                  long protocolAddr, int ethernetIndex, const std::string& ipAddr,
                                                  unsigned short port, Scan::ScanCallback& callback,
                                                  bool topLevel) override {
        m_script->add("scan " + Common::getInterfaceTypeString(interface) + " " + Scan::toStringCode(family) + " " +
                      std::to_string(timeout) + " " + std::to_string(maxDevices) + " " + std::to_string(protocolAddr) +
                      " " + std::to_string(ethernetIndex) + " " + ipAddr + " " + std::to_string(port));
        callback(1, "Scanning", Scan::SCAN_CODE_IN_PROGRESS, false, nullptr, nullptr);
        bool nothing;
        {
            std::unique_lock<std::mutex> lock(m_script->mutex);
            m_script->current = callback;
            // Two things end the wait: abort, after which the scan finds nothing, or hold being
            // cleared with a notify, after which it goes on to report its device. The condition is
            // checked again at every wake, so a stray one does not end the hold.
            m_script->cv.wait(lock, [this] { return !m_script->hold || m_script->aborted; });
            m_script->current = nullptr;
            nothing = m_script->findNothing || m_script->aborted;
        }
        Scan::ScannedDevicesAndExcludedAddresses result;
        if (!nothing) {
            auto device = std::make_shared<Scan::ScannedDevice>();
            const bool ethernet = interface == Common::InterfaceType::INTERFACE_TYPE_ETHERNET;
            device->m_address = protocolAddr > 0 ? protocolAddr : (ethernet ? 1 : 3);
            device->m_ipAddress = ethernet ? (ipAddr.empty() ? "10.0.0.3" : ipAddr) : "";
            device->m_port = ethernet ? port : 0;
            device->m_model = "PV-5000";
            device->m_manufacturer = "Maker";
            device->m_category = "Inverter";
            device->m_serial = "SN-42";
            device->m_defaultDefFileName = "tcp";
            device->m_protocol = ethernet ? "modbusTCP" : "modbusRTU";
            const std::string key = ethernet ? "ethernet_" + device->m_ipAddress + "_" + std::to_string(port) + "_" +
                                                   std::to_string(device->m_address)
                                             : "serial1_" + std::to_string(device->m_address);
            result.scannedDevices.m_sunSpecDevices[key] = device;
        }
        {
            std::lock_guard<std::mutex> lock(m_script->mutex);
            // Stored even when nothing was found, so a creation after an empty or aborted scan
            // does not see the devices of an earlier one.
            m_last = result.scannedDevices;
        }
        // Only a top-level scan sends the final report, with its own copy of the devices;
        // otherwise the caller has just the returned result. An aborted scan also ends with
        // SCAN_CODE_DONE, under the text "No device found".
        if (topLevel) {
            auto found = std::make_unique<Scan::ScannedDevices>(result.scannedDevices);
            callback(0, nothing ? "No device found" : "Scan done", Scan::SCAN_CODE_DONE, false, nullptr,
                     std::move(found));
        }
        return result;
    }

    Scan::ScannedDevices createDevices(std::shared_ptr<hal::Hal>, Common::InterfaceType interface,
                                       Scan::DeviceFamily family, const std::vector<Scan::InfoToCreateDevice>* infos,
                                       bool templateOnly, Scan::ScanCallback& callback, bool topLevel) override {
        std::string call = "create " + Common::getInterfaceTypeString(interface) + " " + Scan::toStringCode(family) +
                           (templateOnly ? " templates" : " devices");
        // An info with index "serial1_3" and file name "rtu" adds " serial1_3=rtu" to the recorded
        // call.
        if (infos != nullptr)
            for (const auto& info : *infos)
                call += " " + info.m_index + "=" + info.m_defFileName;
        m_script->add(call);
        // The devices named (every one when none is) of the last scan, as created.
        Scan::ScannedDevices created;
        {
            std::lock_guard<std::mutex> lock(m_script->mutex);
            for (const auto& [key, device] : m_last.m_sunSpecDevices) {
                // A null infos takes every device of the last scan, an empty list takes none. An
                // index that matches no key is skipped without an error.
                bool named = infos == nullptr;
                if (infos != nullptr)
                    for (const auto& info : *infos)
                        named = named || info.m_index == key;
                if (named)
                    created.m_sunSpecDevices[key] = device;
            }
        }
        if (topLevel)
            callback(0, "Creation done", Scan::SCAN_CODE_DONE, false, nullptr,
                     std::make_unique<Scan::ScannedDevices>(created));
        return created;
    }

private:
    std::shared_ptr<Script> m_script;
    // Starts empty in each new scanner, so a creation yields devices only on the object that made
    // the scan.
    Scan::ScannedDevices m_last;
};

class ScanActionsBoard : public RestBoard {
protected:
    // The scanner goes here, while the web server of the base class still exists; members of this
    // class are destroyed before the base destructor runs.
    ~ScanActionsBoard() override { dropScanner(); }

    // Installs it as the endpoints' scanner; once per board.
    void useScanner(std::unique_ptr<platform::DeviceScannerImpl> made) {
        scanner = std::move(made);
        // A second call would save this board's own source as the previous one, and the real
        // previous source would be lost.
        previous = http::installDeviceScannerSource([this] { return scanner.get(); });
    }
    // Stops the server (no request thread may still be inside the scanner when it goes), puts
    // back the scanner source the board found and destroys the scanner. Once is enough.
    void dropScanner() {
        // Also covers a board that never installed a scanner: previous is then empty and must not
        // be installed.
        if (!scanner)
            return;
        web->server->Stop();
        http::installDeviceScannerSource(previous);
        scanner.reset();
    }

    static Modbus::ModbusSunSpec* sunSpec() { return Modbus::ModbusSunSpec::getConcreteInstance(); }

    CurlReply post(const std::string& path, const std::string& body) { return call("POST", path, body); }
    // Needs an installed scanner: the pointer is dereferenced unchecked.
    bool idle() { return scanner->getState() == platform::DeviceScannerImpl::ScanState::EOL; }
    // Waits until the status poll answers exactly that text.
    bool statusBecomes(const std::string& expected) {
        // Each try is a real request, so a text that is replaced between two polls can be missed;
        // wait for one that lasts.
        return WaitFor([&] { return get("/actions/scan/status").body == expected; }, 20000);
    }

    std::unique_ptr<platform::DeviceScannerImpl> scanner;
    std::function<platform::DeviceScannerImpl*()> previous;
};

class ScanBoard : public ScanActionsBoard {
protected:
    ScanBoard() {
        sunSpec()->RegisterHal(Common::InterfaceType::INTERFACE_TYPE_SERIAL_1, serialMaster);
        sunSpec()->RegisterHal(Common::InterfaceType::INTERFACE_TYPE_ETHERNET, tcpMaster);
        platform::DeviceScannerTiming timing;
        timing.lockMs = 2000;
        timing.scanWaitMs = 30000;
        timing.creationWaitPerDeviceMs = 10000;
        // Every family scanner made here shares the board's one script, whatever interface or
        // family is asked for, so calls() shows them all in order. The lambda holds this, so the
        // scanner must be gone before the board's members are.
        auto made = std::make_unique<platform::DeviceScannerImpl>(
            3, timing, [this](Common::InterfaceType, Scan::DeviceFamily, int) {
                return std::unique_ptr<Scan::FamilyScanner>(std::make_unique<RecordingFamilyScanner>(script));
            });
        made->registerTicHal(tic);
        useScanner(std::move(made));
    }
    // The server stops first so that no request starts another scan. Then hold is cleared, since a
    // scan still held would never leave its wait while the scanner is being destroyed. The masters
    // are unregistered last, once no scanner is left to use them.
    ~ScanBoard() override {
        web->server->Stop();
        {
            std::lock_guard<std::mutex> lock(script->mutex);
            script->hold = false;
            script->cv.notify_all();
        }
        dropScanner();
        for (auto iface :
             {Common::InterfaceType::INTERFACE_TYPE_SERIAL_1, Common::InterfaceType::INTERFACE_TYPE_ETHERNET})
            sunSpec()->UnRegisterHal(iface);
    }

    std::vector<std::string> calls() { return script->recorded(); }

    std::shared_ptr<RecordingFamilyScanner::Script> script = std::make_shared<RecordingFamilyScanner::Script>();
    std::shared_ptr<ScriptedModbusHal> serialMaster = std::make_shared<ScriptedModbusHal>(false);
    std::shared_ptr<ScriptedModbusHal> tcpMaster = std::make_shared<ScriptedModbusHal>(true);
    std::shared_ptr<CallLog> layerLog = std::make_shared<CallLog>();
    // Declared after layerLog, which it takes when it is built: members are initialised in the
    // order of their declaration.
    std::shared_ptr<FakeTicLayer> tic = std::make_shared<FakeTicLayer>(18, layerLog);
};

} // namespace tolmtest
