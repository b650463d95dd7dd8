// How the communication error list drives the web table of current communication errors: the
// row it hands over for each new error and the two calls by which it adds and removes rows. The
// web pages implement the listener and the application shell installs it on the list.
//
// The list calls the listener with its own mutex held; an implementation takes its own lock
// inside the calls and must never call into the list while holding that lock.
#pragma once

#include "foundation/json/JsonFields.h"
#include "foundation/json/JsonIndex.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Device {

// One row of the web table of current communication errors.
class CurrentDeviceCommunicationErrorsRowFields : public UtilsCpp::JsonFields {
public:
    CurrentDeviceCommunicationErrorsRowFields();
    CurrentDeviceCommunicationErrorsRowFields(const CurrentDeviceCommunicationErrorsRowFields&) = delete;
    CurrentDeviceCommunicationErrorsRowFields& operator=(const CurrentDeviceCommunicationErrorsRowFields&) = delete;

    UtilsCpp::JsonIndex m_index;
    std::string m_value;
    long long m_startTime = 0; // milliseconds since the epoch
    std::string m_deviceName;
    std::string m_variableName;
    std::string m_deviceIndex;
};

class WebErrorListener {
public:
    virtual ~WebErrorListener() = default;

    // Removes the row of that index text and decrements m_nbRows; changes nothing when the table
    // shows no such row.
    virtual void onDeletedError(std::string index) = 0;
    // Adds the row and increments m_nbRows.
    virtual void onNewError(std::shared_ptr<CurrentDeviceCommunicationErrorsRowFields> row) = 0;

    // The number of rows the table shows. Atomic because the table changes it under its own lock
    // while the list reads it under the list's.
    std::atomic<uint32_t> m_nbRows{0};
};

} // namespace Device
