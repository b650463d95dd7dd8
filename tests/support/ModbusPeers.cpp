/*
 * Runs each Modbus peer as a child process and turns what it prints into a result. A server's
 * constructor starts the child and then blocks on its first output: a port number over TCP, the
 * word "ready" on a serial device. A test can therefore use the peer as soon as the constructor
 * returns. The Python peers are scripts embedded here, written to a temporary folder before the
 * interpreter starts. The client instead runs to its end within one call and hands back its last
 * line.
 */
#include "support/ModbusPeers.h"

#include "support/ClientProgram.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace tolmtest {

namespace {

// Holding and input registers of unit 1 from address 0 (zero_mode: the address the master asks is the
// index). The bound port is printed first, or "ready" once the serial device is open.
const char* const kPymodbusScript = R"(import asyncio, sys, logging
from pymodbus.server.async_io import ModbusTcpServer, ModbusSerialServer
from pymodbus.datastore import ModbusSequentialDataBlock, ModbusSlaveContext, ModbusServerContext
from pymodbus.transaction import ModbusRtuFramer, ModbusSocketFramer

logging.basicConfig(stream=sys.stderr, level=logging.INFO)
mode = sys.argv[1]
image = [(0x4000 + 7 * i) & 0xFFFF for i in range(200)]
for word in sys.argv[3 if mode == "rtu" else 2:]:
    address, value = word.split("=")
    image[int(address)] = int(value)
inputs = [(0x6000 + 13 * i) & 0xFFFF for i in range(200)]
slave = ModbusSlaveContext(hr=ModbusSequentialDataBlock(0, image), ir=ModbusSequentialDataBlock(0, inputs),
                           zero_mode=True)
context = ModbusServerContext(slaves={1: slave}, single=False)

async def main():
    if mode == "tcp":
        server = ModbusTcpServer(context, ModbusSocketFramer, address=("127.0.0.1", 0), allow_reuse_address=True)
        task = asyncio.create_task(server.serve_forever())
        while server.server is None:
            await asyncio.sleep(0.01)
        print(server.server.sockets[0].getsockname()[1], flush=True)
        await task
    else:
        server = ModbusSerialServer(context, ModbusRtuFramer, port=sys.argv[2], baudrate=9600)
        await server.start()
        print("ready", flush=True)
        await server.serve_forever()

asyncio.run(main())
)";

// Takes port, unit and request kind, then address and count for a register read. With retries=0
// the request is sent once, so a peer that stays silent gives an "error" line after the 10 s
// time-out. Reading two holding registers from address 0 of the server above, with no values
// overridden, prints "registers 16384 16391".
const char* const kPymodbusClientScript = R"(import sys
from pymodbus.client import ModbusTcpClient
from pymodbus.mei_message import ReadDeviceInformationRequest
from pymodbus.pdu import ExceptionResponse

port, unit, what = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
client = ModbusTcpClient("127.0.0.1", port=port, timeout=10, retries=0)
if not client.connect():
    print("no connection", flush=True)
    sys.exit(1)
if what == "device-information":
    reply = client.execute(ReadDeviceInformationRequest(read_code=1, object_id=0, unit=unit))
else:
    reply = client.read_holding_registers(int(sys.argv[4]), int(sys.argv[5]), slave=unit)
if isinstance(reply, ExceptionResponse):
    print("exception", reply.original_code, reply.exception_code, flush=True)
elif reply is None or reply.isError():
    print("error", reply, flush=True)
else:
    print("registers", *reply.registers, flush=True)
client.close()
)";

// Any first line other than exactly "ready" counts as a failed start; the exception carries that
// line and the process's log.
void waitReady(PeerProcess& process, const std::string& what) {
    const std::string line = process.readLine(15000);
    if (line != "ready")
        throw std::runtime_error(what + " did not start (" + process.package() + "): " + line + "\n" + process.log());
}

} // namespace

// The folder is declared before the process, so it exists before the link paths are built and is
// removed only after the process object is destroyed.
SocatPtyPair::SocatPtyPair() : m_endA(m_dir.file("ttyA")), m_endB(m_dir.file("ttyB")) {
    // Raw mode without echo passes binary frames through unchanged and keeps a sender from reading
    // back its own bytes.
    m_socat = std::make_unique<PeerProcess>(
        "/usr/bin/socat", std::vector<std::string>{"pty,raw,echo=0,link=" + m_endA, "pty,raw,echo=0,link=" + m_endB},
        m_dir.file("socat.log"), "socat", false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Both links are needed before either end is handed out. The wait ends early if socat has
    // exited, instead of running to the 10 s deadline.
    while (!(std::filesystem::exists(m_endA) && std::filesystem::exists(m_endB))) {
        if (std::chrono::steady_clock::now() > deadline || !m_socat->running())
            throw std::runtime_error("socat made no pty pair: " + m_socat->log());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

PymodbusServer::PymodbusServer() {
    start({"tcp"});
    m_port = m_process->readPortAndWait("pymodbus TCP server", 15000);
}

// Each pair becomes an "address=value" argument that the script writes over its default image: {5,
// 1234} is passed as "5=1234", and register 5 then holds 1234 instead of 0x4023.
PymodbusServer::PymodbusServer(const std::map<uint16_t, uint16_t>& holdings) {
    std::vector<std::string> args{"tcp"};
    for (const auto& [address, value] : holdings)
        args.push_back(std::to_string(address) + "=" + std::to_string(value));
    start(args);
    m_port = m_process->readPortAndWait("pymodbus TCP server", 15000);
}

// No port is read in this mode, so port() stays 0.
PymodbusServer::PymodbusServer(const std::string& path) {
    start({"rtu", path});
    waitReady(*m_process, "pymodbus RTU server");
}

// The script's path goes first, which puts the mode at sys.argv[1] and the device path or register
// overrides from sys.argv[2] on.
void PymodbusServer::start(const std::vector<std::string>& args) {
    std::vector<std::string> argv{m_dir.write("server.py", kPymodbusScript)};
    argv.insert(argv.end(), args.begin(), args.end());
    m_process = std::make_unique<PeerProcess>("/usr/bin/python3", argv, m_dir.file("server.log"),
                                              "python3-pymodbus python3-serial-asyncio", true);
}

LibmodbusSlave::LibmodbusSlave() {
    m_process = std::make_unique<PeerProcess>(TOLM_LIBMODBUS_SLAVE, std::vector<std::string>{"tcp"},
                                              m_dir.file("slave.log"), "libmodbus-dev", true);
    m_port = m_process->readPortAndWait("libmodbus slave", 15000);
}

// The speed is handed on in decimal and must match the one the master uses on the line; port()
// stays 0.
LibmodbusSlave::LibmodbusSlave(const std::string& path, long speed) {
    m_process = std::make_unique<PeerProcess>(TOLM_LIBMODBUS_SLAVE,
                                              std::vector<std::string>{"rtu", path, std::to_string(speed)},
                                              m_dir.file("slave.log"), "libmodbus-dev", true);
    waitReady(*m_process, "libmodbus RTU slave");
}

std::string PymodbusClient::readDeviceInformation(uint16_t port, uint8_t unit) {
    return run({std::to_string(port), std::to_string(unit), "device-information"});
}

std::string PymodbusClient::readHolding(uint16_t port, uint8_t unit, uint16_t address, uint16_t count) {
    return run({std::to_string(port), std::to_string(unit), "holding", std::to_string(address), std::to_string(count)});
}

// The folder is local, so the script is deleted when the call returns. Output "note\nregisters 1
// 2\n" loses its trailing newline and yields "registers 1 2".
std::string PymodbusClient::run(const std::vector<std::string>& args) {
    TempDir dir;
    std::vector<std::string> argv{dir.write("client.py", kPymodbusClientScript)};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string output = RunClientProgram("/usr/bin/python3", argv, "python3-pymodbus", 60000).output;
    // The outcome is the last line; pymodbus may log before it.
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    // With no newline left the whole output is the outcome, which is empty if the client printed
    // nothing.
    const size_t lineStart = output.rfind('\n');
    return lineStart == std::string::npos ? output : output.substr(lineStart + 1);
}

} // namespace tolmtest
