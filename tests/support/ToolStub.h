// Stand-ins for the board's outside programs under a sandbox root.
//
// A ToolStub is a small shell script written at the sandbox's host path of a board program
// ("/sbin/ip" -> "<root>/sbin/ip"). Every run appends its argument vector to a log, one argument
// per line, so a test sees exactly which arguments the code under test passed, then exits with a
// chosen status, or with another status for runs whose arguments contain a pattern, or hands the
// same arguments to a real program (a recording wrapper).
//
// A stub can also keep what it reads on its standard input (RecordStdin), for tools that take
// their data there, such as a password and its confirmation.
//
// LinkIntoSandbox puts a symbolic link at the sandbox path instead: the real program (or file)
// is used as it is.
#pragma once

#include "support/SandboxRoot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tolmtest {

// Links the sandbox's host path of `boardPath` to `target` (parents created, an earlier entry
// replaced).
inline void LinkIntoSandbox(const SandboxRoot& root, const std::string& boardPath, const std::string& target) {
    std::string path = root.host(boardPath);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::error_code ec;
    std::filesystem::remove(path, ec);
    std::filesystem::create_symlink(target, path);
}

class ToolStub {
public:
    ToolStub(const SandboxRoot& root, std::string boardPath, int status = 0)
        : m_path(root.host(boardPath)), m_log(root.host("/stub-logs" + boardPath + ".log")), m_status(status) {
        std::filesystem::create_directories(std::filesystem::path(m_path).parent_path());
        std::filesystem::create_directories(std::filesystem::path(m_log).parent_path());
        Write();
    }
    ToolStub(const ToolStub&) = delete;
    ToolStub& operator=(const ToolStub&) = delete;

    // The exit status of every run that matches no pattern.
    void SetStatus(int status) {
        m_status = status;
        Write();
    }
    // Runs whose arguments, joined by blanks, contain `pattern` exit with `status` (the first
    // pattern that matches wins).
    void FailWhen(const std::string& pattern, int status) {
        m_patterns.emplace_back(pattern, status);
        Write();
    }
    // Runs that match no pattern run `program` with the same arguments.
    void PassTo(const std::string& program) {
        m_passTo = program;
        Write();
    }

    // Every run sleeps that long before it ends (after logging its arguments).
    void SleepFirst(const std::string& seconds) {
        m_sleep = seconds;
        Write();
    }

    // Every run prints `text` on its standard output (after logging its arguments). The text goes
    // through a file of its own, so it may hold anything.
    void SetOutput(const std::string& text) {
        std::ofstream(m_log + ".out", std::ios::binary | std::ios::trunc) << text;
        m_output = true;
        Write();
    }

    // Every run, once it has logged its arguments and printed its output, becomes a long sleep in
    // the same process: a program that hangs, and that a kill of the run ends whole.
    void Hang() {
        m_hang = true;
        Write();
    }

    // Every run appends its standard input, read to its end, to a file of its own.
    void RecordStdin() {
        m_recordStdin = true;
        Write();
    }
    // What the runs read on their standard input, one after the other.
    std::string Stdin() const {
        std::ifstream in(m_log + ".stdin", std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    // The arguments of every run so far, argv[0] left out.
    std::vector<std::vector<std::string>> Calls() const {
        std::vector<std::vector<std::string>> calls;
        std::ifstream in(m_log);
        std::string line;
        std::vector<std::string> current;
        bool inCall = false;
        while (std::getline(in, line)) {
            if (line == kEnd) {
                calls.push_back(std::move(current));
                current.clear();
                inCall = false;
            } else if (!inCall) {
                inCall = true; // the path the stub was run by
            } else {
                current.push_back(line);
            }
        }
        return calls;
    }
    // The same, each run's arguments joined by blanks.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (const auto& call : Calls()) {
            std::string text;
            for (const auto& arg : call)
                text += (text.empty() ? "" : " ") + arg;
            lines.push_back(text);
        }
        return lines;
    }
    void Clear() const {
        std::ofstream(m_log, std::ios::trunc);
        if (m_recordStdin)
            std::ofstream(m_log + ".stdin", std::ios::trunc);
    }

private:
    static constexpr const char* kEnd = "--end-of-call--";

    void Write() const {
        std::ostringstream s;
        s << "#!/bin/sh\n"
          << "{ printf '%s\\n' \"$0\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo '" << kEnd << "'; } >> '"
          << m_log << "'\n";
        if (m_recordStdin)
            s << "cat >> '" << m_log << ".stdin'\n";
        if (m_output)
            s << "cat '" << m_log << ".out'\n";
        if (m_hang)
            s << "exec sleep 3600\n";
        if (!m_sleep.empty())
            s << "sleep " << m_sleep << "\n";
        if (!m_patterns.empty()) {
            s << "case \" $* \" in\n";
            for (const auto& [pattern, status] : m_patterns)
                s << "  *'" << pattern << "'*) exit " << status << " ;;\n";
            s << "esac\n";
        }
        if (!m_passTo.empty())
            s << "exec '" << m_passTo << "' \"$@\"\n";
        s << "exit " << m_status << "\n";
        // A new file renamed into place: a program being started never sees a half-written one,
        // and no descriptor open for writing is ever inherited by a child that runs it.
        std::string tmp = m_path + ".new";
        int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
        if (fd < 0)
            throw std::runtime_error("cannot write stub " + tmp);
        std::string text = s.str();
        bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ok = close(fd) == 0 && ok;
        if (!ok || rename(tmp.c_str(), m_path.c_str()) != 0)
            throw std::runtime_error("cannot install stub " + m_path);
    }

    std::string m_path;
    std::string m_log;
    int m_status;
    std::vector<std::pair<std::string, int>> m_patterns;
    std::string m_passTo;
    std::string m_sleep;
    bool m_recordStdin = false;
    bool m_output = false;
    bool m_hang = false;
};

} // namespace tolmtest
