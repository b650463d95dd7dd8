// The marker that commits an export's out files and the removal of the datasets they hold.
#include "data/DatasetCommit.h"

#include "data/DatasetExport.h"
#include "data/Serializer.h"
#include "foundation/base/File.h"
#include "foundation/base/Log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace sidata {

namespace {

// The words that start the marker's lines.
constexpr const char* kOutWord = "out";
constexpr const char* kDatasetWord = "dataset";
constexpr const char* kEndWord = "end";

std::mutex g_stepHookMutex;
DatasetCommit::StepHook g_stepHook;

void step(DatasetCommit::Step at) {
    DatasetCommit::StepHook hook;
    {
        std::lock_guard<std::mutex> lock(g_stepHookMutex);
        hook = g_stepHook;
    }
    if (hook)
        hook(at);
}

bool exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// 0 or the errno of the failing step.
int syncPath(const std::string& path, int flags) {
    const int fd = open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int err = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    return err;
}

void syncDirectoryOf(const std::string& path) {
    std::string dir = std::filesystem::path(path).parent_path().string();
    (void)syncPath(dir.empty() ? "." : dir, O_RDONLY | O_DIRECTORY); // only a power cut could undo it
}

struct Marker {
    std::vector<std::pair<std::string, std::string>> outFiles;
    std::vector<std::string> datasets;
};

std::string markerText(const Marker& marker) {
    Serializer out;
    for (const auto& [work, final] : marker.outFiles)
        out.put(kOutWord).put(work).put(final).newLine();
    for (const auto& dataset : marker.datasets)
        out.put(kDatasetWord).put(dataset).newLine();
    out.put(kEndWord).newLine();
    return out.take();
}

// False when the text is not a whole marker (no end line, an unknown line).
bool readMarker(const std::string& text, Marker& marker) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        Deserializer fields(line);
        std::string word;
        fields.getNext(word);
        if (word == kEndWord)
            return !in.eof() && !marker.outFiles.empty();
        if (word == kOutWord) {
            std::string work, final;
            fields.getNext(work);
            fields.getNext(final);
            if (work.empty() || final.empty())
                return false;
            marker.outFiles.emplace_back(std::move(work), std::move(final));
        } else if (word == kDatasetWord) {
            std::string dataset;
            fields.getNext(dataset);
            if (dataset.empty())
                return false;
            marker.datasets.push_back(std::move(dataset));
        } else {
            return false;
        }
    }
    return false;
}

// Moves an out file still in the work folder into place; true when it is in place (or gone: it
// was moved, and perhaps sent, before the stop). The file was synced before the marker named it;
// one that cannot be moved stays where it is, the only copy of its lines.
bool moveIntoPlace(const std::string& work, const std::string& final) {
    if (!exists(work))
        return true;
    if (rename(work.c_str(), final.c_str()) != 0) {
        const int err = errno;
        fprintf(stderr, "Failed to move output file %s to %s (%s)\n", work.c_str(), final.c_str(), std::strerror(err));
        return false;
    }
    syncDirectoryOf(final);
    return true;
}

void removeDatasets(const std::vector<std::string>& datasets) {
    for (const auto& dataset : datasets) {
        // Straight to the system: a path object made and split for each of them cost as much.
        (void)::remove(dataset.c_str());
        step(DatasetCommit::Step::DATASET_REMOVED);
    }
    if (!datasets.empty())
        syncDirectoryOf(datasets.front());
}

void removeMarker(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    syncDirectoryOf(path);
}

} // namespace

DatasetCommit::DatasetCommit(int serverIndex, int logModule) : m_serverIndex(serverIndex), m_logModule(logModule) {}

void DatasetCommit::addOutFile(std::string workPath, std::string finalPath) {
    m_outFiles.emplace_back(std::move(workPath), std::move(finalPath));
}

void DatasetCommit::addExport(DatasetExport& datasets) {
    m_exports.push_back(&datasets);
}

std::string DatasetCommit::markerPath(int serverIndex) {
    return std::string(serverIndex == 0 ? "./data/acq1" : "./data/acq2") + "/export.commit";
}

bool DatasetCommit::run() {
    Marker marker;
    marker.outFiles = m_outFiles;
    for (const DatasetExport* datasets : m_exports)
        marker.datasets.insert(marker.datasets.end(), datasets->exported().begin(), datasets->exported().end());
    // The marker may only name out files that are whole on disk.
    for (const auto& [work, final] : m_outFiles) {
        const int err = syncPath(work, O_RDONLY);
        if (err != 0) {
            fprintf(stderr, "Failed to write output file (%s): %s\n", final.c_str(), std::strerror(err));
            return false;
        }
    }
    step(Step::OUT_FILES_MADE);
    const std::string path = markerPath(m_serverIndex);
    // A marker still there names out files whose datasets are gone: writing over it would orphan
    // them. It is finished first, or nothing is committed.
    if (!finishInterrupted(m_serverIndex, m_logModule)) {
        fprintf(stderr, "Not committed: %s still waits to be finished, the datasets stay\n", path.c_str());
        return false;
    }
    const std::string text = markerText(marker);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    const int err = U_FileReplaceAtomic(path.c_str(), text.data(), text.size(), 0600);
    if (err != 0) {
        fprintf(stderr, "Failed to write %s (%s): the datasets stay\n", path.c_str(), std::strerror(err));
        return false;
    }
    step(Step::MARKER_WRITTEN);
    // Committed: from here on the lines belong to the out files.
    bool moved = true;
    for (const auto& [work, final] : m_outFiles) {
        moved = moveIntoPlace(work, final) && moved;
        step(Step::OUT_FILE_MOVED);
    }
    removeDatasets(marker.datasets);
    for (DatasetExport* datasets : m_exports)
        datasets->markCommitted();
    if (!moved) {
        U_LogErr(m_logModule, "An output file of server %d waits in its work folder for the next export\n",
                 m_serverIndex + 1);
        return true;
    }
    removeMarker(path);
    step(Step::DONE);
    return true;
}

bool DatasetCommit::finishInterrupted(int serverIndex, int logModule) {
    const std::string path = markerPath(serverIndex);
    if (!exists(path))
        return true;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    Marker marker;
    if (!readMarker(text.str(), marker)) {
        // Not whole, so never committed: the datasets stay, the work files go with their folder.
        U_LogWarning(logModule, "%s is not whole: the export it began is dropped, its datasets stay\n", path.c_str());
        removeMarker(path);
        return true;
    }
    bool moved = true;
    for (const auto& [work, final] : marker.outFiles)
        moved = moveIntoPlace(work, final) && moved;
    removeDatasets(marker.datasets);
    if (!moved) {
        U_LogErr(logModule, "An export of server %d interrupted by a stop cannot be finished yet\n", serverIndex + 1);
        return false;
    }
    removeMarker(path);
    U_LogNotice(logModule, "Export of server %d interrupted by a stop finished: %zu out file(s), %zu dataset(s)\n",
                serverIndex + 1, marker.outFiles.size(), marker.datasets.size());
    return true;
}

void DatasetCommit::setStepHook(StepHook hook) {
    std::lock_guard<std::mutex> lock(g_stepHookMutex);
    g_stepHook = std::move(hook);
}

} // namespace sidata
