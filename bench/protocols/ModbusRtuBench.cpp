// Modbus RTU polling of the serial master beside the wire's own ceiling at 9600 bit/s. The far end
// of the line is the simulated slave on a pty, paced as a real line: each reply comes after the
// time the request and the reply take on the wire (the line is 8N1: 10 bits a character, start,
// 8 data, stop) once the slave has seen the 3.5 quiet characters that end a request;
// the master keeps the 3.5 characters before its next request itself. The reference is that
// ceiling as a sleep of the exact wire time of one exchange, so the ratio says how much of the
// line the master uses (at most 1); the master's loop rests 10 ms from the end of every reply by
// design, in place of the 3.5 characters before its next request, so that it can reach at most
// about 0.87 of the ceiling with 10 registers and 0.98 with 125. Everything else between a reply
// and the next request (the wake-ups of the master and of the simulated slave, the look at the
// line before a request) comes out of that.
// One request of N holding registers per poll: 10 registers give at most about 24.0 polls per
// second, 125 about 3.6.
#include "foundation/base/SerialPort.h"
#include "protocols/modbus/ModbusHalSerialRTU.h"
#include "support/ModbusSerialMasterBoard.h"
#include "support/Ratio.h"
#include "support/SandboxRoot.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// The line's framing, as the board sets it up and the simulator paces it: 8 data bits, no parity,
// one stop bit, so 10 bits a character (11 with parity or two stop bits). The rig checks the
// board's line has it.
constexpr int kDataBits = 8;
constexpr bool kParity = false;
constexpr bool kTwoStopBits = false;
constexpr double kBitsPerChar = 1 + kDataBits + (kParity ? 1 : 0) + (kTwoStopBits ? 2 : 1);
constexpr double kBaud = 9600.0;
// Request: slave, function, start (2), count (2), CRC (2).
constexpr int kRequestChars = 8;

double charMs() {
    return kBitsPerChar * 1000.0 / kBaud;
}
// Reply: slave, function, byte count, 2 bytes a register, CRC (2).
int replyChars(int registers) {
    return 5 + 2 * registers;
}
// One exchange on the wire: request, gap, reply, gap before the next request.
double wireMs(int registers) {
    return (kRequestChars + replyChars(registers) + 7.0) * charMs();
}

// `registers` holding registers from address 0, one 16-bit variable each: the template groups
// them into one request of that many registers (a variable's "size" counts only for a text, so one
// variable of size N would be one register).
std::string holdingRegisters(int registers) {
    std::string variables = "[";
    for (int i = 0; i < registers; ++i) {
        const std::string n = std::to_string(i);
        variables += std::string(i == 0 ? "" : ",") + R"({"index":)" + n + R"(,"registerType":3,"address":)" + n +
                     R"(,"size":1,"variableType":1,"name":"r)" + n + R"(","tag":"r)" + n + R"(","action":4})";
    }
    return variables + "]";
}

// A sandbox board whose line 1 is polled by a serial master, one request of `registers`.
struct Rig {
    explicit Rig(int registers) : board(std::make_unique<tolmtest::ModbusSerialMasterBoard>(9600)) {
        const auto line = board->line.link()->getSerialParameters();
        if (line->m_dataBits != kDataBits || (line->m_parity != U_PARITY_NONE) != kParity ||
            line->m_twoStopBits != kTwoStopBits)
            throw std::runtime_error("the board's line is not 8N1: the wire times here would be wrong");
        // What the slave waits before it answers: the request's and the reply's wire time, whole
        // milliseconds as the simulator's delay counts them. The gap between them is the
        // simulator's own: it takes a request as ended after 3.5 quiet characters, as a slave does.
        const int delayMs = static_cast<int>(std::lround((kRequestChars + replyChars(registers)) * charMs()));
        board->sim.script(std::vector<tolmsim::Fault>(100000, tolmsim::Fault{tolmsim::Fault::Delay, delayMs}));
        auto device = board->device("bench", 1, holdingRegisters(registers));
        device->m_modbusRTU.m_respTimeout = 2000;
        board->startMaster({device});
        waitNextRequest();
        // The request is what the line's figure says: function 3, `registers` registers.
        const auto pdu = board->sim.pdus().front();
        if (pdu.size() != 5 || pdu[0] != 3 || (pdu[3] << 8 | pdu[4]) != registers)
            throw std::runtime_error("the master does not request " + std::to_string(registers) +
                                     " registers in one request: the wire times here would be wrong");
    }
    void waitNextRequest() {
        const int seen = board->sim.requests();
        while (board->sim.requests() == seen)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    tolmtest::SandboxRoot root; // before the board: every board path lands in it
    std::unique_ptr<tolmtest::ModbusSerialMasterBoard> board;
};

void Configure(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->Repetitions(3)->UseRealTime();
}

// One poll: from one request reaching the slave to the next.
void BM_RtuPoll(benchmark::State& state) {
    Rig rig(static_cast<int>(state.range(0)));
    for (auto _ : state)
        rig.waitNextRequest();
    state.counters["polls/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RtuPoll)->Arg(10)->Iterations(20)->Apply(Configure);
BENCHMARK(BM_RtuPoll)->Arg(125)->Iterations(5)->Apply(Configure);

void BM_RtuWireCeiling(benchmark::State& state) {
    const auto exchange = std::chrono::duration<double, std::milli>(wireMs(static_cast<int>(state.range(0))));
    for (auto _ : state)
        std::this_thread::sleep_for(exchange);
    state.counters["polls/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RtuWireCeiling)->Arg(10)->Iterations(20)->Apply(Configure);
BENCHMARK(BM_RtuWireCeiling)->Arg(125)->Iterations(5)->Apply(Configure);

TOLM_BENCH_RATIO("BM_RtuPoll/10", "BM_RtuWireCeiling/10",
                 "RTU polls of 10 registers at 9600 bit/s 8N1, serial master vs the wire's ceiling (24.0/s)", 0.86);
TOLM_BENCH_RATIO("BM_RtuPoll/125", "BM_RtuWireCeiling/125",
                 "RTU polls of 125 registers at 9600 bit/s 8N1, serial master vs the wire's ceiling (3.6/s)");

} // namespace
