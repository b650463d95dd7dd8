// The dataset lines of a sandbox board (scripts/run-board), wherever they are: in the dataset
// files of a server folder (the current one and the finished ones an export took aside), in the
// gzip transfer files of the board or of its FTP server. A line is known by its second as a
// transfer file writes it ("yy/mm/dd-HH:MM:SS"; the board's zone is UTC) and, in a dataset file,
// by its own time in milliseconds too. At a period of 1 s there is one line a second, but not
// always: a tick that comes late writes the line of the second it missed beside the next one, in
// the same second (LineTally tells them apart). Also the board's tolmd process id, and the end of
// a run whose tolmd was killed. Header only.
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
#include <set>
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

// The data lines of one gzip transfer file, whole (time and values); false when it does not
// decompress whole.
inline bool TransferFileLines(const std::string& path, std::vector<std::string>& lines) {
    const ClientRun run = RunClientProgram("/bin/gzip", {"-dc", path}, "gzip", 30000);
    for (const std::string& line : Lines(run.output))
        if (line.size() > 17 && line[8] == '-')
            lines.push_back(line);
    return run.exitStatus == 0;
}

// The times of the data lines of one gzip transfer file; false when it does not decompress whole.
inline bool TransferFileTimes(const std::string& path, std::vector<std::string>& times) {
    std::vector<std::string> lines;
    const bool whole = TransferFileLines(path, lines);
    for (const std::string& line : lines)
        times.push_back(line.substr(0, 17));
    return whole;
}

// One place of a line: a dataset file (current or finished), with the line's own time in ms, or
// a transfer file, which writes seconds only.
struct LinePlace {
    std::string path;
    std::string stamp; // dataset lines only
};
// The places of the lines, by second.
using LinePlaces = std::map<std::string, std::vector<LinePlace>>;

// The lines of the standard dataset files of a server folder ("./data/acq1"): the current file
// and the finished ones an export took aside. Cheap: no transfer file is read.
inline void AddDatasetLinePlaces(const std::string& dir, LinePlaces& places) {
    for (const std::string& path : BoardFilesOf(dir, "", "dataset_")) {
        const std::string name = std::filesystem::path(path).filename().string();
        if (name.rfind("dataset_P_", 0) == 0 || name.rfind("dataset_I_", 0) == 0)
            continue;
        for (const std::string& line : WholeDataLines(path)) {
            const std::string time = TransferTime(line);
            if (!time.empty())
                places[time].push_back({path, line.substr(0, line.find(';'))});
        }
    }
}
inline LinePlaces DatasetLinePlaces(const std::string& dir) {
    LinePlaces places;
    AddDatasetLinePlaces(dir, places);
    return places;
}

// Every line of server 1 on the board, by second, with the places that hold it: its datasets and
// its transfer files, those waiting on the board and those on the FTP server counted once per
// name (a file sent again goes under its own name, over itself). A place holding a line twice is
// named twice. A transfer file that does not decompress whole fails the test; one that went away
// while it was read (sent and deleted meanwhile) makes the count start again. Exact only while
// tolmd is not running: an export moves lines from place to place.
inline LinePlaces BoardLinePlaces(const std::string& board) {
    for (int attempt = 0;; ++attempt) {
        LinePlaces places = DatasetLinePlaces(board + "/work/data/acq1");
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
                places[time].push_back({path, ""});
        }
        if (!moved || attempt >= 50)
            return places;
    }
}

// The number of places of each second's lines.
inline std::map<std::string, int> BoardLineCounts(const std::string& board) {
    std::map<std::string, int> counts;
    for (const auto& [time, where] : BoardLinePlaces(board))
        counts[time] = static_cast<int>(where.size());
    return counts;
}

// The places of one second's lines under `dir` ("" for all).
inline size_t PlacesUnder(const std::vector<LinePlace>& where, const std::string& dir = "") {
    return static_cast<size_t>(std::count_if(where.begin(), where.end(),
                                             [&](const LinePlace& place) { return place.path.rfind(dir, 0) == 0; }));
}

// The places of one second's lines, one per line of text, for a failure message.
inline std::string PlacesText(const std::vector<LinePlace>& where) {
    std::string text;
    for (const LinePlace& place : where)
        text += "  in " + place.path + (place.stamp.empty() ? "" : " (" + place.stamp + " ms)") + "\n";
    return text;
}

// How many lines each second has, from what was seen of the board over time: the distinct lines
// of its datasets (by their time in ms) and the most of that second that one transfer file held,
// whichever is more: the least there is, as a line stays in a dataset file until its transfer
// file is whole. A look at a still board (settle) then gives each second's exact number.
class LineTally {
public:
    void note(const LinePlaces& places) {
        for (const auto& [second, where] : places) {
            std::map<std::string, size_t> inTransferFile;
            for (const LinePlace& place : where) {
                if (place.stamp.empty())
                    ++inTransferFile[place.path];
                else
                    m_stamps[second].insert(place.stamp);
            }
            size_t& most = m_mostInATransferFile[second];
            for (const auto& entry : inTransferFile)
                most = std::max(most, entry.second);
            m_stamps[second]; // the second is known even when only a transfer file had it
        }
    }
    // A look at a board that is still (its tolmd not running): every line there is whole where it
    // stands and no later line can fall in these seconds, so each second's number of places is
    // final, and the first such look fixes it. This is what tells two lines of one second (a late
    // tick's) from one line kept twice, which the times of a transfer file cannot: a later look
    // that finds another number shows a line lost or kept twice since. Not while a commit is in
    // progress (its marker still on the board): its lines are then both in their datasets and in
    // their out files, until the next start completes it; that look is only noted. Returns the
    // seconds whose numbers are wrong, for a failure message.
    std::string settle(const LinePlaces& places, bool commitInProgress) {
        note(places);
        if (commitInProgress)
            return "";
        std::string text;
        for (const auto& [second, where] : places) {
            const auto [settled, first] = m_settled.emplace(second, where.size());
            if (first && where.size() < seenAtLeast(second))
                text += "the " + std::to_string(seenAtLeast(second)) + " line(s) of " + second + " seen before are " +
                        std::to_string(where.size()) + " now:\n" + PlacesText(where);
            else if (!first && settled->second != where.size())
                text += "the " + std::to_string(settled->second) + " line(s) of " + second + " are kept " +
                        std::to_string(where.size()) + " times now:\n" + PlacesText(where);
        }
        for (const auto& [second, count] : m_settled)
            if (places.count(second) == 0)
                text += "the " + std::to_string(count) + " line(s) of " + second + " are gone\n";
        return text;
    }
    // The number of lines of a second: the settled one, else the least the looks have shown.
    size_t lines(const std::string& second) const {
        const auto settled = m_settled.find(second);
        return settled != m_settled.end() ? settled->second : seenAtLeast(second);
    }
    std::vector<std::string> seconds() const {
        std::vector<std::string> all;
        for (const auto& entry : m_stamps)
            all.push_back(entry.first);
        return all;
    }
    size_t size() const { return m_stamps.size(); }

private:
    size_t seenAtLeast(const std::string& second) const {
        const auto stamps = m_stamps.find(second);
        const auto most = m_mostInATransferFile.find(second);
        return std::max(stamps == m_stamps.end() ? 0 : stamps->second.size(),
                        most == m_mostInATransferFile.end() ? 0 : most->second);
    }

    std::map<std::string, std::set<std::string>> m_stamps;
    std::map<std::string, size_t> m_mostInATransferFile;
    std::map<std::string, size_t> m_settled;
};

// Whether server 1's export commit that a stop interrupted is still on the board.
inline bool CommitInProgress(const std::string& board) {
    std::error_code ec;
    return std::filesystem::exists(board + "/work/data/acq1/export.commit", ec);
}

// The dataset lines that one look at the board found in two places (two dataset files, or twice
// in one), each with its places.
inline std::string DatasetLinesKeptTwice(const LinePlaces& places) {
    std::string text;
    for (const auto& [second, where] : places) {
        std::map<std::string, std::vector<LinePlace>> byStamp;
        for (const LinePlace& place : where)
            if (!place.stamp.empty())
                byStamp[place.stamp].push_back(place);
        for (const auto& [stamp, same] : byStamp)
            if (same.size() > 1)
                text += "the line of " + second + " kept twice on the board:\n" + PlacesText(same);
    }
    return text;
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
