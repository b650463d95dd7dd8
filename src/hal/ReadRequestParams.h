// The parameters of a raw read request, one record per protocol, used only to check what a caller
// sends before a frame is built. Plain values, no lock; as JSON each is one object of its keys.
#pragma once

#include "foundation/json/JsonFields.h"

#include <cstdint>
#include <string>

namespace Modbus {

// Limits of a raw read that every layer keeps, from the Modbus application protocol: 1 to 2000
// bits (function codes 1 and 2) or 1 to 125 registers (3 and 4) per read, so the answer fits in
// one frame; a response time below the 10 s wait of a synchronous requester, so the exchange
// always ends before the requester gives up.
constexpr int64_t kRawReadMaxBits = 2000;
constexpr int64_t kRawReadMaxRegisters = 125;
constexpr int64_t kRawReadMaxTimeoutMs = 9000;

// Empty when the value lies in [low, high]; else "Invalid value for <key> (<value>).".
std::string RawReadValueProblem(const char* key, int64_t value, int64_t low, int64_t high);
// The same, thrown as UtilsCpp::InvalidArgumentException.
void CheckRawReadValue(const char* key, int64_t value, int64_t low, int64_t high);
// Checks, in this order, a read function code (1 to 4) and a quantity it allows; empty when both
// hold, else the first refusal text.
std::string RawReadFunctionAndSizeProblem(int functionCode, int64_t size);

// A raw read on a serial line ("modbusRTU").
class ReadRTURequestParams : public UtilsCpp::CopiedRecord<ReadRTURequestParams> {
public:
    ReadRTURequestParams();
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
class ReadTCPRequestParams : public UtilsCpp::CopiedRecord<ReadTCPRequestParams> {
public:
    ReadTCPRequestParams();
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
