// Path texts built and taken apart in caller buffers.
//
// The separator is "/". The last element of a path is the text after its last "/"; its suffix
// is the part from the last "." of that element, unless that "." is the element's first
// character (".profile" has no suffix). Paths are used as the caller gives them: nothing here
// resolves, checks or touches the file system.
#pragma once

#include <cstddef>
#include <string_view>

// Cuts the path in place at its last "/" and returns it: "/a/b" becomes "/a", "/a" becomes "/",
// "name" becomes "". Null for a null or empty path.
char* U_PathTruncToDir(char* path);

// The "." that starts the suffix of the last element ("/x/a.tar.gz" -> ".gz"), or null when the
// element has none ("/x.d/file", "/x/.profile") or for a null path.
const char* U_PathGetFileSuffix(const char* path);
char* U_PathGetFileSuffix(char* path);

// Replaces the suffix of the last element: the current one is removed, then "." (unless the new
// suffix already begins with one) and the new suffix are appended. A null or empty suffix only
// removes the current one. 0; EWINVAL for a null or empty path or a zero size; EWNOROOM when the path
// is not terminated within the size; EWBUF2SHORT when the result was cut.
[[nodiscard]] int U_PathSetFileSuffix(char* path, size_t pathSz, const char* suffix);

// Appends the element with exactly one "/" between: an empty path receives the element
// unchanged, an empty element leaves the path as it is, and of a "/" ending the path and one
// beginning the element only one is kept. 0; EWINVAL for a null buffer or element, a zero size or
// a path not terminated within the size; EWBUF2SHORT when the result was cut.
[[nodiscard]] int U_PathConcat(char* path, size_t pathSz, const char* element);

// U_PathConcat of element1, then of element2, onto what the buffer holds. The first failure is
// returned.
[[nodiscard]] int U_PathConcat2(char* path, size_t pathSz, const char* element1, const char* element2);

// Allocates the path joined with the element (as U_PathConcat); the caller frees *newPath with
// free. 0; EWINVAL for a null argument (*newPath is then left alone); ENOMEM when the allocation
// fails. *newPath is null on every failure once the arguments are valid.
[[nodiscard]] int U_PathStrCreateConcatening(const char* path, const char* element, char** newPath);

// Longest name accepted from outside: the kernel's limit for one element (NAME_MAX).
constexpr size_t U_PLAIN_NAME_MAX = 255;

// True when a file name that came from outside (a server, the web, a remote command, a file's
// content) may be used as one element under a folder of ours: 1 to U_PLAIN_NAME_MAX bytes, no
// "/", no "..", not beginning with "." (hidden or a parent) or "-" (it would read as an option of
// a program it is passed to), no control character (0x00-0x1F, 0x7F), not blanks alone. Blanks
// and bytes above 0x7F are allowed: LED names hold blanks, file names may be UTF-8.
bool U_FileNameIsPlain(std::string_view name);
