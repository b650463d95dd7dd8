// The read and write of one channel of the board's I/O over the lent items of DigitalIoBus.h, and
// the channels built from the board tables over one GPIO class (BoardIoChannels).
//
// A read borrows the item of its bus for the one operation: an analogue input (its mode line set
// to the channel's kind first, 10 ms to settle when it changed), a general input read as a
// contact or for its pulse counter, or the relay's state. A write sets the relay (0 or 1) or
// presets a pulse total, which is saved at once. Failures are exceptions: TryAgainException (item
// busy), IndexOutOfRangeException (no such bus; also a guard that fails, which never reads or
// writes out of range), NotImplementedException (a read of another kind), NotAuthorizedException
// (a write of a kind that cannot be written), InvalidArgumentException (a relay value other than
// 0 or 1), and the drivers' own (SystemException from a converter file, InvalidStateException
// without counting).
#pragma once

#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Exceptions.h"
#include "protocols/io/DigitalIoBus.h"
#include "protocols/io/IoChannels.h"
#include "protocols/io/PulseConfig.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace io::internal {

// The simulated pulse of every input: one countdown for all of them.
inline constexpr uint32_t kSimulatedPulsePeriodMs = 5000;
struct PulseSimulation {
    bool started = false;
    uint32_t startTick = 0;
};

// The count times the coefficient, truncated toward zero into 32 bits (negative gives 0, beyond
// the range 4294967295); a coefficient that is not finite leaves the count.
inline uint32_t ScaledCount(uint32_t count, float coef) {
    if (!(std::fabs(coef) <= FLT_MAX))
        return count;
    double x = static_cast<double>(count);
    U_ASSERT(std::isfinite(x));
    if (coef != 1.0f)
        x *= static_cast<double>(coef);
    if (!(x > 0))
        return 0;
    if (x >= 4294967295.0)
        return UINT32_MAX;
    return static_cast<uint32_t>(x);
}

// A guard that must hold for the operation to go on: asserted, then refused.
#define IO_GUARD(expr)                                                                                                 \
    do {                                                                                                               \
        if (!(expr)) {                                                                                                 \
            U_ASSERT(expr);                                                                                            \
            throw UtilsCpp::IndexOutOfRangeException(#expr, UTILS_LOCATION);                                           \
        }                                                                                                              \
    } while (0)

template <class GpioT> ReadResult ReadAnalog(unsigned bus, IoType type, DigitalIoBus<GpioT>& buses) {
    ReadResult ret;
    auto adc = buses.adcs().PreemptADC(bus, "IoHal::readValue(ANALOG)");
    U_ASSERT(adc);
    // The first kind measures with the line at its configured level, the second at the other.
    const int wanted = type == IO_TYPE_ANALOG ? adc->GetCurrentLevel() : adc->GetVoltageLevel();
    if (adc->GetGpio().DoGetValue() != wanted) {
        adc->GetGpio().DoSetValue(wanted);
        U_Sleep(kLineSettleMs);
    }
    const uint32_t count = adc->GetValue();
    ret.raw = ScaledCount(count, adc->GetScaleCoef());
    return ret;
}

template <class GpioT>
ReadResult ReadPulses(unsigned bus, const std::vector<uint32_t>& lastPulseValues, DigitalIoBus<GpioT>& buses,
                      bool simulate, PulseSimulation& simulation) {
    ReadResult ret;
    IO_GUARD(bus < lastPulseValues.size());
    auto input = buses.inputs().PreemptInput(bus, "IoHal::readValue(PULSE_INPUT)");
    const uint32_t last = lastPulseValues[bus];
    uint32_t count = input->GetPulseCount();
    if (simulate) {
        const uint32_t now = U_GetTickCount();
        if (!simulation.started) {
            simulation.started = true;
            simulation.startTick = now;
        }
        if (U_TickElapsed(simulation.startTick, now) >= kSimulatedPulsePeriodMs) {
            simulation.startTick = now;
            count = last + 1;
        }
        // After a simulated pulse the counter is behind: nothing is added until it passes it.
        if (count < last)
            count = last;
    }
    U_ASSERT(count >= last);
    // A counter behind its last value never makes a total jump: it is taken as the new base.
    ret.pulseDelta = count >= last ? count - last : 0;
    ret.raw = count;
    ret.lastPulseValue = count;
    return ret;
}

template <class GpioT>
ReadResult readValue(unsigned bus, IoType type, const std::vector<uint32_t>& lastPulseValues,
                     DigitalIoBus<GpioT>& buses, bool simulate, PulseSimulation& simulation) {
    ReadResult ret;
    switch (type) {
    case IO_TYPE_ANALOG:
    case IO_TYPE_ANALOG_2:
        ret = ReadAnalog(bus, type, buses);
        break;
    case IO_TYPE_DIGITAL_STATE: {
        auto input = buses.inputs().PreemptInput(bus, "IoHal::readValue(DRY_INPUT)");
        ret.raw = input->GetValue() == 0 ? 1 : 0;
        // Pulses counted while the input serves as a contact are never added to its total later.
        ret.lastPulseValue = input->GetPulseCount();
        break;
    }
    case IO_TYPE_RELAY: {
        IO_GUARD(bus == 0);
        auto relay = buses.outputs().PreemptOutput(bus, kRelayBorrowMs, "IoHal::readValue(DRY_OUTPUT)");
        ret.raw = relay->GetValue();
        break;
    }
    case IO_TYPE_DIGITAL_PULSE:
    case IO_TYPE_DIGITAL_PULSE_2:
        ret = ReadPulses(bus, lastPulseValues, buses, simulate, simulation);
        break;
    default:
        throw UtilsCpp::NotImplementedException("input type " + std::to_string(static_cast<int>(type)));
    }
    U_ASSERT(ret.raw != UINT32_MAX);
    ret.bus = bus;
    return ret;
}

template <class GpioT>
void writeValue(unsigned bus, IoType type, std::string_view name, unsigned value, DigitalIoBus<GpioT>& buses,
                platform::PulseConfig& pulses, int logModule) {
    const uint32_t start = U_GetTickCount();
    switch (type) {
    case IO_TYPE_DIGITAL_PULSE:
    case IO_TYPE_DIGITAL_PULSE_2:
        IO_GUARD(bus < GENERAL_INPUT_NB);
        (void)pulses.setAndSavePulse(static_cast<int>(bus), value);
        break;
    case IO_TYPE_RELAY: {
        IO_GUARD(bus == 0);
        if (value > 1)
            throw UtilsCpp::InvalidArgumentException("Relay value " + std::to_string(value) + " is neither 0 nor 1");
        auto relay = buses.outputs().PreemptOutput(bus, kRelayBorrowMs, "IoHal::writeValue(DRY_OUTPUT)");
        relay->SetValue(static_cast<unsigned char>(value));
        break;
    }
    default:
        throw UtilsCpp::NotAuthorizedException("Write not allowed for output type " +
                                               std::to_string(static_cast<int>(type)));
    }
    U_LogInfo(static_cast<unsigned>(logModule), "IO write value for %.*s done in %u -> %u\n",
              static_cast<int>(name.size()), name.data(), U_TickElapsed(start, U_GetTickCount()), value);
}

// The counting's seams (empty: the monotonic clock and the kernel's edge notification). The
// counting runs once per process with the seams of its first start.
struct CountingSeams {
    UtilsCpp::TickClock clock;
    std::shared_ptr<UtilsCpp::EdgeEventSource> edges;
};

template <class GpioT> class BoardIoChannels : public IoChannels {
public:
    // One analogue input per entry of `adcs` (bus 0 first), one general input per entry of
    // `inputs`, and the relay, which its constructor pulses into the initial state. The drivers'
    // failures propagate (a missing converter file: FileNotFoundException).
    BoardIoChannels(const std::vector<UtilsCpp::VoltageCurrentAdcConf>& adcs,
                    const std::vector<UtilsCpp::CountingGeneralInputConf>& inputs,
                    const UtilsCpp::LatchingRelayConf& relay, int logModule, CountingSeams seams)
        : m_logModule(logModule), m_seams(std::move(seams)) {
        for (unsigned i = 0; i < adcs.size(); ++i)
            m_buses.adcs().Insert(i, std::make_unique<UtilsCpp::VoltageCurrentADC<GpioT>>(adcs[i]));
        for (unsigned i = 0; i < inputs.size(); ++i)
            m_buses.inputs().Insert(i, std::make_unique<UtilsCpp::CountingGeneralInput<GpioT>>(
                                           inputs[i].gpio, inputs[i].classGpio, inputs[i].classLevel));
        m_buses.outputs().Insert(
            0, std::make_unique<UtilsCpp::LatchingRelay<GpioT>>(relay.onGpio, relay.offGpio, relay.restLevel,
                                                                relay.initialValue, relay.onNewValue));
    }

    ReadResult readValue(unsigned bus, IoType type, const std::vector<uint32_t>& lastPulseValues,
                         bool simulate) override {
        return internal::readValue(bus, type, lastPulseValues, m_buses, simulate, m_simulation);
    }
    void writeValue(unsigned bus, IoType type, std::string_view name, unsigned value,
                    platform::PulseConfig& pulses) override {
        internal::writeValue(bus, type, name, value, m_buses, pulses, m_logModule);
    }
    void setGeneralInputClass(unsigned bus, bool classA) override {
        m_buses.inputs().SetGeneralInputClass(bus, classA);
    }
    bool startCounting(const std::vector<int>& valueGpios) override {
        try {
            UtilsCpp::CountingGeneralInput<GpioT>::StartCountTask(valueGpios, m_logModule, m_seams.clock,
                                                                  m_seams.edges);
        } catch (const UtilsCpp::AlreadyDoneException&) {
            return false;
        }
        static std::once_flag atExit;
        std::call_once(atExit, [] { std::atexit(&StopCountingAtExit); });
        return true;
    }
    uint32_t getPulseCount(unsigned bus) override {
        auto input = m_buses.inputs().PreemptInput(bus, "IoHal::getPulseCount()", kRelayBorrowMs);
        return input->GetPulseCount();
    }

private:
    static void StopCountingAtExit() {
        try {
            UtilsCpp::CountingGeneralInput<GpioT>::StopCountTask();
        } catch (const std::exception&) {
        }
    }

    int m_logModule;
    CountingSeams m_seams;
    DigitalIoBus<GpioT> m_buses;
    // Touched by the reading thread alone.
    PulseSimulation m_simulation;
};

// A maker of the channels over the GPIO class, for the I/O layer.
template <class GpioT> IoChannelsMaker MakeBoardIoChannels(CountingSeams seams = {}) {
    return [seams](const std::vector<UtilsCpp::VoltageCurrentAdcConf>& adcs,
                   const std::vector<UtilsCpp::CountingGeneralInputConf>& inputs,
                   const UtilsCpp::LatchingRelayConf& relay, int logModule) -> std::unique_ptr<IoChannels> {
        return std::make_unique<BoardIoChannels<GpioT>>(adcs, inputs, relay, logModule, seams);
    };
}

} // namespace io::internal
