// Modbus replies come from field devices and from any host on the plant's network. Whatever the
// bytes, reading the reply to a request (RTU or TCP, read or write) must not trip the sanitizers,
// and must either refuse it with a Modbus exception or a time-out (the bytes ran out), or accept
// a reply that matches the request: an exception code and no frame, or a frame of the request's
// slave and function code whose data is exactly the length the request calls for.
//
// Input: 8 bytes that choose the request (transport and function, whether the purge before it
// spared its look after a whole reply, slave, start, count, expected transaction identifier), then
// the bytes the device sends.
#include "foundation/utils/Exceptions.h"
#include "protocols/modbus/ModbusException.h"
#include "protocols/modbus/ModbusProtocolTCP.h"
#include "support/sim/MemoryStreams.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using namespace Modbus;

constexpr ModbusFunctionCode kFunctions[] = {MODBUS_READ_COILS,           MODBUS_READ_DISCRETE_INPUTS,
                                             MODBUS_READ_HOLDING,         MODBUS_READ_INPUT_REGISTERS,
                                             MODBUS_WRITE_SINGLE_COIL,    MODBUS_WRITE_SINGLE_REGISTER,
                                             MODBUS_WRITE_MULTIPLE_COILS, MODBUS_WRITE_MULTIPLE_REGISTERS};

std::shared_ptr<ModbusGenericFrame> requestOf(const uint8_t* head, bool tcp) {
    const ModbusFunctionCode code = kFunctions[(head[0] >> 1) & 7];
    const int slave = head[1];
    const int start = head[2] << 8 | head[3];
    const int raw = head[4] << 8 | head[5];
    if (!IsFunctionCodeForReading(code))
        return std::make_shared<ModbusRawFrame>(static_cast<uint8_t>(slave), code,
                                                std::vector<uint8_t>{head[2], head[3], head[4], head[5]}, false, 100);
    // Counts a request may carry, so that no precondition report floods the run.
    const bool bits = code == MODBUS_READ_COILS || code == MODBUS_READ_DISCRETE_INPUTS;
    const int number = 1 + raw % (bits ? 2008 : 125);
    if (tcp)
        return std::make_shared<ModbusQueryFrame>(Common::InterfaceType::INTERFACE_TYPE_ETHERNET, "127.0.0.1", 502,
                                                  slave, code, start, number, 100);
    return std::make_shared<ModbusQueryFrame>(Common::InterfaceType::INTERFACE_TYPE_SERIAL_1, slave, code, start,
                                              number, 100);
}

void check(const ModbusResult& result, ModbusGenericFrame& request) {
    if (result.first != 0) {
        if (result.second)
            abort(); // an exception reply carries no frame
        return;
    }
    const auto& reply = result.second;
    if (!reply || reply->m_slaveAddr != request.m_slaveAddr || reply->m_functionCode != request.m_functionCode)
        abort();
    auto* query = dynamic_cast<ModbusQueryFrame*>(&request);
    const size_t length = reply->getUtilPayloadAsVector().size();
    if (query != nullptr ? length != query->getExpectedByteCountInResponse() : length != 4)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8)
        return 0;
    const bool tcp = (data[0] & 1) != 0;
    auto request = requestOf(data, tcp);
    const uint16_t expectedId = static_cast<uint16_t>(data[6] << 8 | data[7]);
    auto link = std::make_shared<tolmtest::MemoryStreams>();
    link->queue(std::vector<uint8_t>(data + 8, data + size));
    link->sparePurges((data[0] & 0x10) != 0); // what came before the reply is then passed over
    std::unique_ptr<ModbusProtocolBase> engine;
    if (tcp)
        engine = std::make_unique<ModbusProtocolTCP>(-1, false);
    else
        engine = std::make_unique<ModbusProtocolRTU>(-1, false);
    engine->bind(link);
    try {
        check(engine->doRecvResponse(request, expectedId), *request);
    } catch (const ModbusException&) {
        // refused: identifier, slave, function code, length or CRC
    } catch (const UtilsCpp::TimeoutException&) {
        // the reply ended early
    }
    return 0;
}
