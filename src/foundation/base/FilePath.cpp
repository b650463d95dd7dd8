/*
 * Edits path texts inside caller buffers by finding slashes and dots, and judges whether an
 * outside name can serve as a path element. Functions that take a buffer size look for the
 * terminator within it first, since the later searches and appends rely on it. Joining goes
 * through U_PathConcat, also for the allocating variant. Edits are made in place, so a failure
 * part way can leave the buffer changed.
 */
#include "foundation/base/FilePath.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/base/Internal.h"
#include "foundation/base/Status.h"
#include "foundation/base/Strings.h"

using namespace base_internal;

namespace {

// The first character of the last element.
} // namespace

char* U_PathTruncToDir(char* path) {
    if (path == nullptr || *path == '\0') {
        return nullptr;
    }
    char* slash = strrchr(path, '/');
    if (slash == nullptr) {
        *path = '\0';
    } else if (slash == path) {
        // Cutting at the slash itself would turn "/a" into an empty text, so the root's slash is
        // kept.
        path[1] = '\0';
    } else {
        *slash = '\0';
    }
    return path;
}

const char* U_PathGetFileSuffix(const char* path) {
    if (path == nullptr) {
        return nullptr;
    }
    const char* element = LastElement(path);
    const char* dot = strrchr(element, '.');
    if (dot == nullptr || dot == element) {
        return nullptr;
    }
    return dot;
}

char* U_PathGetFileSuffix(char* path) {
    // The cast to const selects the other overload; without it this function would call itself
    // without end.
    return const_cast<char*>(U_PathGetFileSuffix(static_cast<const char*>(path)));
}

int U_PathSetFileSuffix(char* path, size_t pathSz, const char* suffix) {
    if (path == nullptr || pathSz == 0 || *path == '\0') {
        return EWINVAL;
    }
    if (strnlen(path, pathSz) == pathSz) {
        return EWNOROOM;
    }
    // The old suffix is gone from here on, even when an append below fails.
    if (char* dot = U_PathGetFileSuffix(path)) {
        *dot = '\0';
    }
    if (suffix == nullptr || *suffix == '\0') {
        return 0;
    }
    if (*suffix != '.') {
        int err = U_StrAppend(path, pathSz, ".");
        if (err != 0) {
            return err;
        }
    }
    return U_StrAppend(path, pathSz, suffix);
}

int U_PathConcat(char* path, size_t pathSz, const char* element) {
    if (path == nullptr || pathSz == 0 || element == nullptr) {
        return EWINVAL;
    }
    size_t len = strnlen(path, pathSz);
    if (len == pathSz) {
        return EWINVAL;
    }
    if (*element == '\0') {
        return 0;
    }
    if (len == 0) {
        return U_StrCopy(path, pathSz, element);
    }
    bool pathSlash = path[len - 1] == '/';
    bool elementSlash = *element == '/';
    // Skipping the element's slash makes "a/" and "/b" into "a/b".
    if (pathSlash && elementSlash) {
        return U_StrAppend(path, pathSz, element + 1);
    }
    if (pathSlash || elementSlash) {
        return U_StrAppend(path, pathSz, element);
    }
    return U_StrAppendf(path, pathSz, "/%s", element);
}

int U_PathConcat2(char* path, size_t pathSz, const char* element1, const char* element2) {
    int err = U_PathConcat(path, pathSz, element1);
    if (err != 0) {
        return err;
    }
    return U_PathConcat(path, pathSz, element2);
}

int U_PathStrCreateConcatening(const char* path, const char* element, char** newPath) {
    if (path == nullptr || element == nullptr || newPath == nullptr) {
        return EWINVAL;
    }
    *newPath = nullptr;
    // The two extra bytes hold a separator and the terminator: "/a" and "b" need 2 + 1 + 2 = 5
    // bytes, just enough for "/a/b".
    size_t size = strlen(path) + strlen(element) + 2;
    char* text = static_cast<char*>(malloc(size));
    if (text == nullptr) {
        return errno != 0 ? errno : ENOMEM;
    }
    text[0] = '\0';
    int err = U_StrCopy(text, size, path);
    if (err == 0) {
        err = U_PathConcat(text, size, element);
    }
    if (err != 0) {
        free(text);
        return err;
    }
    *newPath = text;
    return 0;
}

bool U_FileNameIsPlain(std::string_view name) {
    if (name.empty() || name.size() > U_PLAIN_NAME_MAX || name[0] == '.' || name[0] == '-') {
        return false;
    }
    if (name.find('/') != std::string_view::npos || name.find("..") != std::string_view::npos) {
        return false;
    }
    bool blank = true;
    for (char c : name) {
        // Where char is signed, bytes above 0x7F would be negative and fail the test below as
        // control characters, refusing UTF-8 names.
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            return false;
        }
        blank = blank && c == ' ';
    }
    // Blanks alone name nothing: a server or a file giving " " must not make the board ask for
    // or write a file whose name its own readers then take for an empty column.
    return !blank;
}
