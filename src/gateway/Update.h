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
// or is anything but a file, a directory or a link (a device, a FIFO). The sizes of the listing are
// summed (a hard link at its target's size, since the copy into "/UPDATE" writes it again): a
// package that unpacks past MAX_UNPACKED_BYTES, or past the free space of the work directory's
// and of "/UPDATE"'s file systems (twice over when they are one), is refused before anything is
// written. tar runs through the process layer with an argument vector, never a shell, and
// extracts with neither the archive's owners nor its permission bits, and is killed with this
// process if it ends first (the decompressor it runs then ends on its broken pipe); it reports how much of the
// decompressed stream it has read, and is stopped once that passes what the listing allows, so
// that a stream of zeros that decompresses without end is cut while it is read.
//
// Apply() never leaves "/UPDATE" half-way for a failure it can foresee: the entries are first
// copied into a hidden folder inside "/UPDATE" (its own file system when it is a mount of its
// own), then the rest of "/UPDATE" is emptied (it stays itself) and each entry is renamed into it.
//
// One package is handled at a time, by the thread that watches the inbox; no lock.
#pragma once

#include <cstdint>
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
// What the members of a listing take once unpacked and copied: the sum of the sizes of its files
// (a hard link at its target's), saturated at the largest value, and the count of members.
struct UpdateListingSize {
    uint64_t bytes = 0;
    uint64_t members = 0;
};
// The same, with the sizes of an accepted listing in `size` (may be null).
bool UpdateListingIsSafe(const std::string& listing, std::string& refused, UpdateListingSize* size);

class Update {
public:
    // The board folder the unpacked files are installed into.
    static constexpr const char* UPDATE_DIR = "/UPDATE";
    // The message of InvalideFile for a package that cannot be unpacked.
    static constexpr const char* EXTRACT_ERROR = "Cannot extract update files";
    // The most a package may unpack to: four times the largest upload the web takes (128 MiB), the
    // room a firmware of this board needs with its compression undone, far below what "/tmp"
    // and the flash of "/UPDATE" hold.
    static constexpr uint64_t MAX_UNPACKED_BYTES = 512ull << 20;

    // Stores the package path and the work directory (which must exist) and unpacks the package
    // there. Throws InvalideFile "Cannot extract update files" when the package cannot be listed,
    // a member is refused, it is too large for the cap or the room (the reason logged as an
    // error) or the extraction fails; the package and the work directory then stay.
    Update(const std::string& file, const std::string& directory);
    // Removes the work directory and the package; a failure is logged ("Cannot delete temporary
    // files"), never thrown.
    virtual ~Update();
    Update(const Update&) = delete;
    Update& operator=(const Update&) = delete;

    // Removes what an Update of the work directory `directory` (a board path) left when its
    // process was killed: the directory and the listing and progress files of tar beside it.
    // Failures are ignored: what stays goes at the next call.
    static void RemoveLeftovers(const std::string& directory);

    // Installs the unpacked entries into "/UPDATE". Throws std::runtime_error "Cannot apply
    // update" when the work directory is empty or cannot be read, "/UPDATE" is missing, or a copy,
    // the emptying or a rename fails.
    void Apply();

    // Compares "base_major", "base_minor" and "base_micro" of "<work directory>/update/version.txt"
    // with the running firmware's 4, 6 and 5 (as texts; an absent key is skipped). A package
    // without the file is not checked: "Update version file not found" is logged and nothing is
    // thrown. Throws std::runtime_error "major version ko", "minor version ko" or "micro version
    // ko" at the first difference, followed by " (expected <running>, found <package's>)".
    void CheckVersion();

private:
    void Extract();
    // Throws InvalideFile after logging why the package is refused.
    [[noreturn]] void Refuse(const std::string& why);
    // Refuses a package over the cap or the free space of the work directory and "/UPDATE".
    void CheckRoom(const UpdateListingSize& size);

    std::string m_file;
    std::string m_directory;
};

} // namespace UtilsMod
