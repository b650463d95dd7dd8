// The parameters of a raw read request, one record per protocol, used only to check what a caller
// sends before a frame is built. Plain values, no lock; as JSON each is one object of its keys.
#pragma once

#include "foundation/json/JsonFields.h"

#include <cstdint>
#include <string>

namespace Modbus {

// A raw read on a serial line ("modbusRTU").
class ReadRTURequestParams : public UtilsCpp::JsonFieldsNG {
public:
    ReadRTURequestParams();
    ReadRTURequestParams(const ReadRTURequestParams& other);
    ReadRTURequestParams& operator=(const ReadRTURequestParams& other);
    ~ReadRTURequestParams() override = default;

    // Serial port number 0, 1 or 2.
    int64_t m_bus = 0;
    int m_readFunctionCode = 0;
    int64_t m_size = 0;
    int64_t m_slave = 0;
    int64_t m_startRegister = 0;
    // Milliseconds.
    int64_t m_timeout = 0;

private:
    void bindFields();
};

// A raw read over Modbus TCP ("modbusTCP").
class ReadTCPRequestParams : public UtilsCpp::JsonFieldsNG {
public:
    ReadTCPRequestParams();
    ReadTCPRequestParams(const ReadTCPRequestParams& other);
    ReadTCPRequestParams& operator=(const ReadTCPRequestParams& other);
    ~ReadTCPRequestParams() override = default;

    std::string m_ipAddr;
    int64_t m_port = 0;
    int m_readFunctionCode = 0;
    int64_t m_size = 0;
    // Unit identifier.
    int64_t m_slave = 0;
    int64_t m_startRegister = 0;
    // Milliseconds.
    int64_t m_timeout = 0;

private:
    void bindFields();
};

} // namespace Modbus
