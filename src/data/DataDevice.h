// The acquired data of one device: its identity (from the configured device and its template, or
// given by a script for a virtual device), the current value of each variable keyed by name, the
// error accounting of the last data sets and the device's communication status.
//
// Locking: every public operation takes m_variablesMutex (plain, not recursive) for its whole
// duration; operations whose names begin with "do" expect the caller to hold it. Callers outside
// the device only receive copies of the variables, so they read values without the lock. Of two
// devices' locks only mergeVariables(previous) takes both, this device's first.
//
// Dataset files (DataDeviceDataset.cpp): one file per enabled server and dataset type, one line
// appended per acquisition. The acquisition and dataset-file locks and the acquisition buffer
// belong to the device's name (DatasetState), not to the object, so the old and the new data
// device of a rebuild share them. Locks are taken in the order acquisition lock, m_variablesMutex,
// dataset-file lock, all plain. A standard acquisition holds the acquisition lock from its test of
// acquisitionInBuffer to the end of its write, so while an export reads and deletes a file (under
// the dataset-file lock, between setAcquisitionInBufferAndMakeSyncCleaner and the release of its
// cleaner) the new lines wait in memory and reach the files, after the deletion, in order.
#pragma once

#include "data/DataVariable.h"
#include "data/DatasetType.h"
#include "devices/links/DeviceStatusArray.h"
#include "devices/model/TagOrVarName.h"
#include "foundation/json/JsonFields.h"
#include "gateway/Mutex.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace si {
class SiDevice;
class SiVariableHeader;
} // namespace si

namespace platform {
class DeviceConfig;
}

namespace rsi {
class ServerConfig;
}

enum V1DataType : int;

namespace sidata {

class DataOut;
class DatasetExport;
class MqttDocumentSplitter;

// The dataset files' locks and acquisition buffer of one device name. A rebuild of the devices
// makes a new data device of the same name while an export may still hold the old one; both
// must wait on the same locks and write into the same buffer, or a line written through the new
// one between the export's read and its deletion of the file would be lost.
struct DatasetState {
    Mutex acquisitionMutex{Mutex::MUTEX_TYPE_PLAIN};
    // The exports holding the standard lines in the buffer: one per server at most, and the two
    // servers' exports may overlap; the buffer is written when the last of them lets it go.
    unsigned acquisitionInBuffer = 0;
    std::string bufferForData;
    std::string bufferForHeader;
    // Lines buffered under an earlier header (the variable list changed during an export), with
    // their header, oldest first: each becomes a finished file of its own at the synchronisation.
    std::vector<std::pair<std::string, std::string>> bufferedSegments;
    Mutex datasetFileMutex{Mutex::MUTEX_TYPE_PLAIN};
    // Under datasetFileMutex, per dataset file: why its lines are dropped and how many were
    // dropped since that began, so that a drop is logged when it starts, when its cause changes
    // and when it ends, not at every line. A file whose lines are written has no entry.
    struct Drop {
        std::string cause;
        uint64_t since = 0;
    };
    std::map<std::string, Drop> drops;
    // Every line a server's file did not take since the start, shown in the device's status.
    std::atomic<uint64_t> droppedLines{0};
};

class DataDevice : public UtilsCpp::JsonFieldsNG {
public:
    // The protocol of a script's virtual device.
    static constexpr const char* PROTOCOL_NONE = "none";

    using VariableMap = std::map<std::string, std::shared_ptr<DataVariable>>;
    using Value = std::variant<double, std::string_view, DataVariable::Pair>;

    // A placeholder, marked default-constructed: the registry drops the ones nothing rebuilt.
    DataDevice();
    // The device's identity and one null variable per description of its template; without a
    // template only "daqId" and "deviceIndex" are set.
    explicit DataDevice(const std::shared_ptr<si::SiDevice>& siDevice);
    DataDevice(const DataDevice&) = delete;
    DataDevice& operator=(const DataDevice&) = delete;
    // A collect still requested leaves the process's count of them.
    ~DataDevice() override;

    // A virtual device sharing the given variables. Throws UtilsCpp::InvalidArgumentException
    // when a name is empty or two variables share a name; then no device is made.
    static std::unique_ptr<DataDevice>
    makeVirtualDataDevice(const std::string& deviceName, const std::vector<std::shared_ptr<DataVariable>>& variables,
                          const std::string& categoryName, const std::string& defFileName, uint32_t acqPeriodS);
    // The same from values, each copied into a new shared variable.
    static std::unique_ptr<DataDevice> makeVirtualDataDevice(const std::string& deviceName,
                                                             const std::vector<DataVariable>& variables,
                                                             const std::string& categoryName,
                                                             const std::string& defFileName, uint32_t acqPeriodS);

    // Copies; NoVariableException / NoTagException when missing.
    std::shared_ptr<DataVariable> getVariableByName(const std::string& name) const;
    std::shared_ptr<DataVariable> getVariableByTag(const std::string& tag) const;
    // False, never a throw, when missing.
    bool hasVariableForTagOrName(const si::TagOrVarName& key) const;
    // Copies of every variable, in name order.
    std::vector<std::shared_ptr<DataVariable>> getVariables() const;
    // Copies of the variables that have a tag, in name order.
    std::vector<DataVariable> getTaggedVariables() const;
    // The records of the variables with an on-change alarm, in name order.
    std::vector<std::shared_ptr<JsonDataVariable>> getAlarmVariables() const;
    unsigned getNbOfVariables() const;
    Device::e_DeviceStatusValue getDeviceStatus() const;
    void setStatus(Device::e_DeviceStatusValue status);

    // The stored objects themselves; the caller holds m_variablesMutex.
    std::shared_ptr<DataVariable> doGetVariableByNameThrowing(const std::string& name) const;
    std::shared_ptr<DataVariable> doGetVariableByTagThrowing(const std::string& tag) const;

    // Value parts copied by name, with the slave bytes.
    void mergeVariables(const std::vector<std::shared_ptr<DataVariable>>& variables);
    // Value parts copied by name, the slave bytes left at the not-valid pattern: a restored
    // value is served as absent until the next reading.
    void mergeVariablesFromColdStorage(const std::vector<std::shared_ptr<DataVariable>>& variables);
    // The values of a previous device of the same name; `previous` must be another object.
    void mergeVariables(const std::shared_ptr<DataDevice>& previous);
    void doMergeVariables(const std::vector<std::shared_ptr<DataVariable>>& variables, bool withBinBuffer);

    // A write by a script or a command: only on a virtual device (InvalidStateException
    // otherwise); the variable is found by the key's text as a tag (NoTagException); a value of
    // the wrong kind throws from DataVariable::setValue. Nothing changes on a throw.
    void updateVariableForVirtualDevice(const si::TagOrVarName& key, const Value& value, int64_t timestampMs,
                                        int logModule);

    // A fresh data set: takes the lock, runs doUpdateVariables, and once the lock is released asks
    // the alarms manager to send what must go out at once (the remote link may block for seconds,
    // so no device lock is held then). Exceptions of the alarm filing pass, the lock released.
    void updateVariables(std::vector<std::shared_ptr<DataVariable>>&& candidates, bool countErrors,
                         const std::shared_ptr<platform::DeviceConfig>& config, int logModule);
    // The same for readings of a protocol layer. The candidates made of them are kept for the
    // next data set, each reused unless the alarms still hold it: a device read again and again
    // makes no new candidate.
    void updateVariablesFromReadings(const std::vector<std::shared_ptr<si::SiVariable>>& readings, bool countErrors,
                                     const std::shared_ptr<platform::DeviceConfig>& config, int logModule);
    // Copies each candidate's value into the stored variable of its name, with statistics, the
    // on-change alarms and, when countErrors, the error accounting of the data set; parameters go
    // to a pending parameter collect as well. The caller holds the lock and calls
    // AlarmsManager::checkAlarmsToSend after releasing it.
    void doUpdateVariables(const std::vector<std::shared_ptr<DataVariable>>& candidates, bool countErrors,
                           const std::shared_ptr<platform::DeviceConfig>& config, int logModule);

    // ---- one-off collects -----------------------------------------------------------------------
    // A parameter collect takes the first value of each parameter variable that arrives after the
    // request; the one-second cycle writes it when all came or, at the latest, once
    // PARAMETER_COLLECT_LIMIT_MS have passed, the missing ones as null.
    static constexpr uint32_t PARAMETER_COLLECT_LIMIT_MS = 30000;
    // Starts a parameter collect; a pending one is left as it is ("already running since").
    // Returns the number of parameters of the collect.
    size_t requestParameterCollect(int logModule);
    // A parameter value of a data set for the pending collect; the caller holds the lock.
    void updateParameter(const DataVariable& incoming, int logModule);
    // Every parameter of the pending collect has a value; the caller holds the lock.
    bool allParametersCollected() const;
    // A collect is pending and complete, or has reached its time limit (one warning).
    bool isParameterCollectReady();
    // Writes the pending collect as one "/dataset_P_" line and ends it. InvalidStateException
    // without a pending collect, TryAgainException while it is incomplete within its limit; both
    // leave the collect as it was.
    void updateParameterDataset(int logModule);
    bool isParameterCollectRequested() const;

    // Takes the snapshot of the variables 6-7 and on-change-alarm variables, replacing a pending
    // one. Returns its size.
    size_t requestVariable67Collect(int logModule);
    bool isVariable67CollectReady() const;
    // The collects (parameters, variables 6-7) of every device of the process requested and not
    // yet ended: the one-second cycle looks at the devices' collects only while there is one.
    static int requestedCollects() { return s_requestedCollects.load(std::memory_order_relaxed); }
    // Writes the snapshot as one "/dataset_I_" line and ends the collect; InvalidStateException
    // without a pending one.
    void updateVariable67Dataset(int logModule);

    void preSaveToJson() override;
    void postLoadFromJson() override;

    bool isVirtualDevice() const { return m_protocolName == PROTOCOL_NONE; }
    bool isDefaultConstructed() const { return m_defaultConstructed; }
    const std::string& getDeviceName() const { return m_deviceName; }
    const std::string& getCategoryName() const { return m_categoryName; }
    const std::string& getDefFileName() const { return m_defFileName; }
    const std::string& getProtocolName() const { return m_protocolName; }
    long long getDaqId() const { return m_daqId; }
    long long getSlaveNumber() const { return m_slaveNumber; }
    const std::string& getSerialNumber() const { return m_serialNumber; }
    const std::string& getInterface() const { return m_interface; }
    int getDataType() const { return m_dataType; }
    const std::string& getDeviceIndex() const { return m_deviceIndex; }
    uint32_t getAcqPeriodS() const { return m_acqPeriodS; }
    uint32_t getNbVariablesOK() const;
    uint32_t getNbVariablesInError() const;

    // ---- dataset files ---------------------------------------------------------------------------
    static constexpr int64_t kMaxDatasetFileSize = 52428800; // a bigger file takes no more lines
    static constexpr size_t kMaxKeptBufferCapacity = 5120;

    // "./data/acq1" (server 0) or "./data/acq2" (server 1), the prefix of the type, the name as
    // it stands, "_v2.json". Empty for another server number or type.
    // A script's (`ofScript`) in the folder Devices::kScriptDatasetFolder of that folder, so that
    // a device and a script of one name each have their own; a standard dataset of a name that
    // Devices::BeginsLikeKindDataset in the folder Devices::kOwnStandardDatasetFolder of its folder,
    // so that device "P_x" and device x's parameters each have their own.
    static std::string getDatasetFilePath(int serverNumber, DatasetType datasetType, const std::string& deviceName,
                                          bool ofScript = false);
    // The dataset file of this device (a virtual device is a script's).
    std::string getDatasetFilePath(int serverNumber, DatasetType datasetType) const {
        return getDatasetFilePath(serverNumber, datasetType, m_deviceName, isVirtualDevice());
    }
    // This object's lines that an earlier layout kept where another's dataset of the same file
    // name is kept now (files whose header names this script, or this device, by its name) move
    // to its own datasets, finished files first, in their order, each as a finished file; said
    // once in the log. Lines of the other stay where they are. Those are a script's lines kept
    // under the device name, and the standard lines of a device "P_x" or "I_x" kept where device
    // x's parameters or function-67 variables are. Call before the object writes; nothing to do
    // (and no file looked at) for a device whose datasets have not moved.
    void takeStoredDatasets();
    // A header change closes the current file under the name
    // getDatasetFilePath(...) + "." + N (N = 1, 2, ...); these are finished files the exports
    // take before the current one. Existing ones, in the order they were closed.
    static std::vector<std::string> getFinishedDatasetFiles(int serverNumber, DatasetType datasetType,
                                                            const std::string& deviceName, bool ofScript = false);
    // The numbers N of the finished files of every device of the server and type, ascending, by
    // dataset file path: one walk of the server's dataset folder, which an export makes once
    // rather than once per device.
    // With `current`, the paths of the datasets being written (no ".N") found by the same walk go
    // there.
    using FinishedDatasetNumbers = std::map<std::string, std::vector<unsigned long>>;
    static FinishedDatasetNumbers listFinishedDatasetFiles(int serverNumber, DatasetType datasetType,
                                                           std::set<std::string>* current = nullptr);
    // Counts every line written to an empty dataset file of the server and type (a dataset
    // started, fresh or again) and every finished file given its dataset name back, under the
    // device's dataset-file lock: a walk read after a count of this knows of the datasets begun
    // before it.
    static std::atomic<uint64_t>& datasetsStarted(int serverNumber, DatasetType datasetType);
    // Counts every rename that makes a finished file of the server and type or gives one its
    // dataset name back, once the rename is done (under the device's dataset-file lock): a list
    // read after a count of this knows of the renames before it. Removals are not counted.
    static std::atomic<uint64_t>& finishedDatasetRenames(int serverNumber, DatasetType datasetType);
    // The walks of a dataset folder so far, for every server.
    static uint64_t getDatasetFolderWalks();
    // A name that cannot be a file name ("/" or NUL inside, "." or "..").
    static bool isDeviceNameUsableInPath(const std::string& deviceName);
    // Whether server 0 or 1 has settings and is enabled; the configuration manager's record
    // unless a test installs its own (before threads that write datasets start). Empty puts the
    // configuration manager back.
    using ServerEnabledSource = std::function<bool(int serverNumber)>;
    static void setServerEnabledSource(ServerEnabledSource source);
    static bool isServerEnabled(int serverNumber);

    // Lines 1 to 3 of a file for these variables (ascending index).
    std::string getHeaderForDataset(const std::vector<std::shared_ptr<DataVariable>>& variables) const;
    // One data line; empty text for an empty list.
    std::string getDataForDataset(const std::vector<std::shared_ptr<DataVariable>>& variables,
                                  DatasetType datasetType) const;
    // Appends the text to the file of each enabled server, starting a file with the header made
    // by headerMaker; a disabled server's file is left as it is. The caller holds the dataset-file lock.
    void writeDataToDataset(const std::string& text, DatasetType datasetType,
                            const std::function<std::string()>& headerMaker);
    // The line to the files, then the variables are marked written and their statistics reset.
    // The caller holds the dataset-file lock.
    void writeInDatasetFile(const std::vector<std::shared_ptr<DataVariable>>& variables, DatasetType datasetType);
    // The same into the acquisition buffer; the caller holds the acquisition lock.
    void writeInAcquisitionBuffer(const std::vector<std::shared_ptr<DataVariable>>& variables, DatasetType datasetType);
    // Starts buffering standard lines; the returned cleaner, when its last copy goes, stops it
    // and, once no other export buffers (the other server's may overlap), writes the buffered
    // lines to the files.
    std::shared_ptr<void> setAcquisitionInBufferAndMakeSyncCleaner(int logModule);
    // The caller holds the acquisition lock.
    void doSyncBufferToDataset(int logModule);
    // One standard line: to the files, or to the buffer while an export runs.
    void updateDataset(int logModule);
    Mutex& getDatasetFileMutex() { return dataset().datasetFileMutex; }
    // The dataset lines that a server's file could not take since the start (a full file, a full
    // disk), for the device's status.
    uint64_t getDroppedDatasetLines() const;
    bool isAcquisitionInBuffer() const;
    int32_t getNbRefreshesInAcqSlot() const;
    void setNbRefreshesInAcqSlot(int32_t count);

    // ---- MQTT data files (DataDeviceMqtt.cpp) ----------------------------------------------------
    enum class MqttDatasetRead {
        NO_FILE,    // nothing at the path
        UNREADABLE, // header or variable line missing or refused (reported on stderr); nothing added
        READ,       // every data line added
    };
    // Reads one dataset file into the documents: under the device name of its header, one object
    // per data line with each variable by name (a whole number as an integer, another number as a
    // real, a text as a string, a missing reading as null), "date", "timestamp", "immediateData"
    // or "parameters" true by the type, and "nbOfRefreshes" with advanced data. The file is not
    // removed; a data line that is not whole is skipped with a warning under logModule.
    // Exceptions of the splitter's sink pass.
    static MqttDatasetRead doAppendToMqttValue(MqttDocumentSplitter& out, DatasetType type,
                                               const std::string& datasetPath, bool enableAdvancedData, int logModule);
    // Reads the device's taken datasets of that type (DatasetExport::take, oldest first) into the
    // documents with the server's advanced-data setting, marking each in `datasets`: read ones
    // exported, unreadable ones removed. A throw while reading marks nothing (the export puts the
    // dataset back) and goes on.
    void appendToMqttValue(MqttDocumentSplitter& out, DatasetType type, const std::shared_ptr<rsi::ServerConfig>& conf,
                           int serverIndex, const std::vector<std::string>& datasetFiles, DatasetExport& datasets,
                           int logModule);

    // ---- V1 transfer files (DataDeviceTransfer.cpp) ---------------------------------------------
    // Appends the device's taken datasets (DatasetExport::take, oldest first) to an open transfer
    // file of that kind and type, marking each in `datasets`. A dataset that throws while read is
    // marked unreadable (removed) and the exception goes on.
    void appendToFile(std::ofstream& os, V1DataType kind, DatasetType type, std::shared_ptr<rsi::ServerConfig> conf,
                      std::shared_ptr<DataOut> out, const std::vector<std::string>& scriptNames, int logModule,
                      const std::vector<std::string>& datasetFiles, DatasetExport& datasets);
    // Writes one dataset as one block. True when the dataset is to be removed: its block was
    // written, or it cannot be read (its header or third line); false when it does not exist or
    // holds another kind. `unreadable`, when given, tells the second case from the first.
    static bool doAppendToFile(std::ofstream& os, V1DataType kind, const std::string& datasetPath, bool headerOption,
                               bool enableAdvancedData, bool euroDateFormat, std::shared_ptr<DataOut> out,
                               const std::vector<std::string>& scriptNames, bool isVirtual, long long daqId,
                               const std::string& categoryName, const std::string& deviceName,
                               const std::string& protocolName, const std::string& serialNumber, int logModule,
                               bool* unreadable = nullptr);

private:
    void bindFields();
    // The start of a data set: with countErrors every expected variable counts as missed until
    // it comes. Returns the number of expected variables.
    uint32_t doBeginDataSet(bool countErrors);
    // The error counts of the data set once every candidate is in.
    void doEndDataSet(bool countErrors, uint32_t nbExpectedVariables);
    // The stored variable of the candidate's name; null, reported, when the device has none.
    DataVariable* doFindVariableFor(const DataVariable& candidate) const;
    // fromReading: the candidate took its value from a reading (DataVariable::copyValueFromReading).
    void doUpdateVariable(DataVariable& candidate, DataVariable& current, bool countErrors, int logModule,
                          bool fromReading);
    // Appends to one file, the server's of the type; the cause when nothing was written (the file
    // full, or the system's error of the step that failed), empty when the text was written.
    std::string appendToDatasetFile(int serverNumber, DatasetType datasetType, const std::string& path,
                                    const std::string& text, const std::function<std::string()>& headerMaker);
    // Logs a change of the drop state of a server's lines (cause empty: written) and counts a drop.
    void recordDatasetWrite(int serverNumber, const std::string& path, const std::string& cause);
    // takeStoredDatasets for one earlier place of the type, whose file name the object of the
    // dataset state `writerKey` writes now; how many files moved.
    unsigned takeStoredDatasetsFrom(int serverNumber, DatasetType datasetType, const std::string& from,
                                    const std::string& writerKey);

    long long m_daqId = 0;
    long long m_slaveNumber = 0;
    std::string m_serialNumber;
    std::string m_interface;
    std::shared_ptr<UtilsCpp::JsonVal> m_variablesJson;
    std::string m_categoryName;
    std::string m_defFileName;
    std::string m_deviceName;
    int m_dataType = 0;
    std::string m_deviceIndex;

    std::string m_protocolName;
    uint32_t m_acqPeriodS = 60;
    // Per position in the last data set of readings: the device's own candidate (lent to the
    // calls of its data set, a filed alarm among them, which keep nothing of it, so the next data
    // set rewrites it freely), the header its identity came from, and the stored variable of that
    // name (null when not found).
    // A layer reads a device with the same headers again and again, so a reading of the same
    // header finds both without a look-up.
    struct ReadingSlot {
        DataVariable candidate;
        std::shared_ptr<si::SiVariableHeader> header;
        DataVariable* current = nullptr;
    };
    // The stored variables keyed by name, and what the reading path found in them. Every change
    // of the map goes through here and forgets what was found with it, so no pointer of the slots
    // or of the expected list outlives its variable. Under m_variablesMutex.
    class VariableTable {
    public:
        using const_iterator = VariableMap::const_iterator;
        const_iterator begin() const { return m_map.begin(); }
        const_iterator end() const { return m_map.end(); }
        const_iterator find(const std::string& name) const { return m_map.find(name); }
        size_t size() const { return m_map.size(); }
        bool empty() const { return m_map.empty(); }
        // False, and nothing changed, when the name is there already.
        bool add(std::shared_ptr<DataVariable> variable);
        // Sets the name's variable, replacing one of the same name.
        void put(std::shared_ptr<DataVariable> variable);
        void clear();

        std::vector<ReadingSlot>& readingSlots() { return m_readingSlots; }
        // The stored variables a counted data set expects (neither parameter nor ignored).
        const std::vector<DataVariable*>& expected();

    private:
        void forgetFound();
        VariableMap m_map;
        std::vector<ReadingSlot> m_readingSlots;
        std::vector<DataVariable*> m_expected;
        bool m_expectedKnown = false;
    };
    VariableTable m_variables;
    bool m_defaultConstructed = true;
    Device::e_DeviceStatusValue m_deviceStatus = Device::DEVICE_STATUS_NONE;
    uint32_t m_nbVariablesOK = 0;
    uint32_t m_nbVariablesInError = 0;
    bool m_errorCounterSignificant = false;
    int32_t m_nbRefreshesInAcqSlot = 0;
    // Set, per server, while a dataset of the device is appended to an out file of that server; a
    // re-entrance check that only prints. The two servers' exports may run at the same time.
    std::atomic<bool> m_appendRunning[2] = {false, false};
    std::atomic<bool>& appendRunning(int serverIndex) { return m_appendRunning[serverIndex == 0 ? 0 : 1]; }

    // Under m_variablesMutex: a collect's flag, and the process's count of requested collects with it.
    void setCollectRequested(bool& flag, bool requested);
    static std::atomic<int> s_requestedCollects;
    bool m_parameterCollectRequested = false;
    uint32_t m_parameterRequestTick = 0;
    bool m_parameterTimeoutReported = false;
    VariableMap m_parameterList;
    bool m_variable67CollectRequested = false;
    VariableMap m_variable67List;
    // Only catch a second writer entering; the one-second cycle is the only writer.
    std::atomic<bool> m_parameterRunning{false};
    std::atomic<bool> m_variable67Running{false};

    mutable Mutex m_variablesMutex{Mutex::MUTEX_TYPE_PLAIN};

    // The dataset-file state of this device's name, taken at its first use (the name is set by
    // then) and shared with every other data device of the same name.
    DatasetState& dataset() const;
    mutable std::mutex m_datasetStateMutex;
    mutable std::shared_ptr<DatasetState> m_datasetState;
    // m_datasetState's object once taken, read without the lock.
    mutable std::atomic<DatasetState*> m_datasetStateFound{nullptr};
    // The refusal of an unusable name is logged once per device.
    std::atomic<bool> m_badNameReported{false};
};

} // namespace sidata
