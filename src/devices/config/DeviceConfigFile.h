// The device acquisition file "./data/config/devices.json": the one owner of the acquisition
// record (devices, TIC meters, the board's I/O, the Modbus slave) and of the serial-line, modem
// and Ethernet records stored beside it, with the listener lists through which they reach the
// modules, and the file's part in the V1 exchange with file servers ("<id>_daq.csv").
//
// Two classes: DeviceConfigFile is what readers get (getInstance): copies or shared pointers of
// the current records, never references into them. DeviceConfigFileWritable carries every change
// (loading, the setters, the device editing operations) and is reached only through the lend
// (preemptToChangeConfig), so two writers never interleave. The writable object is the instance
// itself, lent under key 0.
//
// Ownership: one process-wide instance, created on first use and never destroyed. The current
// acquisition record is never null; a published record is never changed (a change installs a new
// record, or a new companion record inside the current one), so readers keep an unchanged
// snapshot for as long as they hold it.
//
// Locking: the file's plain mutex (ConfigFile::m_mutex) guards the current record pointer, the
// companion slots inside it, the header and every write of the file or of the V1 out file. It is
// never held while a listener or the data store runs. Order: the file's mutex before a listener
// list's mutex (registration of acquisition listeners), and before the template manager's lock. A
// listener list's mutex is held while its listeners run, so a listener must not register into
// the list that calls it. The lend is independent of the mutex: readers never wait for it.
//
// The file and the V1 out file hold the modem PIN and password: both are kept at mode 0600.
#pragma once

#include "devices/config/AcquisitionServices.h"
#include "devices/model/IoFileNameSource.h"
#include "foundation/json/JsonIndex.h"
#include "gateway/Singleton.h"
#include "settings/ConfigFile.h"
#include "settings/ConfigListener.h"
#include "settings/PreemptableConfigFile.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Device {
class SerialParameters;
}
namespace Devices {
class RestDeviceParams;
class WebDeviceParams;
} // namespace Devices
namespace io {
class IoConfig;
}
namespace tic {
class TicConfig;
}

namespace platform {

class DaqFileConfig;
class DeviceConfig;
class DeviceConfigFileWritable;
class ModemConfig;
class NetworkConfig;

// Where the file lives, relative to the working directory.
inline constexpr const char* kDeviceConfigFilePath = "./data/config/devices.json";

class DeviceConfigFile : protected Singleton<DeviceConfigFile, DeviceConfigFileWritable>,
                         public ConfigFile,
                         public PreemptableConfigFile<DeviceConfigFileWritable>,
                         public InstalledDaqConfigSource {
public:
    static constexpr int kSerialLines = 3;
    static constexpr int kNetworkInterfaces = 2;

    // The process-wide file, read-only: changes go through preemptToChangeConfig.
    static DeviceConfigFile* getInstance();
    // Destroys the process-wide file, its listener lists included; a later getInstance builds a
    // new one. Only for the central module's orderly stop, once no other thread uses the file.
    static void releaseInstance();

    // A file at kDeviceConfigFilePath with an empty header and a default acquisition record;
    // nothing is read. `writable` is the object to lend (null: UtilsCpp::InvalidArgumentException).
    explicit DeviceConfigFile(DeviceConfigFileWritable* writable);
    ~DeviceConfigFile() override = default;

    // ---- reads: under the file's mutex, copies of the pointers ----------------------------------
    // Line 0..2 / interface 0..1; another index: UtilsCpp::InvalidArgumentException.
    std::shared_ptr<Device::SerialParameters> getSerialConfig(int line);
    std::shared_ptr<ModemConfig> getModemConfig();
    std::shared_ptr<NetworkConfig> getNetworkConfig(int networkInterface);
    // Interface 0 first.
    std::vector<std::shared_ptr<NetworkConfig>> getNetworkConfigs();
    // The current acquisition record itself (never null).
    std::shared_ptr<DaqFileConfig> getDaqConfig() override;
    std::string getIoFileName();
    // Null when no configured device, or no TIC meter, bears exactly that name.
    std::shared_ptr<DeviceConfig> getDevice(std::string name);
    std::shared_ptr<tic::TicConfig> getTicDevice(std::string name);
    // The enabled I/O definitions of the board's I/O device; empty, or null, without its template.
    std::vector<std::string> getIoDeviceList();
    std::shared_ptr<io::IoConfig> getIoDevice(std::string name);
    // Every configured device's name in list order (empty category), or those whose template is
    // of the category; a category the template manager does not know lists nothing.
    std::vector<std::string> getDeviceList(std::string category);
    // One line per interface ("Network configuration for ..."), then "Other DNS : ..." when the
    // resolver uses servers that neither interface names.
    void logNetworkConfigs(std::function<void(const std::string&)>&& sink);

    // ---- listeners ---------------------------------------------------------------------------
    // Registering does not apply the current record. A line or interface out of range:
    // UtilsCpp::InvalidArgumentException, nothing registered.
    void registerDaqListener(std::shared_ptr<ConfigListener<DaqFileConfig>> listener);
    // Removes the first registration of that listener object; nothing when absent.
    void unRegisterDaqListener(std::shared_ptr<ConfigListener<DaqFileConfig>> listener);
    void registerSerialConfigListener(int line, std::shared_ptr<ConfigListener<Device::SerialParameters>> listener);
    void registerModemConfigListener(std::shared_ptr<ConfigListener<ModemConfig>> listener);
    void registerNetworkConfigListener(int networkInterface, std::shared_ptr<ConfigListener<NetworkConfig>> listener);

    // ---- the V1 exchange ----------------------------------------------------------------------
    // The server record's configuration directory ("/CONFIG" without one).
    std::string getV1FtpPath(ConnectionPtr ftpConnection) override;
    // The current concentrator identifier and "_daq.csv", built at each call.
    std::string getV1FtpFileName(ConnectionPtr ftpConnection) override;
    // Writes the current record's V1 form into the connection's temporary outbound directory
    // (mode 0600). Throws UtilsCpp::FileSystemException when it cannot be written, so nothing
    // counts as sent.
    std::shared_ptr<FtpOutFile> createV1FtpOutFile(ConnectionPtr ftpConnection) override;
    // Reads the fetched server file into the connection's pending record, which starts from the
    // settings in force that the file may leave out (DaqFileConfig::keepSettingsOf); false, with
    // the current and the pending records unchanged, when it is refused or unreadable. Never
    // throws.
    bool getFutureConfigFromV1File(ConnectionPtr ftpConnection, unsigned int remoteDate) override;
    // The pending record becomes the current one, shared: it is read, never changed, unless
    // taken through DeviceConfigFileWritable::takePendingDaqFile.
    void getFutureConfigFromLocal(ConnectionPtr ftpConnection) override;
    bool isValid() const override { return true; }
    int getConfigFileType() override { return 1; }
    bool isValidToSendLocal() const override { return true; }
    // Stores the current record and its companions into the header, the list of devices left
    // out, and narrows an existing file to mode 0600 before its content is replaced; the file's
    // mutex is held.
    void preSaveConfig() override;
    void postSaveConfig() override;
    // The devices of the record are written one at a time, in the place of the node that stands
    // for them in the header's tree: a save holds one device's tree at a time, not the whole list's
    // (about 5 MB with 500 devices), and the file's bytes are the same.
    const UtilsCpp::JsonVal* streamedPart() override;
    void writeStreamedPart(UtilsCpp::JsonFileWriter& out) override;

protected:
    // Drops the header's tree of the current record once it has been read or written: the record
    // is what everyone reads, and each save makes the tree afresh from it. With 100 devices the
    // tree is about a megabyte that would stay between saves.
    void releaseRecordTree();

    std::shared_ptr<DaqFileConfig> m_currentConfig;
    // During a save: the record being written and the node of the header's tree that stands for
    // its devices.
    std::shared_ptr<DaqFileConfig> m_savedConfig;
    std::shared_ptr<UtilsCpp::JsonVal> m_devicesStand;
    ConfigListeners<DaqFileConfig> m_daqListener;
    std::array<ConfigListeners<Device::SerialParameters>, kSerialLines> m_serialListener;
    std::array<ConfigListeners<NetworkConfig>, kNetworkInterfaces> m_networkListener;
    ConfigListeners<ModemConfig> m_modemListener;
};

// Also what the device model asks of the file (IoFileNameSource), installed by the application
// shell; its template refresh is a change, so the model reaches it through the lend.
class DeviceConfigFileWritable : public DeviceConfigFile, public IoFileNameSource {
public:
    DeviceConfigFileWritable();
    ~DeviceConfigFileWritable() override = default;

    // ---- what the device model reads ----------------------------------------------------------
    std::string getIoFileName() override { return DeviceConfigFile::getIoFileName(); }
    // "ioFileName" of the record the connection is receiving; "" when it holds none.
    std::string getPendingIoFileName(const FtpConnection& connection) override;
    std::string getModbusSlaveFileName() override;
    // The connection's pending record, to be changed and installed: when it is the installed
    // record itself (the exchange changed nothing of the file), it is first replaced with a copy,
    // so that the installed record stays unchanged. Null when the connection holds none.
    std::shared_ptr<DaqFileConfig> takePendingDaqFile(FtpConnection& connection);
    void logNetworkConfigs(std::function<void(const std::string&)> sink) override {
        DeviceConfigFile::logNetworkConfigs(std::move(sink));
    }

    // ---- loading -------------------------------------------------------------------------------
    // Reads the file (a missing or unreadable one gives the defaults), installs the record and
    // applies it: acquisition listeners, serial lines 0..2, modem, interfaces 0..1, data store.
    // Quietly, every step is guarded: a refusal is logged as an alert on `logChannel` and the
    // next step runs; otherwise the first refusal leaves, the steps before it staying applied.
    // Nothing is saved.
    void loadConfig(bool quietly, int logChannel);
    void loadConfigQuietly(int logChannel) { loadConfig(true, logChannel); }
    void loadConfig() { loadConfig(false, 0); }

    // ---- settings (the caller holds the lend) ---------------------------------------------------
    // A line outside 0..2 or an interface outside 0..1, or a null record:
    // UtilsCpp::InvalidArgumentException before anything changes. A save that fails throws its
    // UtilsCpp::FileSystemException before any listener runs, with the previous record kept.

    // Stores and saves the line's record, then applies it; when a listener refuses it, the
    // listeners already served get the previous record again, which is stored and saved again,
    // and the refusal is rethrown.
    void setSerialConfig(int line, std::shared_ptr<Device::SerialParameters> serialParameter, int logChannel);
    // The same for an interface, after the Ethernet checks of the record alone and against the
    // other interface (REST errors naming the field when `restErrors`), which change nothing.
    void setNetworkConfig(int networkInterface, std::shared_ptr<NetworkConfig> networkConfig, bool restErrors,
                          int logChannel);
    // Stores, saves and applies the modem record; a refusal is not rolled back (the record stays).
    void setModemConfig(std::shared_ptr<ModemConfig> modemConfig);
    // A whole acquisition record changed here: saved, then applied to every module; refused, the
    // previous record is applied again everywhere, restored and saved again, and the refusal
    // rethrown.
    void setLocalDaqFile(std::shared_ptr<DaqFileConfig> daqFile, int logChannel);
    // The same for a record received from a server, not saved here (the exchange saves it).
    void setRemoteDaqFile(std::shared_ptr<DaqFileConfig> daqFile, int logChannel);
    void setDaqFile(std::shared_ptr<DaqFileConfig> newDaqFile, bool save, int logChannel);
    // Checks the interfaces of the new record, then applies it in order: data store, forwarded
    // ports, acquisition listeners, serial lines, modem, interfaces. A refusal in the application
    // re-runs every step with the current record (each announced, each failure only logged) and
    // is rethrown.
    void applyDaqFile(std::shared_ptr<DaqFileConfig> newDaqFile, std::shared_ptr<DaqFileConfig> currentDaqFile,
                      int logChannel);
    // For each line whose forwarded TCP port the next record moves or drops, the line's listeners
    // first get the previous settings without a port, so the old port is closed.
    void unregisterUselessTcpPorts(std::shared_ptr<DaqFileConfig> daqFile,
                                   std::shared_ptr<DaqFileConfig> previousDaqFile);
    // The record's three serial records to their lines, in order; a refusal leaves at once.
    void setSerialConfigsFromDaqFile(std::shared_ptr<DaqFileConfig> daqFile);

    // ---- device editing (the caller holds the lend) ---------------------------------------------
    // A change is made on a copy of the current record, installed and saved under the file's
    // mutex, then handed to the data store and the acquisition listeners (no rollback: their
    // refusal reaches the caller with the change stored). A refused check changes nothing.
    // The board's I/O device answers 10000, the TIC meter 10001.
    //
    // Web forms: "" when done, else the text to show ("Invalid definition file.", "Unknown
    // model", "No device error", "Device name already exists", "Device doesn't exists", "Null
    // device !", the refusal of Devices::CheckDeviceName for a new name or a copy's name, or the
    // failed save's text). A bus setting the device refuses throws its
    // UtilsCpp::InvalidArgumentException.
    std::string createWebDevice(Devices::WebDeviceParams& params);
    std::string updateWebDevice(Devices::WebDeviceParams& params);
    std::string removeWebDevice(UtilsCpp::JsonIndex daqId);
    std::string duplicateWebDevice(UtilsCpp::JsonIndex daqId);
    // REST forms: UtilsCpp::RestException with the HTTP status and the faulty attribute (404 for
    // an unknown name, 400 for a taken one or one Devices::CheckDeviceName refuses, the copy's
    // included, 500 for a failed save or an inconsistent file), or
    // UtilsCpp::InvalidArgumentException "Name can't be empty".
    void createRestDevice(std::shared_ptr<Devices::RestDeviceParams> params);
    void updateRestDevice(const std::string& name, std::shared_ptr<Devices::RestDeviceParams> params);
    void removeRestDevice(const std::string& name);
    // The name of the copy.
    std::string duplicateRestDevice(const std::string& name);
    void updateRestTicDevice(const std::string& name, std::shared_ptr<Devices::RestDeviceParams> params);
    void removeRestTicDevice(const std::string& name);
    // A device found on a bus: added and applied everywhere through setLocalDaqFile (with its
    // rollback). A name already configured: UtilsCpp::AlreadyDoneException; a name refused by
    // Devices::CheckDeviceName: UtilsCpp::InvalidArgumentException; nothing changed either way.
    void createDeviceAndSetLocalDaqFile(std::unique_ptr<DeviceConfig> deviceConfig, int logChannel);
    // Every device takes its template again (after a template changed).
    void updateTemplates() override;
    // Renames the file names derived from the concentrator identifier, through setLocalDaqFile;
    // nothing (and no save) when no name changes.
    void changeConcentratorId(const std::string& oldId, const std::string& newId, int logChannel);

private:
    // The body of every short commit: `change` edits the copy and answers "" or a refusal text,
    // which is returned with nothing installed. A failed save throws its
    // UtilsCpp::FileSystemException with the current record kept.
    std::string shortCommit(const std::function<std::string(DaqFileConfig&)>& change);
    // The same for the REST forms: a failed save becomes a REST error 500.
    void restCommit(const std::function<void(DaqFileConfig&)>& change);
    // Runs one step of a rollback: the notice first, a failure logged and swallowed.
    static void reapplyStep(unsigned channel, const std::string& notice, const std::string& error,
                            const std::function<void()>& step);
};

} // namespace platform
