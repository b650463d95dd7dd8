// The commit point of an export: the moment from which the dataset lines it read belong to its
// out files and no longer to their datasets, so that a process stopped at any moment (a kill, a
// power cut) neither loses a line nor sends it twice.
//
// An export first makes its out files whole in the out directory's work folder (written, synced,
// compressed for V1) while the datasets it read stay aside as finished files (DatasetExport).
// Then run():
// 1. writes the marker "./data/acq<n>/export.commit" (n = server number + 1) atomically (a
//    temporary file synced and renamed): each out file's work path and its name in the out
//    directory, and the finished datasets it holds. The marker is the commit point.
// 2. moves each out file into its out directory (synced, renamed, the directory synced);
// 3. removes the datasets, in the order they were listed (oldest first), and syncs the directory;
// 4. removes the marker.
// A marker found afterwards belongs to a commit that a stop interrupted: finishInterrupted()
// completes it the same way (moving the out files still in the work folder, removing the listed
// datasets that remain). It must run before anything reads the server's datasets or clears its
// work folder, and before any dataset is renamed as a finished file (a removed name could be
// given to new lines): the data manager runs it before each creation of the server's out files
// and before the first acquisition of the process. Without a marker, or with one that is not
// whole, nothing was committed: the datasets stay, the work files are cleared with the folder.
//
// One commit serves one thread; the server's creation turn (DataManager) keeps two commits and
// finishInterrupted() of one server apart.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace sidata {

class DatasetExport;

class DatasetCommit {
public:
    DatasetCommit(int serverIndex, int logModule);
    DatasetCommit(const DatasetCommit&) = delete;
    DatasetCommit& operator=(const DatasetCommit&) = delete;

    // An out file made whole at workPath, to be moved to finalPath (on one file system).
    void addOutFile(std::string workPath, std::string finalPath);
    // The export's EXPORTED datasets are removed by the commit; the others it took are put back.
    void addExport(DatasetExport& datasets);
    // Steps 1 to 4, after a marker left by an earlier commit is finished (finishInterrupted).
    // False, after a message on the standard error stream, when that marker cannot be finished
    // or the new one cannot be written: nothing of this commit was moved or removed, and the
    // exports, not committed, put their datasets back. An out file that cannot be moved is reported and keeps the
    // marker, so that the next finishInterrupted() moves it.
    bool run();

    // The marker of the server's commits.
    static std::string markerPath(int serverIndex);
    // Completes an interrupted commit of the server, logged. True when no marker is left; false
    // when an out file still cannot be moved (the marker stays: the work folder must be kept).
    static bool finishInterrupted(int serverIndex, int logModule);

    // For tests: called at each step of every commit, so that a test process can be stopped there.
    enum class Step { OUT_FILES_MADE, MARKER_WRITTEN, OUT_FILE_MOVED, DATASET_REMOVED, DONE };
    using StepHook = std::function<void(Step)>;
    static void setStepHook(StepHook hook);

private:
    int m_serverIndex;
    int m_logModule;
    std::vector<std::pair<std::string, std::string>> m_outFiles;
    std::vector<DatasetExport*> m_exports;
};

} // namespace sidata
