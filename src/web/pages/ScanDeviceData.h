// The page object of the device scan screen, the web value "status.devices": the running flag of
// the last scanner report, the accumulated progress text (its last 64 KiB) and the devices of the
// last report that carried some. The browser's actions start, abort and follow scans, create
// devices from their results, check or detect one device, measure the regulation speed, clear
// the communication-error log and ask whether the board has a TIC port; the scanner reports back
// through RefreshWebNG, also for scans other parts of the system start with web refresh.
//
// Malformed actions are refused with an "error:" text before the scanner is reached: a missing
// data object (or "devices" object for a creation), a port outside 0..65535, a slave address above
// 255 (65535 for a family with its own protocol) or below 0, a time-out or device count outside
// 32 bits, and an unknown action name.
//
// Locking: one page mutex guards the record, the last search type and the last interface; it is
// held around every rewrite and its publication (order: page, model context) and never while the
// scanner, the error list or the regulation measurement is called. Reports come on the scanner's
// threads, actions on the web server's.
#pragma once

#include "discovery/ScanWebPage.h"
#include "devices/model/InterfaceType.h"
#include "foundation/json/JsonFields.h"
#include "gateway/Mutex.h"
#include "web/model/WebSetting.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {
class DeviceScannerImpl;
}

namespace ScanDevices {

class ScanDeviceFields : public UtilsCpp::JsonFieldsNG {
public:
    ScanDeviceFields();
    ScanDeviceFields(const ScanDeviceFields&) = delete;
    ScanDeviceFields& operator=(const ScanDeviceFields&) = delete;

    int64_t m_inProgress = 0;
    std::string m_progress;
    // The JSON of the last results; empty (null) until a report brings some.
    std::shared_ptr<UtilsCpp::JsonVal> m_deviceTable;
};

class ScanDeviceData : public jsonCtrl::WebSettingRw<ScanDeviceFields>,
                       public Scan::ScanWebPage,
                       public std::enable_shared_from_this<ScanDeviceData> {
public:
    // The scanner the actions use; null when the program has none.
    using ScannerSource = std::function<platform::DeviceScannerImpl*()>;

    // The longest "progress" kept; older characters go first.
    static constexpr size_t kProgressLimit = 64 * 1024;

    // Publishes the empty record. The scanner is the web's (http::deviceScannerForWeb) unless
    // another source is given.
    explicit ScanDeviceData(int logModule, ScannerSource scanner = {});

    std::string getPath() override { return "status.devices"; }
    std::string setRequest(std::shared_ptr<jsonCtrl::IfWebValueWritable> value, jsonCtrl::JsonPtr data) override;
    std::string action(jsonCtrl::JsonPtr result, std::string name, jsonCtrl::JsonPtr data) override;

    void RefreshWebNG(int progress, const std::string& message, bool replace, std::shared_ptr<UtilsCpp::JsonVal> json,
                      std::unique_ptr<Scan::ScannedDevices>& devices) override;

    // The record's JSON text as published last.
    std::string recordJson();

private:
    struct Request;

    std::string launchDetect(const Request& request);
    std::string abortDetect();
    std::string createDevices(const Request& request);
    std::string checkOneDevice(const Request& request, const jsonCtrl::JsonPtr& result);
    std::string detectOneDevice(const Request& request, const jsonCtrl::JsonPtr& result);
    void computeRegulationSpeed(const jsonCtrl::JsonPtr& result, double stabilityKw);
    bool ticPortAvailable();

    platform::DeviceScannerImpl& scanner();
    // The callback handed to the scanner; it reaches the page only while the page lives.
    std::function<void(int, const std::string&, int, bool, std::shared_ptr<UtilsCpp::JsonVal>,
                       std::unique_ptr<Scan::ScannedDevices>)>
    callback();

    int m_logModule;
    ScannerSource m_scanner;
    Mutex m_mutex{Mutex::MUTEX_TYPE_RECURSIVE};
    std::string m_lastSearchType;
    Common::InterfaceType m_lastInterfaceType = Common::InterfaceType::EOL;
};

} // namespace ScanDevices
