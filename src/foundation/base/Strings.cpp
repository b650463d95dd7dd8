#include "foundation/base/Strings.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Status.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char kEllipsis[] = "...";
constexpr size_t kEllipsisLen = sizeof kEllipsis - 1;

inline bool IsSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

inline void SetOut(size_t* out, size_t value) {
    if (out != nullptr)
        *out = value;
}

// The common core of the formatting functions; the arguments are already checked.
U_PRINTF_LIKE(4, 0) int Format(char* buf, size_t bufSz, size_t* written, const char* format, va_list args) {
    int n = vsnprintf(buf, bufSz, format, args);
    if (n < 0) {
        buf[0] = '\0';
        SetOut(written, 0);
        return EWDEF;
    }
    if (static_cast<size_t>(n) >= bufSz) {
        SetOut(written, bufSz - 1);
        return EWBUF2SHORT;
    }
    SetOut(written, static_cast<size_t>(n));
    return 0;
}

// Copies at most dstSz - 1 characters of the first `limit` of src; the arguments are checked.
int CopyBounded(char* dst, size_t dstSz, const char* src, size_t limit) {
    size_t n = strnlen(src, limit < dstSz ? limit : dstSz);
    int ret = 0;
    if (n >= dstSz) {
        n = dstSz - 1;
        ret = EWBUF2SHORT;
    }
    memmove(dst, src, n);
    dst[n] = '\0';
    return ret;
}

// The length that the in-place functions work on: never more than the text up to its NUL nor
// than `len`, so that a wrong length asserted by the caller is never read past.
inline size_t BoundedLength(const char* text, size_t len) {
    return strnlen(text, len);
}

char* TrimTrailing(char* text, size_t n, bool (*drop)(char)) {
    while (n > 0 && drop(text[n - 1]))
        text[--n] = '\0';
    return text;
}

inline bool IsEndOfLine(char c) {
    return c == '\r' || c == '\n';
}

} // namespace

// ---- formatting -----------------------------------------------------------------------------

int U_StrVPrintf2(char* buf, size_t bufSz, size_t* written, const char* format, va_list args) {
    SetOut(written, 0);
    if (buf == NULL || bufSz == 0 || format == NULL) {
        U_ASSERT(buf != NULL && bufSz > 0 && format != NULL);
        return EWINVAL;
    }
    return Format(buf, bufSz, written, format, args);
}

int U_StrPrintf(char* buf, size_t bufSz, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int ret = U_StrVPrintf2(buf, bufSz, nullptr, format, args);
    va_end(args);
    return ret;
}

int U_StrPrintf2(char* buf, size_t bufSz, size_t* written, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int ret = U_StrVPrintf2(buf, bufSz, written, format, args);
    va_end(args);
    return ret;
}

int U_StrVPrintfWithEllipsis2(char* buf, size_t bufSz, size_t* written, const char* format, va_list args) {
    SetOut(written, 0);
    if (buf == NULL || bufSz == 0 || format == NULL) {
        U_ASSERT(buf != NULL && bufSz > 0 && format != NULL);
        return EWINVAL;
    }
    if (bufSz <= kEllipsisLen + 1) {
        U_ASSERT_FALSE();
        return Format(buf, bufSz, written, format, args);
    }
    // Leave room for the ellipsis so that a cut text can always show it.
    size_t n = 0;
    int ret = Format(buf, bufSz - kEllipsisLen, &n, format, args);
    if (ret == EWBUF2SHORT) {
        (void)U_StrAppend(buf, bufSz, kEllipsis); // room was kept for it
        n += kEllipsisLen;
    }
    SetOut(written, n);
    return ret;
}

int U_StrPrintfWithEllipsis(char* buf, size_t bufSz, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int ret = U_StrVPrintfWithEllipsis2(buf, bufSz, nullptr, format, args);
    va_end(args);
    return ret;
}

int U_StrVAppendf(char* buf, size_t bufSz, const char* format, va_list args) {
    if (buf == NULL || bufSz == 0 || format == NULL) {
        U_ASSERT(buf != NULL && bufSz > 0 && format != NULL);
        return EWINVAL;
    }
    size_t len = strnlen(buf, bufSz);
    if (len >= bufSz)
        return EWNOROOM;
    return Format(buf + len, bufSz - len, nullptr, format, args);
}

int U_StrAppendf(char* buf, size_t bufSz, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int ret = U_StrVAppendf(buf, bufSz, format, args);
    va_end(args);
    return ret;
}

// ---- copying and appending ------------------------------------------------------------------

int U_StrCopy(char* dst, size_t dstSz, const char* src) {
    if (dst == NULL || dstSz == 0 || src == NULL) {
        U_ASSERT(dst != NULL && dstSz > 0 && src != NULL);
        return EWINVAL;
    }
    return CopyBounded(dst, dstSz, src, dstSz);
}

int U_StrCopyN(char* dst, size_t dstSz, const char* src, size_t count) {
    if (dst == NULL || dstSz == 0 || src == NULL) {
        U_ASSERT(dst != NULL && dstSz > 0 && src != NULL);
        return EWINVAL;
    }
    return CopyBounded(dst, dstSz, src, count);
}

int U_StrAppend(char* buf, size_t bufSz, const char* src) {
    if (buf == NULL || bufSz == 0 || src == NULL) {
        U_ASSERT(buf != NULL && bufSz > 0 && src != NULL);
        return EWINVAL;
    }
    size_t len = strnlen(buf, bufSz);
    if (len >= bufSz)
        return EWNOROOM;
    return U_StrCopy(buf + len, bufSz - len, src);
}

int U_StrConvert2(char* dst, size_t dstSz, const char* src, U_CharConvertFunc convert) {
    if (dst == NULL || dstSz == 0 || src == NULL || convert == NULL) {
        U_ASSERT(dst != NULL && dstSz > 0 && src != NULL && convert != NULL);
        return EWINVAL;
    }
    size_t i = 0;
    for (; i < dstSz - 1 && src[i] != '\0'; ++i)
        dst[i] = static_cast<char>(convert(static_cast<unsigned char>(src[i])));
    // Read src[i] before terminating: dst may be src.
    int ret = src[i] != '\0' ? EWBUF2SHORT : 0;
    dst[i] = '\0';
    return ret;
}

// ---- trimming and replacing in place --------------------------------------------------------

char* U_StrTrimLeft(char* text) {
    if (text == nullptr)
        return nullptr;
    while (IsSpace(*text))
        ++text;
    return text;
}

const char* U_StrTrimLeft(const char* text) {
    return U_StrTrimLeft(const_cast<char*>(text));
}

// The length check reads text[len] only when the first `len` characters hold no NUL.
char* U_StrTrimRight(char* text, size_t len) {
    if (text == nullptr)
        return nullptr;
    size_t n = BoundedLength(text, len);
    U_ASSERT(n == len && text[len] == '\0');
    return TrimTrailing(text, n, IsSpace);
}

char* U_StrTrimEndLine(char* text, size_t len) {
    if (text == nullptr)
        return nullptr;
    size_t n = BoundedLength(text, len);
    U_ASSERT(n == len && text[len] == '\0');
    return TrimTrailing(text, n, IsEndOfLine);
}

char* U_StrUnQuote(char* text, size_t len, char open, char close) {
    if (text == nullptr)
        return nullptr;
    size_t n = BoundedLength(text, len);
    U_ASSERT(n == len && text[len] == '\0');
    if (n < 2 || text[0] != open || text[n - 1] != close)
        return text;
    text[n - 1] = '\0';
    return text + 1;
}

int U_StrReplaceChar(char* text, char c, char replacement) {
    if (text == NULL || c == '\0') {
        U_ASSERT(text != NULL && c != '\0');
        return EWINVAL;
    }
    for (; *text != '\0'; ++text)
        if (*text == c)
            *text = replacement;
    return 0;
}

int U_StrReplaceNonPrintable(char* text, char replacement) {
    if (text == NULL) {
        U_ASSERT(text != NULL);
        return EWINVAL;
    }
    for (; *text != '\0'; ++text)
        if (!std::isprint(static_cast<unsigned char>(*text)))
            *text = replacement;
    return 0;
}

// ---- searching and counting -----------------------------------------------------------------

const char* U_StrFindChar3(const char* text, size_t len, char c) {
    if (text == nullptr || len == 0 || c == '\0')
        return nullptr;
    return static_cast<const char*>(memchr(text, c, strnlen(text, len)));
}

char* U_StrFindChar3(char* text, size_t len, char c) {
    return const_cast<char*>(U_StrFindChar3(static_cast<const char*>(text), len, c));
}

const char* U_StrRfindFirstOf(const char* text, size_t len, const char* set) {
    if (text == nullptr || len == 0 || set == nullptr || set[0] == '\0')
        return nullptr;
    for (size_t i = strnlen(text, len); i > 0; --i)
        if (strchr(set, text[i - 1]) != nullptr)
            return text + i - 1;
    return nullptr;
}

char* U_StrRfindFirstOf(char* text, size_t len, const char* set) {
    return const_cast<char*>(U_StrRfindFirstOf(static_cast<const char*>(text), len, set));
}

size_t U_StrCountSubstring(const char* text, const char* pattern) {
    if (text == nullptr || pattern == nullptr || text[0] == '\0' || pattern[0] == '\0')
        return 0;
    size_t count = 0;
    for (const char* p = strstr(text, pattern); p != nullptr; p = strstr(p + 1, pattern))
        ++count;
    return count;
}

int U_StrScanSubstring(const char* text, char* dst, size_t dstSz) {
    if (text == NULL || dst == NULL || dstSz == 0) {
        U_ASSERT(text != NULL && dst != NULL && dstSz > 0);
        return EWINVAL;
    }
    const char* word = U_StrTrimLeft(text);
    if (*word == '\0')
        return EWREAD;
    size_t n = 0;
    while (n < dstSz - 1 && word[n] != '\0' && !IsSpace(word[n]))
        ++n;
    memcpy(dst, word, n);
    dst[n] = '\0';
    return 0;
}

// ---- tokenizing -----------------------------------------------------------------------------

int U_StrGetToken(const char** cursor, const char* delims, char* dst, size_t dstSz, size_t* tokenLen) {
    SetOut(tokenLen, 0);
    if (cursor == NULL || delims == NULL || delims[0] == '\0' || dst == NULL || dstSz == 0) {
        U_ASSERT(cursor != NULL && delims != NULL && delims[0] != '\0' && dst != NULL && dstSz > 0);
        return EWINVAL;
    }
    const char* start = *cursor;
    if (start == nullptr)
        return EWNODATA;
    size_t len = strcspn(start, delims);
    int ret = 0;
    size_t n = len;
    if (n >= dstSz) {
        n = dstSz - 1;
        ret = EWBUF2SHORT;
    }
    memmove(dst, start, n);
    dst[n] = '\0';
    SetOut(tokenLen, n);
    *cursor = start[len] == '\0' ? nullptr : start + len + 1;
    return ret;
}

int U_StrSkipToken(const char** cursor, const char* delims) {
    if (cursor == NULL || delims == NULL || delims[0] == '\0') {
        U_ASSERT(cursor != NULL && delims != NULL && delims[0] != '\0');
        return EWINVAL;
    }
    const char* start = *cursor;
    if (start == nullptr)
        return EWNODATA;
    size_t len = strcspn(start, delims);
    *cursor = start[len] == '\0' ? nullptr : start + len + 1;
    return 0;
}

// ---- memory ---------------------------------------------------------------------------------

bool U_MemIsFilled(const void* buffer, size_t bufSz, uint8_t value) {
    U_ASSERT(buffer != NULL && bufSz > 0);
    if (bufSz == 0)
        return true;
    if (buffer == NULL)
        return false;
    const auto* p = static_cast<const uint8_t*>(buffer);
    // Every byte equals the first one and the first one is the value.
    return p[0] == value && memcmp(p, p + 1, bufSz - 1) == 0;
}

int U_MemCompare(const void* buf1, const void* buf2, size_t count, size_t* diffIndex) {
    SetOut(diffIndex, U_MEM_NO_DIFFERENCE);
    if (count == 0)
        return 0;
    if (buf1 == NULL || buf2 == NULL) {
        U_ASSERT(buf1 != NULL && buf2 != NULL);
        // A missing buffer compares below a present one, so that the answer stays consistent.
        if (buf1 == buf2)
            return 0;
        SetOut(diffIndex, 0);
        return buf1 == NULL ? -1 : 1;
    }
    const auto* a = static_cast<const uint8_t*>(buf1);
    const auto* b = static_cast<const uint8_t*>(buf2);
    for (size_t i = 0; i < count; ++i) {
        if (a[i] != b[i]) {
            SetOut(diffIndex, i);
            return a[i] < b[i] ? -1 : 1;
        }
    }
    return 0;
}

int U_MemCompare2(const void* buf1, size_t size1, const void* buf2, size_t size2, size_t* diffIndex) {
    int ret = U_MemCompare(buf1, buf2, size1 < size2 ? size1 : size2, diffIndex);
    if (ret != 0 || size1 == size2)
        return ret;
    if (size1 > size2) {
        SetOut(diffIndex, size2);
        return 1;
    }
    SetOut(diffIndex, size1);
    return -1;
}
