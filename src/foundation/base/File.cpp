/*
 * Creates, examines, copies, moves, compares and removes file system entries by path, and replaces
 * files so that a power cut leaves either the old or the new content. Anything written for a
 * destination goes first into a hidden temporary file in the same directory, is synced, takes its
 * final name by a rename, and then the directory is synced; that order is what makes the result
 * durable. Tree copies and removals recurse over one shared path buffer that each level extends
 * and must cut back. Statuses are 0, a plain errno value or an EW code, so callers have to expect
 * both kinds of failure.
 */
#include "foundation/base/File.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/base/Assert.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/FilePath.h"
#include "foundation/base/FileStream.h"
#include "foundation/base/Internal.h"
#include "foundation/base/Status.h"
#include "foundation/base/Strings.h"

using namespace base_internal;

namespace {

constexpr size_t kCopyBlock = 4096; // also holds the target of a copied link
constexpr size_t kCompareBlock = 512;
// Tries U_EntityTmpCreate makes before it gives up on names that are already taken.
constexpr int kTmpAttempts = 4;
// Has to equal the number of X in kTmpName, because U_EntityTmpCreate counts back this far from
// the suffix to find the part it overwrites.
constexpr size_t kRandomChars = 6;
// Temporary names of the board's temporary directory, and the hidden ones a copy writes beside
// its destination until the file is complete.
constexpr const char* kTmpName = "tmpXXXXXX";
// U_FileIsReplaceTmpName recognises these names by the ".tmp" prefix and the total length, so a
// change here must be carried over there.
constexpr const char* kCopyTmpName = ".tmpXXXXXX";

// The tests stop at the first mismatch, so a short name is never read past its end. "..." and ".x"
// are ordinary entries and give false.
inline bool IsDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Calls `each(name)` for every entry of the directory but "." and "..", up to the first failure:
// the errno of opendir or readdir, or the failure `each` returned.
template <typename Each> int ForEachEntry(const char* dir, Each each) {
    DIR* d = opendir(dir);
    if (d == nullptr) {
        return errno;
    }
    int err = 0;
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart. It
        // is cleared on each round because `each` may have left an old value in it.
        errno = 0;
        struct dirent* e = readdir(d);
        if (e == nullptr) {
            err = errno;
            break;
        }
        if (IsDotOrDotDot(e->d_name)) {
            continue;
        }
        // The name belongs to the open DIR and lasts until the next readdir. `each` may remove the
        // entry or walk into it, since a nested walk opens a DIR of its own.
        err = each(e->d_name);
        if (err != 0) {
            break;
        }
    }
    closedir(d);
    return err;
}

// The status of a source that stat could not examine.
int MissingSourceStatus(int e) {
    // ENOTDIR means that something in the middle of the path is not a directory, so the source
    // cannot exist either.
    return (e == ENOENT || e == ENOTDIR) ? EWNOFILE : e;
}

// ---- durability -----------------------------------------------------------------------------

int SyncDir(const char* dir) {
    // O_DIRECTORY turns a path that names something else into ENOTDIR instead of syncing the wrong
    // object.
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    int err = 0;
    // Some file systems have nothing to sync for a directory and say so with EINVAL.
    if (fsync(fd) != 0 && errno != EINVAL) {
        err = errno;
    }
    close(fd);
    return err;
}

// The directory that holds the entry `path` names ("." for a plain name).
int ParentDir(const char* path, char* dir, size_t dirSz) {
    int err = U_StrCopy(dir, dirSz, path);
    if (err != 0) {
        return err;
    }
    size_t len = strlen(dir);
    // Trailing slashes go first, or the last component would look empty: "a/b//" becomes "a/b"
    // before the cut. Stopping at length 1 keeps "/" intact.
    while (len > 1 && dir[len - 1] == '/') {
        dir[--len] = '\0';
    }
    U_PathTruncToDir(dir);
    if (dir[0] == '\0') {
        return U_StrCopy(dir, dirSz, ".");
    }
    return 0;
}

// Makes a created or renamed entry durable: syncing a file covers its content, while its name is
// stored in the directory.
int SyncParentDir(const char* path) {
    char dir[U_FILE_PATH_MAX];
    int err = ParentDir(path, dir, sizeof dir);
    return err != 0 ? err : SyncDir(dir);
}

// Syncs the directories that lost and received the entry of a rename.
int SyncRenameDirs(const char* from, const char* to) {
    char fromDir[U_FILE_PATH_MAX];
    char toDir[U_FILE_PATH_MAX];
    int err = ParentDir(to, toDir, sizeof toDir);
    // The receiving directory is synced first, so the new name is on the storage before the loss
    // of the old one is forced out. The comparison is by text; two spellings of one directory only
    // cost a second sync.
    if (err == 0) {
        err = SyncDir(toDir);
    }
    if (err == 0 && ParentDir(from, fromDir, sizeof fromDir) == 0 && strcmp(fromDir, toDir) != 0) {
        err = SyncDir(fromDir);
    }
    return err;
}

// rename that never replaces an existing destination: 0, or -1 with errno (EEXIST when the
// destination exists). File systems without RENAME_NOREPLACE fall back to a hard link, and
// without hard links to a test and a plain rename.
int RenameNoReplace(const char* from, const char* to, bool mayLink) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    // These two codes stand for a file system or kernel without the flag. EINVAL also comes from
    // moving a directory into itself, and then the plain rename at the end reports it again.
    if (errno != EINVAL && errno != ENOSYS) {
        return -1;
    }
    // link fails with EEXIST by itself, so it keeps the no-replace promise. It cannot be used on
    // directories, which is why a move passes false, while CopyRegular passes true for its regular
    // temporary file.
    if (mayLink) {
        if (link(from, to) == 0) {
            unlink(from);
            return 0;
        }
        if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) {
            return -1;
        }
    }
    // lstat rather than stat, so that a link pointing nowhere still counts as an existing
    // destination.
    struct stat st {};
    if (lstat(to, &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return rename(from, to);
}

// ---- temporary names ------------------------------------------------------------------------

void RandomChars(char* out, size_t count) {
    // 62 characters; the terminating zero is left out by the "- 1" below. A byte of 200 picks
    // index 200 % 62 = 14, the letter O.
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<uint64_t> s_fallback{0};
    unsigned char bytes[kRandomChars];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // Early at boot the pool may not be ready; names only need to differ, creation is exclusive.
        struct timespec ts {};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        // The counter makes two calls within the same clock tick of one process start from
        // different values, and the process id separates processes. The low six bytes of the
        // result are used.
        uint64_t v = (static_cast<uint64_t>(ts.tv_nsec) ^ (static_cast<uint64_t>(ts.tv_sec) << 30) ^
                      (static_cast<uint64_t>(getpid()) << 12)) +
                     s_fallback.fetch_add(1) * 0x9E3779B97F4A7C15ULL;
        for (size_t i = 0; i < sizeof bytes; ++i) {
            bytes[i] = static_cast<unsigned char>(v >> (i * 8));
        }
    }
    for (size_t i = 0; i < count && i < sizeof bytes; ++i) {
        out[i] = kChars[bytes[i] % (sizeof kChars - 1)];
    }
}

// The board's temporary directory. A sandbox board starts without one.
int BoardTmpDir(char* dir, size_t dirSz) {
    int err = U_BoardPath(dir, dirSz, "/tmp");
    // The result of mkdir is ignored because the directory normally exists after the first call; a
    // real failure shows up when the entry is created in it.
    if (err == 0 && U_IsSandboxRoot()) {
        mkdir(dir, 0777);
    }
    return err;
}

// Writes the directory, "/", the name pattern and the suffix (with its "." in front) into the
// buffer; the length of the suffix part goes to suffixLen.
int BuildTmpTemplate(char* path, size_t pathSz, const char* dir, const char* name, const char* suffix,
                     size_t* suffixLen) {
    // A slash in the suffix would move the entry out of the chosen directory.
    if (suffix != nullptr && strchr(suffix, '/') != nullptr) {
        return EWINVAL;
    }
    // The caller's buffer may hold anything, and strlen is applied to it below even when joining
    // the paths fails.
    path[0] = '\0';
    int err = U_PathConcat2(path, pathSz, dir, name);
    size_t before = strlen(path);
    // Both "log" and ".log" end up as ".log" with a suffix length of 4, dot included. An empty or
    // null suffix adds nothing and gives 0.
    if (err == 0 && !IsEmpty(suffix)) {
        if (*suffix != '.') {
            err = U_StrAppend(path, pathSz, ".");
        }
        if (err == 0) {
            err = U_StrAppend(path, pathSz, suffix);
        }
    }
    *suffixLen = strlen(path) - before;
    return err;
}

// Creates a new file of a fresh name in the directory (mode 0600, close-on-exec) and hands back
// its descriptor. The buffer is emptied on failure.
int CreateTmpFileIn(char* path, size_t pathSz, const char* dir, const char* name, const char* suffix, int* fd) {
    size_t suffixLen = 0;
    int err = BuildTmpTemplate(path, pathSz, dir, name, suffix, &suffixLen);
    // mkostemps expects the six X directly in front of the suffix and writes the chosen name into
    // the buffer, so the suffix length has to be exact.
    if (err == 0) {
        *fd = mkostemps(path, static_cast<int>(suffixLen), O_CLOEXEC);
        if (*fd < 0) {
            err = errno;
        }
    }
    // An empty path tells the caller that there is no file to use or to remove.
    if (err != 0) {
        path[0] = '\0';
    }
    return err;
}

int CreateBoardTmpFile(char* path, size_t pathSz, const char* suffix, int* fd) {
    // Checked before anything else, since the failure paths below write a terminator into the
    // buffer.
    if (path == nullptr || pathSz == 0) {
        return EWINVAL;
    }
    char dir[U_FILE_PATH_MAX];
    int err = BoardTmpDir(dir, sizeof dir);
    if (err != 0) {
        path[0] = '\0';
        return err;
    }
    return CreateTmpFileIn(path, pathSz, dir, kTmpName, suffix, fd);
}

// A temporary file filled by `fill(stream)`, removed again when anything fails.
template <class Fill> int CreateFilledTmpFile(char* path, size_t pathSz, const char* suffix, Fill fill) {
    int fd = -1;
    int err = CreateBoardTmpFile(path, pathSz, suffix, &fd);
    if (err != 0) {
        return err;
    }
    // Once fdopen succeeds the stream owns the descriptor and fclose closes it; only when it fails
    // must the descriptor be closed directly.
    FILE* stream = fdopen(fd, "w+b");
    if (stream == nullptr) {
        err = errno;
        close(fd);
    } else {
        err = fill(stream);
        // The data reach the file only here: a failing flush (a full disk) is a failed write.
        if (fclose(stream) != 0 && err == 0) {
            err = EWWRITE;
        }
    }
    // The name is cleared together with the file, so that a caller cannot pick up a half-written
    // one.
    if (err != 0) {
        unlink(path);
        path[0] = '\0';
    }
    return err;
}

// ---- copying --------------------------------------------------------------------------------

// The working state of one copy: the two paths, extended and cut back while a tree is walked,
// and the data block.
struct CopyJob {
    // Every level of a tree copy shares these two paths. Each level must restore their length
    // before it returns, or the next entry would be appended to the wrong directory.
    char src[U_FILE_PATH_MAX];
    char dst[U_FILE_PATH_MAX];
    // Used by one file or one link at a time, never across a recursive call, so a single block
    // serves the whole tree.
    char block[kCopyBlock];
};

// The job is allocated once per copy, which keeps its buffers off the stack. On success the caller
// releases it with free; null means that `err` holds the reason, including a path too long for the
// buffers.
CopyJob* NewCopyJob(const char* src, const char* dst, int* err) {
    auto* job = static_cast<CopyJob*>(malloc(sizeof(CopyJob)));
    if (job == nullptr) {
        *err = ENOMEM;
        return nullptr;
    }
    *err = U_StrCopy(job->src, sizeof job->src, src);
    if (*err == 0) {
        *err = U_StrCopy(job->dst, sizeof job->dst, dst);
    }
    if (*err != 0) {
        free(job);
        return nullptr;
    }
    return job;
}

// Declared ahead because CopyDir and CopyEntry call each other.
int CopyEntry(CopyJob* job, mode_t mode, bool* dirCreated);

// Streams the source into a hidden file beside the destination, syncs it and gives it the
// destination's name only when complete, never over an existing entry.
int CopyRegular(CopyJob* job, mode_t mode) {
    FILE* in = fopen(job->src, "rbe");
    if (in == nullptr) {
        return errno;
    }
    char dir[U_FILE_PATH_MAX];
    char tmp[U_FILE_PATH_MAX];
    int fd = -1;
    int err = ParentDir(job->dst, dir, sizeof dir);
    // The temporary file sits in the destination's own directory because a rename cannot cross
    // file systems.
    if (err == 0) {
        err = CreateTmpFileIn(tmp, sizeof tmp, dir, kCopyTmpName, nullptr, &fd);
    }
    if (err != 0) {
        fclose(in);
        return err;
    }
    FILE* out = fdopen(fd, "wb");
    if (out == nullptr) {
        err = errno;
        close(fd);
    } else {
        for (;;) {
            size_t n = fread(job->block, 1, sizeof job->block, in);
            if (n > 0 && fwrite(job->block, 1, n, out) != n) {
                err = EWIO;
                break;
            }
            // A short block means the end or a read error, and ferror decides which. A file of
            // 8192 bytes takes two full blocks and a third read of 0 bytes that writes nothing.
            if (n < sizeof job->block) {
                if (ferror(in)) {
                    err = EWIO;
                }
                break;
            }
        }
        // The order matters: fsync covers only what has left the stdio buffer, so the flush comes
        // first. The mode is set after the data because writing can clear set-id bits, and before
        // the sync so that it is covered too.
        if (err == 0 && fflush(out) != 0) {
            err = EWIO;
        }
        // The mask drops the file type bits of st_mode. fchmod ignores the umask, so the copy gets
        // exactly the source's permissions.
        if (err == 0 && fchmod(fd, mode & 07777) != 0) {
            err = errno;
        }
        if (err == 0 && fsync(fd) != 0) {
            err = errno;
        }
        // Runs whatever happened before, as it also closes the descriptor, but must not overwrite
        // the first error.
        if (fclose(out) != 0 && err == 0) {
            err = EWIO;
        }
    }
    fclose(in);
    if (err == 0 && RenameNoReplace(tmp, job->dst, true) != 0) {
        err = errno == EEXIST ? EWEXISTS : errno;
    }
    if (err != 0) {
        unlink(tmp);
    }
    return err;
}

int CopyLink(CopyJob* job) {
    // readlink adds no terminator and cuts silently, so a completely filled block counts as too
    // long; 4095 characters is the longest target accepted.
    ssize_t n = readlink(job->src, job->block, sizeof job->block);
    if (n < 0) {
        return errno;
    }
    if (static_cast<size_t>(n) == sizeof job->block) {
        return EWBUF2SHORT;
    }
    job->block[n] = '\0';
    // The target text is copied as it stands, so a relative link is resolved from its new place.
    // symlink fails when the destination exists.
    return symlink(job->block, job->dst) == 0 ? 0 : errno;
}

int CopyDir(CopyJob* job, mode_t mode, bool* dirCreated) {
    // An existing directory is an error, so trees are never merged. The process's umask applies
    // here, unlike for the regular files inside.
    if (mkdir(job->dst, mode & 07777) != 0) {
        return errno;
    }
    // Set only after mkdir succeeded: U_FileMoveEx relies on it to remove nothing but a directory
    // that this copy made.
    if (dirCreated != nullptr) {
        *dirCreated = true;
    }
    size_t srcLen = strlen(job->src);
    size_t dstLen = strlen(job->dst);
    int err = ForEachEntry(job->src, [&](const char* name) {
        // For an entry "x", "/a" grows to "/a/x" and is cut back to "/a" below. Changing job->src
        // during the walk does no harm, as opendir has already used it.
        int e = U_PathConcat(job->src, sizeof job->src, name);
        if (e == 0) {
            e = U_PathConcat(job->dst, sizeof job->dst, name);
        }
        if (e == 0) {
            struct stat st {};
            // lstat makes links inside a tree be copied as links, whatever the caller chose for
            // the top entry. The null pointer keeps nested directories from being reported as the
            // created one.
            e = lstat(job->src, &st) == 0 ? CopyEntry(job, st.st_mode, nullptr) : MissingSourceStatus(errno);
        }
        // Both paths are restored after a failure too, so the levels above always find their own
        // length.
        job->src[srcLen] = '\0';
        job->dst[dstLen] = '\0';
        return e;
    });
    // The new names inside are on the storage once the directory itself is synced.
    return err != 0 ? err : SyncDir(job->dst);
}

int CopyEntry(CopyJob* job, mode_t mode, bool* dirCreated) {
    if (S_ISDIR(mode)) {
        return CopyDir(job, mode, dirCreated);
    }
    if (S_ISREG(mode)) {
        return CopyRegular(job, mode);
    }
    if (S_ISLNK(mode)) {
        return CopyLink(job);
    }
    // Devices, named pipes and sockets have no way of being copied; they end here with EWSTATE if
    // the assertion returns.
    U_ASSERT_FALSE();
    return EWSTATE;
}

// Removes everything inside the directory whose path is in the buffer (U_FILE_PATH_MAX bytes);
// the buffer is extended and cut back on the way, so that no level of the walk needs a path
// buffer of its own.
int CleanDir(char* path) {
    size_t len = strlen(path);
    return ForEachEntry(path, [&](const char* name) {
        int err = U_PathConcat(path, U_FILE_PATH_MAX, name);
        // remove unlinks files and links (never a link's target) and deletes empty directories, so
        // only a directory with content needs the recursion.
        if (err == 0 && remove(path) != 0) {
            if (errno == ENOTEMPTY || errno == EEXIST) {
                err = CleanDir(path);
                // The nested call has cut the buffer back to this directory, so rmdir gets the
                // right path.
                if (err == 0 && rmdir(path) != 0) {
                    err = errno;
                }
            } else if (errno != ENOENT) { // gone meanwhile: that is what was wanted
                err = errno;
            }
        }
        path[len] = '\0';
        return err;
    });
}

// Serves both ends of a move between file systems: undoing a failed copy and deleting the source
// after a good one.
int RemoveTree(const char* path) {
    int err = U_DirCleanAll(path);
    if (err == 0 && rmdir(path) != 0) {
        err = errno;
    }
    return err;
}

// The path of the entry a link points to; a relative target is taken from the link's directory.
int LinkTargetPath(const char* link, char* out, size_t outSz) {
    char target[U_FILE_PATH_MAX];
    // Follows a single step: when the target is itself a link, the result names that second link.
    // For a link "/a/b/l" with the target "../c", the target is joined to "/a/b".
    int err = U_FileDerefLink(link, target, sizeof target);
    if (err != 0) {
        return err;
    }
    if (target[0] == '/') {
        return U_StrCopy(out, outSz, target);
    }
    err = ParentDir(link, out, outSz);
    return err != 0 ? err : U_PathConcat(out, outSz, target);
}

using PathOp = int (*)(const char* src, const char* dst, bool followLinks);

int ToDir(const char* src, const char* dir, bool followLinks, PathOp op) {
    // With a slash at the end there would be no last component to use as the name in the
    // directory.
    if (IsEmpty(src) || IsEmpty(dir) || src[strlen(src) - 1] == '/') {
        return EWINVAL;
    }
    const char* slash = strrchr(src, '/');
    const char* name = slash != nullptr ? slash + 1 : src;
    char* dst = nullptr;
    // "/a/b.txt" and the directory "/c" give the destination name "b.txt" inside "/c". The joined
    // path is allocated for this call and freed once `op` has returned.
    int err = U_PathStrCreateConcatening(dir, name, &dst);
    if (err != 0) {
        return err;
    }
    err = op(src, dst, followLinks);
    free(dst);
    return err;
}

// The status of a regular file's stat, for the size and date queries.
int StatRegular(const char* path, struct stat* st) {
    if (IsEmpty(path)) {
        return EWINVAL;
    }
    // stat follows links, so a link to a regular file is answered with the data of that file.
    if (stat(path, st) != 0) {
        return errno;
    }
    if (S_ISDIR(st->st_mode)) {
        return EWISDIR;
    }
    if (!S_ISREG(st->st_mode)) {
        return EWNOTREG;
    }
    return 0;
}

} // namespace

// ---- existence and properties ---------------------------------------------------------------

bool U_FileExists(const char* path) {
    return U_FileExistsEx(path, nullptr, true);
}

// Any failure to examine the path gives false, a denied permission included, so false does not
// prove that nothing is there. `mode` is written only on success. Without followLinks a link whose
// target is missing still exists.
bool U_FileExistsEx(const char* path, mode_t* mode, bool followLinks) {
    if (IsEmpty(path)) {
        return false;
    }
    struct stat st {};
    if ((followLinks ? stat(path, &st) : lstat(path, &st)) != 0) {
        return false;
    }
    if (mode != nullptr) {
        *mode = st.st_mode;
    }
    return true;
}

bool U_RegFileExists(const char* path) {
    mode_t mode = 0;
    return U_FileExistsEx(path, &mode, true) && S_ISREG(mode);
}

bool U_DirExists(const char* path) {
    mode_t mode = 0;
    return U_FileExistsEx(path, &mode, true) && S_ISDIR(mode);
}

int64_t U_FileGetSize(const char* path, int* err) {
    struct stat st {};
    int status = StatRegular(path, &st);
    SetErr(err, status);
    return status == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// -1 is also a valid time, one second before 1970, so the status in `err` is what tells a failure
// apart.
time_t U_FileGetModificationDate(const char* path, int* err) {
    struct stat st {};
    int status = StatRegular(path, &st);
    SetErr(err, status);
    return status == 0 ? st.st_mtime : static_cast<time_t>(-1);
}

int U_FileDerefLink(const char* path, char* buf, size_t bufSz) {
    if (IsEmpty(path) || buf == nullptr || bufSz == 0) {
        return EWINVAL;
    }
    ssize_t n = readlink(path, buf, bufSz);
    if (n < 0) {
        buf[0] = '\0';
        return errno;
    }
    // The terminator needs a byte of its own: a buffer of 8 holds a target of 7 characters. With 8
    // or more the first 7 are kept and EWBUF2SHORT is returned, so the buffer is not empty after
    // that error.
    if (static_cast<size_t>(n) >= bufSz) {
        buf[bufSz - 1] = '\0';
        return EWBUF2SHORT;
    }
    buf[n] = '\0';
    return 0;
}

int U_FileGetRealPath(const char* path, char* buf, size_t bufSz) {
    if (IsEmpty(path) || buf == nullptr || bufSz == 0) {
        return EWINVAL;
    }
    char* real = realpath(path, nullptr);
    if (real == nullptr) {
        // A path that does not exist is handed back unchanged with status 0. The create functions
        // depend on this, as their entry is normally not there yet.
        if (errno == ENOENT) {
            return U_StrCopy(buf, bufSz, path);
        }
        buf[0] = '\0';
        return errno;
    }
    int err = U_StrCopy(buf, bufSz, real);
    free(real);
    return err;
}

// ---- creation and removal -------------------------------------------------------------------

int U_FileCreateEx(const char* path, mode_t mode) {
    char real[U_FILE_PATH_MAX];
    int err = U_FileGetRealPath(path, real, sizeof real);
    if (err != 0) {
        return err;
    }
    // O_EXCL refuses an existing entry, reported as plain EEXIST and not as EWEXISTS. The mode is
    // reduced by the umask.
    int fd = open(real, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        return errno;
    }
    close(fd);
    return 0;
}

int U_FileCreate(const char* path) {
    return U_FileCreateEx(path, U_FILE_DEFAULT_MODE);
}

int U_DirCreateEx(const char* path, mode_t mode) {
    if (IsEmpty(path)) {
        return EWINVAL;
    }
    if (mkdir(path, mode) == 0) {
        return 0;
    }
    // Only the entry asked for is reported as existing, whatever its type. Any other failure leads
    // to the slower way that creates missing parents.
    if (errno == EEXIST) {
        return EWEXISTS;
    }
    char real[U_FILE_PATH_MAX];
    int err = U_FileGetRealPath(path, real, sizeof real);
    if (err != 0) {
        return err;
    }
    // Starts behind the first character to leave a leading slash alone. For "/a/b/c" it creates
    // "/a" and "/a/b" by cutting the string at each slash; a doubled slash is skipped. Every
    // parent gets the same mode, so it has to let the owner create entries inside.
    for (char* p = real + 1; *p != '\0'; ++p) {
        if (*p != '/' || p[-1] == '/') {
            continue;
        }
        *p = '\0';
        int r = mkdir(real, mode);
        int e = errno;
        *p = '/';
        if (r != 0 && e != EEXIST) {
            return e;
        }
    }
    // EEXIST is accepted here because a path such as "/a/b/" has already had "/a/b" created by the
    // loop.
    if (mkdir(real, mode) != 0 && errno != EEXIST) {
        return errno;
    }
    return 0;
}

int U_DirCreate(const char* path) {
    return U_DirCreateEx(path, U_DIR_DEFAULT_MODE);
}

int U_PipeCreateEx(const char* path, mode_t mode) {
    char real[U_FILE_PATH_MAX];
    int err = U_FileGetRealPath(path, real, sizeof real);
    if (err != 0) {
        return err;
    }
    return mkfifo(real, mode) == 0 ? 0 : errno;
}

int U_PipeCreate(const char* path) {
    return U_PipeCreateEx(path, U_PIPE_DEFAULT_MODE);
}

int U_FileSetMode(const char* path, mode_t mode) {
    if (IsEmpty(path)) {
        return EWINVAL;
    }
    return chmod(path, mode) == 0 ? 0 : errno;
}

// With resolveRealPath a link's target is removed and the link stays; without it the link itself
// goes. An empty directory is removed as well, a filled one gives an error.
int U_FileRemoveEx(const char* path, bool resolveRealPath) {
    if (IsEmpty(path)) {
        return EWINVAL;
    }
    char real[U_FILE_PATH_MAX];
    if (resolveRealPath) {
        int err = U_FileGetRealPath(path, real, sizeof real);
        if (err != 0) {
            return err;
        }
        path = real;
    }
    return remove(path) == 0 ? 0 : errno;
}

int U_DirCleanAll(const char* path) {
    if (IsEmpty(path)) {
        return EWINVAL;
    }
    // CleanDir extends the path in place and assumes exactly U_FILE_PATH_MAX bytes, so it gets a
    // copy. The directory itself stays.
    char buf[U_FILE_PATH_MAX];
    int err = U_StrCopy(buf, sizeof buf, path);
    return err != 0 ? err : CleanDir(buf);
}

// Source and type must be given even for a remount, where mount(2) ignores them. Null data is
// passed on as an empty option string.
int U_Mount(const char* source, const char* target, const char* fsType, unsigned long flags, const char* data) {
    if (IsEmpty(source) || IsEmpty(target) || IsEmpty(fsType)) {
        return EWINVAL;
    }
    return mount(source, target, fsType, flags, data != nullptr ? data : "") == 0 ? 0 : errno;
}

int U_UMount(const char* target, int flags) {
    if (IsEmpty(target)) {
        return EWINVAL;
    }
    return umount2(target, flags) == 0 ? 0 : errno;
}

// ---- temporary entities ---------------------------------------------------------------------

int U_EntityTmpCreate(char* path, size_t pathSz, const char* suffix, U_EntityCreateFunc CreateFunction) {
    U_ASSERT(CreateFunction != NULL);
    if (path == nullptr || pathSz == 0 || CreateFunction == nullptr) {
        return EWINVAL;
    }
    char dir[U_FILE_PATH_MAX];
    size_t suffixLen = 0;
    int err = BoardTmpDir(dir, sizeof dir);
    if (err == 0) {
        err = BuildTmpTemplate(path, pathSz, dir, kTmpName, suffix, &suffixLen);
    }
    if (err != 0) {
        path[0] = '\0';
        return err;
    }
    // For "/tmp/tmpXXXXXX.log" this is 18 - 4 - 6 = 8, the offset of the first X.
    char* random = path + strlen(path) - suffixLen - kRandomChars;
    for (int attempt = 0; attempt < kTmpAttempts; ++attempt) {
        RandomChars(random, kRandomChars);
        err = CreateFunction(path);
        // Only a taken name is worth another try. Both codes are tested because U_PipeCreate
        // returns the plain errno, while other create functions may use the library's code.
        // CreateFunction has to refuse an existing entry, or a collision would go unnoticed.
        if (err != EWEXISTS && err != EEXIST) {
            break;
        }
    }
    if (err != 0) {
        path[0] = '\0';
    }
    return err;
}

// The empty file stays in place to reserve the name; removing it is up to the caller.
int U_FileTmpCreate(char* path, size_t pathSz, const char* suffix) {
    int fd = -1;
    int err = CreateBoardTmpFile(path, pathSz, suffix, &fd);
    if (err == 0) {
        close(fd);
    }
    return err;
}

int U_PipeTmpCreate(char* path, size_t pathSz, const char* suffix) {
    // mkostemps can only make regular files, so a pipe takes the way through a create function.
    return U_EntityTmpCreate(path, pathSz, suffix, U_PipeCreate);
}

int U_FileTmpCreateInDir(char* path, size_t pathSz, const char* dir, const char* suffix) {
    if (path == nullptr || pathSz == 0) {
        return EWINVAL;
    }
    if (IsEmpty(dir)) {
        path[0] = '\0';
        return EWINVAL;
    }
    int fd = -1;
    int err = CreateTmpFileIn(path, pathSz, dir, kTmpName, suffix, &fd);
    if (err == 0) {
        close(fd);
    }
    return err;
}

int U_FileTmpCreateWithContent(char* path, size_t pathSz, const char* suffix, const void* data, size_t size) {
    // Null data is fine for an empty file, but not together with a size. The path is cleared so
    // that no stale name remains in the caller's buffer.
    if (data == nullptr && size > 0) {
        if (path != nullptr && pathSz > 0) {
            path[0] = '\0';
        }
        return EWINVAL;
    }
    return CreateFilledTmpFile(path, pathSz, suffix,
                               [&](FILE* stream) { return size > 0 ? U_fWrite(stream, data, size, nullptr) : 0; });
}

int U_FileTmpCreateWithContent2(char* path, size_t pathSz, const char* suffix, FILE* src) {
    if (src == nullptr) {
        if (path != nullptr && pathSz > 0) {
            path[0] = '\0';
        }
        return EWINVAL;
    }
    return CreateFilledTmpFile(path, pathSz, suffix, [&](FILE* stream) { return U_fCopy(src, stream); });
}

// ---- copying, moving and comparing ----------------------------------------------------------

int U_FileCopyEx(const char* src, const char* dst, bool followLinks) {
    if (IsEmpty(src) || IsEmpty(dst)) {
        return EWINVAL;
    }
    struct stat st {};
    // An early answer that saves the work. The steps that create the destination refuse an
    // existing entry themselves, so an entry appearing later is not overwritten.
    if (lstat(dst, &st) == 0) {
        return EWEXISTS;
    }
    // Decides about the top entry only: when links are followed, the mode is the target's, and
    // opening the source path leads to the same target.
    if ((followLinks ? stat(src, &st) : lstat(src, &st)) != 0) {
        return MissingSourceStatus(errno);
    }
    int err = 0;
    CopyJob* job = NewCopyJob(src, dst, &err);
    if (job == nullptr) {
        return err;
    }
    err = CopyEntry(job, st.st_mode, nullptr);
    free(job);
    return err != 0 ? err : SyncParentDir(dst);
}

int U_FileMoveEx(const char* src, const char* dst, bool followLinks) {
    if (IsEmpty(src) || IsEmpty(dst)) {
        return EWINVAL;
    }
    struct stat st {};
    if (lstat(dst, &st) == 0) {
        return EWEXISTS;
    }
    if (lstat(src, &st) != 0) {
        return MissingSourceStatus(errno);
    }
    // Declared outside the block below because `src` may point into it until the function ends.
    char target[U_FILE_PATH_MAX];
    if (followLinks && S_ISLNK(st.st_mode)) {
        int err = LinkTargetPath(src, target, sizeof target);
        if (err != 0) {
            return err;
        }
        if (lstat(target, &st) != 0) {
            return MissingSourceStatus(errno);
        }
        // From here on the file behind the link is what moves; the link itself stays where it is.
        src = target;
    }
    if (RenameNoReplace(src, dst, false) == 0) {
        return SyncRenameDirs(src, dst);
    }
    if (errno == EEXIST) {
        return EWEXISTS;
    }
    // Only a move across file systems is worth a copy; every other error would not be cured by
    // one.
    if (errno != EXDEV) {
        return errno;
    }
    // Another file system: the copy must be complete and on the storage before the source goes.
    int err = 0;
    CopyJob* job = NewCopyJob(src, dst, &err);
    if (job == nullptr) {
        return err;
    }
    bool dirCreated = false;
    err = CopyEntry(job, st.st_mode, &dirCreated);
    free(job);
    if (err == 0) {
        err = SyncParentDir(dst);
    }
    if (err != 0) {
        // The source is still complete, so a partly copied tree can go. A failed regular file has
        // already removed its own temporary file.
        if (dirCreated) {
            RemoveTree(dst);
        }
        return err;
    }
    if (S_ISDIR(st.st_mode)) {
        return RemoveTree(src);
    }
    return unlink(src) == 0 ? 0 : errno;
}

int U_FileCopyToDirEx(const char* src, const char* dir, bool followLinks) {
    return ToDir(src, dir, followLinks, U_FileCopyEx);
}

int U_FileMoveToDirEx(const char* src, const char* dir, bool followLinks) {
    return ToDir(src, dir, followLinks, U_FileMoveEx);
}

// Gives the offset of the first difference, or -1 for equal files. `diffOffset` is left untouched
// when a file cannot be opened or read, so the status has to be checked first.
int U_FileCompareNG(const char* path1, const char* path2, int64_t* diffOffset) {
    if (IsEmpty(path1) || IsEmpty(path2) || diffOffset == nullptr) {
        return EWINVAL;
    }
    int err = 0;
    FILE* f1 = U_fOpen(path1, U_FOPEN_READ, &err);
    if (f1 == nullptr) {
        return err;
    }
    FILE* f2 = U_fOpen(path2, U_FOPEN_READ, &err);
    if (f2 == nullptr) {
        fclose(f1);
        return err;
    }
    unsigned char b1[kCompareBlock];
    unsigned char b2[kCompareBlock];
    int64_t compared = 0;
    for (;;) {
        size_t n1 = 0;
        size_t n2 = 0;
        err = U_fRead(f1, b1, sizeof b1, &n1);
        // The end of a file is an expected result here; the byte counts, 0 included, carry the
        // information on.
        if (err == EWEOF) {
            err = 0;
        }
        if (err == 0) {
            err = U_fRead(f2, b2, sizeof b2, &n2);
            if (err == EWEOF) {
                err = 0;
            }
        }
        if (err != 0) {
            break;
        }
        if (n1 == 0 && n2 == 0) {
            *diffOffset = -1;
            break;
        }
        size_t index = 0;
        // With a first difference at byte 700, the first block of 512 is equal and the second
        // differs at index 188, which gives 512 + 188.
        if (U_MemCompare2(b1, n1, b2, n2, &index) != 0) {
            *diffOffset = compared + static_cast<int64_t>(index);
            break;
        }
        // Reached only after two equal blocks, so the count of either file would do.
        compared += static_cast<int64_t>(n1);
    }
    fclose(f1);
    fclose(f2);
    return err;
}

// ---- replacing a file that must survive a power cut -------------------------------------------

namespace {

int SyncFile(const char* path) {
    // A fresh read-only descriptor is enough, since fsync works on the file and covers data
    // written through other descriptors.
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    int err = fsync(fd) != 0 ? errno : 0;
    if (close(fd) != 0 && err == 0) {
        err = errno;
    }
    return err;
}

int WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // write may take less than asked: if 4 of 10 bytes are taken, the pointer moves by 4 and 6
        // remain. An interrupted call is repeated, and a result of 0 ends the loop, which could
        // otherwise run forever.
        ssize_t n = write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (n == 0) {
            return EWWRITE;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

} // namespace

bool U_FileIsReplaceTmpName(const char* name) {
    // ".tmp" and the six letters mkostemp puts in place of "XXXXXX".
    constexpr size_t kPrefixLen = 4;
    // ".tmpab12CD" matches with its 10 characters and ".tmpab12" does not. Only prefix, length and
    // the absence of a slash are tested, so another file named in this pattern matches too.
    return name != nullptr && strncmp(name, ".tmp", kPrefixLen) == 0 && strlen(name) == strlen(kCopyTmpName) &&
           strchr(name, '/') == nullptr;
}

int U_DirSync(const char* dir) {
    if (dir == nullptr || *dir == '\0') {
        return EWINVAL;
    }
    return SyncDir(dir);
}

// The content is synced before the rename, or a power cut could leave the final name on incomplete
// data. Stream buffers must be flushed by the caller beforehand. On failure up to the rename the
// temporary file is deleted; when only the last sync fails, the new file is already in place.
int U_FileCommitTmp(const char* tmpPath, const char* path) {
    if (tmpPath == nullptr || *tmpPath == '\0' || path == nullptr || *path == '\0') {
        return EWINVAL;
    }
    int err = SyncFile(tmpPath);
    if (err == 0 && rename(tmpPath, path) != 0) {
        err = errno;
    }
    if (err != 0) {
        unlink(tmpPath);
        return err;
    }
    return SyncParentDir(path);
}

namespace {

// The process's file-creation mask, read without changing it (umask(2) would, for every thread).
mode_t CurrentUmask() {
    // The value used when /proc is not mounted or has no such line.
    mode_t mask = 022;
    if (FILE* f = fopen("/proc/self/status", "re")) {
        char line[256];
        while (fgets(line, sizeof line, f) != nullptr) {
            unsigned value = 0;
            // The value is printed in octal, so "0027" must be read with %o; the space in the
            // format also matches the tab after the colon.
            if (sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value & 0777);
                break;
            }
        }
        fclose(f);
    }
    return mask;
}

} // namespace

namespace {

// Carries the caller's buffer through the single context pointer of U_FileReplaceAtomicWith; it
// owns nothing and lives only for that call.
struct BytesToWrite {
    const void* data;
    size_t size;
};

int WriteBytes(int fd, void* context) {
    const auto* bytes = static_cast<const BytesToWrite*>(context);
    return bytes->size > 0 ? WriteAll(fd, bytes->data, bytes->size) : 0;
}

} // namespace

// `mode` counts only when the file does not exist yet; an existing one keeps its permissions.
int U_FileReplaceAtomic(const char* path, const void* data, size_t size, mode_t mode) {
    if (path == nullptr || *path == '\0' || (data == nullptr && size > 0)) {
        return EWINVAL;
    }
    BytesToWrite bytes{data, size};
    return U_FileReplaceAtomicWith(path, mode, WriteBytes, &bytes);
}

int U_FileReplaceAtomicWith(const char* path, mode_t mode, U_FileContentWriter writeContent, void* context) {
    if (path == nullptr || *path == '\0' || writeContent == nullptr) {
        return EWINVAL;
    }
    // A link stays a link: the file it names gets the new content.
    char target[U_FILE_PATH_MAX];
    struct stat st {};
    int err = 0;
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        err = U_FileGetRealPath(path, target, sizeof target);
    } else {
        err = U_StrCopy(target, sizeof target, path);
    }
    if (err != 0) {
        return err;
    }
    // `st` now describes the target and may be used only when this is true. An existing file
    // passes on its owner and mode; a new one gets `mode` without the umask bits, 0666 with 022
    // becoming 0644, because fchmod does not apply the umask itself.
    const bool exists = stat(target, &st) == 0;
    char dir[U_FILE_PATH_MAX];
    err = ParentDir(target, dir, sizeof dir);
    if (err != 0) {
        return err;
    }
    char tmp[U_FILE_PATH_MAX];
    // The pattern is the one U_FileIsReplaceTmpName knows, so a copy left behind by a stop can be
    // recognised later.
    err = U_StrPrintf(tmp, sizeof tmp, "%s/%s", dir, kCopyTmpName);
    if (err != 0) {
        return err;
    }
    // Created 0600: a copy that a stop leaves behind never shows its content to others.
    int fd = mkostemp(tmp, O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    if (fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        err = errno;
    }
    // Comes before the final fchmod because a change of owner can clear set-id bits.
    if (err == 0 && exists && (st.st_uid != geteuid() || st.st_gid != getegid())) {
        (void)!fchown(fd, st.st_uid, st.st_gid); // best effort: only root may give a file away
    }
    if (err == 0) {
        // The writer gets the open descriptor and must neither close it nor keep data in a buffer
        // of its own, since the sync and the mode change below still use it.
        err = writeContent(fd, context);
    }
    if (err == 0 && fsync(fd) != 0) {
        err = errno;
    }
    // Its own permissions only once whole, just before it takes the target's name.
    if (err == 0 && fchmod(fd, exists ? (st.st_mode & 07777) : (mode & ~CurrentUmask())) != 0) {
        err = errno;
    }
    if (close(fd) != 0 && err == 0) {
        err = errno;
    }
    // Replaces the target in one step: readers see the old file or the complete new one, and those
    // that have the old one open keep it.
    if (err == 0 && rename(tmp, target) != 0) {
        err = errno;
    }
    if (err != 0) {
        unlink(tmp);
        return err;
    }
    // An error from here means that the new content is already under the target's name, but the
    // name may not be on the storage yet.
    return SyncDir(dir);
}
