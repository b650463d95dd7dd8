// What the discovery tests need around a family scanner: a scanner that recognises a device by
// one template (the template-based scanners of the product do the same at one address), a
// recording scan callback, and a hand-driven tick.
#pragma once

#include "discovery/ModbusFamilyScanner.h"
#include "discovery/ModbusFamilyUtils.h"
#include "discovery/ScanUtils.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "protocols/modbus/ModbusException.h"
#include "support/FakeEthernetInterfaces.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tolmtest {

// Recognises a device when every request of its template succeeds at an address. The walk, the
// budget, the chain and the reports stay with the base class, which calls scanOne for one address
// at a time.
class TemplateScanner : public Scan::ModbusFamilyScanner {
public:
    TemplateScanner(Scan::DeviceFamily family, std::shared_ptr<Modbus::ModbusTemplate> t, std::string label = "")
        : ModbusFamilyScanner(family, 26, std::move(label)), m_template(std::move(t)) {}

    ScanResult scanOne(Modbus::ModbusHal& hal, Common::InterfaceType interface, Scan::DeviceFamily, unsigned timeout,
                       unsigned char address, const std::string& ipAddr, unsigned short port,
                       Scan::ScanCallback&) override {
        ++scanOnes;
        const auto [status, vars] =
            Scan::Internal::testDeviceAgainstTemplate(hal, timeout, address, ipAddr, port, *m_template, m_logModule);
        // Thrown, not returned as an empty result: an empty result only means no device at this
        // slave, while a failed connection concerns the whole host, which the walk then excludes
        // for the scanners that follow.
        if (status == Modbus::MODBUSE_TCP_CONNECTION_FAILURE)
            throw Modbus::TcpConnectionFailureException(ipAddr, 30100);
        if (status != Modbus::MODBUSE_OK)
            return {};
        ScanResult result;
        result.device = std::make_shared<Scan::ScannedDevice>();
        // The result gets its own copy, so later changes to it can't reach the template this
        // scanner goes on comparing with.
        result.templateForDevice = std::make_shared<Modbus::ModbusTemplate>(*m_template);
        // Must come before finalizeDevice, which compares the address, IP address and port set
        // here with the configured devices to decide whether the device is enabled.
        Scan::ScannedDeviceHelper::setMainInfos(*result.device, address, ipAddr, port, *m_template);
        result.device->m_model = m_template->m_templateName;
        Scan::ScannedDeviceHelper::finalizeDevice(*result.device, interface);
        return result;
    }

    // A hand-driven clock in place of the monotonic tick.
    void useClock(std::shared_ptr<std::atomic<uint32_t>> clock) {
        // The lambda shares ownership of the clock, so the scanner can outlive the test's own
        // pointer. The last log tick is set from the same clock, because a difference between it
        // and a real tick would be meaningless.
        m_tick = [clock] { return clock->load(); };
        m_lastUserLogTick = clock->load();
    }
    using ModbusFamilyScanner::logToUserStillAlive;

    std::atomic<int> scanOnes{0};

private:
    std::shared_ptr<Modbus::ModbusTemplate> m_template;
};

struct ScanReport {
    int progress;
    std::string message;
    int code;
    bool replace;
    std::string json;
    size_t devices; // SIZE_MAX: none handed over
};

// Keeps every report a scan sends, for checks after the scan. Writing and reading lock the same
// mutex, so reports may arrive from another thread.
class ScanRecorder {
public:
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reports.clear();
    }
    // The callback holds a plain pointer to this recorder, which must therefore outlive it. The
    // devices arrive by unique_ptr and are destroyed when the call returns, so only their number
    // is kept, and the JSON is stored as text.
    Scan::ScanCallback callback() {
        return [this](int progress, const std::string& message, int code, bool replace,
                      std::shared_ptr<UtilsCpp::JsonVal> json, std::unique_ptr<Scan::ScannedDevices> devices) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_reports.push_back({progress, message, code, replace, json ? json->toJson() : std::string(),
                                 devices ? devices->m_sunSpecDevices.size() : SIZE_MAX});
        };
    }
    // Returns a copy, so callers iterate without the lock. The queries below all go through it and
    // take no lock themselves, which matters because the mutex is not recursive.
    std::vector<ScanReport> reports() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports;
    }
    // Reports without text are left out, so positions here need not match those in reports().
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& r : reports())
            if (!r.message.empty())
                out.push_back(r.message);
        return out;
    }
    // Counts whole messages: "Device found @3" doesn't count "Device found @31".
    size_t count(const std::string& message) const {
        size_t n = 0;
        for (const auto& m : messages())
            n += m == message;
        return n;
    }
    // rfind with position 0 can match only at the very start of the message.
    bool saidStartingWith(const std::string& prefix) const {
        for (const auto& m : messages())
            if (m.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
    // Reports whose code is not 30024.
    std::vector<ScanReport> finals() const {
        std::vector<ScanReport> out;
        for (const auto& r : reports())
            if (r.code != Scan::SCAN_CODE_IN_PROGRESS)
                out.push_back(r);
        return out;
    }
    // A report that hands over an empty device list has 0 devices and is included; SIZE_MAX is
    // reserved for none handed over.
    std::vector<ScanReport> deviceReports() const {
        std::vector<ScanReport> out;
        for (const auto& r : reports())
            if (r.devices != SIZE_MAX)
                out.push_back(r);
        return out;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<ScanReport> m_reports;
};

} // namespace tolmtest
