// The Modbus TCP protocol engine: MBAP header, no CRC, and one more attempt on a newly opened
// connection when the first one fails, without ever executing a command twice:
//   - a read is sent again after any failure of the first attempt (the connection may have been
//     stale: the peer closed it while idle, or the reply went astray);
//   - any request is sent again when it never left (the flush failed);
//   - a write (or any request that is no read) that left is never sent again: a time-out, a
//     closed socket or an unexpected frame after its flush is reported, since the peer may have
//     executed it.
// A frame that keeps its socket open on time-out is not retried on a time-out.
//
// Bound to a Device::DeviceTCP; used by one thread at a time (see ModbusProtocol.h).
#pragma once

#include "protocols/modbus/ModbusProtocol.h"

#include <memory>
#include <optional>

namespace Device {
class DeviceTCP;
}

namespace Modbus {

class ModbusProtocolTCP : public ModbusProtocolBase {
public:
    ModbusProtocolTCP(int logModule, bool logAllFrames);

    // The base's bind; a link that is no TCP link is refused by sendFrame.
    void bind(std::shared_ptr<Device::DeviceStreams> streams) override;
    // The same for a link known to be a TCP link, without finding out its type again.
    void bindTcp(std::shared_ptr<Device::DeviceTCP> device);
    // A TCP link lent to the engine's owner, which the engine does not hold: the owner unbinds
    // the engine (bind(nullptr)) before it gives the link back.
    void bindLentTcp(Device::DeviceTCP& device);

    // Sends on the open connection, or opens it first; at most two attempts as above.
    // TcpConnectionFailureException ("<host>:<port>", the I/O code) when the connection cannot be
    // opened; the failure of the last attempt otherwise. UtilsCpp::InvalidStateException when the
    // bound link is no TCP link.
    ModbusResult sendFrame(std::shared_ptr<ModbusGenericFrame> frame) override;
    // Nothing to drain on TCP: asserted.
    void resyncModbus() override;

    // One attempt on an open connection: the result, or nothing when it failed and may be
    // repeated. A failure that may not be repeated closes the connection (unless a time-out
    // keeps it open) and is thrown.
    std::optional<ModbusResult> doSendFrame(const std::shared_ptr<ModbusGenericFrame>& frame, Device::DeviceTCP& device,
                                            bool lastAttempt);

private:
    void open(Device::DeviceTCP& device, const ModbusGenericFrame& frame);

    // The bound link as a TCP link; null when unbound or bound to another kind of link.
    Device::DeviceTCP* m_tcp = nullptr;
};

} // namespace Modbus
