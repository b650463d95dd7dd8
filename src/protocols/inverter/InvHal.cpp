/*
 * Runs one inverter line: a thread polls the line's devices in turn through the family's driver
 * functions, and single variables can be read or written on demand. A turn goes from
 * managePollingFrames through handleRequest to handleGenericRequest, which fills the driver
 * entries, collects, and converts the answers into variables that are then recorded.
 * m_devicesMutex guards the device list, the current device and the sink. m_acquisitionLock admits
 * one acquisition at a time, and m_driverMutex is taken inside it around single driver calls. The
 * constructor sets up the driver record, which startHal's polling thread then relies on.
 */
#include "protocols/inverter/InvHal.h"

#include "data/DataManager.h"
#include "devices/config/DeviceConfig.h"
#include "devices/config/DeviceProtocolFields.h"
#include "devices/links/DeviceCommunicationErrors.h"
#include "devices/links/Serial.h"
#include "devices/model/SiTemplateFile.h"
#include "devices/model/SiVariableHeaderModbus.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Exceptions.h"
#include "protocols/inverter/InvCheck.h"
#include "protocols/inverter/InvDriverBindings.h"
#include "protocols/inverter/InvTemplate.h"
#include "protocols/modbus/SiDeviceModbus.h"
#include "protocols/modbus/SiVariableModbusFactory.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace inv {

namespace {

// Frees what the driver allocated during one acquisition, on every path out of it.
struct DriverBuffers {
    std::vector<ts_VarList2>& entries;
    ts_InvDeviceElement& element;
    ~DriverBuffers() {
        for (auto& entry : entries) {
            free(entry.valueText);
            entry.valueText = nullptr;
        }
        free(element.buffer);
        element.buffer = nullptr;
    }
};

std::shared_ptr<platform::DeviceConfig> configOf(const std::shared_ptr<si::SiDevice>& device) {
    return std::dynamic_pointer_cast<platform::DeviceConfig>(device);
}

std::shared_ptr<Modbus::InvTemplate> invTemplateOf(const platform::DeviceConfig& config) {
    if (!config.m_siTemplate)
        return nullptr;
    return std::dynamic_pointer_cast<Modbus::InvTemplate>(config.m_siTemplate->getTemplateConfig());
}

bool isNumberType(Common::VariableType2 type) {
    return Common::isNumericType(type) || type == Common::VAR2_BITFIELD;
}

} // namespace

// The order of the steps matters: the record is zeroed first, then the abort event is made inside
// it and the serial link registered, and only then does the driver's init fill in its functions.
// Zeroing later would wipe the event and the function slots.
InvHal::InvHal(std::shared_ptr<Device::Serial> serial, const std::string& protocol, int logModule)
    : platform::InverterLayer(logModule), Module("InvHal"), m_serial(std::move(serial)), m_protocol(protocol) {
    hal::Hal::m_name = "InvHal";
    m_protocolName = protocol;
    m_invIf = ts_InvInterface{};
    (void)U_EventInit(&m_invIf.abortEvent, 0); // a failure leaves an event that never fires
    registerSerialPort(m_serial);
    // The family's driver fills the record for the line's port.
    const DriverBinding binding = driverBinding(m_protocol);
    // A line without a port index is set up as port 0. A failed init is logged and construction
    // goes on, which works because the methods below test a function slot before they call it.
    if (binding.init != nullptr && binding.init(&m_invIf, portIndex() < 0 ? 0 : portIndex()) == 0)
        U_LogErr(static_cast<unsigned>(logModule), "[InvHal] Driver of %s not initialised on port %d\n",
                 m_protocol.c_str(), portIndex());
}

InvHal::~InvHal() {
    // What the SMA and SolarMax drivers allocated at binding.
    const DriverBinding binding = driverBinding(m_protocol);
    if (binding.release != nullptr)
        binding.release(&m_invIf);
    (void)U_EventClean(&m_invIf.abortEvent);
}

int InvHal::portIndex() const {
    return m_serial ? m_serial->getPortIndex() : -1;
}

void InvHal::setRecordSink(RecordSink sink) {
    LockScope lock(m_devicesMutex);
    m_recordSink = std::move(sink);
}

// ---- the protocol-layer interface -----------------------------------------------------------------

void InvHal::apply(std::shared_ptr<platform::DaqFileConfig> newConfig) {
    INV_CHECK(newConfig, "newConfig");
    // The new list is built without the lock and assigned under it, so a polling turn is held up
    // only briefly. A device being polled at that moment lives on through the shared pointer of
    // its turn.
    std::vector<std::shared_ptr<Modbus::SiDeviceModbus>> devices;
    if (newConfig) {
        for (const auto& device : newConfig->getDevices()) {
            auto config = configOf(device);
            if (config && isMyDevice(device))
                devices.push_back(std::make_shared<Modbus::SiDeviceModbus>(config));
        }
    }
    {
        LockScope lock(m_devicesMutex);
        m_devices = devices;
    }
    postApply(devices);
    U_LogDebug(static_cast<unsigned>(m_logModule), "[%s] New daq\n", m_protocol.c_str());
}

std::string InvHal::getProtocolName() const {
    return m_protocol;
}

bool InvHal::hasProtocol(std::string_view name) const {
    return name == m_protocol;
}

void InvHal::startHal() {
    {
        LockScope lock(m_devicesMutex);
        // Without a current device, the first turn of managePollingFrames begins at index 0.
        m_currentDevice.reset();
    }
    if (m_serial)
        (void)m_serial->open(); // a port that does not open pauses the polling until it is set up
    Start();
}

// The abort event is signalled before Stop so that a search in progress can end early. The port is
// closed last, after the thread was told to stop and the list was emptied.
void InvHal::stopHal() {
    (void)U_EventSignalAll(&m_invIf.abortEvent);
    Stop();
    {
        LockScope lock(m_devicesMutex);
        m_devices.clear();
        m_currentDevice.reset();
    }
    if (m_serial)
        m_serial->close();
}

void InvHal::unBindComPort() {
    m_serial.reset();
}

// A device belongs here when its template names this protocol and its stored bus equals the line's
// port index. Once the serial link is gone portIndex answers -1, so a device stored on bus 3 no
// longer matches.
bool InvHal::isMyDevice(std::shared_ptr<si::SiDevice> device) {
    auto config = configOf(device);
    if (!config)
        return false;
    auto tpl = invTemplateOf(*config);
    if (!tpl || tpl->getProtocolName() != m_protocol)
        return false;
    const platform::DeviceInvFields* fields = config->findBrand(m_protocol);
    return fields != nullptr && fields->m_bus == static_cast<long long>(portIndex());
}

void InvHal::setVariableValueSyncNG(std::shared_ptr<si::SiDevice> device, const si::TagOrVarName& key,
                                    const hal::WriteValue& value) {
    // Joins two ways of reporting: the called method answers an error text, empty for success, and
    // this one turns it into an exception.
    const std::string error = setVariableValueSync(std::move(device), key, value);
    if (!error.empty())
        throw UtilsCpp::SystemException(error, -1, UTILS_LOCATION);
}

void InvHal::setVariableValueAsyncNG(std::shared_ptr<si::SiDevice> device, const si::TagOrVarName& key,
                                     const hal::WriteValue& value) {
    U_ASSERT_FALSE();
    setVariableValueSyncNG(std::move(device), key, value);
}

std::shared_ptr<si::SiVariable> InvHal::getVariableValueSync(std::shared_ptr<si::SiDevice>, const std::string&) {
    throw UtilsCpp::NotImplementedException(UTILS_LOCATION);
}

std::string InvHal::executeReadRequest(std::shared_ptr<UtilsCpp::JsonVal>, std::shared_ptr<UtilsCpp::JsonVal>, int) {
    return "not handled";
}

platform::DeviceInfo InvHal::getDeviceInfo(long address) {
    U_ASSERT_FALSE();
    platform::DeviceInfo info;
    info.address = static_cast<int32_t>(address);
    return info;
}

// ---- what the families settle ---------------------------------------------------------------------

void InvHal::setDisplayInfoToDiscoveredDevice(v1Device&) const {
    U_ASSERT_FALSE();
}

void InvHal::parseTolm1Line(const std::string& line, std::vector<std::shared_ptr<Modbus::DefVariable2>>& list) {
    // The inv:: prefix is needed, since inside the class the plain name means this method. The
    // type function is taken from the record at each call and is null while no driver has filled
    // it.
    inv::parseTolm1Line(LineForm::Layer, LineContext{m_protocol, static_cast<unsigned>(m_logModule), m_invIf.getType},
                        line, list);
}

uint8_t InvHal::fillTolm1Var(ts_VarList2* entry, std::shared_ptr<Modbus::SiVariableHeaderModbus>& header) {
    return inv::fillTolm1Var(EntryForm::Layer, entry, header);
}

void InvHal::postApply(const std::vector<std::shared_ptr<Modbus::SiDeviceModbus>>&) {}

int InvHal::getDefaultTimeoutMs() const {
    return 2000;
}

void InvHal::handleRequest(std::shared_ptr<platform::DeviceConfig> device, std::shared_ptr<Modbus::InvTemplate> tpl) {
    handleGenericRequest(std::move(device), std::move(tpl));
}

std::shared_ptr<Modbus::SiVariableModbus> InvHal::createVariable(std::shared_ptr<Modbus::SiVariableHeaderModbus> h) {
    if (!h)
        return nullptr;
    const Common::VariableType2 type = h->getType();
    // Signed kinds get their value objects too: the drivers report them like the others.
    if (Common::isNumericType(type) || type == Common::VAR2_STRING)
        return Modbus::SiVariableModbusFactory::createVariable(h);
    return nullptr;
}

// Writes the same four fields that isEqual compares. The two must change together, or a device
// configured here would no longer be recognised when it is found again.
void InvHal::setDeviceConfig(platform::DeviceConfig* config, v1Device& device) {
    U_ASSERT(config != nullptr);
    platform::DeviceInvFields* fields = config ? config->findBrand(m_protocol) : nullptr;
    if (fields == nullptr)
        return;
    fields->m_bus = static_cast<long long>(portIndex());
    fields->m_serialNumber = device.m_serialNumber;
    fields->m_slave = device.m_networkAddress;
    fields->m_scanDelay = getDefaultTimeoutMs();
}

bool InvHal::isEqual(std::shared_ptr<platform::DeviceConfig> config, v1Device& device) {
    const platform::DeviceInvFields* fields = config ? config->findBrand(m_protocol) : nullptr;
    return fields != nullptr && fields->m_bus == static_cast<long long>(portIndex()) &&
           fields->m_serialNumber == device.m_serialNumber && fields->m_slave == device.m_networkAddress &&
           fields->m_scanDelay == getDefaultTimeoutMs();
}

std::shared_ptr<platform::DeviceInvFields>
InvHal::getInvFieldsFromDeviceConfig(const platform::DeviceConfig& config) const {
    const platform::DeviceInvFields* fields = config.findBrand(m_protocol);
    if (fields == nullptr)
        return nullptr;
    // The caller gets a copy and can use the values without holding on to the configuration's own
    // fields; only these four are carried over.
    auto copy = std::make_shared<platform::DeviceInvFields>();
    copy->m_serialNumber = fields->m_serialNumber;
    copy->m_bus = fields->m_bus;
    copy->m_slave = fields->m_slave;
    copy->m_scanDelay = fields->m_scanDelay;
    return copy;
}

std::string InvHal::setVariableValueSync(std::shared_ptr<si::SiDevice>, const si::TagOrVarName&,
                                         const hal::WriteValue&) {
    U_ASSERT_FALSE();
    return std::string();
}

// ---- the loop ---------------------------------------------------------------------------------------

void InvHal::EntryPoint() {
    sendFrameLoop();
}

// Answers true when there is nothing to poll on: no link, or one still closed after the attempt to
// reopen it. The loop then skips polling but goes on serving searches and creations.
bool InvHal::pauseSendFrameLoop() {
    // A line that could not be opened or set up is tried again, less and less often.
    if (m_serial && !m_serial->isOpened())
        (void)m_serial->reopenWhenDue();
    return !m_serial || !m_serial->isOpened();
}

void InvHal::sendFrameLoop() {
    const auto module = static_cast<unsigned>(m_logModule);
    U_LogDebug(module, "[%s] Start sendFrameLoop\n", m_protocol.c_str());
    // wait_for needs this lock held and gives it up while it sleeps, which lets another thread
    // post an event.
    std::unique_lock<std::timed_mutex> lock(m_condition.GetLockerObj());
    while (!Stopping()) {
        try {
            U_LogDebug(module, "[%s] sendFrameLoop\n", m_protocol.c_str());
            // A steady-clock limit: a clock step during the wait neither stalls nor hurries it.
            if (!IsEventPending())
                m_condition.m_cond.wait_for(lock, std::chrono::milliseconds(kWaitMs));
            // The stop may have come during the wait; without this second test one more search or
            // poll would run.
            if (Stopping())
                break;
            if (GetEventCount(EVENT_SEARCH) > 0) {
                // The count is cleared before the search runs. Requests counted so far share this
                // one search, while a request that arrives during it is seen on the next pass.
                SetEventCount(EVENT_SEARCH, 0);
                lock.unlock();
                Callback callback;
                {
                    LockScope devices(m_devicesMutex);
                    callback = m_callback;
                }
                try {
                    search(callback);
                } catch (...) {
                    // The outer handler swallows the exception and loops back to wait_for, which
                    // requires the lock to be held, so it is taken again before the rethrow.
                    lock.lock();
                    throw;
                }
                lock.lock();
            }
            if (GetEventCount(EVENT_CREATE) > 0) {
                SetEventCount(EVENT_CREATE, 0);
                lock.unlock();
                Callback callback;
                bool templatesOnly = false;
                {
                    LockScope devices(m_devicesMutex);
                    callback = m_callback;
                    templatesOnly = m_templatesOnly;
                }
                try {
                    createDevices(templatesOnly, callback);
                } catch (...) {
                    lock.lock();
                    throw;
                }
                lock.lock();
            }
            if (!pauseSendFrameLoop()) {
                (void)U_EventReset(&m_invIf.abortEvent);
                managePollingFrames();
            }
        } catch (const std::exception& e) {
            U_LogErr(module, "[%s] sendFrameLoop exception %s\n", m_protocol.c_str(), e.what());
        }
    }
    U_LogDebug(module, "[%s] Exit sendFrameLoop\n", m_protocol.c_str());
}

// Serves one device per call, so that searches and creations get their chance between two devices.
void InvHal::managePollingFrames() {
    std::shared_ptr<Modbus::SiDeviceModbus> device;
    RecordSink sink;
    {
        LockScope lock(m_devicesMutex);
        if (!m_currentDevice) {
            if (m_devices.empty())
                return;
            m_currentIndex = 0;
        } else {
            if (m_devices.empty()) {
                m_currentDevice.reset();
                return;
            }
            // The list may have shrunk since the last turn: wrap at or beyond its end.
            m_currentIndex = m_currentIndex + 1 >= m_devices.size() ? 0 : m_currentIndex + 1;
        }
        m_currentDevice = m_devices[m_currentIndex];
        // The local copies keep the device and the sink usable after the lock is released, even
        // when apply replaces the list while the driver works.
        device = m_currentDevice;
        sink = m_recordSink;
    }
    const auto& config = device->m_deviceConfig;
    U_LogDebug(static_cast<unsigned>(m_logModule), "[%s] Send Request %s\n", m_protocol.c_str(),
               device->getName().c_str());
    handleRequest(config, config ? invTemplateOf(*config) : nullptr);
    std::vector<std::shared_ptr<si::SiVariable>> values;
    // The swap empties the device's list for its next turn. The gathered values are handed on even
    // when there are none.
    values.swap(device->m_siVariables);
    if (sink)
        sink(device, values, config);
    else
        sidata::DataManager::getConcreteInstance()->recordDataSet(device, values, true, config);
}

void InvHal::handleGenericRequest(std::shared_ptr<platform::DeviceConfig> device,
                                  std::shared_ptr<Modbus::InvTemplate> tpl) {
    U_ASSERT(tpl);
    if (!tpl)
        return;
    const auto values = handleGenericRequest(device, tpl->getVariableHeadersModbus());
    std::shared_ptr<Modbus::SiDeviceModbus> current;
    {
        LockScope lock(m_devicesMutex);
        // The values go to the current device of the polling turn, not to the argument, so this
        // overload suits only calls made within a turn. stopHal may have cleared the current
        // device meanwhile, and the values are then dropped.
        current = m_currentDevice;
    }
    U_ASSERT(current);
    if (!current)
        return;
    for (const auto& value : values)
        current->handleModbusVariable(value);
}

std::vector<std::shared_ptr<Modbus::SiVariableModbus>>
InvHal::handleGenericRequest(std::shared_ptr<platform::DeviceConfig> device,
                             const std::vector<std::shared_ptr<Modbus::SiVariableHeaderModbus>>& headers) {
    // Polling and reads on demand share this sequence: fill the entries, take the acquisition
    // lock, ask for the device information if needed, collect, then extract value by value. An
    // empty result means that nothing was obtained, while a lock not obtained in time throws.
    const auto module = static_cast<unsigned>(m_logModule);
    std::vector<std::shared_ptr<Modbus::SiVariableModbus>> result;
    INV_CHECK(device, "device");
    if (!device)
        return result;
    auto invFields = getInvFieldsFromDeviceConfig(*device);
    INV_CHECK(invFields, "invFields");
    if (!invFields)
        return result;
    ts_InvDeviceElement element{};
    const bool slaveFits =
        invFields->m_slave >= 0 && invFields->m_slave <= static_cast<long long>(std::numeric_limits<uint32_t>::max());
    INV_CHECK(slaveFits, "IsNumberInRangeOf<unsigned long>(invFields->m_slave, pElement.Device_Adresse)");
    element.Device_Adresse = static_cast<uint32_t>(invFields->m_slave);

    // Only the polled variables reach the driver; the entries keep the headers' order.
    std::vector<std::shared_ptr<Modbus::SiVariableHeaderModbus>> polled;
    polled.reserve(headers.size());
    for (const auto& header : headers) {
        const auto& def = header ? header->getDefVariable() : nullptr;
        if (def && def->m_action != 0)
            polled.push_back(header);
    }
    std::vector<ts_VarList2> entries;
    const std::vector<size_t> positions = fillEntries(
        [this](ts_VarList2* entry, std::shared_ptr<Modbus::SiVariableHeaderModbus>& header) {
            return fillTolm1Var(entry, header);
        },
        polled, entries, m_protocol, module);
    const int count = static_cast<int>(entries.size());

    std::unique_lock<std::recursive_timed_mutex> acquisition(m_acquisitionLock, std::defer_lock);
    // The wait is limited so that a caller is not stuck behind a slow acquisition. Past
    // kAcquisitionLockMs the call throws, before the driver has allocated anything for it.
    if (!acquisition.try_lock_for(std::chrono::milliseconds(kAcquisitionLockMs)))
        throw UtilsCpp::LockException("TimedLockable::Lock failed", UTILS_LOCATION);
    // Declared after the entries, the element and the lock, so it is destroyed before them: on a
    // return or an exception the driver's memory is freed while its owners still exist and the
    // lock is still held.
    DriverBuffers buffers{entries, element};
    const uint32_t startTick = U_GetTickCount();

    // m_deviceInfoKnown outlives the call: the information is requested until the driver has
    // answered once, and again after a collection that brought nothing.
    if (!m_deviceInfoKnown && m_invIf.deviceGetInfo != nullptr) {
        int answer = 0;
        int errorType = 0;
        {
            LockScope driver(m_driverMutex);
            answer = m_invIf.deviceGetInfo(&m_invIf, invFields->m_serialNumber.c_str(), &element, &element.buffer);
            // Read under the same lock as the call, since another driver call could overwrite it
            // before it is looked at.
            errorType = m_invIf.lastErrorType;
        }
        m_deviceInfoKnown = answer != 0;
        if (answer == 0) {
            auto* errors = Device::DeviceCommunicationErrors::getConcreteInstance();
            if (errorType == 1)
                errors->addError(device, sidata::ERROR_TYPE_TIMEOUT, "");
            else
                errors->addError(device, sidata::ERROR_TYPE_READ_FAILED, "Device read information failed.");
        }
    }
    if (m_deviceInfoKnown) {
        const auto collectStart = std::chrono::steady_clock::now();
        int collected = 0;
        if (m_invIf.dataCollect != nullptr) {
            LockScope driver(m_driverMutex);
            // The address is taken from the element because deviceGetInfo may have replaced the
            // configured one. `&device` is the shared_ptr address that InvHal_AddError casts back,
            // and it stays valid for the whole call.
            collected = m_invIf.dataCollect(&m_invIf, element.Device_Adresse, entries.data(), count, &device, module);
        }
        if (collected == 0) {
            // Clearing the flag does two things: it skips the extraction below, and it makes the
            // next call ask for the device information again.
            m_deviceInfoKnown = false;
            U_LogDebug(module, "[%s] no data collected for device %s, status set to FALSE\n", m_protocol.c_str(),
                       device->getName().c_str());
        } else {
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - collectStart)
                    .count();
            U_LogDebug(module, "[%s] Device %s, nbVar: %d, nbData: %d, collected: %d in %lld ms\n", m_protocol.c_str(),
                       device->getName().c_str(), count, static_cast<int>(element.dataCount), collected,
                       static_cast<long long>(ms));
        }
    }
    if (m_invIf.syncOnlineData != nullptr)
        (void)m_invIf.syncOnlineData(&m_invIf);

    if (m_deviceInfoKnown) {
        for (size_t k = 0; k < entries.size(); ++k) {
            double number = 0.0;
            char* text = nullptr;
            int extracted = 0;
            if (m_invIf.dataGetValue != nullptr) {
                // The driver mutex is taken for one value at a time, so a waiting write can get in
                // between two values.
                LockScope driver(m_driverMutex);
                extracted = m_invIf.dataGetValue(&entries[k], &number, &text);
            }
            if (extracted == 0) {
                U_LogWarning(module, "[%s] Conversion failed\n", m_protocol.c_str());
                continue;
            }
            // Two steps lead from an entry back to its header: with positions {0, 2}, entry 1
            // belongs to polled[2]. Using k directly would give values to the wrong variables as
            // soon as one entry was skipped.
            auto variable = createVariable(polled[positions[k]]);
            if (!variable) {
                U_LogWarning(module, "[%s] unknown variable\n", m_protocol.c_str());
                continue;
            }
            INV_CHECK(variable->isNull(), "modbusVariable->isNull()");
            if (isNumberType(variable->getType())) {
                variable->setRawValue(number);
            } else if (text == nullptr) {
                U_ASSERT_FALSE();
            } else {
                U_LogDebug(module, "[%s] : setValueString(%s)\n", m_protocol.c_str(), text);
                // The variable gets its own std::string, because `buffers` frees the driver's text
                // when the method returns.
                variable->setRawValue(std::string(text));
            }
            INV_CHECK(!variable->isNull(), "!modbusVariable->isNull()");
            result.push_back(variable);
        }
    }
    U_LogDebug(module, "[%s] Data collect done : %zu/%d variables in %u ms\n", m_protocol.c_str(), result.size(), count,
               U_GetTickCount() - startTick);
    return result;
}

// ---- reads and writes on demand -------------------------------------------------------------------

InvHal::Operation InvHal::prepareOperationOnVariable(std::shared_ptr<si::SiDevice> device, const std::string& tag) {
    if (!isMyDevice(device))
        throw UtilsCpp::InvalidStateException("Invalid device for this hal", UTILS_LOCATION);
    // The caller's device object need not be the one in the list, so the line's own is looked up
    // by name. The first match is taken, as is the first header with the tag further down.
    const std::string name = device->getName();
    std::shared_ptr<Modbus::SiDeviceModbus> found;
    {
        LockScope lock(m_devicesMutex);
        for (const auto& candidate : m_devices) {
            if (candidate->m_deviceConfig && candidate->m_deviceConfig->m_name == name) {
                found = candidate;
                break;
            }
        }
    }
    if (!found)
        throw UtilsCpp::InvalidStateException("No such a device in this hal", UTILS_LOCATION);
    auto tpl = invTemplateOf(*found->m_deviceConfig);
    if (tpl) {
        for (const auto& header : tpl->getVariableHeadersModbus()) {
            const auto& def = header ? header->getDefVariable() : nullptr;
            if (def && def->m_tag == tag)
                return Operation{0.0, header, found};
        }
    }
    throw UtilsCpp::InvalidStateException("No variable found for tag", UTILS_LOCATION);
}

InvHal::Operation InvHal::prepareOperationOnVariable(std::shared_ptr<si::SiDevice> device, const std::string& tag,
                                                     double value) {
    Operation operation = prepareOperationOnVariable(std::move(device), tag);
    const auto& def = std::get<1>(operation)->getDefVariable();
    INV_CHECK(def->m_scaleFactor.empty(), "variableDef->getScaleFactor() .empty()");
    // Undoes the scaling value = raw * m_coeffA + m_coeffB: with a gain of 0.1 and an offset of
    // -40, a value of 25 becomes (25 + 40) / 0.1 = 650.
    std::get<0>(operation) = (value - def->m_coeffB) / def->m_coeffA;
    return operation;
}

std::shared_ptr<si::SiVariable> InvHal::getVariableValueSyncDefaultImpl(std::shared_ptr<si::SiDevice> device,
                                                                        const std::string& tag) {
    auto [raw, header, found] = prepareOperationOnVariable(std::move(device), tag);
    (void)raw;
    // A single header takes the same path as a poll, with its lock and device information. A
    // variable whose action is 0 is filtered out there, so asking for it ends in the exception
    // below.
    const auto res = handleGenericRequest(found->m_deviceConfig, {header});
    if (res.empty())
        throw UtilsCpp::InvalidStateException("Failed to get variable for tag " + tag, UTILS_LOCATION);
    INV_CHECK(res.size() == 1, "res.size() == 1");
    return res.front();
}

void InvHal::setVariableValueDefaultImplNG(std::shared_ptr<si::SiDevice> device, const si::TagOrVarName& key,
                                           const hal::WriteValue& value) {
    if (!std::holds_alternative<double>(value))
        throw UtilsCpp::NotAuthorizedException("Write not allowed for " + m_protocol, UTILS_LOCATION);
    if (key.isVarName) {
        U_ASSERT_FALSE();
        return;
    }
    auto [raw, header, deviceModbus] = prepareOperationOnVariable(std::move(device), key.name, std::get<double>(value));
    INV_CHECK(deviceModbus, "deviceModbus");
    INV_CHECK(header, "variableDef");
    // Zeroed so that valueText is null unless the driver sets it, which makes the free after the
    // call valid either way.
    ts_VarList2 entry{};
    (void)fillTolm1Var(&entry, header);
    INV_CHECK(m_invIf.setValue != nullptr, "m_invIf.setValue != nullptr");
    int answer = 0;
    if (m_invIf.setValue != nullptr) {
        auto fields = getInvFieldsFromDeviceConfig(*deviceModbus->m_deviceConfig);
        const int slave = fields ? static_cast<int>(fields->m_slave) : 0;
        // Only the driver mutex is taken, not the acquisition lock, so a write waits for the
        // driver call in progress and not for a whole acquisition.
        LockScope driver(m_driverMutex);
        answer = m_invIf.setValue(&m_invIf, slave, &entry, static_cast<unsigned>(m_logModule), raw);
    }
    free(entry.valueText);
    if (answer == 0)
        throw UtilsCpp::InvalidStateException("Failed to set variable for tag " + key.name, UTILS_LOCATION);
}

platform::DeviceInfo InvHal::getDeviceInfoDefaultImpl(long address) const {
    INV_CHECK(m_invIf.getInverterInfo2 != nullptr, "m_invIf.getInverterInfo2 != nullptr");
    if (m_invIf.getInverterInfo2 == nullptr)
        throw UtilsCpp::NotImplementedException(UTILS_LOCATION);
    char first[128] = {};
    char second[128] = {};
    int answer = 0;
    {
        LockScope driver(m_driverMutex);
        answer = m_invIf.getInverterInfo2(const_cast<ts_InvInterface*>(&m_invIf), address, first, sizeof first, second,
                                          sizeof second, static_cast<unsigned>(m_logModule));
    }
    // Unlike setValue and deviceGetInfo, this driver function answers 0 for success; another
    // answer becomes the code of the exception.
    if (answer != 0)
        throw UtilsCpp::IOException(answer, UTILS_LOCATION);
    // A driver that fills a whole buffer would leave no closing 0, so each text is ended at 127
    // characters at the latest.
    first[sizeof first - 1] = '\0';
    second[sizeof second - 1] = '\0';
    platform::DeviceInfo info;
    info.address = static_cast<int32_t>(address);
    info.serialNumber = first;
    info.model = second;
    return info;
}

} // namespace inv
