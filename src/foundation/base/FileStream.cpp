/*
 * Wraps stdio streams so that opening, reading, writing and copying answer with statuses. Readers
 * that get nothing ask NothingReadStatus to tell the end of the file from an error, and U_fCopy is
 * a loop over U_fRead and U_fWrite. Writes go into the stream's buffer, so a disk failure may show
 * only at a later flush or close; U_fAppendWhole flushes within the call to be able to undo a
 * partial write.
 */
#include "foundation/base/FileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include <stdio_ext.h>

#include "foundation/base/Assert.h"
#include "foundation/base/Internal.h"
#include "foundation/base/Log.h"
#include "foundation/base/Status.h"

using namespace base_internal;

namespace {

constexpr unsigned kReadWrite = U_FOPEN_READ | U_FOPEN_WRITE;
constexpr unsigned kReadWriteOptions = U_FOPEN_APPEND | U_FOPEN_TRUNCATE | U_FOPEN_CREATE;
// Both the growth step of U_fReadNextLine2 and the size it gives fgets; its loop relies on the two
// being equal.
constexpr size_t kLinePiece = 512;
constexpr size_t kCopyBlock = 1024;

// The status of a read that got nothing.
int NothingReadStatus(FILE* stream) {
    // The error flag is sticky: once set, a later plain end of file also reads as EWREAD until
    // clearerr is called.
    return ferror(stream) ? EWREAD : EWEOF;
}

// Goes through open because no fopen mode creates a missing file, keeps an existing one's content
// and still writes at any position: "r+" does not create, "w+" empties and "a+" appends.
FILE* OpenReadWrite(const char* path, unsigned flags, int* err) {
    int oflags = O_RDWR | O_CLOEXEC;
    if (flags & U_FOPEN_CREATE) {
        oflags |= O_CREAT;
    }
    if (flags & U_FOPEN_TRUNCATE) {
        oflags |= O_TRUNC;
    }
    if (flags & U_FOPEN_APPEND) {
        oflags |= O_APPEND;
    }
    int fd = open(path, oflags, 0666);
    if (fd < 0) {
        SetErr(err, errno);
        return nullptr;
    }
    // fdopen never truncates: "w+" only names the access; the descriptor decides the rest.
    FILE* stream = fdopen(fd, (flags & U_FOPEN_APPEND) ? "a+b" : "w+b");
    if (stream == nullptr) {
        // Saved first, since close may overwrite errno.
        int e = errno;
        close(fd);
        SetErr(err, e);
        return nullptr;
    }
    SetErr(err, 0);
    return stream;
}

} // namespace

FILE* U_fOpen(const char* path, unsigned flags, int* err) {
    if (path == nullptr || *path == '\0') {
        SetErr(err, EWINVAL);
        return nullptr;
    }
    // An exact match, so READ with CREATE alone (0x41) is not taken here and is refused below for
    // lacking WRITE.
    if (flags == U_FOPEN_READ) {
        FILE* stream = fopen(path, "rbe");
        SetErr(err, stream != nullptr ? 0 : errno);
        return stream;
    }
    if ((flags & kReadWrite) == kReadWrite && (flags & ~(kReadWrite | kReadWriteOptions)) == 0) {
        return OpenReadWrite(path, flags, err);
    }
    SetErr(err, EWINVAL);
    return nullptr;
}

int U_fReadNextSubstring(FILE* stream, char* buf, size_t bufSz) {
    if (stream == nullptr || buf == nullptr || bufSz < 2) {
        return EWINVAL;
    }
    buf[0] = '\0';
    size_t width = bufSz - 1;
    if (width > UINT_MAX) {
        width = UINT_MAX;
    }
    char format[24];
    // The width leaves out the terminator that %s adds: a buffer of 16 gives " %15s".
    snprintf(format, sizeof format, " %%%us", static_cast<unsigned>(width));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = fscanf(stream, format, buf);
#pragma GCC diagnostic pop
    if (n != 1) {
        buf[0] = '\0';
        return NothingReadStatus(stream);
    }
    return 0;
}

int U_fSkipLine(FILE* stream) {
    if (stream == nullptr) {
        return 0;
    }
    // A skipped line and an empty one left in place both give 0, so the result cannot tell them
    // apart.
    return fscanf(stream, "%*[^\n]\n");
}

int U_fReadNextLine(FILE* stream, char* buf, size_t bufSz) {
    if (stream == nullptr || buf == nullptr || bufSz < 2) {
        return EWINVAL;
    }
    buf[0] = '\0';
    int size = bufSz > INT_MAX ? INT_MAX : static_cast<int>(bufSz);
    if (fgets(buf, size, stream) == nullptr) {
        buf[0] = '\0';
        return NothingReadStatus(stream);
    }
    return 0;
}

int U_fReadNextLine2(FILE* stream, char** line) {
    if (stream == nullptr || line == nullptr) {
        return EWINVAL;
    }
    *line = nullptr;
    char* text = nullptr;
    size_t len = 0;
    size_t cap = 0;
    for (;;) {
        // Keeps a full piece of room for fgets. After a first piece of 511 characters only 1 of
        // 512 bytes is left, so the block grows to 1024 and the next piece overwrites the old
        // terminator.
        if (cap - len < kLinePiece) {
            char* grown = static_cast<char*>(realloc(text, cap + kLinePiece));
            if (grown == nullptr) {
                *line = text;
                return ENOMEM;
            }
            text = grown;
            cap += kLinePiece;
            text[len] = '\0';
        }
        if (fgets(text + len, static_cast<int>(kLinePiece), stream) == nullptr) {
            // After a read error the contents of the array given to fgets are indeterminate, so
            // the text is ended again at its last known length.
            text[len] = '\0';
            if (ferror(stream)) {
                if (len == 0) {
                    free(text);
                    text = nullptr;
                }
                *line = text;
                return EWREAD;
            }
            if (len == 0) {
                free(text);
                return EWEOF;
            }
            break;
        }
        size_t piece = strlen(text + len);
        len += piece;
        // A piece below 511 characters ended at a line feed or the end of the file. One of exactly
        // 511 may be a whole line (510 and its feed) or the start of a longer one, so its last
        // character decides.
        if (piece < kLinePiece - 1 || text[len - 1] == '\n') {
            break;
        }
    }
    *line = text;
    return 0;
}

int U_fRead(FILE* stream, void* buf, size_t count, size_t* read) {
    if (stream == nullptr || buf == nullptr || count == 0 || read == nullptr) {
        return EWINVAL;
    }
    *read = fread(buf, 1, count, stream);
    if (*read == 0) {
        return NothingReadStatus(stream);
    }
    U_ASSERT(!ferror(stream));
    return 0;
}

int U_fReadStr(FILE* stream, char* buf, size_t bufSz, size_t* read) {
    if (stream == nullptr || buf == nullptr || bufSz < 2) {
        return EWINVAL;
    }
    size_t n = fread(buf, 1, bufSz - 1, stream);
    buf[n] = '\0';
    if (read != nullptr) {
        *read = n;
    }
    if (n == 0) {
        return NothingReadStatus(stream);
    }
    return 0;
}

int U_fWrite(FILE* stream, const void* data, size_t size, size_t* written) {
    if (stream == nullptr || data == nullptr || size == 0) {
        if (written != nullptr) {
            *written = 0;
        }
        return EWINVAL;
    }
    size_t n = fwrite(data, 1, size, stream);
    if (written != nullptr) {
        *written = n;
    }
    return n == size ? 0 : EWWRITE;
}

int U_fAppendWhole(FILE* stream, const void* data, size_t size) {
    if (stream == nullptr || data == nullptr || size == 0) {
        return EWINVAL;
    }
    // Nothing of an earlier call may still wait in the buffer: the size is the file's own.
    if (fflush(stream) != 0) {
        // Bytes that could not be flushed are dropped here, or they would go out along with the
        // new data.
        __fpurge(stream);
    }
    const int fd = fileno(stream);
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return errno;
    }
    // Only the flush shows whether the file took the bytes; the count from fwrite may cover bytes
    // still buffered.
    if (fwrite(data, 1, size, stream) == size && fflush(stream) == 0) {
        return 0;
    }
    // Discarding comes before the cut, or a later flush would write the remainder after all. If 20
    // of 50 bytes reached a file of 100, the other 30 are dropped and the file goes from 120 back
    // to 100.
    __fpurge(stream);
    clearerr(stream);
    if (ftruncate(fd, st.st_size) != 0) {
        U_SyslogDebug("[%s] cannot cut a partial write back (%d)\r\n", "U_fAppendWhole", errno);
    }
    return EWWRITE;
}

int U_fPrintf(FILE* stream, const char* format, ...) {
    if (stream == nullptr || format == nullptr) {
        return EWINVAL;
    }
    va_list args;
    va_start(args, format);
    int n = vfprintf(stream, format, args);
    va_end(args);
    return n < 0 ? EWWRITE : 0;
}

int U_fCopy(FILE* src, FILE* dst) {
    if (src == nullptr || dst == nullptr) {
        return EWINVAL;
    }
    char block[kCopyBlock];
    for (;;) {
        size_t n = 0;
        int err = U_fRead(src, block, sizeof block, &n);
        if (err == EWEOF) {
            return 0;
        }
        if (err != 0) {
            return err;
        }
        // A successful read gives at least one byte, so U_fWrite is not handed the zero size it
        // refuses. A source of 2500 bytes goes over as 1024, 1024 and 452.
        err = U_fWrite(dst, block, n, nullptr);
        if (err != 0) {
            return err;
        }
    }
}

int64_t U_fGetSize(FILE* stream, int* err) {
    int local = 0;
    U_ASSERT(err != NULL);
    if (err == nullptr) {
        err = &local;
    }
    if (stream == nullptr) {
        *err = EWINVAL;
        return -1;
    }
    struct stat st {};
    if (fstat(fileno(stream), &st) != 0) {
        *err = errno;
        return -1;
    }
    if (S_ISDIR(st.st_mode)) {
        *err = EWISDIR;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        *err = EWNOTREG;
        return -1;
    }
    *err = 0;
    return static_cast<int64_t>(st.st_size);
}

int U_fGetIOHandle(FILE* stream) {
    // The descriptor still belongs to the stream; closing it separately would break the later
    // fclose.
    return stream != nullptr ? fileno(stream) : -1;
}
