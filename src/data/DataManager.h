// The process-wide store of acquired data and the registry through which the rest of the system
// finds a device or the protocol layer that serves it: the data devices of the configured
// devices (real registry, by name), those the scripts create (virtual registry, by name), the
// configured devices (by data index) and the protocol layers (by layer id).
//
// Locks, all plain: m_devicesMutex guards the three device registries, m_halsMutex the layers,
// m_deviceStatusMutex serialises the device-status table. Order: m_devicesMutex, then the
// template manager's lock or a data device's own lock, then m_deviceStatusMutex; m_halsMutex is
// never taken while m_devicesMutex is held. Work on a found device (its variables, a layer call)
// is done after the registry lock is released, on the shared pointer that keeps it alive.
// Operations named "...NoLock" expect the caller to hold m_devicesMutex.
//
// A recording (on the protocol layer's thread) takes the device's lock for the update, files
// alarms inside it (device lock before the alarms manager's), asks for the alarm connection
// after releasing it, then, under m_deviceStatusMutex, reads the device's status (its lock once
// more, inside) and writes the status table only when the device's row would change, and finally
// notifies the listeners under m_varListenersMutex with no other lock held. A layer records every few milliseconds with the same SiDevice, so what a
// recording finds by name (the data device) is kept per SiDevice until the devices change. Layer
// calls of the value access are made with no lock of the data manager held.
#pragma once

#include "data/DataDevice.h"
#include "data/VarListener.h"
#include "devices/links/DeviceStatusArray.h"
#include "foundation/json/JsonIndex.h"
#include "gateway/Mutex.h"
#include "gateway/Singleton.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace hal {
class Hal;
}

namespace si {
class SiDevice;
}

namespace si {
class SiVariable;
}

namespace platform {
class DaqFileConfig;
class DeviceConfig;
class FtpConnection;
} // namespace platform

namespace rsi {
class ServerConfig;
}

namespace sidata {

class DataColdStorage;
class DataOut;
class DataOutIo;
class DataOutLog;
class DataOutModbus;
class DataOutMqtt;
class DataOutTic;
class LocalDataOut;

class DataManager : public Singleton<DataManager, DataManager> {
public:
    // Log module of the data store (printed "DataMana").
    static constexpr int kLogModule = 25;
    // A definition file no configured device used for this long (uptime seconds) is deleted.
    static constexpr long kUnusedDefFileGraceS = 86400;

    using HalAndDevice = std::pair<std::shared_ptr<hal::Hal>, std::shared_ptr<si::SiDevice>>;
    // Seconds since boot; the board's GetUpTime unless replaced.
    using UpTimeSource = std::function<long()>;

    DataManager();
    DataManager(const DataManager&) = delete;
    DataManager& operator=(const DataManager&) = delete;

    // ---- protocol layers ------------------------------------------------------------------------
    // A second layer with an id already registered replaces the first after an assertion report.
    void registerHal(const std::shared_ptr<hal::Hal>& hal);
    // An unknown layer is ignored.
    void unRegisterHal(const std::shared_ptr<hal::Hal>& hal);
    // The first configured device of that name (ascending data index) and the first layer
    // (ascending id) that claims it; either member empty when not found.
    HalAndDevice getHal(std::string_view deviceName) const;
    // The same with a layer; NoHalForDeviceException otherwise.
    HalAndDevice getHalThrowing(std::string_view deviceName) const;
    std::shared_ptr<si::SiDevice> getDeviceForName(std::string_view deviceName) const;

    // ---- data devices ---------------------------------------------------------------------------
    std::shared_ptr<DataDevice> getRealDataDevice(const std::string& deviceName) const;
    std::shared_ptr<DataDevice> getRealDataDeviceNoLock(const std::string& deviceName) const;
    // NoDeviceException ": <name>" when absent.
    std::shared_ptr<DataDevice> getRealDataDeviceThrowing(const std::string& deviceName) const;
    std::shared_ptr<DataDevice> getVirtualDataDeviceNoLock(const std::string& deviceName) const;
    // NoDeviceException " (virtual) : <name>" when absent.
    std::shared_ptr<DataDevice> getVirtualDataDeviceThrowing(const std::string& deviceName) const;
    // The real device first, the virtual one only when no real device has the name.
    std::shared_ptr<DataDevice> getRealOrVirtualDataDeviceNoLock(const std::string& deviceName) const;
    std::shared_ptr<DataDevice> getRealOrVirtualDataDeviceThrowing(const std::string& deviceName) const;
    // In name order.
    std::vector<std::shared_ptr<DataDevice>> getRealDataDevices() const;
    std::vector<std::shared_ptr<DataDevice>> getVirtualDataDevices() const;

    // Registers a script's device, replacing one of the same name (its values are not carried
    // over). UtilsCpp::InvalidArgumentException when the device is not virtual; nothing changes.
    void updateVirtualDevice(std::unique_ptr<DataDevice> device);
    // An unknown name is ignored.
    void deleteVirtualDeviceQuietly(const std::string& deviceName);
    // End of start-up: drops the real data devices that nothing rebuilt, and moves what an earlier
    // build set aside for each server where it is kept now (moveEarlierSetAside).
    void initDone();

    // ---- categories and status ------------------------------------------------------------------
    // "Io" (exactly) lists the board's I/O points; another name the configured devices of that
    // category, in ascending data index; an unknown category nothing.
    std::vector<std::string> getDevicesForCategoryName(const std::string& categoryName) const;
    std::vector<std::string> getDevicesForCategoryId(const std::string& categoryIndex) const;
    void setDeviceStatus(const std::shared_ptr<si::SiDevice>& device, Device::e_DeviceStatusValue status);
    // NoDeviceException when the name is neither a real nor a virtual device.
    Device::e_DeviceStatusValue getDeviceStatus(const std::string& deviceName) const;
    // Copies of the variables of the real device with that data index; empty when none.
    std::vector<std::shared_ptr<DataVariable>> getVariablesValues(const UtilsCpp::JsonIndex& index) const;
    // Copies of the variables of the real or virtual device; empty on any failure.
    std::vector<std::shared_ptr<DataVariable>> getVariableValuesByDeviceName(const std::string& deviceName) const;

    // ---- devices from the acquisition configuration ---------------------------------------------
    // Rebuilds the configured devices and their data devices, keeping the values of devices that
    // keep their names; announces every valid device to the web tables and rebuilds the
    // device-status table. Virtual devices are never touched. An exception leaves the
    // registries as far as the update got and reaches the caller.
    void updateDevices(const std::shared_ptr<platform::DaqFileConfig>& config);
    // Deletes the user definition files that no configured device has used for a day of uptime,
    // or at once when forced. Never overlaps itself (its caller serialises the calls).
    void deleteOldDefFiles(bool force);
    // For tests and the shell: where deleteOldDefFiles reads the uptime.
    void setUpTimeSource(UpTimeSource source);

    // ---- the one-second data cycle (DataManagerTick.cpp) -----------------------------------------
    // Called with the epoch second each time it changes. Every second after the previous tick is
    // tested (none after a backward step); each device is acquired once, at the earliest tested
    // second that is a multiple of its period; then the completed collects are written. A failing
    // device is logged and the others are still acquired.
    void secondTick(long currentSecTick);
    // The first second after `currentSecTick` at which the tick has work, `limit` seconds ahead at
    // the most: the next multiple of one of the devices' periods, or the next second while a
    // collect is requested (its end is looked for at each second). Whoever ticks may sleep until
    // then: what makes something due sooner (a collect requested, a change of the devices) calls
    // the tick's wake.
    long nextSecondDue(long currentSecTick, long limit) const;
    // The wake of whoever sleeps between ticks (empty: nobody sleeps longer than a second). Called
    // with whatever locks its caller holds, so it must take none of the data manager's.
    static void setTickWake(std::function<void()> wake);
    static void wakeTick();

    int getLogModule() const { return m_logModule; }
    bool isDevicesUpdatedOnce() const;

    // ---- variable value access -------------------------------------------------------------------
    // A value of a real device read now is served by its layer, except on the board's I/O layer,
    // whose stored values it refreshes itself. Reads without "Sync" return a copy of the stored
    // value. A write to a device that no layer serves goes to the virtual device of that name, in
    // place, before the call returns. Layer calls are made with no data-manager lock held.
    using Value = DataDevice::Value;
    // A stored I/O value this old (milliseconds) or more is served with a report.
    static constexpr int64_t kIoValueMaxAgeMs = 100;

    // Copies of the stored value; empty on any failure.
    std::shared_ptr<DataVariable> getVariableValueByTag(const std::string& deviceName, const std::string& tag) const;
    std::shared_ptr<DataVariable> getVariableValueByName(const std::string& deviceName, const std::string& name) const;
    // The same; NoDeviceException, NoTagException / NoVariableException.
    std::shared_ptr<DataVariable> getVariableValueByTagThrowing(const std::string& deviceName,
                                                                const std::string& tag) const;
    std::shared_ptr<DataVariable> getVariableValueByNameThrowing(const std::string& deviceName,
                                                                 const std::string& name) const;
    // A fresh value: from the layer, or the stored one for the I/O layer and virtual devices.
    // NoHalForDeviceException when neither a layer nor a virtual device with the tag serves the
    // name; the layer's errors unchanged; UtilsCpp::IOException when the layer answers with no
    // value, which is a failed reading, never a value.
    std::shared_ptr<DataVariable> getVariableValueByTagSync(const std::string& deviceName, const std::string& tag);
    // Written when the call returns (layer or virtual device); the layer's errors unchanged;
    // NoHalForDeviceException when neither serves the name.
    void setVariableValueSync(const std::string& deviceName, const si::TagOrVarName& key, const Value& value);
    // Handed to the layer's queue, or written in place on a virtual device.
    void setVariableValueAsync(const std::string& deviceName, const si::TagOrVarName& key, const Value& value);
    // Writes every real device (by name) then every virtual device (by name) that has the
    // variable; a failing write is reported and skipped. Returns the number written.
    unsigned setVariableValueForAllDevicesSync(const si::TagOrVarName& key, const Value& value);

    // ---- one-off collects -----------------------------------------------------------------------
    // A parameter collect on every real device (a device with one pending keeps it).
    void requestParameterCollect();
    // A variables 6-7 snapshot on every real device.
    void requestVariable67Collect();
    // Requests the snapshots and waits, 200 ms at a time, until no real device has one pending.
    // `limitMs` is U_INFINITE_TIMEOUT or at most U_MAX_TIMEOUT; UtilsCpp::TimeoutException at
    // the limit, the collects left pending.
    void requestVariable67CollectAndWaitForFileReady(uint32_t limitMs);

    // ---- recording of readings -------------------------------------------------------------------
    // A recording that takes this long (milliseconds) or more is over its budget: a warning with
    // its duration when a device's recordings become slow, a notice when they are back within it
    // (a loaded machine is no fault, and one line per change says all there is).
    static constexpr uint32_t kRecordDataSetReportMs = 100;

    // A fresh set of readings of a configured device, on the calling protocol layer's thread:
    // copied into the device's current variables (error accounting when countErrors), the
    // device's line of the communication-status table rewritten, every tagged variable notified.
    // Readings for a device that is not in the real registry are dropped with a report.
    // Exceptions of the alarm filing pass to the caller; a throwing listener does not.
    void recordDataSet(const std::shared_ptr<si::SiDevice>& siDevice,
                       const std::vector<std::shared_ptr<si::SiVariable>>& readings, bool countErrors,
                       const std::shared_ptr<platform::DeviceConfig>& config);
    void recordDataSet(const std::shared_ptr<si::SiDevice>& siDevice,
                       std::vector<std::shared_ptr<DataVariable>>&& candidates, bool countErrors,
                       const std::shared_ptr<platform::DeviceConfig>& config);
    // One entry per listener object; registering it again keeps one entry, an unknown one is
    // ignored on removal. Not from inside a listener's call.
    void registerVarListeners(const std::shared_ptr<VarListener>& listener);
    void unRegisterVarListeners(const std::shared_ptr<VarListener>& listener);
    bool hasVarListeners() const;
    // The body of both recordDataSet: `update(DataDevice&)` records into the device's store.
    template <class Update> void recordInto(const std::shared_ptr<si::SiDevice>& siDevice, Update&& update);
    // Logs a device's recording going over its budget of kRecordDataSetReportMs, or back within it.
    void reportRecordingTime(const std::string& name, uint32_t elapsedMs) noexcept;
    // Every listener (in registration-key order) told of every variable, in the order given; a
    // listener that throws is logged and the others are still called.
    void triggerVarListeners(const std::string& deviceName, const std::string& categoryName,
                             const std::vector<DataVariable>& variables) const;

    // ---- last values ----------------------------------------------------------------------------
    // The minute save of the last values: refreshes the store from the configured devices and
    // writes "./data/config/last_values.json" when a stored value part changed or a former write
    // failed. Nothing before the first device update.
    void handleDataColdStorage();

    // ---- out files (DataManagerOutFiles.cpp) -----------------------------------------------------
    // Pick-up: the first pending file of the kind in the server's out directory, in byte order of
    // the names (data files, then "_I_", then "_P_", each oldest first); empty when none. A
    // missing directory throws UtilsCpp::FileNotFoundException, another listing failure its
    // exception.
    // The full paths in `passedOver` (the files that failed at the exchange under way) are passed
    // over: the files after them go in the same exchange.
    std::shared_ptr<DataOutModbus> getModbusOut(std::shared_ptr<platform::FtpConnection> connection,
                                                const std::set<std::string>& passedOver = {});
    std::shared_ptr<DataOutTic> getTicOut(std::shared_ptr<platform::FtpConnection> connection,
                                          const std::set<std::string>& passedOver = {});
    std::shared_ptr<DataOutIo> getIoOut(std::shared_ptr<platform::FtpConnection> connection,
                                        const std::set<std::string>& passedOver = {});
    // Compressed log export files.
    std::shared_ptr<DataOutLog> getLogOut(std::shared_ptr<platform::FtpConnection> connection,
                                          const std::set<std::string>& passedOver = {});
    std::shared_ptr<DataOutMqtt> getMqttOut(int serverIndex);
    // A file sent whose removal failed is never handed out again: the pick-up skips it (each
    // time trying the removal again, quietly), so that it goes once and the files after it are
    // not held back. Known by the process only: after a start it is sent once more.
    // Clean-up after a transfer: a failed one keeps the file and gives an empty pointer; a
    // successful one removes the file and gives the next pending file of the kind.
    std::shared_ptr<DataOutModbus> modbusTransferred(bool ok, std::shared_ptr<platform::FtpConnection> connection,
                                                     std::shared_ptr<DataOutModbus> out);
    std::shared_ptr<DataOutTic> ticTransferred(bool ok, std::shared_ptr<platform::FtpConnection> connection,
                                               std::shared_ptr<DataOutTic> out);
    std::shared_ptr<DataOutIo> ioTransferred(bool ok, std::shared_ptr<platform::FtpConnection> connection,
                                             std::shared_ptr<DataOutIo> out);
    std::shared_ptr<DataOutLog> logTransferred(bool ok, std::shared_ptr<platform::FtpConnection> connection,
                                               std::shared_ptr<DataOutLog> out);
    std::shared_ptr<DataOutMqtt> mqttTransferred(bool ok, int serverIndex, std::shared_ptr<DataOutMqtt> out);

    // A file the server refuses (or that cannot be read) must not hold back the files of its kind
    // for ever: the exchange notes each exchange at which its put failed while the server took
    // the next file, and at the kFailedPutExchanges-th in a row the file is set aside into the
    // folder setAsideDirectory of its directory, where it is kept (never sent, never deleted) for
    // someone to look at. Known by the process only: after a start the count begins again. A new
    // file of the same name starts its own count.
    static constexpr unsigned kFailedPutExchanges = 5;
    struct FailedPut {
        // Exchanges in a row at which its put failed, this one included.
        unsigned exchanges = 0;
        // Where it now is, once set aside; empty while it waits in its directory.
        std::string setAsidePath;
        // errno of a set-aside that failed (the file stays where it was, tried again at the next).
        int setAsideError = 0;
    };
    FailedPut putFailed(const std::shared_ptr<LocalDataOut>& out);
    // The folder a directory's files are set aside into: "failed" beside the directory, and in it
    // a folder of the directory's name ("./data/ftp1" -> "./data/failed/ftp1"); and how many files
    // it holds (0 when it does not exist).
    static std::string setAsideDirectory(const std::string& localDirectory);
    static size_t countSetAside(const std::string& localDirectory);
    // Moves what an earlier build set aside in the folder "failed" inside the directory into
    // setAsideDirectory (a name already there gets ".1", ".2", ... after it), said once in the log,
    // and removes that folder once empty. A file that cannot be moved stays, with an error line.
    // Returns how many were moved.
    static size_t moveEarlierSetAside(const std::string& localDirectory);

    // ---- V1 transfer files (DataManagerTransfer.cpp) ---------------------------------------------
    // The out files of a server are made by one creation at a time, transfer or MQTT files alike:
    // the guard waits for a creation of the same server that is running (a connection and a
    // command, or the permanent MQTT service) and holds the server's turn until its last copy
    // goes. The two servers' creations run side by side, each in its own directories, so that
    // neither server's files wait for the other's exchange. Server indices other than 0 share
    // the turn of 1, as they share its directories.
    static std::shared_ptr<void> makeCreateFileRunningGuard(int serverIndex);
    // Whether a creation of the server holds its turn.
    static bool isCreateFileRunning(int serverIndex);
    // Completes the server's export that a stop interrupted after its commit point
    // (DatasetCommit), in the server's turn; with onlyIfFree nothing is done while a creation
    // holds the turn (it does so first). True when no interrupted export is left.
    bool finishInterruptedExport(int serverIndex, bool onlyIfFree);
    // Every transfer file of the server: Modbus (data, parameters, variables 6-7), I/O, TIC (the
    // same three), then the log export files. `scriptNames` sorted as the script manager sorts
    // them. UtilsCpp::ProcessException when gzip cannot be run; the datasets then stay.
    void createTransferFiles(std::shared_ptr<rsi::ServerConfig> conf, const std::vector<std::string>& scriptNames);
    void createAllModbusFiles(std::shared_ptr<rsi::ServerConfig> conf, const std::vector<std::string>& scriptNames);
    std::shared_ptr<DataOutIo> createIoFile(std::shared_ptr<rsi::ServerConfig> conf);
    void createAllTicFiles(std::shared_ptr<rsi::ServerConfig> conf);
    // Writes every device's dataset of the kind and type into the out file, then compresses it
    // into the out directory; a file without data lines is removed. The compressed file goes into
    // place and the datasets it holds are removed behind one commit marker (DatasetCommit); they
    // stay for the next connection otherwise.
    void createDataFile(std::shared_ptr<DataOut> out, V1DataType kind, DatasetType type,
                        std::shared_ptr<rsi::ServerConfig> conf, std::vector<std::string> scriptNames);
    // ---- log export files (DataManagerLogExport.cpp) --------------------------------------------
    // Exports, for the server of the record, what it has not received yet of every script log, of
    // the SunSpec log and of every interface trace in its log directory, one compressed file per
    // log in its out directory. A log is trimmed of what was exported only once the export file
    // is compressed in place (or when nothing of it can be sent); a failure to write or compress
    // removes the export file and keeps the log whole. UtilsCpp::ProcessException when gzip
    // cannot be run: that log is kept whole and the logs after it are not looked at.
    void createLogFiles(std::shared_ptr<rsi::ServerConfig> conf);

    // ---- MQTT data files (DataManagerMqtt.cpp) ---------------------------------------------------
    // The datasets of every configured device for the server (virtual devices' stay) as JSON
    // documents, each below the server's message limit, saved in the server's out directory;
    // returns the first file. Every file is written, also one holding "__MetaData__" alone. The
    // files are saved in the work folder, then moved into place with the removal of the datasets
    // behind one commit marker (DatasetCommit): a file that cannot be saved or committed, or an
    // export before that still waits to be finished, throws UtilsCpp::IOException, another
    // failure its exception, and then no file of the call stays and every dataset is put back
    // for the next connection.
    std::shared_ptr<DataOutMqtt> createMqttFile(std::shared_ptr<rsi::ServerConfig> conf, int serverIndex);

private:
    // What the recordings of one SiDevice need: its data device, and what its status row last
    // received from this manager.
    struct RecordingTarget {
        std::shared_ptr<DataDevice> dataDevice;
        // Under m_deviceStatusMutex, as the table they stand for: the status and dropped-line
        // count last written into the device's row, in the table of m_statusTableGeneration
        // reportedGeneration (0: none yet).
        uint64_t reportedGeneration = 0;
        Device::e_DeviceStatusValue reportedStatus = Device::DEVICE_STATUS_NONE;
        uint64_t reportedDropped = 0;
    };
    // The target of the real data device named `name`, found by name once per SiDevice and
    // configuration; null when the registry has no such device.
    std::shared_ptr<RecordingTarget> getRecordingTarget(const si::SiDevice& siDevice, const std::string& name);
    // Writes the device's status and dropped-line count into the status table, under
    // m_deviceStatusMutex, unless its row holds them already from this target.
    void reportDeviceStatus(RecordingTarget& target, si::SiDevice& siDevice, const std::string& name);

    // The first pending file of the kind that is not one sent already nor passed over, or empty.
    template <class Out>
    std::shared_ptr<Out> firstPending(std::shared_ptr<Out> out, const std::string& pattern,
                                      const std::set<std::string>& passedOver = {});
    // Removes a sent file; one that stays is remembered as sent.
    void removeSent(const std::shared_ptr<LocalDataOut>& out);
    // Whether the file at the path is one sent that could not be removed (a new file of that
    // name is not); the removal is tried again, and a file gone is forgotten.
    bool isSentNotRemoved(const std::string& path);

    // In the server's turn, before a creation: the interrupted export finished, then the work
    // folder cleared of what a stop left there (kept while that export cannot be finished).
    bool prepareOutDirectory(int serverIndex);
    void setVariableValue(const std::string& deviceName, const si::TagOrVarName& key, const Value& value, bool sync);

    using DataDeviceMap = std::map<std::string, std::shared_ptr<DataDevice>>;

    std::shared_ptr<si::SiDevice> getDeviceForNameNoLock(std::string_view deviceName) const;
    std::vector<std::string> getDevicesForCategoryIdNoLock(const std::string& categoryIndex) const;

    struct DeviceToCheck {
        std::string name;
        bool isVirtual = false;
        uint32_t acqPeriodS = 0;
        // A real device's configured device, found while the list is made; null when none.
        std::shared_ptr<si::SiDevice> siDevice;
    };
    // The devices whose period has a multiple in [firstSecond, currentSecTick], and the collects
    // ready for writing.
    void collectDevicesToCheck(std::vector<DeviceToCheck>& devices,
                               std::vector<std::shared_ptr<DataDevice>>& parameterDevices,
                               std::vector<std::shared_ptr<DataDevice>>& variable67Devices, int64_t firstSecond,
                               int64_t currentSecTick) const;
    // Writes the completed collects of these devices; a failure is logged and the next goes on.
    void writeCollects(const std::vector<std::shared_ptr<DataDevice>>& devices, bool parameters, unsigned& count);
    // True when the device was acquired.
    bool acquireDevice(const DeviceToCheck& device, int64_t firstSecond, int64_t currentSecTick);

    int m_logModule = kLogModule;
    // The second of the previous tick; -1 before the first.
    int64_t m_lastSecTick = -1;
    mutable Mutex m_devicesMutex{Mutex::MUTEX_TYPE_PLAIN};
    DataDeviceMap m_realDataDevices;
    std::map<UtilsCpp::JsonIndex, std::shared_ptr<si::SiDevice>> m_siDevices;
    // Under m_devicesMutex, made again whenever m_siDevices changes: each name's first device in
    // m_siDevices' order, so that the one-second cycle finds each device without a walk.
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };
    std::unordered_map<std::string, std::shared_ptr<si::SiDevice>, NameHash, std::equal_to<>> m_siDevicesByName;
    // Under m_devicesMutex, emptied whenever m_realDataDevices changes: the targets by the
    // SiDevice that recorded into them. An entry is used only while its data device bears the
    // recording's name, so a reused address finds what the name would.
    std::unordered_map<const si::SiDevice*, std::shared_ptr<RecordingTarget>> m_recordingTargets;
    // Under m_devicesMutex: the acquisition periods the devices have, each once, for the tick to
    // tell whether any device is due without walking them all; made again after any change of
    // m_realDataDevices or m_virtualDataDevices clears m_tickPeriodsValid (a device's period is
    // set when it is made).
    mutable std::vector<uint32_t> m_tickPeriods;
    mutable bool m_tickPeriodsValid = false;
    // Under m_devicesMutex: clears m_tickPeriodsValid and wakes the tick, since a device added or
    // remade may be due before the second its sleep ends at.
    void invalidateTickPeriods();
    // Under m_devicesMutex: makes m_tickPeriods again when a change of the devices cleared them.
    void refreshTickPeriods() const;
    bool m_devicesUpdatedOnce = false;
    DataDeviceMap m_virtualDataDevices;
    mutable Mutex m_halsMutex{Mutex::MUTEX_TYPE_PLAIN};
    std::map<uint64_t, std::shared_ptr<hal::Hal>> m_hals;
    mutable Mutex m_deviceStatusMutex{Mutex::MUTEX_TYPE_PLAIN};
    // Counts the rebuilds of the status table, whose rows then hold nothing of the recordings
    // before; under m_deviceStatusMutex, counted before the table is rebuilt.
    uint64_t m_statusTableGeneration = 1;
    // Held while every listener is called.
    mutable Mutex m_varListenersMutex{Mutex::MUTEX_TYPE_PLAIN};
    // The devices whose last recording was over its budget; taken with no other lock held.
    mutable Mutex m_slowRecordingsMutex{Mutex::MUTEX_TYPE_PLAIN};
    // The devices whose last recording took longer than its budget: only a change is logged.
    std::set<std::string> m_slowRecordings;
    // Whether m_slowRecordings holds a name; written under m_slowRecordingsMutex.
    std::atomic<bool> m_anySlowRecording{false};
    std::map<uint64_t, std::shared_ptr<VarListener>> m_varListeners;
    // Whether m_varListeners holds one; written under m_varListenersMutex, read by every
    // recording without it.
    std::atomic<bool> m_anyVarListener{false};

    // Definition-file name -> uptime second at which it was first seen unused; lost at process
    // end, so the grace period restarts at every start.
    std::map<std::string, long> m_userFileList;
    UpTimeSource m_upTime;

    // The sent files that could not be removed, by path, with the file's identity (device,
    // inode, size and modification time), so that a new file of the same name is sent.
    using FileIdentity = std::array<uint64_t, 5>;
    mutable Mutex m_sentNotRemovedMutex{Mutex::MUTEX_TYPE_PLAIN};
    std::map<std::string, FileIdentity> m_sentNotRemoved;
    // The files whose put failed, by path: the file's identity then and the exchanges in a row.
    struct PutFailures {
        FileIdentity identity{};
        unsigned exchanges = 0;
    };
    mutable Mutex m_failedPutsMutex{Mutex::MUTEX_TYPE_PLAIN};
    std::map<std::string, PutFailures> m_failedPuts;

    // Loaded at construction, restored from at the first device update.
    std::shared_ptr<DataColdStorage> m_dataColdStorage;
};

} // namespace sidata
