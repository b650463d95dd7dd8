// The scan actions of the web pages, "/actions/scan/<action>": start a device scan on one
// interface for one family, poll its progress and its results, abort it, turn chosen results
// into devices, ask whether the board has a TIC port, and check or detect one device. The scans
// run in the device scanner, one operation at a time on its own thread; it reports through the
// progress callback, which keeps the progress record, the scan's web log
// "status.logs.deviceScan" and the last results, with the interface and family they were found
// on: a creation always works on those, so neither a refused start nor a one-device detection
// can point it at other results.
//
// Numbers of a request are checked before anything is asked: a slave address outside 0 to 255
// (1 to 247 on a Modbus RTU line), a TCP port above 65535 or a time-out outside 32 bits is
// refused (400) rather than cut to its low bits. An unknown interface or family never reaches the
// scanner: a scan start is refused, a check or detection answers the default record.
//
// Threads: requests on the server's pool threads, several at once; the callback on the scanner's
// thread, and during an abort also on the aborting request's thread. m_progressMutex guards the
// progress record and the stored results; it is never held while the scanner is called, as the
// scanner may report from inside the call on the same thread.
#pragma once

#include "devices/model/InterfaceType.h"
#include "discovery/DeviceFamily.h"
#include "foundation/json/JsonFields.h"
#include "web/http/HttpRest.h"
#include "web/pages/DeviceScannerForWeb.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace Scan {
class ScannedDevices;
} // namespace Scan
namespace UtilsCpp {
class JsonVal;
} // namespace UtilsCpp
namespace platform {
class DeviceScannerImpl;
} // namespace platform

namespace http {

class ScanDeviceFields : public UtilsCpp::JsonFieldsNG {
public:
    ScanDeviceFields();
    int64_t m_inProgress = 0;
    std::string m_progress;
};

class ScanRequestFields : public UtilsCpp::JsonFieldsNG {
public:
    ScanRequestFields();
    std::string m_searchType;
    std::string m_interfaceId;
    int64_t m_maxDevices = 0;
    int64_t m_timeout = 0;
};

// Where one device is, as a check and a detection name it: the interface type name, the slave
// address and, on Ethernet, the IP address and TCP port (0: the default port).
class OneDeviceAddressFields : public UtilsCpp::JsonFieldsNG {
public:
    OneDeviceAddressFields();
    std::string m_interfaceId;
    int64_t m_slave = 0;
    std::string m_ipAddress;
    int64_t m_ipPort = 0;
};

class CheckOneDeviceFields : public OneDeviceAddressFields {
public:
    CheckOneDeviceFields();
    std::string m_defFileName;
};

class DetectOneDeviceFields : public OneDeviceAddressFields {
public:
    DetectOneDeviceFields();
    std::string m_searchType;
    int64_t m_timeout = 0;
};

class iHttpScanDeviceActions : public iHttpRest {
public:
    // The longest "progress" text kept; older characters are dropped first.
    static constexpr size_t kProgressLimit = 4096;

    iHttpScanDeviceActions();
    ~iHttpScanDeviceActions() override;

    void doGet(iRequest& request) override;
    void doPost(iRequest& request) override;
    std::string getPath() override { return "/actions/scan"; }

    // The progress callback (see the file head): a message of two characters or more replaces
    // "progress", a shorter one is appended to it; `clearLog` empties the scan log first; results
    // replace the stored ones together with the interface and family they were found on.
    void RefreshWebNG(int inProgress, const std::string& message, bool clearLog,
                      std::unique_ptr<Scan::ScannedDevices> results, Common::InterfaceType interface,
                      Scan::DeviceFamily family);
    // What GET "status" answers: the progress record as JSON.
    std::string statusJson();

private:
    void scan(iRequest& request, const std::shared_ptr<ScanRequestFields>& fields);
    void abort(iRequest& request);
    void createDevices(iRequest& request, const std::shared_ptr<UtilsCpp::JsonVal>& body);
    std::shared_ptr<Device::DeviceCheckDataReturn> checkOneDevice(iRequest& request);
    std::shared_ptr<Device::DeviceCheckDataReturn> detectOneDevice(iRequest& request);
    std::shared_ptr<UtilsCpp::JsonVal> devicesJson();

    // What the callbacks reach; it outlives the handler for a report that comes late.
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

} // namespace http
