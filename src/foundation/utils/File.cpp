#include "foundation/utils/File.h"

#include <dirent.h>

#include <cerrno>
#include <memory>
#include <regex>

#include "foundation/base/Assert.h"
#include "foundation/base/File.h"
#include "foundation/base/FilePath.h"
#include "foundation/base/Status.h"
#include "foundation/utils/Exceptions.h"

namespace UtilsCpp {

namespace {

constexpr size_t kPathSize = U_FILE_PATH_MAX;

// Throws the file-system failure of an operation on a path ("" where there is none).
void Check(int err, const char* operation, const char* path) {
    if (err != 0) {
        throw FileSystemException(GetStdExceptionMsgForFile(operation, nullptr, 0, path), err);
    }
}

uint32_t CheckedSize(int64_t size, int err, const char* path) {
    Check(size < 0 ? err : 0, "GetSize", path);
    if (size > static_cast<int64_t>(UINT32_MAX)) {
        Check(EWOVERFLOW, "GetSize", path);
    }
    return static_cast<uint32_t>(size);
}

template <class Create> std::string TmpName(const char* operation, Create create) {
    char path[kPathSize];
    path[0] = '\0';
    Check(create(path, sizeof path), operation, "");
    return path;
}

struct DirClose {
    void operator()(DIR* d) const { closedir(d); }
};

template <class Add>
void ListDir(const char* function, const char* dir, const char* pattern, unsigned maxCount, Add add) {
    if (dir == nullptr || *dir == '\0') {
        throw InvalidArgumentException(GetStdExceptionMsg(function, __FILE__, __LINE__));
    }
    std::unique_ptr<DIR, DirClose> d(opendir(dir));
    if (!d) {
        int e = errno;
        if (e == ENOENT) {
            throw FileNotFoundException(dir, function, __FILE__, __LINE__);
        }
        throw SystemException(e, function, __FILE__, __LINE__, dir);
    }
    bool filtered = pattern != nullptr && *pattern != '\0';
    std::regex re;
    if (filtered) {
        re.assign(pattern, std::regex::ECMAScript);
    }
    unsigned added = 0;
    while (maxCount == 0 || added < maxCount) {
        struct dirent* entry = readdir(d.get());
        if (entry == nullptr) {
            break;
        }
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
            continue;
        }
        if (filtered && !std::regex_match(name, re)) {
            continue;
        }
        add(name);
        ++added;
    }
}

} // namespace

File::File(std::string path) : m_path(std::move(path)) {
    if (m_path.empty()) {
        throw InvalidArgumentException(GetStdExceptionMsg("File", __FILE__, __LINE__));
    }
}

uint32_t File::GetSize() const {
    return GetSize(m_path.c_str());
}

uint32_t File::GetSize(const char* path) {
    int err = 0;
    int64_t size = U_FileGetSize(path, &err);
    return CheckedSize(size, err, path);
}

uint32_t File::GetModificationDate(const char* path) {
    int err = 0;
    time_t date = U_FileGetModificationDate(path, &err);
    Check(date == static_cast<time_t>(-1) ? err : 0, "GetModificationDate", path);
    return static_cast<uint32_t>(date);
}

void File::Move(const char* src, const char* dst, bool followLink) {
    Check(U_FileMoveEx(src, dst, followLink), "Move", src);
}

void File::Move(const char* dst, bool followLink) const {
    Move(m_path.c_str(), dst, followLink);
}

void File::MoveToDir(const char* path, const char* dir, bool followLink) {
    Check(U_FileMoveToDirEx(path, dir, followLink), "MoveToDir", path);
}

void File::MoveToDir(const File& dir, bool followLink) const {
    MoveToDir(m_path.c_str(), dir.m_path.c_str(), followLink);
}

void File::Copy(const char* src, const char* dst, bool followLink) {
    Check(U_FileCopyEx(src, dst, followLink), "Copy", src);
}

void File::CopyToDir(const char* path, const char* dir, bool followLink) {
    Check(U_FileCopyToDirEx(path, dir, followLink), "CopyToDir", path);
}

std::string File::FileTmpCreate(const char* suffix) {
    return TmpName("FileTmpCreate", [&](char* p, size_t n) { return U_FileTmpCreate(p, n, suffix); });
}

std::string File::FileTmpCreateInDir(const char* dir, const char* suffix) {
    return TmpName("FileTmpCreateInDir", [&](char* p, size_t n) { return U_FileTmpCreateInDir(p, n, dir, suffix); });
}

std::string File::FileTmpCreateWithContent(const char* suffix, const void* data, size_t size) {
    return TmpName("FileTmpCreateWithContent",
                   [&](char* p, size_t n) { return U_FileTmpCreateWithContent(p, n, suffix, data, size); });
}

std::string File::FileTmpCreateWithContent(const char* suffix, FILE* stream) {
    return TmpName("FileTmpCreateWithContent",
                   [&](char* p, size_t n) { return U_FileTmpCreateWithContent2(p, n, suffix, stream); });
}

std::string File::PipeTmpCreate(const char* suffix) {
    return TmpName("PipeTmpCreate", [&](char* p, size_t n) { return U_PipeTmpCreate(p, n, suffix); });
}

void File::FileCreate(const char* path) {
    Check(U_FileCreate(path), "FileCreate", path);
}

void File::Remove(const char* path, bool followLink) {
    Check(U_FileRemoveEx(path, followLink), "Remove", path);
}

void File::Remove(bool followLink) const {
    Remove(m_path.c_str(), followLink);
}

void File::DirCreate(const char* path) {
    Check(U_DirCreate(path), "DirCreate", path);
}

void File::DirCreate() const {
    DirCreate(m_path.c_str());
}

void File::DirCreate(unsigned mode) const {
    Check(U_DirCreateEx(m_path.c_str(), static_cast<mode_t>(mode)), "DirCreate", m_path.c_str());
}

void File::DirCleanAll(const char* path) {
    Check(U_DirCleanAll(path), "DirCleanAll", path);
}

void File::DirCleanAll() const {
    DirCleanAll(m_path.c_str());
}

void File::SetMode(const char* path, unsigned mode) {
    Check(U_FileSetMode(path, static_cast<mode_t>(mode)), "SetMode", path);
}

void File::SetMode(unsigned mode) const {
    SetMode(m_path.c_str(), mode);
}

int File::Compare(const char* path1, const char* path2) {
    int64_t offset = -1;
    int err = U_FileCompareNG(path1, path2, &offset);
    if (err != 0) {
        throw FileSystemException(GetStdExceptionMsg("Compare", __FILE__, __LINE__), err);
    }
    return static_cast<int>(offset);
}

std::vector<std::string> File::DirListAsVector(const char* dir, const char* pattern, unsigned maxCount) {
    std::vector<std::string> names;
    ListDir("DirListAsVector", dir, pattern, maxCount, [&](const char* name) { names.emplace_back(name); });
    return names;
}

std::set<std::string> File::DirList(const char* dir, const char* pattern, unsigned maxCount) {
    std::set<std::string> names;
    ListDir("DirList", dir, pattern, maxCount, [&](const char* name) { names.emplace(name); });
    return names;
}

std::vector<std::string> File::DirListThroughSubdirs(const char* dir, unsigned depth) {
    if (depth >= 2) {
        throw NotImplementedException(GetStdExceptionMsg("DirListThroughSubdirs", __FILE__, __LINE__));
    }
    std::vector<std::string> top;
    ListDir("DirListThroughSubdirs", dir, nullptr, 0, [&](const char* name) { top.emplace_back(name); });
    if (depth == 0) {
        return top;
    }
    std::vector<std::string> names;
    for (const std::string& name : top) {
        names.push_back(name);
        char path[kPathSize];
        path[0] = '\0';
        int err = U_PathConcat2(path, sizeof path, dir, name.c_str());
        U_ASSERT(err == 0);
        // A path that does not fit would name another entry: it is not visited.
        if (err != 0 || !U_DirExists(path)) {
            continue;
        }
        ListDir("DirListThroughSubdirs", path, nullptr, 0, [&](const char* sub) { names.push_back(name + "/" + sub); });
    }
    return names;
}

} // namespace UtilsCpp
