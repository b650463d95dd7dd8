#include "foundation/utils/FileStream.h"

#include <cerrno>

#include "foundation/base/Assert.h"
#include "foundation/base/FileStream.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/SharedArray.h"
#include "foundation/utils/Strings.h"

int U_fCloseSafely(FILE* stream) {
    if (stream == nullptr) {
        return 0;
    }
    return fclose(stream) == 0 ? 0 : errno;
}

namespace UtilsCpp {

namespace {

constexpr unsigned kConcatDstFlags = U_FOPEN_READ | U_FOPEN_WRITE | U_FOPEN_APPEND | U_FOPEN_CREATE; // 0x53

struct StreamClose {
    // Closes inputs and outputs given up on; a finished output's close is checked where it ends.
    void operator()(FILE* f) const { (void)U_fCloseSafely(f); }
};
using Stream = std::unique_ptr<FILE, StreamClose>;

Stream OpenForConcat(const std::string& path, unsigned flags) {
    int err = 0;
    Stream f(U_fOpen(path.c_str(), flags, &err));
    if (!f) {
        throw OpenFileException("Error opening file", err, "ConcatFiles", __FILE__, __LINE__, path);
    }
    return f;
}

// Opens the file to read it whole and gives its size.
std::shared_ptr<FILE> PrepareFileToRead(std::string_view filepath, int64_t* size) {
    U_ASSERT(IsNullTerminated(filepath));
    int err = 0;
    std::shared_ptr<FILE> f = fOpen(filepath, U_FOPEN_READ, &err);
    if (err == ENOENT) {
        throw FileNotFoundException(filepath);
    }
    if (err != 0) {
        throw SystemException(GetStdExceptionMsg(__func__, __FILE__, __LINE__), err);
    }
    *size = U_fGetSize(f.get(), &err);
    if (*size < 0) {
        throw SystemException(GetStdExceptionMsg(__func__, __FILE__, __LINE__), err);
    }
    return f;
}

} // namespace

std::shared_ptr<FILE> fOpen(std::string_view filepath, unsigned flags, int* err) {
    U_ASSERT(IsNullTerminated(filepath));
    std::string copy;
    return std::shared_ptr<FILE>(U_fOpen(Internal::TerminatedText(filepath, copy), flags, err), U_fCloseSafely);
}

void ConcatFiles(const std::string& dst, const std::vector<std::string>& srcs) {
    if (dst.empty() || srcs.empty()) {
        throw InvalidArgumentException(GetStdExceptionMsg(__func__, __FILE__, __LINE__));
    }
    Stream out = OpenForConcat(dst, kConcatDstFlags);
    for (const std::string& src : srcs) {
        Stream in = OpenForConcat(src, U_FOPEN_READ);
        int err = U_fCopy(in.get(), out.get());
        if (err != 0) {
            throw IOException(err, __func__, __FILE__, __LINE__, src);
        }
    }
    // Closing writes what the stream still buffers: its failure is a lost append.
    int err = U_fCloseSafely(out.release());
    if (err != 0) {
        throw IOException(err, __func__, __FILE__, __LINE__, dst);
    }
}

std::string TextFileReadAll(std::string_view filepath, unsigned maxSize) {
    int64_t size = 0;
    std::shared_ptr<FILE> f = PrepareFileToRead(filepath, &size);
    if (size > static_cast<int64_t>(maxSize)) {
        throw InvalidStateException(filepath, __func__, __FILE__, __LINE__);
    }
    if (size == 0) {
        return std::string();
    }
    size_t bufSz = static_cast<size_t>(size) + 1;
    std::shared_ptr<char[]> buffer = MakeSharedForArray<char>(bufSz);
    size_t rd = 0;
    int err = U_fReadStr(f.get(), buffer.get(), bufSz, &rd);
    if (err != 0) {
        throw SystemException(err, __func__, __FILE__, __LINE__);
    }
    U_ASSERT(rd == bufSz - 1);
    U_ASSERT(buffer[bufSz - 1] == '\0');
    return std::string(buffer.get());
}

} // namespace UtilsCpp
