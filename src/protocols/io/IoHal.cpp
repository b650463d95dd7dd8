/*
 * Runs one thread that reads the configured channels in turn and hands their values to the data
 * sink, while other threads write channels, apply configurations and report the power supply.
 * apply() publishes a device under m_mutex; the reading thread and the writers copy device and
 * channel out under that lock, then drive the hardware without it, relying on the lending of the
 * items. Pulse counters become totals in m_pulses, with m_lastPulseValues as the base of the next
 * difference.
 */
#include "protocols/io/IoHal.h"

#include "devices/config/DaqFileConfig.h"
#include "devices/config/VornaDeviceConfig.h"
#include "devices/model/IoConfig.h"
#include "devices/model/NumericEncoding.h"
#include "devices/model/SiTemplateVorna.h"
#include "devices/model/SiVariableHeaderIo.h"
#include "devices/model/UnexpectedDataSizeException.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Exceptions.h"
#include "gateway/Gpio.h"
#include "protocols/io/IoChannelAccess.h"
#include "protocols/io/SiVariableIo.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <variant>

namespace io {

namespace {

constexpr uint32_t kTurnSleepMs = 10;
constexpr uint32_t kStartSleepMs = 100;
constexpr int kAnalogInputs = 4;

// The bus index of a channel; a number below 1 designates none.
unsigned BusOf(const IoConfig& config) {
    // Channel numbers start at 1 and bus indexes at 0: number 3 is bus 2. Without the guard,
    // number 0 would wrap to 4294967295 in the unsigned cast.
    IO_GUARD(config.m_ioNumber >= 1);
    return static_cast<unsigned>(config.m_ioNumber - 1);
}

// The highest number of the channel's kind; 0 for a kind the layer does not drive.
int64_t MaxNumber(IoType type) {
    switch (type) {
    case IO_TYPE_ANALOG:
    case IO_TYPE_ANALOG_2:
        return kAnalogInputs;
    case IO_TYPE_DIGITAL_STATE:
    case IO_TYPE_DIGITAL_PULSE:
    case IO_TYPE_DIGITAL_PULSE_2:
        return internal::GENERAL_INPUT_NB;
    case IO_TYPE_RELAY:
        return 1;
    default:
        return 0;
    }
}

// The raw value of a number written: (v - offset) / scale, truncated toward zero once a quotient
// that stands for a whole number is that number (5.3 with scale 0.1 is 53, not 52).
uint32_t RawFromNumber(double v, const IoConfig& config) {
    const double x = si::snapToWhole((v - config.m_offset) / config.m_scale);
    // Tested before the cast, since converting a double outside the range of uint32_t is
    // undefined. NaN needs its own test because both comparisons are false for it. With offset 5
    // and scale 0.5, 25 gives 40 and passes, while 4 gives -2 and is refused.
    if (std::isnan(x) || x < 0 || x >= 4294967296.0)
        throw UtilsCpp::InvalidArgumentException("Value " + std::to_string(v) + " out of range for " + config.m_name);
    return static_cast<uint32_t>(x);
}

uint32_t RawFromValue(const hal::WriteValue& value, const IoConfig& config) {
    switch (value.index()) {
    case 0:
        return RawFromNumber(std::get<double>(value), config);
    case 1:
        throw UtilsCpp::InvalidStateException("Text value not allowed for " + config.m_name);
    case 2: {
        const auto& [data, size] = std::get<hal::BinBufferAsPair>(value);
        if (size != 4 || data == nullptr)
            throw si::UnexpectedDataSizeException(4, size);
        // Four bytes, highest first, taken as the raw value with no offset or scale: 00 00 01 2C
        // is 300. The uint32_t conversions keep a top byte of 0x80 or more from being shifted into
        // the sign bit of an int.
        return (uint32_t{data[0]} << 24) | (uint32_t{data[1]} << 16) | (uint32_t{data[2]} << 8) | data[3];
    }
    default:
        throw UtilsCpp::InvalidStateException("Unexpected index");
    }
}

} // namespace

IoHal::IoHal(const std::vector<UtilsCpp::VoltageCurrentAdcConf>& adcs,
             const std::vector<UtilsCpp::CountingGeneralInputConf>& inputs, const UtilsCpp::LatchingRelayConf& relay,
             bool simPeriodicChangeForPulse, int logModule, Seams seams)
    : platform::IoLayer(logModule), Thread("IoHal"), m_simPeriodicChangeForPulse(simPeriodicChangeForPulse),
      m_idleWaitMs(seams.idleWaitMs), m_pulses(seams.pulsesPath),
      m_dataSink(seams.dataSink ? std::move(seams.dataSink) : makeProcessIoDataSink()) {
    for (const auto& input : inputs)
        m_valueGpios.push_back(input.gpio);
    (void)m_pulses.loadConfig();
    U_ASSERT(adcs.size() == 4);
    U_ASSERT(inputs.size() == internal::GENERAL_INPUT_NB);
    IoChannelsMaker make =
        seams.makeChannels ? std::move(seams.makeChannels) : internal::MakeBoardIoChannels<SharedGpio>();
    // The saved pulses must be loaded by now: the relay's initial state is taken from them, and
    // building the board's channels pulses the relay into that state.
    m_channels = make(adcs, inputs, prepareLatchingRelayConf(relay), logModule);
    m_lastPulseValues.assign(internal::GENERAL_INPUT_NB, 0);
    m_protocolName = "io";
}

IoHal::~IoHal() {
    stopLoop();
}

// Copies the board's relay table and adds the saved state to restore and a callback that saves a
// new one. The callback captures this and uses m_pulses, so it must not be called once the layer
// is gone.
UtilsCpp::LatchingRelayConf IoHal::prepareLatchingRelayConf(const UtilsCpp::LatchingRelayConf& relay) {
    const auto module = static_cast<unsigned>(m_logModule);
    const unsigned long long relayLastState = m_pulses.getRelayLastState();
    U_ASSERT(relayLastState <= UINT8_MAX);
    U_LogDebug(module, "PrepareLatchingRelayConf with last state %llu\n", relayLastState);
    U_ASSERT(!relay.onNewValue);
    UtilsCpp::LatchingRelayConf conf = relay;
    conf.initialValue = static_cast<unsigned char>(relayLastState);
    conf.onNewValue = [this, module](unsigned char state) {
        U_LogDebug(module, "SetAndSaveRelayLastState %u ...\n", state);
        (void)m_pulses.setAndSaveRelayLastState(state);
        U_LogDebug(module, "SetAndSaveRelayLastState -> done\n");
    };
    return conf;
}

// ---- configuration ------------------------------------------------------------------------------

void IoHal::apply(std::shared_ptr<platform::DaqFileConfig> newConfig) {
    U_ASSERT(newConfig);
    if (!newConfig)
        throw UtilsCpp::InvalidArgumentException("No acquisition configuration", UTILS_LOCATION);
    std::shared_ptr<platform::VornaDeviceConfig> device = newConfig->m_ioDevice;
    std::shared_ptr<platform::SiTemplateVorna> tmpl = device ? device->getTemplateVorna() : nullptr;
    const platform::SiTemplateVorna::Headers noHeaders;
    const platform::SiTemplateVorna::Headers& headers = tmpl ? tmpl->getIoVariableHeaders() : noHeaders;
    // A first pass checks the numbers before anything changes, so a refused configuration leaves
    // the device in use as it was. A relay with number 2 is refused, the limit being 1; kinds the
    // layer does not drive are passed over.
    for (const auto& header : headers) {
        const std::shared_ptr<IoConfig>& config = header ? header->getIoConfig() : nullptr;
        const int64_t max = config ? MaxNumber(config->m_ioType) : 0;
        if (max != 0 && (config->m_ioNumber < 1 || config->m_ioNumber > max))
            throw UtilsCpp::InvalidArgumentException("IO " + config->m_name + ": number " +
                                                     std::to_string(config->m_ioNumber) + " does not exist for type " +
                                                     std::to_string(static_cast<int>(config->m_ioType)));
    }
    const auto module = static_cast<unsigned>(m_logModule);
    // Held to the end, class settings included, each of which may wait up to 100 ms for its input
    // and 10 ms to settle; nextChannel() and the writers' lookup wait meanwhile. A read in
    // progress can still finish, because the reading thread releases m_mutex before it borrows an
    // item.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vornaDevice = device;
    // Read from the next turn on, even when a class setting below fails.
    m_wake.wake();
    U_LogDebug(module, "Apply %zu variables\n", headers.size());
    for (const auto& header : headers) {
        const IoConfig& config = *header->getIoConfig();
        if (config.m_ioType == IO_TYPE_DIGITAL_PULSE_2) {
            U_LogNotice(module, "IO set %d class A\n", static_cast<int>(config.m_ioNumber));
            m_channels->setGeneralInputClass(BusOf(config), true);
        } else if (config.m_ioType == IO_TYPE_DIGITAL_STATE || config.m_ioType == IO_TYPE_DIGITAL_PULSE) {
            U_LogNotice(module, "IO set %d class B\n", static_cast<int>(config.m_ioNumber));
            m_channels->setGeneralInputClass(BusOf(config), false);
        }
    }
}

bool IoHal::isMyDevice(std::shared_ptr<si::SiDevice> device) {
    return device && std::dynamic_pointer_cast<platform::VornaDeviceConfig>(device);
}

// ---- thread -------------------------------------------------------------------------------------

void IoHal::startHal() {
    Start();
}

void IoHal::stopHal() {
    stopLoop();
}

// The stop flag is set before the wake, so that the idle wait finds Stopping() true when it looks
// again; without the wake, the join could last a whole idle wait. Both stopHal() and the
// destructor come here, so one object may pass through twice.
void IoHal::stopLoop() {
    SetToStop();
    m_wake.wake();
    StopAndJoin();
}

void IoHal::startCounting() {
    const auto module = static_cast<unsigned>(m_logModule);
    bool started = false;
    try {
        started = m_channels->startCounting(m_valueGpios);
    } catch (const std::exception& e) {
        U_LogWarning(module, "Exception in IoHal : %s\n", e.what());
        return; // tried again at the next start
    }
    U_Sleep(kStartSleepMs);
    // Counting that ran before this layer's first start counted pulses that are not this
    // layer's to add: its counters are the base.
    for (unsigned bus = 0; bus < m_lastPulseValues.size(); ++bus) {
        try {
            // A counter already at 120 when this layer first starts becomes the base, so a first
            // read at 123 adds 3 to the total, not 123.
            m_lastPulseValues[bus] = started ? 0 : m_channels->getPulseCount(bus);
        } catch (const std::exception& e) {
            U_LogWarning(module, "Exception in IoHal : %s\n", e.what());
        }
    }
    // Stays set for the life of the object: after a stop and a restart the old bases are kept, so
    // pulses counted while the thread was stopped are added by the input's next pulse read.
    m_lastPulseValuesSet = true;
}

void IoHal::EntryPoint() {
    const auto module = static_cast<unsigned>(m_logModule);
    U_LogDebug(module, "IoHal start\n");
    if (!m_lastPulseValuesSet)
        startCounting();
    m_currentVariableNumber = 0;
    while (!Stopping()) {
        // Taken before the turn: a device applied during it ends the idle wait at once.
        const uint64_t seen = m_wake.seen();
        // The rest paces the turns over the channels; a layer with nothing to read has nothing
        // to pace, and wakes once per idle wait rather than twice.
        const bool read = readTurn();
        if (read || !nothingToRead())
            U_Sleep(kTurnSleepMs);
        if (nothingToRead())
            m_wake.wait(seen, m_idleWaitMs, [this] { return Stopping(); });
    }
    (void)m_pulses.saveConfig();
    U_LogDebug(module, "IoHal end\n");
}

// Walks the channels round robin: with three headers the index goes 0, 1, 2, then 3 is past the
// end and wraps to 0. The same test covers a new configuration with fewer channels. Both results
// are shared pointers, so the caller can go on without the lock even if apply() replaces the
// device meanwhile.
std::pair<std::shared_ptr<platform::VornaDeviceConfig>, std::shared_ptr<SiVariableHeaderIo>> IoHal::nextChannel() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_vornaDevice)
        return {};
    std::shared_ptr<platform::SiTemplateVorna> tmpl = m_vornaDevice->getTemplateVorna();
    if (!tmpl)
        return {};
    const auto& headers = tmpl->getIoVariableHeaders();
    if (m_currentVariableNumber >= headers.size()) {
        m_currentVariableNumber = 0;
        if (headers.empty())
            return {};
    }
    return {m_vornaDevice, headers[m_currentVariableNumber++]};
}

// Uses the same conditions as the skip in readTurn(): were they to differ, the loop could idle
// while a channel is due, or keep turning over channels it skips.
bool IoHal::nothingToRead() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::shared_ptr<platform::SiTemplateVorna> tmpl = m_vornaDevice ? m_vornaDevice->getTemplateVorna() : nullptr;
    if (!tmpl)
        return true;
    for (const auto& header : tmpl->getIoVariableHeaders())
        if (header && header->getIoConfig() && header->getIoConfig()->m_action != 0)
            return false;
    return true;
}

bool IoHal::readTurn() {
    const auto [device, header] = nextChannel();
    if (!header || !header->getIoConfig() || header->getIoConfig()->m_action == 0)
        return false;
    const IoConfig& config = *header->getIoConfig();
    const auto module = static_cast<unsigned>(m_logModule);
    // A failure is logged and costs this turn alone; the result is still true, so the loop pauses
    // before the next channel.
    try {
        U_LogDebug(module, "IO read %s ...\n", config.m_name.c_str());
        const ReadResult values =
            m_channels->readValue(BusOf(config), config.m_ioType, m_lastPulseValues, m_simPeriodicChangeForPulse);
        const uint32_t value = saveValue(*header, values);
        // Taken as soon as the pulses are in the total, so that a failed recording never makes
        // them count twice.
        if (values.lastPulseValue != UINT32_MAX) {
            IO_GUARD(values.bus < m_lastPulseValues.size());
            m_lastPulseValues[values.bus] = values.lastPulseValue;
        }
        recordDataSet(device, header, value);
    } catch (const std::exception& e) {
        U_LogWarning(module, "Exception in IoHal : %s\n", e.what());
    }
    return true;
}

// Turns a read into the value to record: the raw value for analogue inputs, contacts and the
// relay, the running total for pulses. A delta of 0 differs from none: it still goes through
// addPulse() to get the total.
uint32_t IoHal::saveValue(const SiVariableHeaderIo& header, const ReadResult& values) {
    const auto module = static_cast<unsigned>(m_logModule);
    const std::string name = header.getName();
    if (values.pulseDelta == UINT32_MAX) {
        U_LogDebug(module, "IO save %s : %u\n", name.c_str(), values.raw);
        return values.raw;
    }
    IO_GUARD(values.bus < internal::GENERAL_INPUT_NB);
    const unsigned long long total = m_pulses.addPulse(static_cast<int>(values.bus), values.pulseDelta);
    // Keeps the low 32 bits, so the recorded total wraps: 4294967301 is recorded as 5.
    const auto value = static_cast<uint32_t>(total & 0xFFFFFFFFu);
    U_LogDebug(module, "IO save %s : +%u -> %u\n", name.c_str(), values.pulseDelta, value);
    return value;
}

// Makes a set of the one value. Exceptions of the sink pass through: readTurn() logs them, while a
// write hands them to its caller with the hardware already changed.
void IoHal::recordDataSet(const std::shared_ptr<platform::VornaDeviceConfig>& device,
                          const std::shared_ptr<SiVariableHeaderIo>& header, uint32_t value) {
    std::vector<std::shared_ptr<si::SiVariable>> variables{std::make_shared<SiVariableIo>(header, value)};
    U_ASSERT(variables.size() == 1);
    m_dataSink->recordDataSet(device, variables);
}

// ---- writes -------------------------------------------------------------------------------------

std::pair<std::shared_ptr<platform::VornaDeviceConfig>, std::shared_ptr<SiVariableHeaderIo>>
IoHal::prepareOperationOnVariable(const std::shared_ptr<si::SiDevice>& device, const si::TagOrVarName& key) {
    U_ASSERT(device);
    U_ASSERT(!key.name.empty());
    if (!device || key.name.empty())
        throw UtilsCpp::InvalidArgumentException("No device or no variable name", UTILS_LOCATION);
    auto deviceConfig = std::dynamic_pointer_cast<platform::VornaDeviceConfig>(device);
    if (!deviceConfig)
        throw UtilsCpp::InvalidStateException("Device " + device->getName() + " is not compatible");
    std::lock_guard<std::mutex> lock(m_mutex);
    U_ASSERT(m_vornaDevice);
    if (!m_vornaDevice)
        throw UtilsCpp::InvalidStateException("No I/O device applied", UTILS_LOCATION);
    U_ASSERT(deviceConfig->getName() == m_vornaDevice->getName());
    std::shared_ptr<SiVariableHeaderIo> header = m_vornaDevice->getVariableForTagOrName(key);
    if (!header || !header->getIoConfig())
        throw UtilsCpp::InvalidStateException(std::string("No variable for ") + (key.isVarName ? "name" : "tag"));
    // Gives back the applied device, not the one passed in, so the value is recorded against the
    // device whose header was found.
    return {m_vornaDevice, header};
}

void IoHal::setVariableValueSyncNG(std::shared_ptr<si::SiDevice> device, const si::TagOrVarName& key,
                                   const hal::WriteValue& value) {
    const auto [ioDevice, header] = prepareOperationOnVariable(device, key);
    const IoConfig& config = *header->getIoConfig();
    const uint32_t raw = RawFromValue(value, config);
    U_LogInfo(static_cast<unsigned>(m_logModule), "IO set %s : %u\n", key.name.c_str(), raw);
    m_channels->writeValue(BusOf(config), config.m_ioType, config.m_name, raw, m_pulses);
    // The raw value is recorded at once, without waiting for the next read: 5.3 written with scale
    // 0.1 is recorded as 53. For a pulse input it is the new total.
    recordDataSet(ioDevice, header, raw);
}

void IoHal::setVariableValueAsyncNG(std::shared_ptr<si::SiDevice> device, const si::TagOrVarName& key,
                                    const hal::WriteValue& value) {
    // Runs the whole write in the calling thread: on return it is done, and its failures reach the
    // caller as exceptions.
    setVariableValueSyncNG(std::move(device), key, value);
}

std::shared_ptr<si::SiVariable> IoHal::getVariableValueSync(std::shared_ptr<si::SiDevice>, const std::string&) {
    throw UtilsCpp::NotImplementedException("No getVariableValueSync() for IO HAL");
}

std::string IoHal::executeReadRequest(std::shared_ptr<UtilsCpp::JsonVal>, std::shared_ptr<UtilsCpp::JsonVal>, int) {
    return "not handled";
}

// ---- central module -----------------------------------------------------------------------------

void IoHal::minuteTick(int) {
    (void)m_pulses.saveConfig();
}

void IoHal::setRelayState(bool closed) {
    U_LogNotice(static_cast<unsigned>(m_logModule), "IO set relay : %u\n", closed ? 1u : 0u);
    // Drives bus 0 directly, with no need of an applied device. Nothing goes to the data sink
    // here; a configured relay channel picks up the new state at its next read.
    m_channels->writeValue(0, IO_TYPE_RELAY, "relay", closed ? 1 : 0, m_pulses);
}

void IoHal::onPowerSupplyStateChange(bool onMains) {
    U_LogNotice(static_cast<unsigned>(m_logModule), "Power supply %s\n", onMains ? "ON" : "OFF");
    // Starts equal to the new state, so if the call below leaves it alone, no change is seen and
    // no alarm is raised.
    bool previous = onMains;
    m_pulses.setPowerSupplyLastState(onMains, &previous);
    // The supply is going: what the counters hold is written before anything else.
    if (!onMains)
        (void)m_pulses.saveConfig();
    if (previous == onMains)
        return;
    m_dataSink->addSystemAlarm("GATEWAY", onMains ? "Power ON" : "Power OFF", false);
    m_dataSink->checkAlarmsToSend();
}

} // namespace io
