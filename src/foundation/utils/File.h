// Files and directories as objects: the base library's file functions (foundation/base/File.h)
// with exceptions instead of status codes, and directory listings.
//
// Each operation calls one base-library function; a non-zero status throws FileSystemException
// with that status as code and the text "Thrown for file <path> in <Operation>()". Temporary names
// come back as strings. Paths are used as given. A File object holds a path and does not follow
// the file: after a move it still holds the old path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace UtilsCpp {

class File {
public:
    // An empty path throws InvalidArgumentException.
    explicit File(std::string path);

    const std::string& GetPath() const { return m_path; }

    // The size of a regular file (links followed); EWOVERFLOW for one beyond 4 GiB.
    uint32_t GetSize() const;
    static uint32_t GetSize(const char* path);
    // The modification time of a regular file, seconds since 1970.
    static uint32_t GetModificationDate(const char* path);

    // Moves never replace an existing destination; followLink moves what a link points to.
    static void Move(const char* src, const char* dst, bool followLink);
    void Move(const char* dst, bool followLink) const;
    static void MoveToDir(const char* path, const char* dir, bool followLink);
    void MoveToDir(const File& dir, bool followLink) const;
    // Copies never replace an existing destination; followLink copies what a link points to.
    static void Copy(const char* src, const char* dst, bool followLink);
    static void CopyToDir(const char* path, const char* dir, bool followLink);

    // New entries of fresh names in the board's temporary directory (or the one given); the path.
    static std::string FileTmpCreate(const char* suffix);
    static std::string FileTmpCreateInDir(const char* dir, const char* suffix);
    static std::string FileTmpCreateWithContent(const char* suffix, const void* data, size_t size);
    // With the rest of an open stream.
    static std::string FileTmpCreateWithContent(const char* suffix, FILE* stream);
    static std::string PipeTmpCreate(const char* suffix);

    // An empty file, created exclusively.
    static void FileCreate(const char* path);
    // A file, link or empty directory; followLink removes what a link points to.
    static void Remove(const char* path, bool followLink);
    void Remove(bool followLink) const;
    // The directory and its missing parents.
    static void DirCreate(const char* path);
    void DirCreate() const;
    void DirCreate(unsigned mode) const;
    // Everything inside the directory; the directory stays.
    static void DirCleanAll(const char* path);
    void DirCleanAll() const;
    static void SetMode(const char* path, unsigned mode);
    void SetMode(unsigned mode) const;

    // -1 when the two files have the same content, else the offset of the first differing byte.
    static int Compare(const char* path1, const char* path2);

    // The names of the directory's entries ("." and ".." left out), in the order the directory
    // gives them, that the ECMAScript pattern matches whole (all when the pattern is null or
    // empty), at most maxCount of them (0: no limit). A missing directory throws
    // FileNotFoundException, another failure to open it SystemException, a malformed pattern
    // std::regex_error; a null or empty directory InvalidArgumentException.
    static std::vector<std::string> DirListAsVector(const char* dir, const char* pattern, unsigned maxCount);
    // The same names in ascending byte order.
    static std::set<std::string> DirList(const char* dir, const char* pattern, unsigned maxCount);
    // Depth 0: the listing. Depth 1: each name followed, for a subdirectory, by its own names
    // prefixed with "<name>/". A depth of 2 or more throws NotImplementedException.
    static std::vector<std::string> DirListThroughSubdirs(const char* dir, unsigned depth);

private:
    std::string m_path;
};

} // namespace UtilsCpp
