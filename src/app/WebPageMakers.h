// What the web page folders hand to the start step's page objects (WebPageObjects.h): one maker
// per page-object type, and the registries of the web model and the device scanner that only
// those folders can reach. They are installed among the module hooks
// (WebPagesHook); a member left empty means its folder is not built into this program.
//
// A maker builds one page object and hands it back with the faces the wiring needs: the web value
// the model web context registers, and the settings listeners and web tables the owners of those
// settings and tables take. A maker reports failure by throwing a standard exception.
//
// Ownership: the context holds WebPageObject::object; the owners the faces are handed to share
// them. Threads: everything here runs on the start step's thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {
template <class T> class ConfigListener;
class ConcentratorConfig;
class DebugToolsConfig;
class ModemConfig;
class NetworkConfig;
class NtpConfig;
class SchedulerConfig;
class WebTimeRefresh;
} // namespace platform
namespace rsi {
class ServerConfig;
}
namespace Device {
class SerialParameters;
class WebErrorListener;
} // namespace Device
namespace sidata {
class WebAlarmListener;
}
namespace TimeMod {
class TimeStatus;
}

namespace Tolm2Fw {

struct WebPageObject {
    // What the context keeps; never empty for a made object.
    std::shared_ptr<void> object;
    // The object as the model web context registers it, for the objects that are web values.
    std::shared_ptr<void> webValue;
    // The settings each object listens to, for the objects that listen to them.
    std::shared_ptr<platform::ConfigListener<platform::NetworkConfig>> networkListener;
    std::shared_ptr<platform::ConfigListener<Device::SerialParameters>> serialListener;
    std::shared_ptr<platform::ConfigListener<platform::ConcentratorConfig>> concentratorListener;
    std::shared_ptr<platform::ConfigListener<platform::NtpConfig>> ntpListener;
    std::shared_ptr<platform::ConfigListener<rsi::ServerConfig>> serverListener;
    std::shared_ptr<platform::ConfigListener<platform::SchedulerConfig>> schedulerListener;
    std::shared_ptr<platform::ConfigListener<platform::ModemConfig>> modemListener;
    std::shared_ptr<platform::ConfigListener<platform::DebugToolsConfig>> debugToolsListener;
    // The date and time page: its listener of the time module's status, what the central module
    // refreshes every second, and its receiver of the time-zone page.
    std::shared_ptr<platform::ConfigListener<TimeMod::TimeStatus>> timeStatusListener;
    std::shared_ptr<platform::WebTimeRefresh> timeRefresh;
    std::function<void(std::shared_ptr<void> timeZoneData)> takeTimeZoneData;
    // The tables the alarm manager and the communication-error list fill.
    std::shared_ptr<sidata::WebAlarmListener> alarmTable;
    std::shared_ptr<Device::WebErrorListener> errorTable;
};

// One maker per page-object type, in the order of their first object; each takes the log module
// first.
struct WebPageMakers {
    // (log module, interface 0 or 1)
    std::function<WebPageObject(int, int)> ethernetData;
    // (log module, line 0 to 2, "serial0" to "serial2")
    std::function<WebPageObject(int, int, const std::string&)> serialPortsData;
    std::function<WebPageObject(int)> driversTable;
    std::function<WebPageObject(int)> deviceFamilyTable;
    std::function<WebPageObject(int)> deviceBrandTable;
    std::function<WebPageObject(int)> scriptTable;
    std::function<WebPageObject(int)> homeData;
    std::function<WebPageObject(int)> homeAlarm;
    std::function<WebPageObject(int)> scanDeviceData;
    // No log module.
    std::function<WebPageObject()> changePasswordData;
    std::function<WebPageObject(int)> dateTimeNtpData;
    // (log module, server 1 or 2)
    std::function<WebPageObject(int, int)> serverData;
    // (log module, "server1" or "server2", server 1 or 2)
    std::function<WebPageObject(int, const std::string&, int)> schedulerTable;
    std::function<WebPageObject(int)> firmwareUpdateContext;
    std::function<WebPageObject(int)> modemData;
    std::function<WebPageObject(int)> sdCardStatus;
    std::function<WebPageObject(int)> dateTimeTimeZoneData;
    std::function<WebPageObject(int)> debugToolsWeb;
    std::function<WebPageObject(int)> concentratorData;
    std::function<WebPageObject(int)> currentAlarmsTable;
    std::function<WebPageObject(int)> currentDeviceCommunicationErrorsTable;
    // The web forms of the process-wide device status and detection-protocol stores.
    std::function<WebPageObject(int)> deviceStatusArray;
    std::function<WebPageObject(int)> deviceDetectionProtocolsArray;
    std::function<WebPageObject(int)> defFileImportContext;
};

// The registries of folders built after this one; each takes the page's WebPageObject::webValue
// or WebPageObject::object as its folder gave it.
struct WebPageRegistries {
    // jsonCtrl::ZxModelContext::registerWebValue: an entry of the same path is replaced.
    std::function<void(std::shared_ptr<void> webValue)> registerWebValue;
    // platform::DeviceScanner::registerWeb: binds the scan page to the device scanner.
    std::function<void(std::shared_ptr<void> scanPage)> registerScannerWeb;
};

} // namespace Tolm2Fw
