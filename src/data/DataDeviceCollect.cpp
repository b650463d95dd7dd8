// The one-off collects of a data device: parameters (first value of each parameter after the
// request, with a time limit) and the variables 6-7 snapshot.
#include "data/DataClock.h"
#include "data/DataDevice.h"
#include "data/DataManager.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Cleaner.h"
#include "foundation/utils/Exceptions.h"

#include <atomic>
#include <map>
#include <vector>

namespace sidata {

namespace {

// A value at most this old when a variables 6-7 collect is requested is written; older is null.
constexpr int64_t kVariable67FreshMs = 300000;

// Ascending data index; of two equal indices the later in name order stays, as in standard lines.
std::vector<std::shared_ptr<DataVariable>> InDatasetOrder(const DataDevice::VariableMap& collected) {
    // Keyed by index, the map sorts and drops doubles at once: names a, b, c with indices 7, 3, 3
    // give the list c, a, since c overwrites b.
    std::map<int64_t, std::shared_ptr<DataVariable>> byIndex;
    for (const auto& [name, variable] : collected)
        if (variable)
            byIndex[variable->getDataIndex()] = variable;
    std::vector<std::shared_ptr<DataVariable>> list;
    list.reserve(byIndex.size());
    for (auto& entry : byIndex)
        list.push_back(std::move(entry.second));
    return list;
}

// Clears a running flag on every way out of a writer.
class RunningScope {
public:
    explicit RunningScope(std::atomic<bool>& flag) : m_flag(flag) {
        // The exchange sets the flag and yields its former value in one step, so of two writers
        // entering together exactly one sees false.
        const bool wasRunning = m_flag.exchange(true);
        U_ASSERT(!wasRunning);
    }
    ~RunningScope() { m_flag = false; }
    // A copy would clear the flag at its own end while the first scope is still running.
    RunningScope(const RunningScope&) = delete;
    RunningScope& operator=(const RunningScope&) = delete;

private:
    std::atomic<bool>& m_flag;
};

} // namespace

// The list is built from copies marked as not received; updateParameter fills them as data sets
// arrive, and updateParameterDataset takes them out and writes them.
size_t DataDevice::requestParameterCollect(int logModule) {
    LockScope lock(m_variablesMutex);
    const uint32_t now = DataTickMs();
    if (m_parameterCollectRequested) {
        // With a limit of 30000 ms, a request 12000 ms after the first returns the size of the
        // pending list; one at exactly 30000 ms replaces it.
        const uint32_t elapsed = U_TickElapsed(m_parameterRequestTick, now);
        // Within its limit the pending collect stands; past it (a device whose collect the cycle
        // never wrote) a new request starts afresh rather than being refused for ever.
        if (elapsed < PARAMETER_COLLECT_LIMIT_MS) {
            U_LogNotice(logModule, "Parameter collect for %s already running since %u ms\n", m_deviceName.c_str(),
                        elapsed);
            return m_parameterList.size();
        }
        U_LogWarning(logModule, "Parameter collect for %s running since %u ms replaced by a new request\n",
                     m_deviceName.c_str(), elapsed);
        // Ending the old collect first keeps the process's count right if the device turns out to
        // have no parameters below, and makes the new request a real change, which wakes the tick.
        setCollectRequested(m_parameterCollectRequested, false);
        m_parameterList.clear();
    }
    U_ASSERT(m_parameterList.empty());
    m_parameterList.clear();
    for (const auto& [name, variable] : m_variables) {
        if (!variable->isParameter())
            continue;
        auto copy = std::make_shared<DataVariable>(*variable);
        // Stamp 0 is the mark for "nothing received yet". The copy still holds the old value, so
        // every later step must test the stamp, not the value.
        copy->setTimestamp(0);
        m_parameterList[name] = std::move(copy);
    }
    if (m_parameterList.empty()) {
        U_LogNotice(logModule, "Request parameter collect for %s... but it has none\n", m_deviceName.c_str());
        return 0;
    }
    // Raised only once the list has entries, because allParametersCollected asserts a non-empty
    // list behind the flag.
    setCollectRequested(m_parameterCollectRequested, true);
    m_parameterRequestTick = now;
    m_parameterTimeoutReported = false;
    U_LogNotice(logModule, "Request parameter collect for %s : %zu parameters\n", m_deviceName.c_str(),
                m_parameterList.size());
    return m_parameterList.size();
}

void DataDevice::updateParameter(const DataVariable& incoming, int logModule) {
    U_ASSERT(m_parameterCollectRequested);
    auto it = m_parameterList.find(incoming.getName());
    if (it == m_parameterList.end()) {
        U_ASSERT_MSG("Parameter %s of %s is not in the collect", incoming.getName().c_str(), m_deviceName.c_str());
        return;
    }
    // The first value received after the request is the one written.
    if (it->second->getTimestamp() != 0)
        return;
    // The mark says that a value is waiting to be written; a copy without it goes into the line as
    // null.
    U_ASSERT(incoming.isNotWrittenInDataset());
    it->second->copyValueFrom(incoming, true);
    U_LogNotice(logModule, "Update params %s\n", incoming.getName().c_str());
}

bool DataDevice::allParametersCollected() const {
    U_ASSERT(m_parameterCollectRequested && !m_parameterList.empty());
    for (const auto& [name, copy] : m_parameterList)
        if (copy->getTimestamp() == 0)
            return false;
    return true;
}

// With 3 of 5 values in, this gives false at 29999 ms and true from 30000 ms on; with all 5 in, it
// gives true at once.
bool DataDevice::isParameterCollectReady() {
    LockScope lock(m_variablesMutex);
    if (!m_parameterCollectRequested)
        return false;
    if (allParametersCollected())
        return true;
    const uint32_t elapsed = U_TickElapsed(m_parameterRequestTick, DataTickMs());
    if (elapsed < PARAMETER_COLLECT_LIMIT_MS)
        return false;
    // A collect past its limit stays pending until it is written, so without this flag each
    // further call would repeat the warning.
    if (!m_parameterTimeoutReported) {
        size_t received = 0;
        for (const auto& [name, copy] : m_parameterList)
            received += copy->getTimestamp() != 0 ? 1 : 0;
        U_LogWarning(DataManager::kLogModule,
                     "Parameter collect for %s running since %u ms: written with %zu of %zu values\n",
                     m_deviceName.c_str(), elapsed, received, m_parameterList.size());
        m_parameterTimeoutReported = true;
    }
    return true;
}

void DataDevice::updateParameterDataset(int logModule) {
    RunningScope running(m_parameterRunning);
    VariableMap collected;
    {
        LockScope lock(m_variablesMutex);
        if (!m_parameterCollectRequested)
            throw UtilsCpp::InvalidStateException(UTILS_LOCATION);
        // Both throws come before the list is touched, so a caller told to try again finds the
        // collect intact.
        const bool complete = allParametersCollected();
        if (!complete && U_TickElapsed(m_parameterRequestTick, DataTickMs()) < PARAMETER_COLLECT_LIMIT_MS)
            throw UtilsCpp::TryAgainException(UTILS_LOCATION);
        // Moving the list to a local lets the file be written without m_variablesMutex, so new
        // readings do not wait for the disk.
        collected = std::move(m_parameterList);
        // A moved-from map has no guaranteed content; the next request expects an empty one.
        m_parameterList.clear();
    }
    // From here the collect ends whatever the write does: a new request is accepted.
    auto done = UtilsCpp::MakeCleanerFromQuietFunction([this, logModule] {
        LockScope lock(m_variablesMutex);
        setCollectRequested(m_parameterCollectRequested, false);
        U_LogNotice(logModule, "Parameter collect done for %s\n", m_deviceName.c_str());
    });
    // A parameter that never came is written as null, never as the value it had before.
    for (auto& [name, copy] : collected)
        if (copy->getTimestamp() == 0)
            copy->setNotWrittenInDataset(false);
    // Declared after the cleaner, so it is released before the cleaner takes m_variablesMutex. The
    // other way round would take the two locks against the device's lock order.
    LockScope fileLock(dataset().datasetFileMutex);
    // Writing marks the variables as written and resets their statistics; here that touches the
    // copies, not the stored variables.
    writeInDatasetFile(InDatasetOrder(collected), FOR_PARAMETERS);
}

// Unlike the parameter writer, this never asks the caller to try again: the snapshot was complete
// when it was requested.
void DataDevice::updateVariable67Dataset(int logModule) {
    RunningScope running(m_variable67Running);
    VariableMap collected;
    {
        LockScope lock(m_variablesMutex);
        if (!m_variable67CollectRequested)
            throw UtilsCpp::InvalidStateException(UTILS_LOCATION);
        collected = std::move(m_variable67List);
        m_variable67List.clear();
    }
    auto done = UtilsCpp::MakeCleanerFromQuietFunction([this, logModule] {
        LockScope lock(m_variablesMutex);
        setCollectRequested(m_variable67CollectRequested, false);
        U_LogNotice(logModule, "Variable 6-7 collect done for %s\n", m_deviceName.c_str());
    });
    // As for parameters, this lock must go before the cleaner runs, hence its place after it.
    LockScope fileLock(dataset().datasetFileMutex);
    writeInDatasetFile(InDatasetOrder(collected), FOR_VARIABLES_67);
}

// Stays true while the line is being written, until the writer's cleaner lowers the flag.
bool DataDevice::isParameterCollectRequested() const {
    LockScope lock(m_variablesMutex);
    return m_parameterCollectRequested;
}

size_t DataDevice::requestVariable67Collect(int logModule) {
    LockScope lock(m_variablesMutex);
    if (m_variable67CollectRequested)
        U_LogNotice(logModule, "Variable 6-7 collect for %s already exists\n", m_deviceName.c_str());
    // Read once, so that every variable's age is measured against the same instant.
    const int64_t now = DataNowMs();
    m_variable67List.clear();
    for (const auto& [name, variable] : m_variables) {
        if (!variable->isVariable67() && !variable->isOnChangeAlarmDelayed() && !variable->isOnChangeAlarmImmediate())
            continue;
        auto copy = std::make_shared<DataVariable>(*variable);
        const int64_t stamp = copy->getTimestamp();
        U_ASSERT(stamp <= now);
        // With now at 1000000, a stamp of 700000 is 300000 ms old and its value is written; 699999
        // gives null, as does 0, a variable never read.
        copy->setNotWrittenInDataset(stamp > 0 && (stamp > now || now - stamp <= kVariable67FreshMs));
        copy->setAggregated(false);
        m_variable67List[name] = std::move(copy);
    }
    // An empty snapshot also ends a collect that was pending, as its list has just been replaced.
    setCollectRequested(m_variable67CollectRequested, !m_variable67List.empty());
    if (m_variable67CollectRequested)
        U_LogNotice(logModule, "Request variable 6-7 collect for %s : %zu variables\n", m_deviceName.c_str(),
                    m_variable67List.size());
    else
        U_LogNotice(logModule, "Request variable 6-7 collect for %s... but it has none\n", m_deviceName.c_str());
    return m_variable67List.size();
}

// Relaxed order is enough for a bare count: the lists and flags themselves are read under each
// device's lock.
std::atomic<int> DataDevice::s_requestedCollects{0};

// Only a real change moves the count, so a collect requested twice and ended once adds 1, 0 and
// -1, and the total is back where it was.
void DataDevice::setCollectRequested(bool& flag, bool requested) {
    const bool changed = flag != requested;
    if (changed)
        s_requestedCollects.fetch_add(requested ? 1 : -1, std::memory_order_relaxed);
    flag = requested;
    // The tick looks at a requested collect every second: one sleeping longer starts now.
    if (changed && requested)
        DataManager::wakeTick();
}

DataDevice::~DataDevice() {
    // Without this, a device destroyed with a collect pending would leave the count above zero,
    // and the cycle would go on looking for a collect that no longer exists.
    setCollectRequested(m_parameterCollectRequested, false);
    setCollectRequested(m_variable67CollectRequested, false);
}

// Ready as soon as it is requested, since the values were copied then and nothing more is awaited.
bool DataDevice::isVariable67CollectReady() const {
    LockScope lock(m_variablesMutex);
    return m_variable67CollectRequested;
}

} // namespace sidata
