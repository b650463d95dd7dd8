// Bounded text buffers and string functions.
//
// The library never allocates text it hands back: the caller gives a buffer and its size in
// bytes, terminating NUL included. A result that does not fit is cut, stays terminated in the
// buffer's last byte and gives EWBUF2SHORT. A size of 0 is an invalid argument (EWINVAL).
// Broken preconditions are asserted and then answered with EWINVAL, or for the functions that
// return a pointer, with the pointer unchanged. Nothing here allocates or logs; every function
// touches only its arguments.
#pragma once

#include "foundation/base/Log.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// ---- formatting -----------------------------------------------------------------------------
// Each returns 0, EWINVAL for a null buffer, a zero size or a null format, EWBUF2SHORT when cut and -1
// when the system library's formatting itself fails (the buffer then holds an empty text).

[[nodiscard]] int U_StrPrintf(char* buf, size_t bufSz, const char* format, ...) U_PRINTF_LIKE(3, 4);
// As U_StrPrintf; `written` (may be null) gets the length written: bufSz - 1 when cut, 0 on a
// failure.
[[nodiscard]] int U_StrPrintf2(char* buf, size_t bufSz, size_t* written, const char* format, ...) U_PRINTF_LIKE(4, 5);
[[nodiscard]] int U_StrVPrintf2(char* buf, size_t bufSz, size_t* written, const char* format, va_list args)
    U_PRINTF_LIKE(4, 0);

// A text too long for the buffer ends in "..." so that a reader sees it was cut: a result of
// length L comes out whole when L <= bufSz - 4, else its first bufSz - 4 characters and "..."
// (filling the buffer, status EWBUF2SHORT). A size of 4 or less is asserted and formats plainly.
[[nodiscard]] int U_StrPrintfWithEllipsis(char* buf, size_t bufSz, const char* format, ...) U_PRINTF_LIKE(3, 4);
[[nodiscard]] int U_StrVPrintfWithEllipsis2(char* buf, size_t bufSz, size_t* written, const char* format, va_list args)
    U_PRINTF_LIKE(4, 0);

// Formats after the text already in the buffer; EWNOROOM when that text is not
// terminated within the buffer.
[[nodiscard]] int U_StrAppendf(char* buf, size_t bufSz, const char* format, ...) U_PRINTF_LIKE(3, 4);
[[nodiscard]] int U_StrVAppendf(char* buf, size_t bufSz, const char* format, va_list args) U_PRINTF_LIKE(3, 0);

// ---- copying and appending ------------------------------------------------------------------

// Copies the whole source: 0, EWBUF2SHORT when cut to dstSz - 1 characters, EWINVAL for a null pointer
// or a zero size.
[[nodiscard]] int U_StrCopy(char* dst, size_t dstSz, const char* src);
// Copies the first `count` characters of the source (fewer when it ends earlier) and
// terminates; EWBUF2SHORT when they do not fit.
[[nodiscard]] int U_StrCopyN(char* dst, size_t dstSz, const char* src, size_t count);
// Copies the source after the text in the buffer: EWNOROOM when that text already fills the
// buffer (no NUL within bufSz), EWBUF2SHORT when the source was cut.
[[nodiscard]] int U_StrAppend(char* buf, size_t bufSz, const char* src);

using U_CharConvertFunc = int (*)(int c);
// Copies the source through `convert` (toupper, tolower...) character by character, at most
// dstSz - 1 characters; EWBUF2SHORT when the source was longer. dst may be src.
[[nodiscard]] int U_StrConvert2(char* dst, size_t dstSz, const char* src, U_CharConvertFunc convert);

// ---- trimming and replacing in place --------------------------------------------------------
// A null text gives null and nothing is done. `len` must be the text's length (asserted); a
// wrong length is never read past: the work stays within the first `len` characters.

// The first character that is not white space; the text is not changed.
char* U_StrTrimLeft(char* text);
const char* U_StrTrimLeft(const char* text);
// Overwrites trailing white space with NUL characters.
char* U_StrTrimRight(char* text, size_t len);
// Overwrites trailing carriage returns and line feeds with NUL characters.
char* U_StrTrimEndLine(char* text, size_t len);
// When the text is at least 2 long and enclosed in `open` ... `close`, overwrites the closing
// character with NUL and returns the second character; otherwise returns the text.
char* U_StrUnQuote(char* text, size_t len, char open, char close);

// Replaces every occurrence of `c`: 0, or EWINVAL for a null text or a NUL `c`.
[[nodiscard]] int U_StrReplaceChar(char* text, char c, char replacement);
// Replaces every character that isprint rejects: 0, or EWINVAL for a null text.
[[nodiscard]] int U_StrReplaceNonPrintable(char* text, char replacement);

// ---- searching and counting -----------------------------------------------------------------

// The first `c` among the first `len` characters, stopping at the NUL; null when absent or for
// a null text, a zero length or a NUL `c`.
const char* U_StrFindChar3(const char* text, size_t len, char c);
char* U_StrFindChar3(char* text, size_t len, char c);
// The last character among the first `len` (stopping at the NUL) that belongs to `set`; null
// when none, or for a null text, a zero length or an empty set.
const char* U_StrRfindFirstOf(const char* text, size_t len, const char* set);
char* U_StrRfindFirstOf(char* text, size_t len, const char* set);
// Occurrences of `pattern`, overlapping ones included ("aaa" holds "aa" twice); 0 for a null or
// empty text or pattern.
size_t U_StrCountSubstring(const char* text, const char* pattern);
// Copies the first word (run of non-blank characters after optional white space), cut to
// dstSz - 1 characters without error: 0, EWREAD when there is no word, EWINVAL for a null
// argument or a zero size.
[[nodiscard]] int U_StrScanSubstring(const char* text, char* dst, size_t dstSz);

// ---- tokenizing -----------------------------------------------------------------------------
// The cursor points into the caller's text; null means the text is exhausted.

// Copies the characters up to the first delimiter of `delims` and moves the cursor past that
// delimiter, or to null when none is left (the rest of the text is then the token). An empty
// token is valid. 0, EWBUF2SHORT when the token was cut (`tokenLen` is then dstSz - 1), EWNODATA
// (EWNODATA) when the cursor is already null, EWINVAL for a null or empty delimiter set, a null
// cursor pointer, a null destination or a zero size. `tokenLen` may be null.
[[nodiscard]] int U_StrGetToken(const char** cursor, const char* delims, char* dst, size_t dstSz, size_t* tokenLen);
[[nodiscard]] inline int U_StrGetToken(char** cursor, const char* delims, char* dst, size_t dstSz, size_t* tokenLen) {
    return U_StrGetToken(const_cast<const char**>(cursor), delims, dst, dstSz, tokenLen);
}
// Moves the cursor past the next delimiter, or to null when none is left: 0, EWNODATA when the
// cursor is already null, EWINVAL for bad arguments.
[[nodiscard]] int U_StrSkipToken(const char** cursor, const char* delims);
[[nodiscard]] inline int U_StrSkipToken(char** cursor, const char* delims) {
    return U_StrSkipToken(const_cast<const char**>(cursor), delims);
}

// ---- memory ---------------------------------------------------------------------------------

// The difference index reported when the compared bytes are all equal.
constexpr size_t U_MEM_NO_DIFFERENCE = 2147483647;

// True when every byte equals `value`. A null buffer or a zero size is asserted; a zero size
// answers true, a null buffer of non-zero size false.
bool U_MemIsFilled(const void* buffer, size_t bufSz, uint8_t value);
// Compares `count` bytes as unsigned values: -1 or 1 at the first difference (its index goes to
// `diffIndex`), 0 and U_MEM_NO_DIFFERENCE when all are equal. `diffIndex` may be null.
int U_MemCompare(const void* buf1, const void* buf2, size_t count, size_t* diffIndex);
// Compares the common length; when that is equal the longer buffer is the greater, and the
// index is the shorter size.
int U_MemCompare2(const void* buf1, size_t size1, const void* buf2, size_t size2, size_t* diffIndex);
