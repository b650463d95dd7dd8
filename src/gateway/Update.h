// A firmware update package (a tar archive compressed with bzip2) on its way to the staging
// directory "/UPDATE", which the board's own scripts install from at the next start.
//
// Building an Update unpacks the package into a work directory; Apply() installs what was
// unpacked into "/UPDATE"; destroying it removes the work directory and the package. Every path
// is a board path (see BoardRoot.h). All lines go to the log module Update.
//
// The archive is trusted no further than its listing: before anything is written, its members are
// listed and a package is refused whole when one of them has an absolute name, a ".." element,
// lies under a symbolic link of the package, is a link that points outside the work directory,
// or is anything but a file, a directory or a link (a device, a FIFO). tar runs through the
// process layer with an argument vector, never a shell, and extracts with neither the archive's
// owners nor its permission bits.
//
// Apply() never leaves "/UPDATE" half-way for a failure it can foresee: the entries are first
// copied into a hidden sibling of "/UPDATE" on the same file system, then "/UPDATE" is emptied
// (it stays itself) and each entry is renamed into it.
//
// One package is handled at a time, by the thread that watches the inbox; no lock.
#pragma once

#include <stdexcept>
#include <string>

namespace UtilsMod {

// A package that cannot be unpacked.
class InvalideFile : public std::runtime_error {
public:
    explicit InvalideFile(const std::string& message) : std::runtime_error(message) {}
};

// Checks a verbose listing of tar ("-t -v --numeric-owner --quoting-style=c": one member a line,
// the type letter first, the name and a link's target in C-style quotes) against the rules above.
// True when every member may be unpacked; false with the first refused member's name, or the
// line that cannot be read, in `refused`.
bool UpdateListingIsSafe(const std::string& listing, std::string& refused);

class Update {
public:
    // The board folder the unpacked files are installed into.
    static constexpr const char* UPDATE_DIR = "/UPDATE";
    // The message of InvalideFile for a package that cannot be unpacked.
    static constexpr const char* EXTRACT_ERROR = "Cannot extract update files";

    // Stores the package path and the work directory (which must exist) and unpacks the package
    // there. Throws InvalideFile "Cannot extract update files" when the package cannot be listed,
    // a member is refused or the extraction fails; the package and the work directory then stay.
    Update(const std::string& file, const std::string& directory);
    // Removes the work directory and the package; a failure is logged ("Cannot delete temporary
    // files"), never thrown.
    virtual ~Update();
    Update(const Update&) = delete;
    Update& operator=(const Update&) = delete;

    // Installs the unpacked entries into "/UPDATE". Throws std::runtime_error "Cannot apply
    // update" when the work directory is empty or cannot be read, "/UPDATE" is missing, or a copy,
    // the emptying or a rename fails.
    void Apply();

    // Compares "base_major", "base_minor" and "base_micro" of "<work directory>/update/version.txt"
    // with the running firmware's 4, 6 and 5 (as texts; an absent key is skipped). Throws
    // std::runtime_error "Update version file not found", or "major version ko", "minor version
    // ko" or "micro version ko" at the first difference.
    void CheckVersion();

private:
    void Extract();

    std::string m_file;
    std::string m_directory;
};

} // namespace UtilsMod
