// The dataset lines of a sandbox board (scripts/run-board), wherever they are: in the dataset
// files of a server folder (the current one and the finished ones an export took aside), in the
// gzip transfer files of the board or of its FTP server. A line is known by its time as a
// transfer file writes it ("yy/mm/dd-HH:MM:SS"; the board's zone is UTC, one line per second at a
// period of 1 s). Also the board's tolmd process id, and the end of a run whose tolmd was killed.
// Header only.
#pragma once

#include "data/Serializer.h"
#include "support/ClientProgram.h"
#include "support/RunBoardProcess.h"
#include "support/TempDir.h"
#include "support/TextLines.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <algorithm>
#include <ctime>
#include <exception>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace tolmtest {

// The regular files of a folder whose names end with `suffix` (and start with `prefix`), sorted.
inline std::vector<std::string> BoardFilesOf(const std::string& dir, const std::string& suffix,
                                             const std::string& prefix = "") {
    std::vector<std::string> paths;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name.size() >= suffix.size() + prefix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            name.compare(0, prefix.size(), prefix) == 0)
            paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The data lines of a dataset file: those after its three header lines, whole (ended by a line
// feed: a line cut by a kill is not on disk yet).
inline std::vector<std::string> WholeDataLines(const std::string& path) {
    const std::string text = TempDir::read(path);
    std::vector<std::string> lines = Lines(text.substr(0, text.rfind('\n') + 1));
    lines.erase(std::remove(lines.begin(), lines.end(), std::string()), lines.end());
    return lines.size() <= 3 ? std::vector<std::string>() : std::vector<std::string>(lines.begin() + 3, lines.end());
}

// A dataset line's time as a transfer file writes it, or "" when the line does not read.
inline std::string TransferTime(const std::string& line) {
    sidata::Deserializer fields(line);
    int64_t ms = 0;
    fields.getNext(ms);
    if (ms <= 0)
        return "";
    const time_t seconds = static_cast<time_t>(ms / 1000);
    tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    strftime(text, sizeof text, "%y/%m/%d-%H:%M:%S", &utc);
    return text;
}

// The times of the whole data lines of every standard dataset file of a server folder
// ("./data/acq1"): the current file and the finished ones.
inline std::vector<std::string> DatasetTimes(const std::string& dir) {
    std::vector<std::string> times;
    for (const std::string& path : BoardFilesOf(dir, "", "dataset_")) {
        const std::string name = std::filesystem::path(path).filename().string();
        if (name.rfind("dataset_P_", 0) == 0 || name.rfind("dataset_I_", 0) == 0)
            continue;
        for (const std::string& line : WholeDataLines(path)) {
            const std::string time = TransferTime(line);
            if (!time.empty())
                times.push_back(time);
        }
    }
    return times;
}

// The times of the data lines of one gzip transfer file; false when it does not decompress whole.
inline bool TransferFileTimes(const std::string& path, std::vector<std::string>& times) {
    const ClientRun run = RunClientProgram("/bin/gzip", {"-dc", path}, "gzip", 30000);
    for (const std::string& line : Lines(run.output))
        if (line.size() > 17 && line[8] == '-')
            times.push_back(line.substr(0, 17));
    return run.exitStatus == 0;
}

// Every line of server 1 on the board, by time, with the number of places that hold it: its
// datasets (current and finished) and its transfer files, those waiting on the board and those on
// the FTP server counted once per name (a file sent again goes under its own name, over itself).
// A transfer file that does not decompress whole fails the test; one that went away while it was
// read (sent and deleted meanwhile) makes the count start again. Exact only while tolmd is not
// running: an export moves lines from place to place.
inline std::map<std::string, int> BoardLineCounts(const std::string& board) {
    for (int attempt = 0;; ++attempt) {
        std::map<std::string, int> counts;
        for (const std::string& time : DatasetTimes(board + "/work/data/acq1"))
            ++counts[time];
        std::map<std::string, std::string> byName;
        for (const std::string& dir : {board + "/work/data/ftp1", board + "/ftp/DATA"})
            for (const std::string& path : BoardFilesOf(dir, ".csv.gz"))
                byName[std::filesystem::path(path).filename().string()] = path;
        bool moved = false;
        for (const auto& [name, path] : byName) {
            std::vector<std::string> times;
            if (!TransferFileTimes(path, times)) {
                moved = !std::filesystem::exists(path);
                if (moved && attempt < 50)
                    break;
                ADD_FAILURE() << path << " is damaged";
            }
            for (const std::string& time : times)
                ++counts[time];
        }
        if (!moved || attempt >= 50)
            return counts;
    }
}

// The process id of the board's tolmd, -1 before it wrote its pid file.
inline pid_t BoardTolmdPid(const std::string& board) {
    const std::string text = TempDir::read(board + "/root/var/run/app.pid");
    try {
        return text.empty() ? -1 : static_cast<pid_t>(std::stoi(text));
    } catch (const std::exception&) {
        return -1; // a pid file being written
    }
}

// Waits for the end of a run whose tolmd was killed: the script stops the simulator and the
// servers and reports the kill, and a program the killed tolmd had started (a gzip) ends by itself.
inline void ExpectTheScriptEndsAfterTheKill(RunBoardProcess& run) {
    ASSERT_TRUE(WaitOnBoard([&] { return !run.running(); }, kBoardStopMs)) << run.output();
    EXPECT_TRUE(WaitOnBoard([&] { return !run.groupAlive(); }, kBoardStopMs)) << run.output();
    EXPECT_NE(run.output().find("tolmd ended with status 137"), std::string::npos) << run.output();
}

} // namespace tolmtest
