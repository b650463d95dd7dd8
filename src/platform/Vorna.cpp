#include "platform/Vorna.h"

#include "platform/RegulationHelper.h"

#include "data/AlarmsManager.h"
#include "data/DataManager.h"
#include "data/ModbusDataStore.h"
#include "devices/config/DeviceConfigFile.h"
#include "devices/config/SchedulerManager.h"
#include "devices/config/ScriptManager.h"
#include "devices/links/DeviceCommunicationErrors.h"
#include "devices/links/Serial.h"
#include "devices/links/SerialHal.h"
#include "devices/model/TemplateManager.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/utils/Cleaner.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/LogFileTee.h"
#include "foundation/utils/SerializeExecutor.h"
#include "hal/Hal.h"
#include "protocols/modbus/ModbusBridgeTcpToHal.h"
#include "protocols/modbus/ModbusHalTCP.h"
#include "protocols/modbus/ModbusSunSpec.h"
#include "settings/ConfigManager.h"
#include "settings/FtpConnection.h"
#include "settings/SerialParameters.h"
#include "settings/ServerConfig.h"
#include "settings/StatusManager.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <utility>

namespace platform {

namespace {

struct PortNames {
    const char* devicePath;
    const char* txLed;
    const char* rxLed;
    const char* interfaceName;
};

constexpr PortNames kPorts[Vorna::kSerialPorts] = {
    {"/dev/ttymxc1", "tx485-1", "rx485-1", "serial1"},
    {"/dev/ttymxc2", "tx485-2", "rx485-2", "serial2"},
    {"/dev/ttymxc3", "tx485-3", "rx485-3", "serial3"},
};
constexpr const char* kPort2UsbPath = "/dev/ttyUSB0";
// The web server answers before the start is over, and a settings change made through it holds
// the device file while it is saved: the start waits for it rather than stopping the process.
constexpr unsigned kStartLendMs = 15000;

constexpr const char* kAckFiles[Vorna::kServers] = {"./data/ack1/ACK.json", "./data/ack2/ACK.json"};

// A shared pointer that does not own: the module keeps the object and outlives the registration.
template <class T> std::shared_ptr<T> NotOwned(T* object) {
    return std::shared_ptr<T>(object, [](T*) {});
}

// Runs one step of the loop or of the minute work; an exception is logged and the next step runs,
// so that one failing store neither ends the module's thread nor keeps the others from saving.
template <class F> void Guarded(int logModule, const char* step, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        U_LogErr(logModule, "Vorna: %s failed: %s\n", step, e.what());
    } catch (...) {
        U_LogErr(logModule, "Vorna: %s failed\n", step);
    }
}

// Serial settings applied to a port reach the module through this binder.
class VornaSerialHalBinder : public Device::SerialHalBinder {
public:
    explicit VornaSerialHalBinder(Vorna& vorna) : m_vorna(vorna) {}
    void setSerialHal(int portIndex, const std::string& protocol) override {
        m_vorna.setSerialHal(portIndex, protocol);
    }

private:
    Vorna& m_vorna;
};

} // namespace

Vorna::Vorna()
    : Thread("Vorna"), m_commandExecutor(std::make_unique<UtilsCpp::SerializeExecutor2>(
                           kCommandQueue, "CommandExecutor", kCommandLogModule)) {}

Vorna::~Vorna() {
    if (m_ticHal)
        Guarded(m_logModule, "TIC layer stop", [&] { m_ticHal->stopAndJoinThread(); });
    if (m_ioHal)
        Guarded(m_logModule, "I/O layer stop", [&] { m_ioHal->stopHal(); });
    stopLoop();
    if (m_serialHalBinder) {
        Device::installSerialHalBinder(nullptr);
        m_serialHalBinder.reset();
    }
    m_regulationHelper.reset();
    m_deviceScanner.reset();
    m_scriptManager.reset();
    m_mqttWebServiceExecutor.reset();
    if (m_modbusBridgeTcpToHal)
        m_modbusBridgeTcpToHal->unregisterAll(); // asserted by its destructor when StopModule did not run
    m_modbusBridgeTcpToHal.reset();
    if (m_commandExecutor && !m_commandExecutorStopped)
        m_commandExecutor->StopAndJoin();
    m_commandExecutor.reset();
}

void Vorna::setStores(VornaStores stores) {
    m_stores = std::move(stores);
}

void Vorna::init(int logModule, const std::vector<UtilsCpp::VoltageCurrentAdcConf>& adcConfs,
                 const std::vector<UtilsCpp::CountingGeneralInputConf>& countingConfs,
                 const UtilsCpp::LatchingRelayConf& relayConf, bool cmdRebootIsOnlyRestart,
                 bool simPeriodicChangeForPulse, bool logAllModbusFrames, bool serial3isUsb0, std::string_view refDir) {
    // 1.
    m_logModule = logModule;
    m_cmdRebootIsOnlyRestart = cmdRebootIsOnlyRestart;
    m_logAllModbusFrames = logAllModbusFrames;
    m_providers = vornaProviders();
    if (!m_stores.secondTick) {
        m_stores.secondTick = [](long second) { sidata::DataManager::getConcreteInstance()->secondTick(second); };
        if (!m_stores.nextSecondDue)
            m_stores.nextSecondDue = [](long second) {
                return sidata::DataManager::getConcreteInstance()->nextSecondDue(second, kLongestSleepS);
            };
    }
    if (!m_stores.saveLastValues)
        m_stores.saveLastValues = [] { sidata::DataManager::getConcreteInstance()->handleDataColdStorage(); };
    if (!m_stores.alarmsMinuteTick)
        m_stores.alarmsMinuteTick = [] { sidata::AlarmsManager::getConcreteInstance()->minuteTick(); };
    if (!m_stores.commErrorsMinuteTick)
        m_stores.commErrorsMinuteTick = [] { Device::DeviceCommunicationErrors::getConcreteInstance()->minuteTick(); };
    if (!m_stores.schedulesMinuteTick)
        m_stores.schedulesMinuteTick = [](tm& now) { SchedulerManager::getConcreteInstance()->minuteTick(now); };

    auto dataStore = std::make_shared<sidata::ModbusDataStore>();
    DeviceConfigFile* deviceFile = DeviceConfigFile::getInstance();

    // 2.
    m_modbusBridgeTcpToHal = std::make_unique<Modbus::ModbusBridgeTcpToHal>(
        kSerialPorts, m_logAllModbusFrames,
        // The bridge is this module's and goes before it.
        [this](const std::string& command) { onModbusSlaveCommand(command); }, kBridgeLogModule, dataStore,
        m_providers.firmwareInfo);

    // 3.
    m_mqttWebServiceExecutor.reset();
    if (m_providers.makeMqttServices)
        m_mqttWebServiceExecutor =
            m_providers.makeMqttServices(kServers, m_commandExecutor.get(), m_cmdRebootIsOnlyRestart, kMqttLogModule);
    else
        U_LogWarning(m_logModule, "Vorna: no permanent MQTT services\n");

    // 4. The device paths are board paths: the link puts the board root in front.
    {
        auto binder = std::make_shared<VornaSerialHalBinder>(*this);
        Device::installSerialHalBinder(binder);
        m_serialHalBinder = binder;
    }
    for (int port = 0; port < kSerialPorts; ++port) {
        std::string devicePath = kPorts[port].devicePath;
        if (port == 2) {
            Device::SerialParameters::s_serial3isUsb0 = serial3isUsb0;
            if (serial3isUsb0)
                devicePath = kPort2UsbPath;
        }
        m_serials[port] = std::make_shared<Device::Serial>(m_logModule, port, devicePath, kPorts[port].txLed,
                                                           kPorts[port].rxLed, kPorts[port].interfaceName);
        deviceFile->registerSerialConfigListener(port, m_serials[port]);
        deviceFile->registerSerialConfigListener(
            port, NotOwned<ConfigListener<Device::SerialParameters>>(m_modbusBridgeTcpToHal.get()));
    }

    // 5.
    deviceFile->registerDaqListener(NotOwned<ConfigListener<DaqFileConfig>>(m_modbusBridgeTcpToHal.get()));

    // 6.
    if (m_mqttWebServiceExecutor)
        for (int server = 0; server < kServers; ++server)
            ConfigManager::getConcreteInstance()->registerServerConfigListener(
                server, NotOwned<ConfigListener<rsi::ServerConfig>>(m_mqttWebServiceExecutor.get()));

    // 7.
    for (int server = 0; server < kServers; ++server)
        m_commandAckFile[server] = std::make_shared<UtilsCpp::LogFileTee>(kAckFiles[server]);

    // 8.
    m_HalModbusTCP = std::make_shared<Modbus::ModbusHalTCP>(kModbusLogModule, m_logAllModbusFrames, dataStore);
    deviceFile->registerDaqListener(m_HalModbusTCP);

    // 9.
    U_ASSERT(!m_ioHal);
    m_ioHal.reset();
    if (m_providers.makeIoLayer) {
        m_ioHal = m_providers.makeIoLayer(adcConfs, countingConfs, relayConf, simPeriodicChangeForPulse, kIoLogModule);
        if (m_ioHal)
            deviceFile->registerDaqListener(m_ioHal);
    }
    if (!m_ioHal)
        U_LogWarning(m_logModule, "Vorna: no I/O layer\n");

    // 10.
    U_ASSERT(!m_ticHal);
    m_ticHal.reset();
    if (m_providers.makeTicLayer) {
        m_ticHal = m_providers.makeTicLayer(kTicLogModule);
        if (m_ticHal)
            deviceFile->registerDaqListener(m_ticHal);
    }
    if (!m_ticHal)
        U_LogWarning(m_logModule, "Vorna: no TIC layer\n");

    // 11.
    Modbus::ModbusSunSpec::getConcreteInstance()->RegisterHal(Common::InterfaceType::INTERFACE_TYPE_ETHERNET,
                                                              m_HalModbusTCP);

    // 12.
    auto* dataManager = sidata::DataManager::getConcreteInstance();
    dataManager->registerHal(m_HalModbusTCP);
    if (m_ioHal)
        dataManager->registerHal(m_ioHal);
    if (m_ticHal)
        dataManager->registerHal(m_ticHal);

    // 13.
    m_regulationHelper = std::make_shared<RegulationHelper>(m_logModule);

    // 14.
    m_deviceScanner.reset();
    if (m_providers.makeDeviceScanner)
        m_deviceScanner = m_providers.makeDeviceScanner(kSerialPorts);
    if (m_deviceScanner) {
        if (m_ticHal)
            m_deviceScanner->registerTicHal(m_ticHal);
    } else {
        U_LogWarning(m_logModule, "Vorna: no device scanner\n");
    }

    // 15.
    ConfigManager::getConcreteInstance()->loadConfig();
    TemplateManager::getConcreteInstance()->loadConfig(refDir, m_logModule);
    SchedulerManager::getConcreteInstance()->loadConfig();
    {
        auto writable = deviceFile->preemptToChangeConfig("Vorna::init()", kStartLendMs);
        writable->loadConfigQuietly(m_logModule);
    }
    StatusManager::getConcreteInstance()->loadConfig();

    // 16.
    m_scriptManager = std::make_unique<ScriptManagerWritable>(m_logModule);

    // 17.
    dataManager->initDone();

    // 18.
    Start();
}

std::array<std::shared_ptr<hal::Hal>, Vorna::kSerialPorts> Vorna::copySerialHals() {
    LockScope lock(m_halMutex);
    return m_serialHals;
}

std::shared_ptr<hal::Hal> Vorna::getSerialHal(int port) {
    if (port < 0 || port >= kSerialPorts)
        return nullptr;
    LockScope lock(m_halMutex);
    return m_serialHals[port];
}

std::shared_ptr<Device::Serial> Vorna::getSerial(int port) const {
    if (port < 0 || port >= kSerialPorts)
        return nullptr;
    return m_serials[port];
}

void Vorna::EntryPoint() {
    const auto& clock = sidata::GetDataClock();
    if (m_ioHal)
        Guarded(m_logModule, "I/O layer start", [&] { m_ioHal->startHal(); });
    if (m_ticHal)
        Guarded(m_logModule, "TIC layer start", [&] { m_ticHal->startThread(); });
    for (const auto& layer : copySerialHals())
        if (layer)
            Guarded(m_logModule, "serial layer start", [&] { layer->startHal(); });
    U_ASSERT(m_HalModbusTCP);
    if (m_HalModbusTCP)
        Guarded(m_logModule, "Modbus TCP layer start", [&] { m_HalModbusTCP->startHal(); });

    // Whatever makes the tick due sooner than the loop's sleep ends (a collect requested, the
    // devices changed) ends the sleep; gone with the loop.
    if (m_stores.nextSecondDue)
        sidata::DataManager::setTickWake([this] { m_loopWake.wake(); });
    auto noWake = UtilsCpp::MakeCleanerFromQuietFunction([this] {
        if (m_stores.nextSecondDue)
            sidata::DataManager::setTickWake(nullptr);
    });

    long lastSecond = 0;
    int lastMinuteOfDay = 0;
    // Whether the last minute work was over its budget: a loaded machine is no fault, one line
    // when the work becomes slow and one when it is back within the budget say all there is.
    bool minuteWorkSlow = false;
    while (!Stopping()) {
        // Taken before the tick looks at what is due: a wake from then on ends this turn's sleep.
        const uint64_t seen = m_loopWake.seen();
        time_t now = static_cast<time_t>(clock.realTimeMs() / 1000);
        tm local{};
        localtime_r(&now, &local);
        const int minuteOfDay = local.tm_hour * 60 + local.tm_min;

        const long second = static_cast<long>(clock.realTimeMs() / 1000);
        if (second != lastSecond)
            Guarded(m_logModule, "second tick", [&] { m_stores.secondTick(second); });

        if (minuteOfDay != lastMinuteOfDay) {
            const uint32_t start = clock.tickMs();
            Guarded(m_logModule, "minute work", [&] { minuteTick(local, minuteOfDay); });
            const uint32_t elapsed = clock.tickMs() - start;
            const bool slow = elapsed >= kMinuteWorkWarningMs;
            if (slow && !minuteWorkSlow)
                U_LogWarning(m_logModule, "Vorna::minuteTick() in %u ms, over its budget of %u ms\n", elapsed,
                             kMinuteWorkWarningMs);
            else if (!slow && minuteWorkSlow)
                U_LogNotice(m_logModule, "Vorna::minuteTick() in %u ms, back within its budget of %u ms\n", elapsed,
                            kMinuteWorkWarningMs);
            minuteWorkSlow = slow;
        }

        // Until the next second something is due at: the tick's, or the next local minute's.
        int64_t nextSecond = static_cast<int64_t>(second) + 1;
        if (m_stores.nextSecondDue) {
            const int64_t nextMinute = static_cast<int64_t>(now) + 60 - std::min(local.tm_sec, 59);
            nextSecond = std::max(nextSecond, std::min<int64_t>(m_stores.nextSecondDue(second), nextMinute));
        }
        const int64_t untilMs = nextSecond * 1000 - clock.realTimeMs();
        const uint32_t waitMs =
            static_cast<uint32_t>(std::clamp<int64_t>(untilMs, 0, (kLongestSleepS + 1) * 1000)) + kTurnMarginMs;
        if (m_stores.waitMs) {
            m_stores.waitMs(waitMs);
        } else {
            m_loopWake.wait(seen, waitMs, [this] { return Stopping(); });
        }
        lastSecond = second;
        lastMinuteOfDay = minuteOfDay;
    }

    if (m_ioHal)
        Guarded(m_logModule, "I/O layer stop", [&] { m_ioHal->stopHal(); });
    if (m_ticHal)
        Guarded(m_logModule, "TIC layer stop", [&] { m_ticHal->stopAndJoinThread(); });
    for (const auto& layer : copySerialHals()) {
        if (!layer)
            continue;
        Guarded(m_logModule, "serial layer stop", [&] { layer->stopHal(); });
        Guarded(m_logModule, "serial layer unbind", [&] { layer->unBindComPort(); });
    }
    if (m_HalModbusTCP)
        Guarded(m_logModule, "Modbus TCP layer stop", [&] { m_HalModbusTCP->stopHal(); });
    periodicSave();
}

void Vorna::stopLoop() {
    SetToStop();
    m_loopWake.wake();
    StopAndJoin();
}

void Vorna::periodicSave() {
    Guarded(m_logModule, "last values save", [&] { m_stores.saveLastValues(); });
    Guarded(m_logModule, "alarms save", [&] { m_stores.alarmsMinuteTick(); });
    Guarded(m_logModule, "communication errors save", [&] { m_stores.commErrorsMinuteTick(); });
}

void Vorna::minuteTick(tm& localTime, int minuteOfDay) {
    periodicSave();
    Guarded(m_logModule, "schedules minute tick", [&] { m_stores.schedulesMinuteTick(localTime); });
    if (m_ioHal)
        Guarded(m_logModule, "I/O layer minute tick", [&] { m_ioHal->minuteTick(minuteOfDay); });
    std::shared_ptr<WebTimeRefresh> webTime;
    {
        std::lock_guard<std::mutex> lock(m_dateTimeMutex);
        webTime = m_dateTimeNtpData;
    }
    if (webTime)
        Guarded(m_logModule, "web time refresh", [&] { webTime->periodicUpdateWebTime(); });
}

void Vorna::StopModule() {
    // 1. Ends EntryPoint, which stops the layers and saves once more.
    stopLoop();
    // 2.
    U_ASSERT(m_commandExecutor);
    if (m_commandExecutor && !m_commandExecutorStopped) {
        m_commandExecutor->StopAndJoin();
        m_commandExecutorStopped = true;
    }
    // 3.
    U_ASSERT(m_mqttWebServiceExecutor);
    if (m_mqttWebServiceExecutor)
        Guarded(m_logModule, "permanent MQTT services stop", [&] { m_mqttWebServiceExecutor->stopAndJoin(); });
    // 4.
    U_ASSERT(m_modbusBridgeTcpToHal);
    if (m_modbusBridgeTcpToHal)
        m_modbusBridgeTcpToHal->unregisterAll();
    // 5.
    U_ASSERT(m_deviceScanner);
    if (m_deviceScanner)
        Guarded(m_logModule, "device scanner unregister", [&] { m_deviceScanner->unregisterAll(); });
    // The serial links no longer reach this module.
    if (m_serialHalBinder) {
        Device::installSerialHalBinder(nullptr);
        m_serialHalBinder.reset();
    }
    // 6.
    StatusManager::releaseInstance();
    DeviceConfigFile::releaseInstance();
    SchedulerManager::releaseInstance();
    ConfigManager::releaseInstance();
    TemplateManager::releaseInstance();
}

void Vorna::setRelayState(bool closed) {
    U_ASSERT(m_ioHal);
    if (m_ioHal)
        m_ioHal->setRelayState(closed);
}

void Vorna::onPowerSupplyStateChange(bool onMains) {
    U_ASSERT(m_ioHal);
    if (m_ioHal)
        m_ioHal->onPowerSupplyStateChange(onMains);
}

std::shared_ptr<PermanentMqttService> Vorna::getMqttWebService(int serverIndex) {
    if (!m_mqttWebServiceExecutor)
        throw UtilsCpp::NotAuthorizedException("Permanent connexion not available for the moment");
    return m_mqttWebServiceExecutor->getMqttWebService(serverIndex);
}

RegulationHelper& Vorna::getRegulationHelper() {
    if (!m_regulationHelper)
        throw UtilsCpp::InvalidStateException("No regulation helper before init");
    return *m_regulationHelper;
}

ScriptManager* Vorna::getScriptManager() {
    return m_scriptManager.get();
}

bool Vorna::WebServicesEnabled(std::shared_ptr<FtpConnection> connection) {
    return connection && connection->m_serverConfig && connection->m_serverConfig->m_ftp.m_web_services_enable;
}

void Vorna::setDateTimeNtpData(std::shared_ptr<WebTimeRefresh> dateTimeNtpData) {
    std::lock_guard<std::mutex> lock(m_dateTimeMutex);
    m_dateTimeNtpData = std::move(dateTimeNtpData);
}

} // namespace platform
