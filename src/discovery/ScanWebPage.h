// What the device scanner needs of the web scan page ("status.devices"): the refresh through
// which a scan started by a command or a one-device detection shows its progress there like one
// started from the page. The page of the web folder implements it; the application shell binds it
// to the scanner once at start (DeviceScannerImpl::registerWeb).
//
// Threads: called on the reporting thread (the scanner's executor, an inverter or the TIC
// layer's thread), one report at a time per operation; the page locks for itself.
#pragma once

#include <memory>
#include <string>

namespace UtilsCpp {
class JsonVal;
}

namespace Scan {

class ScannedDevices;

class ScanWebPage {
public:
    virtual ~ScanWebPage() = default;
    // Stores the progress flag, replaces (`replace`) or extends its text with the message
    // (non-printable characters become "?", a line end is added when missing), keeps the devices
    // as JSON when given, and republishes the page. The page may take the record out of
    // `devices`; whatever it leaves there the caller destroys after the call.
    virtual void RefreshWebNG(int progress, const std::string& message, bool replace,
                              std::shared_ptr<UtilsCpp::JsonVal> json, std::unique_ptr<ScannedDevices>& devices) = 0;
};

} // namespace Scan
