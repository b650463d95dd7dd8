/*
 * Edits, reads and converts whole text files, returning a status code from each entry point. A
 * replacement runs in three stages: the path is resolved to the real file, the changed content is
 * streamed into a temporary file in the same directory, and that file is then put in place of the
 * original. Until that last stage the original is only read, so an error on the way needs no more
 * than deleting the temporary. The other two entry points are independent: one takes a single word
 * through the stream helpers, the other leaves the work to an external script.
 */
#include "foundation/base/TextFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/base/Assert.h"
#include "foundation/base/File.h"
#include "foundation/base/FilePath.h"
#include "foundation/base/FileStream.h"
#include "foundation/base/Process.h"
#include "foundation/base/Status.h"

namespace {

constexpr size_t kMaxSearchedLength = 65535;

// Copies the file to `out` with every occurrence of the searched text replaced. 0, or 30100 when
// a stream failed; ENOMEM when the look-ahead cannot be allocated.
int ReplaceInStream(FILE* in, FILE* out, const char* searched, size_t searchedLen, const char* replacement) {
    size_t replacementLen = strlen(replacement);
    // Needs searchedLen of at least 1, which U_TextFileReplace checks; 0 would wrap round to a
    // huge size.
    size_t aheadLen = searchedLen - 1;
    char* ahead = nullptr;
    if (aheadLen > 0) {
        ahead = static_cast<char*>(malloc(aheadLen));
        if (ahead == nullptr) {
            return errno != 0 ? errno : ENOMEM;
        }
    }
    // getc yields bytes as 0 to 255, so a signed char would never match from 0x80 up: 0xC3 would
    // compare as -61 against 195.
    const unsigned char first = static_cast<unsigned char>(searched[0]);
    bool failed = false;
    int c;
    while (!failed && (c = getc(in)) != EOF) {
        if (c == first) {
            // Searching "aab" in "aaab": the first 'a' reads "aa" ahead, which is not "ab", so the
            // stream goes back two bytes and one 'a' is copied; the second 'a' then reads "ab" and
            // matches.
            size_t got = aheadLen > 0 ? fread(ahead, 1, aheadLen, in) : 0;
            if (got == aheadLen && (aheadLen == 0 || memcmp(ahead, searched + 1, aheadLen) == 0)) {
                failed = replacementLen > 0 && fwrite(replacement, 1, replacementLen, out) != replacementLen;
                continue;
            }
            // Back to the byte after this one; the seek also clears the end met while looking ahead.
            if (got > 0 && fseek(in, -static_cast<long>(got), SEEK_CUR) != 0) {
                failed = true;
                break;
            }
        }
        failed = putc(c, out) == EOF;
    }
    free(ahead);
    // getc returns EOF for a read error as well as at the end of the file, so only ferror tells a
    // complete copy from a truncated one.
    return failed || ferror(in) || ferror(out) ? EWIO : 0;
}

// Makes the new content of `realPath` in a temporary file beside it; the temporary path in tmp.
int WriteReplaced(const char* realPath, const char* searched, size_t searchedLen, const char* replacement, char* tmp,
                  size_t tmpSz) {
    char dir[U_FILE_PATH_MAX];
    snprintf(dir, sizeof dir, "%s", realPath);
    U_PathTruncToDir(dir);
    // A bare file name has no directory part, so its temporary goes into the current directory.
    if (dir[0] == '\0') {
        snprintf(dir, sizeof dir, ".");
    }
    FILE* in = fopen(realPath, "rbe");
    if (in == nullptr) {
        return errno;
    }
    struct stat st {};
    int err = fstat(fileno(in), &st) == 0 ? 0 : errno;
    if (err == 0) {
        err = U_FileTmpCreateInDir(tmp, tmpSz, dir, ".tmp");
    }
    if (err != 0) {
        fclose(in);
        return err;
    }
    FILE* out = fopen(tmp, "wbe");
    if (out == nullptr) {
        err = errno;
        fclose(in);
        return err;
    }
    // The file keeps its permissions: a file others could read stays readable.
    if (fchmod(fileno(out), st.st_mode & 07777) != 0) {
        err = errno;
    }
    if (err == 0) {
        err = ReplaceInStream(in, out, searched, searchedLen, replacement);
    }
    fclose(in);
    // Buffered output may reach the disk only here, so a full disk can first show up in fclose; an
    // earlier error keeps precedence.
    if (fclose(out) != 0 && err == 0) {
        err = EWIO;
    }
    return err;
}

} // namespace

int U_TextFileReplace(const char* path, const char* searched, const char* replacement) {
    U_ASSERT(path != NULL && *path != '\0');
    U_ASSERT(searched != NULL && *searched != '\0' && strlen(searched) <= kMaxSearchedLength);
    U_ASSERT(replacement != NULL);
    if (path == nullptr || *path == '\0' || searched == nullptr || replacement == nullptr) {
        return EWINVAL;
    }
    size_t searchedLen = strlen(searched);
    if (searchedLen == 0 || searchedLen > kMaxSearchedLength) {
        return EWINVAL;
    }
    char realPath[U_FILE_PATH_MAX];
    // Renaming over a symbolic link would replace the link and leave its target unchanged.
    int err = U_FileGetRealPath(path, realPath, sizeof realPath);
    if (err != 0) {
        return err;
    }
    char tmp[U_FILE_PATH_MAX];
    // Stays empty if the source cannot be opened, and the cleanup below then has nothing to
    // unlink.
    tmp[0] = '\0';
    err = WriteReplaced(realPath, searched, searchedLen, replacement, tmp, sizeof tmp);
    if (err != 0) {
        if (tmp[0] != '\0') {
            unlink(tmp);
        }
        return err;
    }
    // Renamed over the file, never removed first: a power cut leaves the old or the new content.
    return U_FileCommitTmp(tmp, realPath);
}

int U_TextFileReadFirstItem(const char* path, char* dst, size_t dstSz) {
    U_ASSERT(path != NULL && dst != NULL && dstSz != 0);
    if (path == nullptr || dst == nullptr || dstSz == 0) {
        return EWINVAL;
    }
    int err = 0;
    FILE* f = U_fOpen(path, U_FOPEN_READ, &err);
    if (f == nullptr) {
        dst[0] = '\0';
        return err;
    }
    err = U_fReadNextSubstring(f, dst, dstSz);
    fclose(f);
    return err;
}

int U_TextFileConvertToUtf8(const char* path) {
    U_ASSERT(path != NULL && *path != '\0');
    if (path == nullptr || *path == '\0') {
        return EWINVAL;
    }
    U_ASSERT(U_FileExists(path));
    std::string arg = path[0] == '-' ? std::string("./") + path : std::string(path);
    const char* argv[] = {U_TEXTFILE_CONVERT_SCRIPT, arg.c_str()};
    // Stays negative unless an exit status is stored, and a negative value is reported as EWIO
    // below.
    int status = -1;
    int err = U_ProcessRunAndWaitEx(2, argv, nullptr, 0, &status, nullptr, nullptr);
    if (err != 0) {
        return err;
    }
    if (status < 0) {
        return EWIO;
    }
    // An exit status of 3 comes back as 89003, which keeps script failures apart from errno
    // values.
    return status == 0 ? 0 : U_ERR_BAND_UTF8 + status;
}
