// The dataset files of a data device: names, the header and line layout, the writers and the
// acquisition buffer that holds standard lines while an export reads the device's file.
#include "data/DataClock.h"
#include "data/DataDevice.h"
#include "data/DataManager.h"
#include "data/Serializer.h"
#include "devices/config/DeviceName.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/utils/Cleaner.h"
#include "settings/ConfigManager.h"
#include "settings/ServerConfig.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sidata {

namespace {

// One state per device name while any data device of that name lives.
std::mutex g_datasetStatesMutex;
std::map<std::string, std::weak_ptr<DatasetState>> g_datasetStates;

// A script's datasets are its own: its state is not the one of a device of that name.
std::string datasetStateKey(const std::string& deviceName, bool ofScript) {
    return ofScript ? std::string(Devices::kScriptDatasetFolder) + "/" + deviceName : deviceName;
}

std::shared_ptr<DatasetState> DatasetStateOf(const std::string& deviceName) {
    std::lock_guard<std::mutex> lock(g_datasetStatesMutex);
    for (auto it = g_datasetStates.begin(); it != g_datasetStates.end();)
        it = it->second.expired() ? g_datasetStates.erase(it) : std::next(it);
    std::shared_ptr<DatasetState> state = g_datasetStates[deviceName].lock();
    if (!state) {
        state = std::make_shared<DatasetState>();
        g_datasetStates[deviceName] = state;
    }
    return state;
}

} // namespace

DatasetState& DataDevice::dataset() const {
    // Taken once and kept for the device's life: once found, no lock is needed to read it.
    if (DatasetState* found = m_datasetStateFound.load(std::memory_order_acquire))
        return *found;
    std::lock_guard<std::mutex> lock(m_datasetStateMutex);
    if (!m_datasetState)
        m_datasetState = DatasetStateOf(datasetStateKey(m_deviceName, isVirtualDevice()));
    m_datasetStateFound.store(m_datasetState.get(), std::memory_order_release);
    return *m_datasetState;
}

namespace {

// Empty for a type without datasets.
std::string_view datasetPrefix(DatasetType type) {
    switch (type) {
    case STANDARD:
        return Devices::kDatasetFilePrefix;
    case FOR_PARAMETERS:
        return Devices::kParametersDatasetFilePrefix;
    case FOR_VARIABLES_67:
        return Devices::kVariables67DatasetFilePrefix;
    default:
        return {};
    }
}

// A finished file's number, as std::to_string writes it, must fit the room the name check keeps.
static_assert(std::numeric_limits<unsigned long>::digits10 + 1 + 1 == Devices::kFinishedDatasetNumberBytes);

// The statistics start again and the value counts as written, whatever became of the line.
void markWritten(const std::vector<std::shared_ptr<DataVariable>>& variables) {
    for (const auto& variable : variables) {
        if (!variable)
            continue;
        if (variable->getStatCount() != 0)
            variable->resetStatistics();
        variable->setNotWrittenInDataset(false);
    }
}

// A dataset file opened for appending, created when missing (with its directory).
class DatasetFile {
public:
    explicit DatasetFile(std::string path) : m_path(std::move(path)) {}
    ~DatasetFile() { close(); }
    DatasetFile(const DatasetFile&) = delete;
    DatasetFile& operator=(const DatasetFile&) = delete;

    bool open() {
        close();
        m_fd = ::open(m_path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (m_fd < 0 && errno == ENOENT) {
            std::error_code ec;
            std::filesystem::create_directories(std::filesystem::path(m_path).parent_path(), ec);
            m_fd = ::open(m_path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        }
        struct stat st {};
        if (m_fd < 0 || fstat(m_fd, &st) != 0) {
            close();
            return false;
        }
        m_size = st.st_size;
        return true;
    }
    void close() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    off_t size() const { return m_size; }

    // A stop in the middle of a write (a power cut, a kill) leaves a last line without its line
    // end; the next line would be glued to it. Such a line is cut back, and a file left without
    // a whole header (it held no data line then) is started again.
    void cutBackPartialLine(const std::string& deviceName) {
        if (m_size == 0 || lastByte() == '\n')
            return;
        const off_t whole = endOfLastWholeLine();
        const off_t kept = lineEndsWithin(whole) >= 3 ? whole : 0;
        if (ftruncate(m_fd, kept) != 0) {
            fprintf(stderr, "failed to cut back dataset file %s (%s)\n", m_path.c_str(), std::strerror(errno));
            return;
        }
        U_LogWarning(DataManager::kLogModule, "Dataset file %s of %s ended in a line cut short: %lld bytes cut back\n",
                     m_path.c_str(), deviceName.c_str(), static_cast<long long>(m_size - kept));
        m_size = kept;
    }

    // Three line ends: the header is whole (the file may hold data lines).
    bool holdsWholeHeader() const { return lineEndsWithin(m_size) >= 3; }
    bool truncate() {
        if (ftruncate(m_fd, 0) != 0)
            return false;
        m_size = 0;
        return true;
    }

    // True when the file starts with exactly this text.
    bool startsWith(const std::string& text) const {
        if (m_size < static_cast<off_t>(text.size()))
            return false;
        std::string start(text.size(), '\0');
        return readAt(0, start.data(), start.size()) && start == text;
    }

    bool append(const std::string& text) {
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(m_fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // No part of a line stays behind: the space goes back and the next line starts clean.
                const int err = n < 0 ? errno : ENOSPC;
                (void)!ftruncate(m_fd, m_size);
                errno = err;
                return false;
            }
            done += static_cast<size_t>(n);
        }
        m_size += static_cast<off_t>(done);
        return true;
    }

private:
    bool readAt(off_t offset, char* buf, size_t count) const {
        size_t done = 0;
        while (done < count) {
            const ssize_t n = pread(m_fd, buf + done, count - done, offset + static_cast<off_t>(done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    char lastByte() const {
        char c = '\n';
        return readAt(m_size - 1, &c, 1) ? c : '\n';
    }
    // The length of the file up to its last line end (0 when it has none).
    off_t endOfLastWholeLine() const {
        char buf[4096];
        for (off_t end = m_size; end > 0;) {
            const off_t start = end > static_cast<off_t>(sizeof buf) ? end - static_cast<off_t>(sizeof buf) : 0;
            if (!readAt(start, buf, static_cast<size_t>(end - start)))
                return 0;
            for (off_t i = end - start; i > 0; --i)
                if (buf[i - 1] == '\n')
                    return start + i;
            end = start;
        }
        return 0;
    }
    // The line ends among the first `length` bytes, counted up to 3.
    unsigned lineEndsWithin(off_t length) const {
        char buf[4096];
        unsigned count = 0;
        for (off_t at = 0; at < length && count < 3;) {
            const size_t n = static_cast<size_t>(std::min<off_t>(length - at, sizeof buf));
            if (!readAt(at, buf, n))
                return count;
            count += static_cast<unsigned>(std::count(buf, buf + n, '\n'));
            at += static_cast<off_t>(n);
        }
        return count;
    }

    std::string m_path;
    int m_fd = -1;
    off_t m_size = 0;
};

std::atomic<uint64_t> g_datasetFolderWalks{0};

// Every name of the folder of `path` that starts with `prefix` and ends with ".N" (N of at most
// nine digits): its part before ".N" and N.
// `counted`: a walk of its own (not the scripts' folder of a listing, which is one walk).
// `current`, when given, gets every other name that starts with `prefix` (a dataset being written).
template <class Found>
void walkFinished(const std::string& folder, std::string_view prefix, Found&& found, bool counted = true,
                  const std::function<void(std::string_view)>& current = nullptr) {
    if (counted)
        g_datasetFolderWalks.fetch_add(1, std::memory_order_relaxed);
    // The names as the folder gives them: an export walks the folders of every device's datasets
    // each time, and a path object made and split for each name cost more than the walk itself.
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir)
        return;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const size_t dot = name.rfind('.');
        const std::string_view digits = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
        if (dot == std::string_view::npos || dot < prefix.size() || digits.empty() || digits.size() > 9 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            if (current)
                current(name);
            continue;
        }
        unsigned long number = 0;
        for (char c : digits)
            number = number * 10 + static_cast<unsigned long>(c - '0');
        found(name.substr(0, dot), number);
    }
}

// The numbers N of the existing "<path>.N", ascending.
std::vector<unsigned long> finishedNumbers(const std::string& path) {
    std::vector<unsigned long> numbers;
    const size_t slash = path.rfind('/');
    const std::string_view file = std::string_view(path).substr(slash + 1);
    walkFinished(path.substr(0, slash), file, [&](std::string_view name, unsigned long number) {
        if (name == file)
            numbers.push_back(number);
    });
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

DataDevice::ServerEnabledSource& serverEnabledSource() {
    static DataDevice::ServerEnabledSource source;
    return source;
}

} // namespace

void DataDevice::setServerEnabledSource(ServerEnabledSource source) {
    serverEnabledSource() = std::move(source);
}

bool DataDevice::isServerEnabled(int serverNumber) {
    if (serverEnabledSource())
        return serverEnabledSource()(serverNumber);
    const std::shared_ptr<rsi::ServerConfig> config =
        platform::ConfigManager::getConcreteInstance()->getServerConfig(serverNumber);
    return config && config->isEnabled();
}

namespace {

// Where a dataset of the name and type is kept (`ownStandardFolder`: a standard dataset of a name
// that begins like a kind's); empty for another server number or type.
std::string datasetPathIn(int serverNumber, DatasetType datasetType, const std::string& deviceName, bool ofScript,
                          bool ownStandardFolder) {
    const std::string_view prefix = datasetPrefix(datasetType);
    if (prefix.empty() || (serverNumber != 0 && serverNumber != 1))
        return std::string();
    std::string folder = serverNumber == 0 ? "./data/acq1/" : "./data/acq2/";
    if (ofScript)
        folder += std::string(Devices::kScriptDatasetFolder) + "/";
    if (ownStandardFolder)
        folder += std::string(Devices::kOwnStandardDatasetFolder) + "/";
    return folder + std::string(prefix) + deviceName + std::string(Devices::kDatasetFileSuffix);
}

} // namespace

std::string DataDevice::getDatasetFilePath(int serverNumber, DatasetType datasetType, const std::string& deviceName,
                                           bool ofScript) {
    return datasetPathIn(serverNumber, datasetType, deviceName, ofScript,
                         datasetType == STANDARD && Devices::BeginsLikeKindDataset(deviceName));
}

std::vector<std::string> DataDevice::getFinishedDatasetFiles(int serverNumber, DatasetType datasetType,
                                                             const std::string& deviceName, bool ofScript) {
    std::vector<std::string> paths;
    if (!isDeviceNameUsableInPath(deviceName))
        return paths;
    const std::string path = getDatasetFilePath(serverNumber, datasetType, deviceName, ofScript);
    if (path.empty())
        return paths;
    for (unsigned long number : finishedNumbers(path))
        paths.push_back(path + "." + std::to_string(number));
    return paths;
}

namespace {

// Whether the dataset file's header names this object: a script's (number -1) or a device's of that
// name. Whatever else the header holds (category, definition file) may have changed since.
bool headerNames(const std::string& path, const std::string& name, bool ofScript) {
    std::ifstream in(path, std::ios::binary);
    std::string version, line;
    if (!std::getline(in, version) || (version != "1" && version != "2") || !std::getline(in, line))
        return false;
    Deserializer reader(std::move(line), version == "1" ? 1 : 2);
    int64_t number = 0;
    std::string skipped, named;
    reader.getNext(number);
    reader.getNext(skipped);
    reader.getNext(skipped);
    reader.getNext(named);
    return named == name && (number < 0) == ofScript;
}

// A place where an earlier layout kept the datasets of a name and type, and the object whose
// dataset of the same file name is kept there now (its lines are written under its lock).
struct EarlierPlace {
    std::string path;
    std::string writer;
    bool writerOfScript = false;
};

// The last release kept every dataset in the server's dataset folder itself; an earlier build of
// this one a script's in the scripts' folder whatever its name. Places the object's datasets are
// kept in now are left out.
std::vector<EarlierPlace> earlierPlaces(int serverNumber, DatasetType datasetType, const std::string& name,
                                        bool ofScript) {
    const std::string now = DataDevice::getDatasetFilePath(serverNumber, datasetType, name, ofScript);
    // The same file name outside the own standard folder is a kind's dataset of the name's owner.
    const bool ofOwner = datasetType == STANDARD && Devices::BeginsLikeKindDataset(name);
    const std::string writer = ofOwner ? std::string(Devices::KindDatasetOwner(name)) : name;
    std::vector<EarlierPlace> places;
    for (bool inScripts : {false, true}) {
        if (inScripts && !ofScript)
            continue;
        std::string path = datasetPathIn(serverNumber, datasetType, name, inScripts, false);
        if (!path.empty() && path != now)
            places.push_back({std::move(path), writer, inScripts});
    }
    return places;
}

} // namespace

void DataDevice::takeStoredDatasets() {
    if (!isDeviceNameUsableInPath(m_deviceName))
        return;
    unsigned moved = 0;
    for (int serverNumber = 0; serverNumber < 2; ++serverNumber) {
        std::vector<std::pair<DatasetType, EarlierPlace>> places;
        for (int type = STANDARD; type < EOL; ++type)
            for (EarlierPlace& place :
                 earlierPlaces(serverNumber, static_cast<DatasetType>(type), m_deviceName, isVirtualDevice()))
                places.emplace_back(static_cast<DatasetType>(type), std::move(place));
        // An export that a stop interrupted after its commit point names the datasets its out
        // files hold: they go before any is moved, or their lines would be sent again.
        if (places.empty() || !DataManager::getConcreteInstance()->finishInterruptedExport(serverNumber, true))
            continue;
        for (const auto& [type, place] : places)
            moved += takeStoredDatasetsFrom(serverNumber, type, place.path,
                                            datasetStateKey(place.writer, place.writerOfScript));
    }
    if (moved == 0)
        return;
    if (isVirtualDevice())
        U_LogNotice(DataManager::kLogModule,
                    "Script %s keeps its dataset lines apart from a device of its name from now on: %u stored "
                    "file(s) moved to its own datasets\n",
                    m_deviceName.c_str(), moved);
    else
        U_LogNotice(DataManager::kLogModule,
                    "Device %s keeps its dataset lines apart from the parameter and function-67 datasets of "
                    "device %s from now on: %u stored file(s) moved to its own datasets\n",
                    m_deviceName.c_str(), std::string(Devices::KindDatasetOwner(m_deviceName)).c_str(), moved);
}

unsigned DataDevice::takeStoredDatasetsFrom(int serverNumber, DatasetType datasetType, const std::string& from,
                                            const std::string& writerKey) {
    const std::string to = getDatasetFilePath(serverNumber, datasetType);
    // The files of that place are another object's too, which writes them under its lock.
    std::shared_ptr<DatasetState> shared = DatasetStateOf(writerKey);
    LockScope lock(shared->datasetFileMutex);
    LockScope ownLock(dataset().datasetFileMutex);
    std::vector<std::string> candidates;
    for (unsigned long number : finishedNumbers(from))
        candidates.push_back(from + "." + std::to_string(number));
    candidates.push_back(from);
    std::vector<unsigned long> numbers = finishedNumbers(to);
    unsigned moved = 0;
    for (const std::string& path : candidates) {
        if (!headerNames(path, m_deviceName, isVirtualDevice()))
            continue;
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(to).parent_path(), ec);
        // Each as a finished file, after those already there: one rename, nothing copied.
        const unsigned long number = numbers.empty() ? 1 : numbers.back() + 1;
        std::filesystem::rename(path, to + "." + std::to_string(number), ec);
        if (ec) {
            U_LogErr(DataManager::kLogModule, "Dataset %s of %s not moved to its own: %s\n", path.c_str(),
                     m_deviceName.c_str(), ec.message().c_str());
            continue;
        }
        numbers.push_back(number);
        finishedDatasetRenames(serverNumber, datasetType).fetch_add(1);
        ++moved;
    }
    return moved;
}

DataDevice::FinishedDatasetNumbers DataDevice::listFinishedDatasetFiles(int serverNumber, DatasetType datasetType,
                                                                        std::set<std::string>* current) {
    FinishedDatasetNumbers numbers;
    // The path of a device of no name: the folder and the type's prefix.
    const std::string any = getDatasetFilePath(serverNumber, datasetType, std::string());
    if (any.empty())
        return numbers;
    const size_t slash = any.rfind('/');
    const std::string folder = any.substr(0, slash);
    const std::string_view prefix = std::string_view(any).substr(slash + 1, datasetPrefix(datasetType).size() - 1);
    const std::string_view suffix = Devices::kDatasetFileSuffix;
    const std::string scripts = folder + "/" + std::string(Devices::kScriptDatasetFolder);
    std::vector<std::string> folders = {folder, scripts};
    if (datasetType == STANDARD)
        for (const std::string& in : {folder, scripts})
            folders.push_back(in + "/" + std::string(Devices::kOwnStandardDatasetFolder));
    const auto isDataset = [&](std::string_view name) {
        return name.size() >= prefix.size() + suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
    };
    for (const std::string& walked : folders) {
        std::function<void(std::string_view)> seen;
        if (current)
            seen = [&](std::string_view name) {
                if (isDataset(name))
                    current->insert(walked + "/" + std::string(name));
            };
        walkFinished(
            walked, prefix,
            [&](std::string_view name, unsigned long number) {
                if (isDataset(name))
                    numbers[walked + "/" + std::string(name)].push_back(number);
            },
            walked == folder, seen);
    }
    for (auto& [path, found] : numbers)
        std::sort(found.begin(), found.end());
    return numbers;
}

namespace {

// The counter of the server and type in a table of counters by server and type.
std::atomic<uint64_t>& CounterOf(std::atomic<uint64_t> (&counters)[2][EOL], int serverNumber, DatasetType datasetType) {
    return counters[serverNumber == 0 ? 0 : 1][datasetType >= STANDARD && datasetType < EOL ? datasetType : 0];
}

} // namespace

std::atomic<uint64_t>& DataDevice::datasetsStarted(int serverNumber, DatasetType datasetType) {
    static std::atomic<uint64_t> starts[2][EOL];
    return CounterOf(starts, serverNumber, datasetType);
}

std::atomic<uint64_t>& DataDevice::finishedDatasetRenames(int serverNumber, DatasetType datasetType) {
    static std::atomic<uint64_t> renames[2][EOL];
    return CounterOf(renames, serverNumber, datasetType);
}

uint64_t DataDevice::getDatasetFolderWalks() {
    return g_datasetFolderWalks.load(std::memory_order_relaxed);
}

bool DataDevice::isDeviceNameUsableInPath(const std::string& deviceName) {
    return deviceName != "." && deviceName != ".." && deviceName.find('/') == std::string::npos &&
           deviceName.find('\0') == std::string::npos;
}

std::string DataDevice::getHeaderForDataset(const std::vector<std::shared_ptr<DataVariable>>& variables) const {
    Serializer out;
    out.putLast(kDatasetVersion).newLine();
    out.put(static_cast<int64_t>(m_daqId)).put(m_categoryName).put(m_defFileName).put(m_deviceName);
    out.putLast(m_dataType).newLine();
    out.putUnsigned(variables.size());
    for (const auto& variable : variables) {
        if (!variable) {
            out.put("").put("").putUnsigned(0).put(false).put("").put(false);
            continue;
        }
        out.put(variable->getName()).put(variable->getTag());
        out.putUnsigned(static_cast<uint64_t>(variable->getDataIndex()));
        out.put(isVariableTypeNumeric(variable->getVariableType()));
        out.put(variable->getUnit()).put(variable->isAggregated());
    }
    out.newLine();
    return out.take();
}

std::string DataDevice::getDataForDataset(const std::vector<std::shared_ptr<DataVariable>>& variables,
                                          DatasetType datasetType) const {
    U_ASSERT(datasetType < EOL);
    if (variables.empty())
        return std::string();
    Serializer out;
    out.put(static_cast<int64_t>(GetDataClock().realTimeMs()));
    for (const auto& variable : variables) {
        U_ASSERT(variable);
        if (!variable) {
            out.putUnsigned(0).put(true).putEmpty(7);
            continue;
        }
        if (datasetType == FOR_PARAMETERS)
            // A parameter that never came before its collect's time limit is written as null.
            U_ASSERT(variable->isParameter() && !variable->isIgnored() &&
                     (variable->isNotWrittenInDataset() || variable->getTimestamp() == 0));
        else
            U_ASSERT(!variable->isIgnored() && !variable->isParameter());
        out.putUnsigned(static_cast<uint64_t>(variable->getDataIndex()));
        if (!variable->isNotWrittenInDataset()) {
            out.put(true).putEmpty(7);
            continue;
        }
        out.put(variable->isNull()).put(static_cast<int64_t>(variable->getTimestamp()));
        out.put(variable->getRawValue()).put(variable->getStringValue()).put(variable->getRawDoubleValue());
        if (datasetType == STANDARD && variable->getStatCount() != 0)
            out.put(variable->getStatMin()).put(variable->getStatMax()).put(variable->getStatMean());
        else
            out.putEmpty(3);
    }
    if (datasetType == STANDARD)
        out.putLastUnsigned(static_cast<uint32_t>(m_nbRefreshesInAcqSlot));
    else
        out.putLast(0);
    out.newLine();
    return out.take();
}

std::string DataDevice::appendToDatasetFile(int serverNumber, DatasetType datasetType, const std::string& path,
                                            const std::string& text, const std::function<std::string()>& headerMaker) {
    std::error_code ec;
    DatasetFile file(path);
    if (!file.open())
        return std::string("cannot open the file: ") + std::strerror(errno);
    // The size the open read, rather than a look of its own before it: one call less a line.
    if (file.size() > static_cast<off_t>(kMaxDatasetFileSize))
        return "file full (over " + std::to_string(kMaxDatasetFileSize) + " bytes) until an export takes it";
    file.cutBackPartialLine(m_deviceName);
    std::string header;
    if (file.size() > 0) {
        // Lines must never be read under a header they were not written with: a file started
        // with another variable list (or an older version) is closed as a finished file.
        header = headerMaker();
        if (file.startsWith(header)) {
            header.clear();
        } else if (!file.holdsWholeHeader()) {
            // Not even a header of its own (a stop in its first write): no line to keep.
            if (!file.truncate())
                return std::string("cannot start the file again: ") + std::strerror(errno);
        } else {
            file.close();
            const std::vector<unsigned long> numbers = finishedNumbers(path);
            const std::string finished = path + "." + std::to_string(numbers.empty() ? 1 : numbers.back() + 1);
            std::filesystem::rename(path, finished, ec);
            if (ec)
                return "cannot close the file for its new header: " + ec.message();
            finishedDatasetRenames(serverNumber, datasetType).fetch_add(1);
            if (!file.open())
                return std::string("cannot open the file: ") + std::strerror(errno);
        }
    }
    const bool starts = file.size() == 0;
    if (starts && header.empty())
        header = headerMaker();
    // One write: a stop can cut it short, never interleave another writer's bytes.
    if (!file.append(header + text))
        return std::string("cannot write the file: ") + std::strerror(errno);
    if (starts)
        datasetsStarted(serverNumber, datasetType).fetch_add(1);
    return std::string();
}

void DataDevice::recordDatasetWrite(int serverNumber, const std::string& path, const std::string& cause) {
    DatasetState& state = dataset();
    const auto found = state.drops.find(path);
    if (cause.empty()) {
        if (found == state.drops.end())
            return;
        U_LogNotice(DataManager::kLogModule, "Dataset lines of %s for server %d written again in %s: %llu dropped\n",
                    m_deviceName.c_str(), serverNumber + 1, path.c_str(),
                    static_cast<unsigned long long>(found->second.since));
        state.drops.erase(found);
        return;
    }
    state.droppedLines.fetch_add(1, std::memory_order_relaxed);
    DatasetState::Drop& drop = state.drops[path];
    if (drop.cause != cause) {
        U_LogErr(DataManager::kLogModule, "Dataset lines of %s for server %d dropped, %s: %s\n", m_deviceName.c_str(),
                 serverNumber + 1, path.c_str(), cause.c_str());
        drop.cause = cause;
        drop.since = 0;
    }
    ++drop.since;
}

uint64_t DataDevice::getDroppedDatasetLines() const {
    return dataset().droppedLines.load(std::memory_order_relaxed);
}

void DataDevice::writeDataToDataset(const std::string& text, DatasetType datasetType,
                                    const std::function<std::string()>& headerMaker) {
    if (!isDeviceNameUsableInPath(m_deviceName)) {
        if (!m_badNameReported.exchange(true))
            U_LogErr(DataManager::kLogModule, "Device name \"%s\" cannot name a dataset file: its lines are not kept\n",
                     m_deviceName.c_str());
        return;
    }
    // The header is the same for both servers' files: made once, when the first one needs it.
    std::string header;
    bool headerMade = false;
    const std::function<std::string()> sameHeader = [&] {
        if (!headerMade) {
            header = headerMaker();
            headerMade = true;
        }
        return header;
    };
    for (int serverNumber = 0; serverNumber < 2; ++serverNumber) {
        const std::string path = getDatasetFilePath(serverNumber, datasetType);
        if (path.empty())
            return;
        // A disabled server takes no new line; those it has not been sent yet stay for it.
        if (!isServerEnabled(serverNumber))
            continue;
        recordDatasetWrite(serverNumber, path, appendToDatasetFile(serverNumber, datasetType, path, text, sameHeader));
    }
}

void DataDevice::writeInDatasetFile(const std::vector<std::shared_ptr<DataVariable>>& variables,
                                    DatasetType datasetType) {
    const std::string line = getDataForDataset(variables, datasetType);
    if (!line.empty()) {
        try {
            writeDataToDataset(line, datasetType, [this, &variables] { return getHeaderForDataset(variables); });
        } catch (...) {
            markWritten(variables);
            throw;
        }
    }
    markWritten(variables);
}

void DataDevice::writeInAcquisitionBuffer(const std::vector<std::shared_ptr<DataVariable>>& variables,
                                          DatasetType datasetType) {
    U_ASSERT(dataset().acquisitionInBuffer);
    U_ASSERT(datasetType == STANDARD);
    const std::string line = getDataForDataset(variables, datasetType);
    if (!line.empty()) {
        std::string headerCandidate = getHeaderForDataset(variables);
        if (!dataset().bufferForHeader.empty() && dataset().bufferForHeader != headerCandidate) {
            // The variable list changed during the export: the lines so far keep their header.
            dataset().bufferedSegments.emplace_back(std::move(dataset().bufferForHeader),
                                                    std::move(dataset().bufferForData));
            dataset().bufferForHeader.clear();
            dataset().bufferForData.clear();
        }
        if (dataset().bufferForHeader.empty())
            dataset().bufferForHeader = std::move(headerCandidate);
        dataset().bufferForData += line;
    }
    markWritten(variables);
}

std::shared_ptr<void> DataDevice::setAcquisitionInBufferAndMakeSyncCleaner(int logModule) {
    {
        LockScope lock(dataset().acquisitionMutex);
        // One export per server, and there are two servers.
        U_ASSERT(dataset().acquisitionInBuffer < 2);
        ++dataset().acquisitionInBuffer;
    }
    auto release = [this, logModule] {
        LockScope lock(dataset().acquisitionMutex);
        U_ASSERT(dataset().acquisitionInBuffer > 0);
        if (dataset().acquisitionInBuffer > 0 && --dataset().acquisitionInBuffer > 0)
            return; // the other server's export still holds the lines back
        try {
            doSyncBufferToDataset(logModule);
        } catch (const std::exception& e) {
            U_LogErr(logModule, "Sync buffer to dataset for %s failed : %s\n", m_deviceName.c_str(), e.what());
        } catch (...) {
            U_LogErr(logModule, "Sync buffer to dataset for %s failed\n", m_deviceName.c_str());
        }
    };
    try {
        return UtilsCpp::MakeCleanerFromQuietFunction(release);
    } catch (...) {
        release();
        throw;
    }
}

void DataDevice::doSyncBufferToDataset(int logModule) {
    if (dataset().bufferForData.empty() && dataset().bufferedSegments.empty()) {
        U_ASSERT(dataset().bufferForHeader.empty());
        return;
    }
    U_LogNotice(logModule, "Sync buffer to dataset for %s\n", m_deviceName.c_str());
    U_ASSERT(!dataset().bufferForHeader.empty());
    const size_t capacity = dataset().bufferForData.capacity();
    if (capacity > kMaxKeptBufferCapacity)
        U_ASSERT_MSG("Buffer capacity for %s is %zu", m_deviceName.c_str(), capacity);
    // The buffer's memory leaves with the segments and is given back once they are written.
    dataset().bufferedSegments.emplace_back(std::move(dataset().bufferForHeader), std::move(dataset().bufferForData));
    const auto segments = std::move(dataset().bufferedSegments);
    dataset().bufferedSegments.clear();
    dataset().bufferForHeader.clear();
    dataset().bufferForData.clear();
    LockScope fileLock(dataset().datasetFileMutex);
    for (const auto& [header, data] : segments) {
        if (data.empty())
            continue;
        writeDataToDataset(data, STANDARD, [&header = header] { return header; });
    }
}

void DataDevice::updateDataset(int logModule) {
    LockScope acquisitionLock(dataset().acquisitionMutex);
    LockScope variablesLock(m_variablesMutex);
    if (m_variables.empty())
        return;
    std::map<int64_t, std::shared_ptr<DataVariable>> byIndex;
    for (const auto& [name, variable] : m_variables) {
        if (!variable || variable->isIgnored() || variable->isParameter())
            continue;
        byIndex[variable->getDataIndex()] = variable; // of equal indices the later name wins
    }
    std::vector<std::shared_ptr<DataVariable>> list;
    list.reserve(byIndex.size());
    for (auto& entry : byIndex)
        list.push_back(std::move(entry.second));
    if (dataset().acquisitionInBuffer) {
        U_LogDebug(logModule, "Acquisition in buffer for %s\n", m_deviceName.c_str());
        writeInAcquisitionBuffer(list, STANDARD);
    } else {
        LockScope fileLock(dataset().datasetFileMutex);
        writeInDatasetFile(list, STANDARD);
    }
    m_nbRefreshesInAcqSlot = 0;
    if (!dataset().acquisitionInBuffer && !dataset().bufferForData.empty())
        U_ASSERT_MSG("%s failed", "acquisitionInBuffer || bufferForData.empty()");
}

bool DataDevice::isAcquisitionInBuffer() const {
    LockScope lock(dataset().acquisitionMutex);
    return dataset().acquisitionInBuffer > 0;
}

int32_t DataDevice::getNbRefreshesInAcqSlot() const {
    LockScope lock(m_variablesMutex);
    return m_nbRefreshesInAcqSlot;
}

void DataDevice::setNbRefreshesInAcqSlot(int32_t count) {
    LockScope lock(m_variablesMutex);
    m_nbRefreshesInAcqSlot = count;
}

} // namespace sidata
