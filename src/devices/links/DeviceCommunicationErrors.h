// The process-wide list of communication errors of the configured devices. The protocol layers
// and the data store report failures here; the list keeps at most one record per device and
// kind until it is cleared and at most ten records per device, saves itself to
// "./data/deviceErrors.json" at the minute tick when it changed, feeds the web table of current
// errors through its listener and gives the newest errors to the REST dashboard.
//
// Variable error records ("errors") are only carried from the file and written back unchanged.
//
// Locking: every public operation holds m_mutex (recursive: adding trims, clearing trims once per
// device) for its whole run, so the existence test, the id and the append of an error form one
// step and a save never sees a list half changed. The listener is called with m_mutex held: the
// list's mutex comes before the web table's lock. Nothing here throws for a bad record or file.
#pragma once

#include "devices/links/DeviceCommunicationErrorListElement.h"
#include "devices/links/WebErrorListener.h"
#include "foundation/json/JsonFields.h"
#include "foundation/json/JsonVector.h"
#include "gateway/Mutex.h"
#include "gateway/Singleton.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace UtilsCpp {
class JsonVal;
}

namespace platform {
class DeviceConfig;
}

namespace Device {

// One row of the REST table of errors.
class RestDeviceErrorFields : public UtilsCpp::JsonFields {
public:
    RestDeviceErrorFields();
    RestDeviceErrorFields(const RestDeviceErrorFields&) = delete;
    RestDeviceErrorFields& operator=(const RestDeviceErrorFields&) = delete;

    std::string m_startTime; // "yy/mm/dd-hh:mm:ss", local time
    std::string m_deviceName;
    std::string m_description; // kind text, ": ", info
};

class DeviceCommunicationErrors : public Singleton<DeviceCommunicationErrors, DeviceCommunicationErrors>,
                                  public UtilsCpp::JsonFields {
public:
    static constexpr const char* FILE_PATH = "./data/deviceErrors.json";

    // Loads the file; a missing or faulty file gives empty or partial lists. Never saves.
    DeviceCommunicationErrors();
    DeviceCommunicationErrors(const DeviceCommunicationErrors&) = delete;
    DeviceCommunicationErrors& operator=(const DeviceCommunicationErrors&) = delete;

    // Records the error unless the list already holds one of this device and kind (whatever its
    // text). An empty device is ignored.
    void addError(std::shared_ptr<platform::DeviceConfig> device, sidata::DeviceCommunicationErrorType type,
                  const std::string& info);
    // Appends a record already built: counted, shown, trimmed, numbering advanced, save pending.
    void addError(std::shared_ptr<sidata::DeviceCommunicationErrorListElementDevice> error);
    // Whether a record of this device (its numeric daqId) and kind is held. The device must not be
    // empty; false when it is.
    bool errorExists(std::shared_ptr<platform::DeviceConfig> device, sidata::DeviceCommunicationErrorType type);

    void setWebErrorListener(std::shared_ptr<WebErrorListener> listener);
    // Hands the newest records (at most m_maxShownErrors), oldest first, to the listener.
    void fillCurrentErrorsTable();
    // A JSON array (never null) of RestDeviceErrorFields for the same newest records.
    std::shared_ptr<UtilsCpp::JsonVal> getRestErrorsTable();
    // Removes every device error record (the numbering goes on) and marks the list for saving.
    void clearLog();
    // Applies the per-device and shown limits to one device; `all` removes every record of it.
    void trimErrors(long long daqId, bool all);
    // The same for every device counted, by ascending daqId.
    void trimErrors(bool all);
    void setErrorsPending();
    // Saves the file when the lists changed since the last successful save. A failed write keeps
    // the change pending, so the next tick writes it again.
    void minuteTick();

    // For tests and the dashboard.
    unsigned long long nextErrorId();
    size_t deviceErrorCount();

private:
    std::shared_ptr<CurrentDeviceCommunicationErrorsRowFields>
    makeWebRow(const sidata::DeviceCommunicationErrorListElementDevice& error) const;
    // Index of the first of the newest records that are shown.
    size_t firstShown() const;
    void trimPerDevice(long long daqId, uint32_t limit);
    void trimShown(uint32_t limit);

    UtilsCpp::JsonVector<sidata::DeviceCommunicationErrorListElement> m_errors;
    UtilsCpp::JsonVector<sidata::DeviceCommunicationErrorListElementDevice> m_errorsDevice;
    std::map<int32_t, uint32_t> m_nbErrorsPerDevice;
    unsigned long long m_nextErrorId = 0;
    uint32_t m_maxErrorsPerDevice = 10;
    uint32_t m_maxShownErrors = 10;
    std::shared_ptr<WebErrorListener> m_webErrorListener;
    bool m_errorsPending = false;
    Mutex m_mutex{Mutex::MUTEX_TYPE_RECURSIVE};
};

} // namespace Device
