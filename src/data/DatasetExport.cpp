// Datasets taken aside for an out file, removed once it is safe and put back otherwise.
#include "data/DatasetExport.h"

#include "data/DataDevice.h"
#include "gateway/Mutex.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>

namespace sidata {

namespace {

// The calls on names here go straight to the system: each export makes them for every device
// and type, and a path object made and split for each name cost as much as the call.
bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> pathsOf(const std::string& path, const std::vector<unsigned long>& numbers) {
    std::vector<std::string> paths;
    paths.reserve(numbers.size());
    for (unsigned long number : numbers)
        paths.push_back(path + "." + std::to_string(number));
    return paths;
}

} // namespace

DatasetExport::DatasetExport(int serverIndex, DatasetType type, int logModule)
    : m_serverIndex(serverIndex), m_type(type), m_logModule(logModule) {}

DatasetExport::~DatasetExport() {
    if (m_committed)
        return;
    for (const auto& taken : m_taken) {
        try {
            putBack(taken);
        } catch (...) {
            // The file stays as a finished dataset, which the next export takes all the same.
        }
    }
}

std::vector<std::string> DatasetExport::take(const std::shared_ptr<DataDevice>& device) {
    if (!device || !DataDevice::isDeviceNameUsableInPath(device->getDeviceName()))
        return {};
    const std::string path = device->getDatasetFilePath(m_serverIndex, m_type);
    if (path.empty())
        return {};
    // Most devices have no dataset of most types in a minute: the walk tells, without the buffer,
    // the lock and a rename that finds nothing.
    if (nothingAt(path))
        return {};
    Taken taken{device, std::string()};
    std::vector<std::string> files;
    {
        // Only standard lines are buffered: the collects write their lines under the dataset-file
        // lock alone, which the rename below holds.
        std::shared_ptr<void> buffer;
        if (m_type == STANDARD)
            buffer = device->setAcquisitionInBufferAndMakeSyncCleaner(m_logModule);
        LockScope lock(device->getDatasetFileMutex());
        std::vector<unsigned long>& finished = finishedOf(path);
        const unsigned long number = finished.empty() ? 1 : finished.back() + 1;
        const std::string aside = path + "." + std::to_string(number);
        // The rename tells whether there is a dataset (none: no line since the last export): one
        // call, not a look and a rename.
        if (::rename(path.c_str(), aside.c_str()) == 0) {
            taken.renamed = aside;
            finished.push_back(number);
            renamedOne();
        } else if (errno != ENOENT) {
            fprintf(stderr, "Failed to take dataset %s (%s)\n", path.c_str(), std::strerror(errno));
        }
        files = pathsOf(path, finished);
    } // the lock goes first, then the buffer is written to a fresh dataset
    m_taken.push_back(std::move(taken));
    return files;
}

void DatasetExport::list() {
    const uint64_t renames = DataDevice::finishedDatasetRenames(m_serverIndex, m_type).load();
    if (!m_listed || renames != m_renamesSeen) {
        // Read before the walk: a rename counted after it makes the next look walk again, a
        // dataset started after it makes every later take look for itself.
        m_renamesSeen = renames;
        m_startsSeen = DataDevice::datasetsStarted(m_serverIndex, m_type).load();
        m_current.clear();
        m_finished = DataDevice::listFinishedDatasetFiles(m_serverIndex, m_type, &m_current);
        m_listed = true;
    }
}

std::vector<unsigned long>& DatasetExport::finishedOf(const std::string& path) {
    list();
    return m_finished[path];
}

bool DatasetExport::nothingAt(const std::string& path) {
    list();
    if (DataDevice::datasetsStarted(m_serverIndex, m_type).load() != m_startsSeen || m_current.count(path) != 0)
        return false;
    const auto finished = m_finished.find(path);
    return finished == m_finished.end() || finished->second.empty();
}

void DatasetExport::renamedOne() {
    // The list holds this rename already; another one counted in between makes it stale.
    if (DataDevice::finishedDatasetRenames(m_serverIndex, m_type).fetch_add(1) == m_renamesSeen)
        ++m_renamesSeen;
}

void DatasetExport::mark(const std::string& path, Fate fate) {
    if (fate == UNREADABLE || m_committed) {
        (void)::remove(path.c_str());
        return;
    }
    m_exported.push_back(path);
}

void DatasetExport::commit() {
    for (const auto& path : m_exported)
        (void)::remove(path.c_str());
    markCommitted();
}

void DatasetExport::markCommitted() {
    m_committed = true;
    // A file of another kind, renamed with the others, gets its dataset name back for its own step.
    for (const auto& taken : m_taken) {
        if (std::find(m_exported.begin(), m_exported.end(), taken.renamed) != m_exported.end())
            continue;
        try {
            putBack(taken);
        } catch (...) {
            // It stays finished, which its own step takes as well.
        }
    }
    m_exported.clear();
}

void DatasetExport::putBack(const Taken& taken) {
    if (taken.renamed.empty() || !exists(taken.renamed))
        return;
    const std::string path = taken.device->getDatasetFilePath(m_serverIndex, m_type);
    LockScope lock(taken.device->getDatasetFileMutex());
    // Lines written since are in a fresh dataset (or a later finished file): the file then stays
    // finished, ahead of them.
    if (exists(path))
        return;
    std::vector<unsigned long>& finished = finishedOf(path);
    if (finished.empty() || path + "." + std::to_string(finished.back()) != taken.renamed)
        return;
    if (::rename(taken.renamed.c_str(), path.c_str()) == 0) {
        finished.pop_back();
        renamedOne();
        DataDevice::datasetsStarted(m_serverIndex, m_type).fetch_add(1);
    }
}

} // namespace sidata
