// Points the board root at a fresh temporary folder for the life of the object, and puts the
// previous TOLM_ROOT back afterwards. Every board path of the code under test then lands inside
// the sandbox, never on the host.
#pragma once

#include "support/TempDir.h"

#include <optional>
#include <string>

namespace tolmtest {

class SandboxRoot {
public:
    SandboxRoot();
    // A root whose folder name begins with `namePrefix` (see TempDir).
    explicit SandboxRoot(const std::string& namePrefix);
    ~SandboxRoot();
    SandboxRoot(const SandboxRoot&) = delete;
    SandboxRoot& operator=(const SandboxRoot&) = delete;

    const std::string& path() const { return m_dir.path(); }
    // The host path of a board path ("/APP/data" -> "<sandbox>/APP/data").
    std::string host(const std::string& boardPath) const { return m_dir.path() + boardPath; }
    const TempDir& dir() const { return m_dir; }

    // Lays out what file exchanges with servers need on the board: the working directories
    // "/tmp/tmpFtpIn1" to "/tmp/tmpFtpIn4", "/tmp/tmpFtpOut1" and "/tmp/tmpFtpOut2", and the
    // project's UTF-8 conversion script linked at "/APP/convertFileToUtf8.sh".
    void layOutFileExchange() const;
    // Lays out the board's zone database for reading: "/usr/share/zoneinfo/posix" and
    // "/usr/share/zoneinfo/UTC" linked to the host's zone database. Nothing may write through them.
    void layOutZoneInfo() const;
    // Links the host's gzip at "/bin/gzip", the program the out files are compressed with. A
    // sandbox without it is a board whose gzip is missing.
    void layOutGzip() const;

private:
    TempDir m_dir;
    std::optional<std::string> m_previous;
};

} // namespace tolmtest
