// Taking the dataset files of devices for one out file (a transfer file or an MQTT document) so
// that no line is lost or doubled, whatever fails and wherever the process stops.
//
// Contract, for every exporter:
// 1. take(device): the device's standard lines go to its acquisition buffer; under the device's
//    dataset-file lock its current dataset (if any) is renamed aside as a finished file
//    "<dataset path>.N", the same form a header change gives; the lock and the buffer are then
//    released, so lines that arrive meanwhile start a fresh dataset. The result lists every
//    finished file of the device for this server and type, oldest first: those that an earlier
//    failed or interrupted export left, then the one just renamed.
// 2. The exporter reads each listed file into its out file and tells what became of it with
//    mark(): EXPORTED (its lines are in the out file), UNREADABLE (removed at once: its header or
//    variable list cannot be read, or reading it threw), or nothing for a file of another kind
//    (it stays for the step of its own kind).
// 3. Once the out file is complete, flushed and synced (and compressed, for V1) the exporter
//    commits through DatasetCommit, which moves the out file into place and removes every
//    EXPORTED file behind its marker (commit() when no out file was made). Without a commit (a
//    failure to write, sync or compress, an exception) the destructor puts them back: a file
//    renamed by this export gets its dataset name again when no line was written since, and
//    otherwise stays as a finished file, which every export takes before the lines written since.
// A process stopped anywhere leaves each line either in its dataset or in a complete out file,
// never in both and never in neither (DatasetCommit).
//
// One object serves one thread. Lock order: the device's acquisition lock, then its dataset-file
// lock, as the dataset writers take them; no lock is held between the calls.
#pragma once

#include "data/DatasetType.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace sidata {

class DataDevice;

class DatasetExport {
public:
    enum Fate { EXPORTED, UNREADABLE };

    DatasetExport(int serverIndex, DatasetType type, int logModule);
    ~DatasetExport();
    DatasetExport(const DatasetExport&) = delete;
    DatasetExport& operator=(const DatasetExport&) = delete;

    // The finished dataset files of the device to read, oldest first; empty when it has none
    // (or its name cannot name a file).
    std::vector<std::string> take(const std::shared_ptr<DataDevice>& device);
    void mark(const std::string& path, Fate fate);
    // Removes every EXPORTED file; later marks are removed at once. For an export without out
    // file (nothing was read); one with out files commits through DatasetCommit.
    void commit();
    // The EXPORTED files, in the order they were marked.
    const std::vector<std::string>& exported() const { return m_exported; }
    // DatasetCommit removed the EXPORTED files: the others taken are put back, later marks are
    // removed at once.
    void markCommitted();

private:
    struct Taken {
        std::shared_ptr<DataDevice> device;
        std::string renamed; // the file this export renamed aside, empty when none
    };
    void putBack(const Taken& taken);
    // The numbers of the finished files of the dataset at `path`, ascending, under the device's
    // dataset-file lock. The folder is walked once for every device of the export, and again
    // only when a rename by somebody else came since; the export's own renames keep it current.
    std::vector<unsigned long>& finishedOf(const std::string& path);
    // Walks the folders when the listing is missing or a rename by somebody else came since.
    void list();
    // True when the walk found neither a dataset nor a finished file at `path` and no dataset of
    // the server and type was started since: a take would rename nothing and read nothing. Without
    // the device's lock: a dataset started meanwhile is one started after this take.
    bool nothingAt(const std::string& path);
    void renamedOne();

    int m_serverIndex;
    DatasetType m_type;
    int m_logModule;
    bool m_committed = false;
    bool m_listed = false;
    uint64_t m_renamesSeen = 0;
    uint64_t m_startsSeen = 0;
    std::map<std::string, std::vector<unsigned long>> m_finished;
    std::set<std::string> m_current; // the datasets the walk found
    std::vector<Taken> m_taken;
    std::vector<std::string> m_exported;
};

} // namespace sidata
