// The on-demand side of a Modbus master: reading and writing one variable of a configured device
// and raw read requests. Every operation builds a frame and hands it to the loop through the
// pending list, so none of them touches the bus and none may run on the loop thread.
#include "protocols/modbus/ModbusHal.h"

#include "devices/config/DeviceConfig.h"
#include "foundation/base/Assert.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/StringToNum.h"
#include "hal/DataStoreExceptions.h"
#include "protocols/modbus/ModbusException.h"
#include "protocols/modbus/ModbusRequestFactory.h"
#include "protocols/modbus/SiVariableModbusFactory.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <variant>

namespace Modbus {

namespace {

constexpr const char* kInModbusHal = "in Modbus Hal";

// A bit field counts as numeric here besides the types isNumericType accepts, so a factor read as
// a bit field is used and not refused.
bool isNumericScaleFactor(Common::VariableType2 type) {
    return Common::isNumericType(type) || type == Common::VAR2_BITFIELD;
}

// Each byte gives exactly two digits, zero-padded, so the text is twice the payload's length and
// can be split again without separators: the bytes 0x01 0xAB give "01ab", and no bytes give an
// empty text.
std::string toLowerHex(const std::vector<uint8_t>& bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    // Two digits and the terminating zero that snprintf writes.
    char pair[3];
    for (uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        out += pair;
    }
    return out;
}

// Scale factors are small powers of ten; a stored or read factor is truncated as the device's
// own scale factors are.
int scaleFactorFrom(double value) {
    // The clamp comes before the cast because converting a double beyond the range of int is
    // undefined. The cast then cuts towards zero: -2.7 gives -2, and 1e9 gives 100.
    return static_cast<int>(std::clamp(value, -100.0, 100.0));
}

// The power of ten of a stored scale factor; throws as storedScaleFactor says.
int scaleFactorOf(const std::optional<StoredValue>& stored) {
    // The three refusals are kept apart so that the message tells a factor that is absent from one
    // that is still null and from one that is no finite number. None of them falls back to 0,
    // which would pass for a valid factor of 1.
    if (!stored)
        throw UtilsCpp::InvalidStateException("Scale factor not set");
    if (stored->isNull)
        throw UtilsCpp::InvalidStateException("Scale factor not read yet");
    if (!isNumericScaleFactor(stored->type) || !std::isfinite(stored->value))
        throw UtilsCpp::InvalidStateException("Scale factor not numeric");
    return scaleFactorFrom(stored->value);
}

} // namespace

int ModbusHal::storedScaleFactor(const std::string& deviceName, const std::string& scaleFactorName) const {
    // A layer without a data store behaves as if the factor had never been stored: the empty
    // optional makes scaleFactorOf throw "Scale factor not set".
    return scaleFactorOf(m_dataStore ? m_dataStore->getVariableValueByName(deviceName, scaleFactorName) : std::nullopt);
}

// Looks for the factor in the reply first and in the data store second. It ends in one of three
// ways: the factor is set on the value, the value is marked as no reading, or
// InvalidStateException is thrown because no usable factor is known.
void ModbusHal::applyScaleFactor(SiVariableModbus& value, const std::vector<std::shared_ptr<SiVariableModbus>>& reply,
                                 const std::string& deviceName) const {
    if (!value.hasAScaleFactor())
        return;
    const std::string name = value.getScaleFactorName();
    // The factor read in the same reply is the one the device meant for this value.
    for (const auto& other : reply) {
        // An entry of the right name but of a non-numeric type is passed over, not refused, so the
        // search can still end at the stored factor.
        if (!other || other->getName() != name || !isNumericScaleFactor(other->getType()))
            continue;
        if (other->isNull() || !other->isValidValue()) {
            value.markNoValue(); // its factor was read but gave nothing: no reading, as polling says
            return;
        }
        value.setScaleFactorValue(scaleFactorFrom(other->getDoubleValue()));
        return;
    }
    const auto stored = m_dataStore ? m_dataStore->getVariableValueByName(deviceName, name) : std::nullopt;
    // A stored factor its device marked not valid is kept as no number: no reading either.
    if (stored && !stored->isNull && isNumericScaleFactor(stored->type) && std::isnan(stored->value)) {
        // This case must be caught before scaleFactorOf, which would throw "Scale factor not
        // numeric" on a NaN. An infinite stored factor is not caught here and does throw.
        value.markNoValue();
        return;
    }
    value.setScaleFactorValue(scaleFactorOf(stored));
}

// The lock covers the search only. The returned shared pointer keeps the device alive afterwards,
// even if a new configuration replaces the list meanwhile. The first device of that name wins, and
// null means there is none.
std::shared_ptr<SiDeviceModbus> ModbusHal::getSiDeviceModbusByName(std::string_view name) {
    LockScope lock(m_devicesMutex);
    for (const auto& item : m_devices) {
        U_ASSERT(item);
        if (item && item->m_deviceConfig && item->m_deviceConfig->getName() == name)
            return item;
    }
    return nullptr;
}

// Rebuilds the map that keepOpenConnection reads under m_devicesMutex. No lock is taken here, so
// the caller has to hold that mutex for the whole rebuild.
void ModbusHal::indexPeers(const std::vector<std::shared_ptr<SiDeviceModbus>>& devices) {
    // A new number makes every peer address cached by ModbusHalTCP::polledPeer stale: its stored
    // index no longer matches, so its keepOpen is looked up again at the device's next polled
    // request.
    m_peersIndex.fetch_add(1);
    m_peersByAddress.clear();
    for (const auto& device : devices) {
        U_ASSERT(device);
        if (!device || !device->m_deviceConfig)
            continue;
        const auto& tcp = device->m_deviceConfig->m_modbusTCP;
        U_ASSERT(UtilsCpp::IsNumberInRangeOf<unsigned>(tcp.m_port));
        // A port no frame can carry matches no request.
        if (!UtilsCpp::IsNumberInRangeOf<unsigned short>(tcp.m_port))
            continue;
        // The range check above keeps this cast from wrapping: a port of 70000 would become 4464
        // and its keepOpen would then be applied to another peer.
        const auto port = static_cast<unsigned short>(tcp.m_port);
        const int slave = device->getSlaveNumber();
        // The key is the address text as configured, so lookups compare text and not parsed
        // addresses. If port 502, slave 1 is configured twice at one address, first with keepOpen
        // true and then false, the single entry stays true.
        auto& entries = m_peersByAddress[tcp.m_ipAddress];
        // The first device configured at a peer decides for it.
        if (std::none_of(entries.begin(), entries.end(),
                         [&](const PeerEntry& e) { return e.port == port && e.slave == slave; }))
            entries.push_back({port, slave, tcp.m_keepOpen});
    }
}

// Tells whether a peer's connection stays open after use; lendConnection hands the negated answer
// to the repository. The slave is part of the match, so two slaves behind one address and port can
// get different answers.
bool ModbusHal::keepOpenConnection(const std::string& ipAddress, unsigned short port, int slave) const {
    if (ipAddress.empty())
        return false;
    // A pass over the pending frames gets here with the list's mutex already held, so code that
    // holds m_devicesMutex must not wait for that list, or the two threads block each other.
    LockScope lock(m_devicesMutex);
    const auto found = m_peersByAddress.find(ipAddress);
    // An address or a slave that no device is configured for, as a raw read request may name, gets
    // true; only an empty address gets false.
    if (found == m_peersByAddress.end())
        return true;
    for (const PeerEntry& entry : found->second)
        if (entry.port == port && entry.slave == slave)
            return entry.keepOpen;
    return true;
}

// Blocks the caller until the loop has finished the exchange. It reads the whole request the
// variable belongs to and then picks the one value out of the reply.
std::shared_ptr<si::SiVariable> ModbusHal::getVariableValueSync(std::shared_ptr<si::SiDevice> device,
                                                                const std::string& tag) {
    U_ASSERT(device);
    if (!device || !isMyDevice(device))
        throw UtilsCpp::InvalidStateException("No such a device in this hal");
    auto modbusDevice = getSiDeviceModbusByName(device->getName());
    if (!modbusDevice)
        throw UtilsCpp::InvalidStateException("No such a device in this hal");
    // The false says that the text is a tag and not a variable name.
    auto [request, definition] = modbusDevice->getVariableForTagOrName(si::TagOrVarName{tag, false});
    if (!definition)
        throw UtilsCpp::InvalidStateException("No modbus variable for tag");
    auto config = std::dynamic_pointer_cast<platform::DeviceConfig>(device);
    U_ASSERT(config);
    if (!config)
        throw UtilsCpp::InvalidStateException("No such a device in this hal");

    // All values of the request are kept, not just the wanted one, because applyScaleFactor looks
    // among them for the factor read at the same moment.
    const auto values = sendReadFrame(config, request);
    U_ASSERT(definition->m_tag == tag && !definition->m_name.empty());
    for (const auto& item : values) {
        U_ASSERT(item);
        if (item && item->getTag() == definition->m_tag && item->getName() == definition->m_name) {
            // A raw number would be 10 or 100 times off: the reading carries its scale factor as a
            // polled one does, or the read fails.
            applyScaleFactor(*item, values, device->getName());
            return item;
        }
    }
    // Also reached when the exchange itself failed: sendReadFrame then returns an empty list and
    // its error code is not passed on.
    throw UtilsCpp::InvalidStateException("Variable not found in response");
}

void ModbusHal::setVariableValueSyncNG(std::shared_ptr<si::SiDevice> device, const si::TagOrVarName& variable,
                                       const hal::WriteValue& value) {
    const auto [state, code] = doSetVariableValueSyncOrAsync(std::move(device), variable, value, true);
    if (state != MODBUSE_OK)
        ThrowModbusException(state, code, -1);
}

void ModbusHal::setVariableValueAsyncNG(std::shared_ptr<si::SiDevice> device, const si::TagOrVarName& variable,
                                        const hal::WriteValue& value) {
    // Exceptions about an unknown device, variable or tag, or a missing scale factor, still reach
    // the caller, since they arise before the frame is queued. Only the outcome on the bus is not
    // reported here.
    const auto [state, code] = doSetVariableValueSyncOrAsync(std::move(device), variable, value, false);
    (void)code; // a queued write always answers MODBUSE_OK, 0
    U_ASSERT(state == MODBUSE_OK);
}

std::pair<ModbusError, uint8_t> ModbusHal::doSetVariableValueSyncOrAsync(std::shared_ptr<si::SiDevice> device,
                                                                         const si::TagOrVarName& variable,
                                                                         const hal::WriteValue& value, bool sync) {
    // A device that is not this layer's is no error for a write: nothing is sent and the answer is
    // MODBUSE_OK, whereas getVariableValueSync throws in the same case.
    if (!device || !isMyDevice(device))
        return {MODBUSE_OK, 0};
    auto modbusDevice = getSiDeviceModbusByName(device->getName());
    if (!modbusDevice)
        throw sidata::NoDeviceException(kInModbusHal, UTILS_LOCATION);
    auto [request, definition] = modbusDevice->getVariableForTagOrName(variable);
    if (!definition) {
        if (variable.isVarName)
            throw sidata::NoVariableException(kInModbusHal, UTILS_LOCATION);
        throw sidata::NoTagException(kInModbusHal, UTILS_LOCATION);
    }
    auto config = std::dynamic_pointer_cast<platform::DeviceConfig>(device);
    U_ASSERT(config);
    if (!config)
        throw sidata::NoDeviceException(kInModbusHal, UTILS_LOCATION);
    if (std::holds_alternative<std::string_view>(value))
        throw UtilsCpp::NotImplementedException(UTILS_LOCATION);

    // The coefficients and the scale factor are inverted once, by the value class of the write
    // frame; here only the scale factor's current value is found.
    int scaleFactor = 0;
    // A bit field takes no scale factor (its value class ignores one).
    if (std::holds_alternative<double>(value) && !definition->m_scaleFactor.empty() &&
        definition->m_variableType != Common::VAR2_BITFIELD)
        scaleFactor = storedScaleFactor(device->getName(), definition->m_scaleFactor);
    // By now the definition and the scale factor have been found, so a queued write is refused
    // with the same exceptions as a waiting one, and nothing has been sent in those cases.
    if (!sync) {
        sendWriteFrameAsync(config, request, definition, value, scaleFactor);
        return {MODBUSE_OK, 0};
    }
    return sendWriteFrameSync(config, request, definition, value, scaleFactor);
}

std::pair<ModbusError, uint8_t> ModbusHal::sendWriteFrameSync(std::shared_ptr<platform::DeviceConfig> config,
                                                              std::shared_ptr<DefRequest> request,
                                                              std::shared_ptr<DefVariable2> definition,
                                                              const hal::WriteValue& value, int scaleFactor) {
    (void)request; // the write frame is laid out from the definition alone
    auto frame = ModbusRequestFactory::createRequestWrite(getInterfaceType(), config, definition, value, scaleFactor);
    U_ASSERT(frame);
    if (!frame)
        return {MODBUSE_OTHER_ERROR, 0};
    // A write asked for by someone is always worth a trace line.
    frame->m_logFrame = true;
    auto reply = sendFrame(frame);
    if (reply) {
        U_ASSERT(frame->m_error == MODBUSE_OK);
        return {MODBUSE_OK, 0};
    }
    // Without a reply the frame itself carries the outcome. It is read only after sendFrame has
    // returned, because until then the loop side may still be setting it.
    const ModbusError state = frame->m_error;
    if (state == MODBUSE_OK)
        return {MODBUSE_OK, 0};
    return {state, frame->m_exceptionCode};
}

void ModbusHal::sendWriteFrameAsync(std::shared_ptr<platform::DeviceConfig> config, std::shared_ptr<DefRequest> request,
                                    std::shared_ptr<DefVariable2> definition, const hal::WriteValue& value,
                                    int scaleFactor) {
    (void)request;
    auto frame = ModbusRequestFactory::createRequestWrite(getInterfaceType(), config, definition, value, scaleFactor);
    U_ASSERT(frame);
    if (!frame)
        return;
    // Nobody waits for the outcome: the log and the error list carry it.
    (void)sendFrameAsync(frame);
}

std::vector<std::shared_ptr<SiVariableModbus>> ModbusHal::sendReadFrame(std::shared_ptr<platform::DeviceConfig> config,
                                                                        std::shared_ptr<DefRequest> request) {
    U_ASSERT(config);
    if (!config)
        return {};
    std::string address;
    // On a serial line the address stays empty and the port 0, which is the form the other
    // overload demands there.
    uint16_t port = 0;
    uint8_t slave = 0;
    uint32_t timeout = 0;
    if (hasProtocol("modbusTCP")) {
        const auto& tcp = config->m_modbusTCP;
        U_ASSERT(UtilsCpp::IsNumberInRangeOf<uint16_t>(tcp.m_port));
        U_ASSERT(UtilsCpp::IsNumberInRangeOf<uint8_t>(tcp.m_slave));
        U_ASSERT(UtilsCpp::IsNumberInRangeOf<uint32_t>(tcp.m_respTimeout));
        address = tcp.m_ipAddress;
        port = static_cast<uint16_t>(tcp.m_port);
        slave = static_cast<uint8_t>(tcp.m_slave);
        timeout = static_cast<uint32_t>(tcp.m_respTimeout);
    } else {
        const auto& rtu = config->m_modbusRTU;
        U_ASSERT(UtilsCpp::IsNumberInRangeOf<uint8_t>(rtu.m_slave));
        U_ASSERT(UtilsCpp::IsNumberInRangeOf<uint32_t>(rtu.m_respTimeout));
        slave = static_cast<uint8_t>(rtu.m_slave);
        timeout = static_cast<uint32_t>(rtu.m_respTimeout);
    }
    return sendReadFrame(address, port, slave, timeout, std::move(request), false).first;
}

std::pair<std::vector<std::shared_ptr<SiVariableModbus>>, ModbusError>
ModbusHal::sendReadFrame(const std::string& ipAddress, unsigned short port, unsigned char slave, unsigned timeoutMs,
                         std::shared_ptr<DefRequest> request, bool keepOpenOnTimeout) {
    // The two sides are equal exactly in the two wrong cases: Modbus TCP without an address, and a
    // serial line with one.
    if (hasProtocol("modbusTCP") == ipAddress.empty())
        throw UtilsCpp::InvalidArgumentException(UTILS_LOCATION);
    U_ASSERT(request);
    if (!request)
        return {{}, MODBUSE_OTHER_ERROR};
    auto frame =
        ModbusRequestFactory::createRequestRead(getInterfaceType(), ipAddress, port, slave, timeoutMs, request);
    U_ASSERT(frame);
    if (!frame)
        return {{}, MODBUSE_OTHER_ERROR};
    // Set before the frame is queued, since from sendFrame on another thread works with it.
    frame->m_keepOpenOnTimeout = keepOpenOnTimeout;
    auto reply = sendFrame(frame);
    const ModbusError state = frame->m_error;
    if (!reply) {
        U_ASSERT(state != MODBUSE_OK && state != MODBUSE_PENDING);
        return {{}, state};
    }
    U_ASSERT(state == MODBUSE_OK);
    std::vector<std::shared_ptr<SiVariableModbus>> values;
    // Null headers, and those the factory makes no variable for, are left out. The result can thus
    // be shorter than the header list, and callers must find values by tag or name, not by
    // position.
    for (const auto& header : request->getVariableHeaders()) {
        U_ASSERT(header);
        if (!header)
            continue;
        auto value = SiVariableModbusFactory::createVariable(header);
        if (!value)
            continue;
        // Scale factors are not applied in this function; getVariableValueSync does that for the
        // one value it returns.
        value->readFromRequest(reply, *request);
        values.push_back(std::move(value));
    }
    return {std::move(values), state};
}

// An empty return text means success; any other text is the reason for the failure, and the result
// object is then left untouched.
std::string ModbusHal::executeReadRequest(std::shared_ptr<UtilsCpp::JsonVal> params,
                                          std::shared_ptr<UtilsCpp::JsonVal> result, int n) {
    if (!params)
        return "No parameters given";
    std::shared_ptr<ModbusGenericFrame> frame;
    try {
        // Only building the frame is guarded, so refused parameters come back as text, while an
        // exception out of sendFrame below goes on to the caller.
        frame = makeFrameForExecuteReadRequest(params, n);
    } catch (const UtilsCpp::ExceptionRoot& e) {
        return e.GetMessage();
    }
    U_ASSERT(frame);
    if (!frame)
        return "Invalid parameters";
    auto reply = sendFrame(frame);
    if (!reply)
        return frame->getErrorString();
    // The result object is optional: without one the request is still sent, and the caller learns
    // only whether it succeeded.
    if (result)
        result->setAttribString("result", toLowerHex(reply->getUtilPayloadAsVector()));
    return {};
}

} // namespace Modbus
