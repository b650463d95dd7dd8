// What the process tests read of the sandbox board of scripts/run-board: tolmd's process id, the
// whole data lines of a dataset file, the time a transfer file gives a dataset line, and the
// times of the data lines of the transfer files of some folders (each file checked whole with
// gzip -t on the way). Each function reads the files as they are now; nothing waits.
#pragma once

#include "data/Serializer.h"
#include "support/ClientProgram.h"
#include "support/TempDir.h"
#include "support/TextLines.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace tolmtest {

// The regular files of the folder whose names end with the suffix, sorted; none for a missing
// folder.
inline std::vector<std::string> BoardFilesOf(const std::string& dir, const std::string& suffix) {
    std::vector<std::string> paths;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// tolmd's process id from the board's pid file; -1 while there is none.
inline pid_t BoardTolmdPid(const std::string& board) {
    const std::string text = TempDir::read(board + "/root/var/run/app.pid");
    try {
        return text.empty() ? -1 : static_cast<pid_t>(std::stoi(text));
    } catch (const std::exception&) {
        return -1;
    }
}

// The data lines of a dataset file: those after its three header lines, whole (ended by a line
// feed: a line cut by a kill is not on disk yet).
inline std::vector<std::string> WholeDatasetLines(const std::string& path) {
    const std::string text = TempDir::read(path);
    std::vector<std::string> lines = Lines(text.substr(0, text.rfind('\n') + 1));
    lines.erase(std::remove(lines.begin(), lines.end(), std::string()), lines.end());
    return lines.size() <= 3 ? std::vector<std::string>() : std::vector<std::string>(lines.begin() + 3, lines.end());
}

// A dataset line's time as a transfer file writes it ("yy/mm/dd-HH:MM:SS", the board's zone is
// UTC), or "" when the line does not read.
inline std::string DatasetLineTransferTime(const std::string& line) {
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

// The times of the data lines of every transfer file (".csv.gz") of the folders; a damaged file
// fails the test.
inline std::set<std::string> TransferFileTimes(const std::vector<std::string>& dirs) {
    std::set<std::string> times;
    for (const std::string& dir : dirs)
        for (const std::string& path : BoardFilesOf(dir, ".csv.gz")) {
            const ClientRun run = RunClientProgram("/bin/gzip", {"-dc", path}, "gzip", 5000);
            EXPECT_EQ(run.exitStatus, 0) << path << " is damaged";
            for (const std::string& line : Lines(run.output))
                if (line.size() > 17 && line[8] == '-')
                    times.insert(line.substr(0, 17));
        }
    return times;
}

} // namespace tolmtest
