// The records of the communication error list: the kinds of error with their display texts, the
// record of a failed exchange with a configured device, and the record of one variable found in
// error, which the list only carries from its file and back.
//
// Every record binds its members to their JSON keys when it is built. Records are held by
// std::shared_ptr and not changed once they are in a list; they have no lock of their own.
#pragma once

#include "foundation/json/JsonFields.h"
#include "foundation/json/JsonIndex.h"

#include <cstdint>
#include <memory>
#include <string>

namespace platform {
class DeviceConfig;
}

namespace sidata {

// Stored as a 32-bit signed integer; 0 is the kind of a record built empty.
enum DeviceCommunicationErrorType : int32_t {
    ERROR_TYPE_TIMEOUT = 1,
    ERROR_TYPE_EXCEPTION = 2,
    ERROR_TYPE_CRC = 3,
    ERROR_TYPE_OTHER = 4,
    ERROR_TYPE_TCP = 5,
    ERROR_TYPE_READ_FAILED = 6,
    ERROR_TYPE_VARIABLE = 7,
};

// The text of a kind: "Timeout", "Exception", "CRC error", "TCP error", "Var error", and
// "Unknown error" for every other value (4 and 6 included).
const char* getErrorTypeText(int32_t type);

class DeviceCommunicationErrorListElementsGeneric : public UtilsCpp::JsonFields {
public:
    DeviceCommunicationErrorListElementsGeneric();
    DeviceCommunicationErrorListElementsGeneric(const DeviceCommunicationErrorListElementsGeneric&) = delete;
    DeviceCommunicationErrorListElementsGeneric& operator=(const DeviceCommunicationErrorListElementsGeneric&) = delete;

    // Carried with the record; nothing in the system changes it.
    long long m_servers = 0;
};

class DeviceCommunicationErrorListElementDevice : public DeviceCommunicationErrorListElementsGeneric {
public:
    // Empty record, as read from the list's file.
    DeviceCommunicationErrorListElementDevice();
    // The error of a configured device, stamped with the wall clock now. The device must not be
    // empty (the list checks it first).
    DeviceCommunicationErrorListElementDevice(unsigned long long id, std::shared_ptr<platform::DeviceConfig> device,
                                              DeviceCommunicationErrorType type, const std::string& info);

    std::string getErrorTypeString() const { return getErrorTypeText(m_type); }

    UtilsCpp::JsonIndex m_index;
    long long m_dateTime = 0; // milliseconds since the epoch
    int32_t m_type = 0;       // a DeviceCommunicationErrorType
    std::string m_info;
    long long m_daqId = 0;
    std::string m_deviceIndex;
    std::string m_deviceName;
    std::string m_interfaceName;

private:
    void bind();
};

class DeviceCommunicationErrorListElement : public DeviceCommunicationErrorListElementsGeneric {
public:
    DeviceCommunicationErrorListElement();

    UtilsCpp::JsonIndex m_index;
    long long m_dateTime = 0;
    std::string m_source; // "MODBUS", "IO" or "TIC"
    std::string m_defName;
    std::string m_deviceName;
    long long m_variableIndex = 0;
    std::string m_variableName;
    std::string m_value;
    long long m_daqId = 0;
    std::string m_deviceIndex;
    std::string m_description;
};

} // namespace sidata
