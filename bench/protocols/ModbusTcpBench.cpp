// Modbus TCP reads per second on loopback: the TCP master beside a libmodbus client (the
// reference), both reading 10 holding registers of the same simulated slave over one kept-open
// connection, one read at a time, each waited for.
//   - BM_TcpMasterExchange: what a worker or the polling role does per read: lend the peer's
//     connection from the repository, make the protocol engine, send, check the reply, give the
//     connection back.
//   - BM_TcpMasterOnDemand: a read queued through the layer by a synchronous requester, taken by
//     the pending-frame loop and run by a worker; each loop turn ends with the loop's fixed 10 ms
//     pause, which bounds one requester's rate (ten peers are served in parallel).
// The work runs in a temporary board root, so the layer's trace file never reaches the host.
#include "gateway/Logger.h"
#include "hal/DataStoreServices.h"
#include "protocols/modbus/ModbusHalTCP.h"
#include "protocols/modbus/ModbusProtocolTCP.h"
#include "support/Interleaved.h"
#include "support/Ratio.h"
#include "support/RecordingModbusDataStore.h"
#include "support/SandboxRoot.h"
#include "support/sim/ModbusSlaveSim.h"

#include <benchmark/benchmark.h>
#include <modbus.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

constexpr int kRegisters = 10;
constexpr int kRepetitions = 5;

// The board root and working directory of the TCP side for the whole run, and the slave.
struct BenchBoard {
    BenchBoard() : previousCwd(std::filesystem::current_path()) {
        std::filesystem::create_directories(root.host("/APP/data/log"));
        trivial_logger::detail::init_tri_logger_impl();
        // The layer reads the device file of the working directory; give it a folder of its own.
        std::filesystem::create_directories(root.host("/work"));
        std::filesystem::current_path(root.host("/work"));
        for (uint16_t i = 0; i < kRegisters; ++i)
            slave.setHolding(i, static_cast<uint16_t>(0x1000 + i));
        port = slave.startTcp();
    }
    ~BenchBoard() {
        slave.stop();
        std::error_code ec;
        std::filesystem::current_path(previousCwd, ec);
    }
    tolmtest::SandboxRoot root;
    std::filesystem::path previousCwd;
    tolmsim::ModbusSlaveSim slave{1};
    uint16_t port = 0;
};

BenchBoard& Board() {
    static BenchBoard s_board;
    return s_board;
}

// Nothing is polled here: the store only has to exist.
using NoDataStore = tolmtest::RecordingModbusDataStore;

class Master : public Modbus::ModbusHalTCP {
public:
    Master() : ModbusHalTCP(13, false, std::make_shared<NoDataStore>()) {}
};

std::shared_ptr<Modbus::ModbusQueryFrame> ReadFrame() {
    return std::make_shared<Modbus::ModbusQueryFrame>(Common::InterfaceType::INTERFACE_TYPE_ETHERNET, "127.0.0.1",
                                                      Board().port, 1, ModbusFunctionCode::MODBUS_READ_HOLDING, 0,
                                                      kRegisters, 1000);
}

void CheckReply(benchmark::State& state, const std::shared_ptr<Modbus::ModbusGenericFrame>& reply) {
    if (!reply || reply->getUtilPayloadAsVector().size() != 2 * kRegisters)
        state.SkipWithError("bad reply");
}

// A libmodbus client connected to the slave, or nullptr with the benchmark skipped.
modbus_t* ConnectLibmodbus(benchmark::State& state) {
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", Board().port);
    if (ctx == nullptr || modbus_set_slave(ctx, 1) != 0 || modbus_connect(ctx) != 0) {
        state.SkipWithError("libmodbus client cannot connect");
        if (ctx)
            modbus_free(ctx);
        return nullptr;
    }
    return ctx;
}

void BM_LibmodbusRead(benchmark::State& state) {
    modbus_t* ctx = ConnectLibmodbus(state);
    if (ctx == nullptr)
        return;
    uint16_t registers[kRegisters];
    for (auto _ : state) {
        if (modbus_read_registers(ctx, 0, kRegisters, registers) != kRegisters) {
            state.SkipWithError("libmodbus read failed");
            break;
        }
        benchmark::DoNotOptimize(registers[0]);
    }
    modbus_close(ctx);
    modbus_free(ctx);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LibmodbusRead)->Repetitions(kRepetitions)->UseRealTime();

void BM_TcpMasterExchange(benchmark::State& state) {
    (void)Board();
    Master master;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(Board().port);
    inet_pton(AF_INET, "127.0.0.1", &peer.sin_addr);
    for (auto _ : state) {
        auto frame = ReadFrame();
        auto protocol = master.prepareModbusProtocolTcp(*frame, peer, 0);
        auto [code, reply] = protocol->sendFrame(frame);
        if (code != 0) {
            state.SkipWithError("exception reply");
            break;
        }
        CheckReply(state, reply);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TcpMasterExchange)->Repetitions(kRepetitions)->UseRealTime();

void BM_TcpMasterOnDemand(benchmark::State& state) {
    (void)Board();
    Master master;
    master.startHal();
    for (auto _ : state)
        CheckReply(state, master.sendFrame(ReadFrame()));
    master.stopHal();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TcpMasterOnDemand)->Repetitions(kRepetitions)->Iterations(100)->UseRealTime();

// The exchange path and libmodbus connected at once, taking turns of kTurnReads reads inside
// every repetition, the side that goes first alternating: a read is a few tens of microseconds of
// system calls and thread wake-ups, which the machine's state moves by more than the difference
// between the two from one run to the next.
constexpr int kTurnReads = 200;
constexpr int kTurns = 20;

// One side's turn: kTurnReads reads, timed.
template <class Read> auto TurnOf(Read& read) {
    return [&read] {
        return tolmbench::Timed([&read] {
            for (int i = 0; i < kTurnReads; ++i)
                read();
        });
    };
}

void BM_TcpMasterExchangePaired(benchmark::State& state) {
    (void)Board();
    modbus_t* ctx = ConnectLibmodbus(state);
    if (ctx == nullptr)
        return;
    Master master;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(Board().port);
    inet_pton(AF_INET, "127.0.0.1", &peer.sin_addr);
    bool ok = true;
    auto ours = [&] {
        auto frame = ReadFrame();
        auto protocol = master.prepareModbusProtocolTcp(*frame, peer, 0);
        auto [code, reply] = protocol->sendFrame(frame);
        ok = ok && code == 0 && reply && reply->getUtilPayloadAsVector().size() == 2 * kRegisters;
    };
    uint16_t registers[kRegisters];
    auto libmodbus = [&] {
        ok = ok && modbus_read_registers(ctx, 0, kRegisters, registers) == kRegisters;
        benchmark::DoNotOptimize(registers[0]);
    };
    tolmbench::RunInterleaved(state, kTurns, TurnOf(ours), TurnOf(libmodbus));
    if (!ok)
        state.SkipWithError("a read failed");
    modbus_close(ctx);
    modbus_free(ctx);
    state.SetItemsProcessed(state.iterations() * kTurns * kTurnReads);
}
BENCHMARK(BM_TcpMasterExchangePaired)->Iterations(1)->Repetitions(9)->UseRealTime();

// Two libmodbus clients in the same turns: the spread the reference shows against itself.
void BM_LibmodbusAgainstItself(benchmark::State& state) {
    (void)Board();
    modbus_t* one = ConnectLibmodbus(state);
    modbus_t* other = one != nullptr ? ConnectLibmodbus(state) : nullptr;
    if (one != nullptr && other != nullptr) {
        bool ok = true;
        uint16_t registers[kRegisters];
        auto reader = [&](modbus_t* ctx) {
            return [&ok, &registers, ctx] {
                ok = ok && modbus_read_registers(ctx, 0, kRegisters, registers) == kRegisters;
                benchmark::DoNotOptimize(registers[0]);
            };
        };
        auto first = reader(one), second = reader(other);
        tolmbench::RunInterleaved(state, kTurns, TurnOf(first), TurnOf(second));
        if (!ok)
            state.SkipWithError("a read failed");
    }
    for (modbus_t* ctx : {one, other}) {
        if (ctx) {
            modbus_close(ctx);
            modbus_free(ctx);
        }
    }
}
BENCHMARK(BM_LibmodbusAgainstItself)->Iterations(1)->Repetitions(9)->UseRealTime();

TOLM_BENCH_PAIRED_RATIO("BM_LibmodbusAgainstItself", "another libmodbus client, interleaved",
                        "Modbus TCP read of 10 registers on loopback, libmodbus vs itself (the reference's own spread)");
TOLM_BENCH_PAIRED_RATIO("BM_TcpMasterExchangePaired", "libmodbus modbus_read_registers, interleaved",
                        "Modbus TCP read of 10 registers on loopback over a kept connection, exchange path (lend, "
                        "send, check, give back)",
                        1.0);
TOLM_BENCH_RATIO("BM_TcpMasterExchange", "BM_LibmodbusRead",
                 "Modbus TCP read of 10 registers on loopback, exchange path, run apart from libmodbus");
TOLM_BENCH_RATIO("BM_TcpMasterOnDemand", "BM_LibmodbusRead",
                 "Modbus TCP read of 10 registers on loopback, one synchronous requester through the layer");

} // namespace
