// The central module of the logger: one process-wide object with a thread of its own ("Vorna")
// that owns everything connecting the acquisition to the board: the three serial links and the
// protocol layer bound to each, the Modbus TCP layer, the board's I/O layer, the TIC layer, the
// Modbus TCP-to-serial bridge with the built-in slave's command hook, the device scanner, the
// regulation helper, the script list, the acknowledgement files of the two servers, the command
// executor and the permanent MQTT services. Its thread drives the data store: the second tick at
// every new epoch second, the periodic save and the minute work at every new local minute.
//
// Life: constructed (nothing bound) -> init (everything built, the thread running) -> StopModule
// -> destroyed. The application shell calls init and StopModule on its own thread.
//
// Locking: m_halMutex guards only the entries of m_serialHals; layers are started, stopped and
// unbound on copies taken under it and called after it is released, so a layer's own locks are
// never taken under it. m_configMutex serialises the configuration exchanges with the servers.
// Everything else is written by init before the thread starts and read afterwards.
#pragma once

#include "data/DataClock.h"
#include "foundation/utils/Adc.h"
#include "foundation/utils/Tor.h"
#include "gateway/Mutex.h"
#include "gateway/Singleton.h"
#include "gateway/Thread.h"
#include "hal/LoopWake.h"
#include "platform/VornaProviders.h"
#include "settings/WebServices.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Device {
class Serial;
}
namespace Modbus {
class ModbusBridgeTcpToHal;
class ModbusHalTCP;
} // namespace Modbus
namespace UtilsCpp {
class Cancel;
class JsonVal;
class LogFileTee;
class SerializeExecutor2;
} // namespace UtilsCpp
namespace hal {
class Hal;
}
namespace rsi {
class ServerConfig;
}
namespace Tolm2_RSI2Mod {
class ConnectionStatusManagement;
}

namespace platform {

class ConfigManager;
struct CertificateText;
class FtpConnection;
class ReadRequestParams;
class RegulationHelper;
class ScriptManager;
class ScriptManagerWritable;

// The stores the module's loop drives. Members left empty take the process's own: the data
// manager's second tick and last values, the alarms manager's and the communication-error list's
// minute ticks, and the schedules' minute tick.
struct VornaStores {
    std::function<void(long)> secondTick;
    std::function<void()> saveLastValues;
    std::function<void()> alarmsMinuteTick;
    std::function<void()> commErrorsMinuteTick;
    std::function<void(tm&)> schedulesMinuteTick;
    // The loop's wait between two turns, in milliseconds. Empty: the module's own, which a stop
    // ends at once. A test whose clock decides when the next turn comes passes its own sleep.
    std::function<void(uint32_t)> waitMs;
    // The next epoch second the second tick has work at, handed the current one; the loop sleeps
    // until then or the next local minute, whichever comes first, and the data manager's tick
    // wake ends that sleep. Empty with a second tick of the caller's: the loop turns each second.
    // Empty otherwise: the data manager's, looking at most kLongestSleepS ahead.
    std::function<long(long)> nextSecondDue;
};

class Vorna : public Singleton<Vorna, Vorna>, public Thread, public WebServices {
public:
    static constexpr int kSerialPorts = 3;
    static constexpr int kServers = 2;
    // The loop sleeps until just past the next second of the real-time clock, its one event; the
    // margin covers a real-time clock slewed against the monotonic one the wait counts on, so
    // that a turn seldom wakes just short of the new second.
    static constexpr uint32_t kTurnMarginMs = 2;
    // The longest sleep of the loop when nothing is due, in seconds. Each turn costs a wake-up
    // however little it does; a longer sleep would be read by the tick as a step of the clock
    // (more than 5 s between two ticks), and a step of the clock is taken up this late at most.
    static constexpr long kLongestSleepS = 4;
    // A minute work at least this long is over its budget: a warning when the work becomes slow,
    // a notice when it is back within it.
    static constexpr uint32_t kMinuteWorkWarningMs = 500;
    static constexpr unsigned short kCommandQueue = 16;
    static constexpr int kCommandLogModule = 14;
    static constexpr int kModbusLogModule = 13;
    static constexpr int kIoLogModule = 3;
    static constexpr int kTicLogModule = 18;
    static constexpr int kBridgeLogModule = 20;
    static constexpr int kMqttLogModule = 21;

    // Every pointer empty, both flags false; only the thread object, the two mutexes and the
    // command executor are made.
    Vorna();
    // Stops the TIC layer's thread, the I/O layer and the module thread, then releases what it
    // owns.
    ~Vorna() override;
    Vorna(const Vorna&) = delete;
    Vorna& operator=(const Vorna&) = delete;

    // Builds everything, loads the settings and starts the module thread. Called once; nothing is
    // rolled back on an exception, which reaches the caller.
    void init(int logModule, const std::vector<UtilsCpp::VoltageCurrentAdcConf>& adcConfs,
              const std::vector<UtilsCpp::CountingGeneralInputConf>& countingConfs,
              const UtilsCpp::LatchingRelayConf& relayConf, bool cmdRebootIsOnlyRestart, bool simPeriodicChangeForPulse,
              bool logAllModbusFrames, bool serial3isUsb0, std::string_view refDir);
    // The minute work: periodic save, schedules, I/O layer's counters, web time. Each step is
    // caught and logged, so one failing store does not keep the others from their minute.
    void minuteTick(tm& localTime, int minuteOfDay);
    // Stops the thread (which stops the layers and saves once more), the command executor, the
    // MQTT services, unregisters every layer from the bridge and the scanner, and releases the
    // settings singletons.
    void StopModule();

    // Forwarded to the I/O layer; nothing before init.
    void setRelayState(bool closed);
    void onPowerSupplyStateChange(bool onMains);
    // The permanent MQTT service of that server; the service set's errors pass through.
    std::shared_ptr<PermanentMqttService> getMqttWebService(int serverIndex);
    // Null before init, or when no scanner is installed.
    DeviceScanner* getDeviceScanner() { return m_deviceScanner.get(); }
    RegulationHelper& getRegulationHelper();
    ScriptManager* getScriptManager();
    // The web-services flag of the server settings held by the connection.
    static bool WebServicesEnabled(std::shared_ptr<FtpConnection> connection);
    // The date/time web page object, stored by the application shell once its pages exist.
    void setDateTimeNtpData(std::shared_ptr<WebTimeRefresh> dateTimeNtpData);

    // Binds to the port the layer that its serial settings ask for, and unbinds the previous one.
    // Called by the port's serial link each time its settings are applied.
    void setSerialHal(int port, std::string protocol);
    // A raw read of a device: the text to show to the user.
    std::string executeReadRequest(std::shared_ptr<ReadRequestParams> request,
                                   std::shared_ptr<UtilsCpp::JsonVal> output, int callerArg);
    // Removes the files older than about a month from the working directories nothing consumes
    // any more. Run once at start-up on a thread of its own; the stop flag ends it early.
    static void cleanLocalWorkingDirs(ConfigManager* configManager, const std::atomic<uint8_t>* terminate,
                                      int logModule);
    // The built-in slave's command hook.
    void onModbusSlaveCommand(const std::string& command);

    // Command execution (SMS and built-in slave): each request of the text runs on the command
    // executor or on its script's thread; the answers go back by SMS, never to the slave.
    // The SMS listener's hook; the second text is not used.
    void onSmsCommand(const std::string& sender, const std::string& unused, const std::string& command);
    // Parses and dispatches; returns at once, the results are answered when they come.
    void doOnCommand(const std::string& sender, const std::string& unused, const std::string& command,
                     bool modbusSlave);

    // ---- Script synchronisation with a file server (V1) and script import ----
    // How long each of these waits for the writable script list.
    static constexpr unsigned kScriptListLendMs = 15000;
    // The remote link's log module, under which a connection's notices go.
    static constexpr int kRemoteLinkLogModule = 6;
    // Makes the installed scripts follow the server's script list: unlisted scripts deleted,
    // newer script files installed, every listed script brought to its state and arguments. A
    // failure of one script is logged and counted and the others go on; when any failed and the
    // local list differs from the server's, the local list is marked changed so that the next
    // exchange sends it. `zombie` (required) is cleared first and set when a script's thread did
    // not stop. Throws UtilsCpp::CanceledException when the token is signalled between steps,
    // UtilsCpp::InvalidStateException for a list naming one script twice (nothing changed then),
    // and the exceptions of the list's own synchronisation and of its borrowing.
    void ftpV1Scripts(std::shared_ptr<FtpConnection> connection, bool* zombie, UtilsCpp::Cancel& cancel);
    // Installs every file of the directory, replacing scripts of the same name (enabled again
    // when the replaced one was); a file that cannot be installed is reported and the next one
    // is tried. A missing directory: UtilsCpp::InvalidArgumentException.
    void importAllScriptsFromDirectory(const char* directory);
    // Installs one new script from {"fileName": plain name, "fileContents": Base64}: "" on
    // success, else the error text, which is also stored into `result` as a JSON string when an
    // exception ended the import.
    std::string importScriptFromWeb(std::shared_ptr<UtilsCpp::JsonVal> params,
                                    std::shared_ptr<UtilsCpp::JsonVal> result);
    // The same for the REST interface; every refusal is a UtilsCpp::RestException.
    void importRestScript(std::shared_ptr<UtilsCpp::JsonVal> params);

    // The stores the loop drives (see VornaStores); set before init.
    void setStores(VornaStores stores);
    // The protocol layer bound to the port (empty when none); a copy taken under m_halMutex.
    std::shared_ptr<hal::Hal> getSerialHal(int port);
    // The serial link of the port; empty before init or for a port out of range.
    std::shared_ptr<Device::Serial> getSerial(int port) const;

    // MQTT publishing (VornaMqtt.cpp). Called by the remote link's MQTT strategy on its connection
    // thread, under its exclusive connection lock. Each out file is one message; a file is deleted,
    // and alarms are marked sent, only once its publish was acknowledged. A failed publish keeps
    // that file and every file after it for the next call; a file too big to be sent is deleted
    // (its loss logged) and the next one tried. The store's own failures reach the caller. Each
    // returns false when a publish failed and its file stays for the next call, true otherwise.
    //
    // The pending data of the server over a temporary connection, logged to its own status.
    bool mqttData(std::shared_ptr<rsi::ServerConfig> conf, MqttWrapper* mqttWrapper);
    // The same over the server's permanent service, logged to the given status.
    bool mqttData(std::shared_ptr<rsi::ServerConfig> conf, PermanentMqttService* mqttWebService,
                  Tolm2_RSI2Mod::ConnectionStatusManagement& status);
    // At most one alarm file of the service's server, on its alarm topic.
    bool mqttAlarms(PermanentMqttService* mqttWebService, Tolm2_RSI2Mod::ConnectionStatusManagement& status);

    // Command files and acknowledgements exchanged with a file server (V1)
    //
    // Fetches the server's command file, removes it from the server and starts every request of
    // it; each request's outcome becomes one entry of the server's acknowledgement file. Throws on
    // a cancel, a transfer error or an unreadable command file (none of its requests then runs).
    void ftpV1Commands(std::shared_ptr<FtpConnection> ftpConnection, UtilsCpp::Cancel& cancel);
    // Turns the entries gathered so far into one "_ACK_" file of the outbound directory and puts
    // it, with any left by an earlier connection, into the server's command directory. Throws on
    // a cancel or a transfer error; an unsent file stays for the next connection.
    void ftpV1Acks(std::shared_ptr<FtpConnection> ftpConnection, UtilsCpp::Cancel& cancel);

    // Reports to a server's web-services page
    // One form POST to the page "confirm.php" of the server's web-services address (see
    // WebServices). Never throws; the failure is logged, also to the connection's status log.
    bool WebServicesSendUrl(e_webServicesAction action, std::shared_ptr<FtpConnection> connection,
                            const std::string& extraData) override;
    // The report's form: NSITE, ACTION, ACTION-COMP (for the actions that carry one), RC and
    // RC-COMP, each value percent-encoded. The action must be a valid one.
    std::string webServicesBody(e_webServicesAction action, const std::string& extraData);

    // Exchanges of data and alarms with a file server (V1)
    // Builds every V1 transfer file of the server, with the script manager's names. The data
    // store's failures reach the caller.
    void ftpV1CreateDataFiles(std::shared_ptr<rsi::ServerConfig> serverConfig);
    // Puts the pending Modbus, I/O, TIC and log files, in that order, each deleted once sent. A
    // file that fails is passed over for this exchange and the files after it go; a second file
    // failing right after one that failed says the link is gone, and ends the kind (the next kind
    // is tried). A file that failed at DataManager::kFailedPutExchanges exchanges in a row, each
    // time while the server took the next file, is set aside with one warning. UPLOADDATA is
    // reported when a Modbus, I/O or TIC file was sent. False when a kind ended on a lost link
    // (its files wait for the next connection); UtilsCpp::CanceledException when the connection
    // is cancelled.
    bool ftpV1Data(std::shared_ptr<FtpConnection> ftpConnection);
    // Puts at most one alarm file; once sent, its alarms are marked for this server only and
    // UPLOADALARM is reported. UtilsCpp::CanceledException when the connection is cancelled.
    void ftpV1Alarms(std::shared_ptr<FtpConnection> ftpConnection);

    // Certificate and key files of the TLS servers
    // Writes "<name>/<Base64 content>" as "./data/certificates/<name>" (mode 0600, replaced
    // atomically) and raises its change counter so the V1 exchanges send it; returns the name.
    // UtilsCpp::IOException "Error decoding or saving certificate <name>" when the name is not
    // plain, the content is not strict Base64 or nothing could be written; nothing is changed then.
    std::string saveCertificateFromBase64(const std::string& text, int logModule);
    // Stores a server's settings (ConfigManager::setServerConfig) with the certificate and key
    // files they carry, for the web page and the REST interface alike: the record is made coherent,
    // each file that it still names is written first (mode 0600, replaced atomically, its change
    // counter raised), then the record is handed over; when a write fails or the manager or a
    // listener refuses the record, every file written is put back as it was and the exception goes
    // on, so the settings and the files stay as they were. UtilsCpp::InvalidArgumentException when
    // a certificate field is not a plain file name or a file is empty or over
    // kMaxCertificateBytes; UtilsCpp::IOException "Error decoding or saving certificate <name>"
    // for a failed write.
    void setServerConfigWithCertificates(int serverIndex, std::shared_ptr<rsi::ServerConfig> record,
                                         const std::vector<CertificateText>& files, int logModule);
    // The certificate step of ftpV1Config, over the names of the settings pending in the
    // connection. A server's private key is taken from the server, never sent to it. A cancel
    // (UtilsCpp::CanceledException) passes.
    void synchroCertificates(std::shared_ptr<FtpConnection> connection);

    // Exchanges with a file server (V1): configuration
    // The reason of a connection asked for from the web page.
    static constexpr int kExecutionModeOnRequestWeb = 10;
    // Brings the system settings, the acquisition file with the files it names, the schedules, the
    // certificates and the virtual-device templates in line with the server's copies. A received
    // acquisition file is refused, logged and not recorded unless every file it names is there and
    // valid. A cancel, a refused lend of the device configuration and a refusal of the received
    // settings or schedules reach the caller; nothing after it is recorded.
    void ftpV1Config(std::shared_ptr<FtpConnection> connection, int mode);

protected:
    void EntryPoint() override;

private:
    // The minute save shared by minuteTick and the end of EntryPoint; its steps' exceptions reach
    // the caller.
    void periodicSave();
    // Asks the loop to stop, ends its wait and joins it.
    void stopLoop();
    std::array<std::shared_ptr<hal::Hal>, kSerialPorts> copySerialHals();

    std::array<std::shared_ptr<Device::Serial>, kSerialPorts> m_serials;
    std::shared_ptr<Modbus::ModbusHalTCP> m_HalModbusTCP;
    std::shared_ptr<WebTimeRefresh> m_dateTimeNtpData;
    int m_logModule = 0;
    std::shared_ptr<IoLayer> m_ioHal;
    std::shared_ptr<TicLayer> m_ticHal;
    Mutex m_halMutex{Mutex::MUTEX_TYPE_PLAIN};
    std::array<std::shared_ptr<hal::Hal>, kSerialPorts> m_serialHals;
    std::unique_ptr<UtilsCpp::SerializeExecutor2> m_commandExecutor;
    std::unique_ptr<Modbus::ModbusBridgeTcpToHal> m_modbusBridgeTcpToHal;
    std::unique_ptr<PermanentMqttServices> m_mqttWebServiceExecutor;
    std::array<std::shared_ptr<UtilsCpp::LogFileTee>, kServers> m_commandAckFile;
    std::unique_ptr<ScriptManagerWritable> m_scriptManager;
    std::unique_ptr<DeviceScanner> m_deviceScanner;
    // Shared only so that this header needs no definition of the helper; the module is its one owner.
    std::shared_ptr<RegulationHelper> m_regulationHelper;
    Mutex m_configMutex{Mutex::MUTEX_TYPE_PLAIN};
    bool m_cmdRebootIsOnlyRestart = false;
    bool m_logAllModbusFrames = false;

    // The makers copied by init (the inverter maker is used by setSerialHal).
    VornaProviders m_providers;
    VornaStores m_stores;
    // The binder through which the serial links reach setSerialHal.
    std::shared_ptr<void> m_serialHalBinder;
    // Guards m_dateTimeNtpData, which the shell stores while the loop may read it.
    std::mutex m_dateTimeMutex;
    // StopModule has stopped the command executor.
    bool m_commandExecutorStopped = false;
    // Ends the loop's own wait when a stop is asked for.
    hal::LoopWake m_loopWake;
};

} // namespace platform
