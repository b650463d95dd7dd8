// What the device scanner tests put in place of the layers it drives: an inverter layer and a TIC
// layer that report from threads of their own by a script (reports in order, a final report that
// may wait for an abort or for the test, a layer that never reports, a second final report), and
// a web scan page that records what it is shown. Header only; the records are guarded.
#pragma once

#include "discovery/ScanWebPage.h"
#include "foundation/json/JsonVal.h"
#include "hal/ScannedDevices.h"
#include "platform/VornaProviders.h"
#include "support/FakeVornaProviders.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tolmtest {

struct LayerReport {
    std::string message;
    int code = 30024;
    // JSON text of the devices, or empty.
    std::string json;
};

struct LayerScript {
    std::vector<LayerReport> reports;
    // The final report waits for an abort or release().
    bool holdFinal = false;
    // Nothing is ever reported.
    bool silent = false;
    LayerReport final{"", 0, ""};
    // The final report is sent twice.
    bool secondFinal = false;
};

// Plays scripts on threads of their own; joins them when destroyed.
class LayerThreads {
public:
    ~LayerThreads() {
        release();
        join();
    }
    void start(platform::LayerScanCallback callback, LayerScript script) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = false;
        m_current = callback;
        m_threads.emplace_back(
            [this, callback = std::move(callback), script = std::move(script)] { play(callback, script); });
    }
    void release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_cv.notify_all();
    }
    // One report through the callback of the last start, on the caller's thread.
    void reportNow(const std::string& message, int code) {
        platform::LayerScanCallback callback;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            callback = m_current;
        }
        if (callback)
            send(callback, {message, code, ""});
    }
    void join() {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            threads.swap(m_threads);
        }
        for (auto& t : threads)
            t.join();
    }

private:
    void play(const platform::LayerScanCallback& callback, const LayerScript& script) {
        if (script.silent)
            return;
        for (const auto& r : script.reports)
            send(callback, r);
        if (script.holdFinal) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_cv.wait(lock, [this] { return m_released; });
        }
        send(callback, script.final);
        if (script.secondFinal)
            send(callback, script.final);
    }
    static void send(const platform::LayerScanCallback& callback, const LayerReport& r) {
        std::shared_ptr<UtilsCpp::JsonVal> json;
        if (!r.json.empty()) {
            json = std::make_shared<UtilsCpp::JsonVal>();
            json->parse(r.json);
        }
        callback(r.code == 30024 ? 1 : 0, r.message, r.code, false, json, nullptr);
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_released = false;
    platform::LayerScanCallback m_current;
    std::vector<std::thread> m_threads;
};

// An inverter layer of `protocol`; each call is recorded in the call log as "<name> <call>".
class ScriptedInverterLayer : public FakeLayerOf<platform::InverterLayer> {
public:
    explicit ScriptedInverterLayer(const std::string& protocol,
                                   std::shared_ptr<CallLog> log = std::make_shared<CallLog>())
        : FakeLayerOf("inv", protocol, 25, log), calls(std::move(log)) {}
    ~ScriptedInverterLayer() override { threads.join(); }

    void scanStartAsync(platform::LayerScanCallback callback, unsigned maxDevices, long address) override {
        record("scanStartAsync " + std::to_string(maxDevices) + " " + std::to_string(address));
        if (!refusal.empty())
            throw std::runtime_error(refusal);
        threads.start(std::move(callback), scan);
    }
    void scanAbortAsync() override {
        record("scanAbortAsync");
        threads.reportNow("Scan aborted", 30024);
        threads.release();
    }
    void scanAddAsync(platform::LayerScanCallback callback, const std::vector<Scan::InfoToCreateDevice>& infos,
                      bool templatesOnly) override {
        std::string indexes;
        for (const auto& info : infos)
            indexes += " " + info.m_index;
        record(std::string("scanAddAsync") + (templatesOnly ? " templates" : " devices") + indexes);
        threads.start(std::move(callback), add);
    }
    unsigned scanAddAllAsync(platform::LayerScanCallback callback, bool templatesOnly) override {
        record(std::string("scanAddAllAsync") + (templatesOnly ? " templates" : " devices"));
        threads.start(std::move(callback), add);
        return addAllCount;
    }
    platform::DeviceInfo getDeviceInfo(long address) override {
        record("getDeviceInfo " + std::to_string(address));
        if (infoFailure)
            throw UtilsCpp::TimeoutException("no answer from the inverter");
        platform::DeviceInfo info;
        info.address = static_cast<int32_t>(address);
        info.serialNumber = "SN" + std::to_string(address);
        info.model = "Inv";
        return info;
    }

    // Set before the call they serve.
    LayerScript scan;
    LayerScript add;
    unsigned addAllCount = 0;
    std::string refusal;
    bool infoFailure = false;
    std::shared_ptr<CallLog> calls;
    LayerThreads threads;
};

class ScriptedTicLayer : public FakeLayerOf<platform::TicLayer> {
public:
    explicit ScriptedTicLayer(std::shared_ptr<CallLog> log = std::make_shared<CallLog>())
        : FakeLayerOf("tic", "tic", 27, log), calls(std::move(log)) {}
    ~ScriptedTicLayer() override { threads.join(); }

    void startThread() override {}
    void stopAndJoinThread() override {}
    void ScanStartAsync(platform::LayerScanCallback callback) override {
        record("ScanStartAsync");
        threads.start(std::move(callback), scan);
    }
    void ScanAbortAsync() override {
        record("ScanAbortAsync");
        threads.release();
    }
    bool isTicSerialPortAvailable() override { return true; }

    LayerScript scan;
    std::shared_ptr<CallLog> calls;
    LayerThreads threads;
};

// The "invDevices" JSON of devices at those addresses, device index i for the i-th.
inline std::string InvDevicesJson(const std::vector<int>& addresses) {
    std::string json = R"({"invDevices":[)";
    for (size_t i = 0; i < addresses.size(); ++i) {
        if (i != 0)
            json += ",";
        json += R"({"enable":true,"deviceIndex":)" + std::to_string(i) + R"(,"serialNumber":"S)" +
                std::to_string(addresses[i]) + R"(","famille":"SB","networkAddress":)" + std::to_string(addresses[i]) +
                "}";
    }
    return json + "]}";
}

struct PageReport {
    int progress;
    std::string message;
    bool replace;
    bool json;
    size_t devices; // SIZE_MAX: none handed over
};

class RecordingScanPage : public Scan::ScanWebPage {
public:
    void RefreshWebNG(int progress, const std::string& message, bool replace, std::shared_ptr<UtilsCpp::JsonVal> json,
                      std::unique_ptr<Scan::ScannedDevices>& devices) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reports.push_back(
            {progress, message, replace, json != nullptr, devices ? devices->m_sunSpecDevices.size() : SIZE_MAX});
        devices.reset();
        if (throwing)
            throw std::runtime_error("page refused");
    }
    std::vector<PageReport> reports() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports;
    }
    bool throwing = false;

private:
    mutable std::mutex m_mutex;
    std::vector<PageReport> m_reports;
};

} // namespace tolmtest
