#include "foundation/base/UrlEncode.h"

#include "foundation/base/Binary.h"
#include "foundation/base/Status.h"

#include <cstring>

namespace {

bool ValidArgs(const char* text, size_t textSz, const char* buf, size_t bufSz) {
    return text != nullptr && textSz != 0 && buf != nullptr && bufSz != 0;
}

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Writes into the caller's buffer from `pos` on, always leaving room for the NUL; what does not
// fit is dropped and remembered, so a cut result stays terminated.
struct Out {
    char* buf;
    size_t bufSz;
    size_t pos;
    bool cut;

    void Put(char c) {
        if (pos + 1 < bufSz)
            buf[pos++] = c;
        else
            cut = true;
    }
    int Finish() {
        buf[pos] = '\0';
        return cut ? EWBUF2SHORT : 0;
    }
};

void EncodeInto(const char* text, size_t len, Out& out) {
    for (size_t i = 0; i < len; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (IsUnreserved(c)) {
            out.Put(static_cast<char>(c));
            continue;
        }
        out.Put('%');
        out.Put(U_HexDigitChar(c >> 4));
        out.Put(U_HexDigitChar(c));
    }
}

// The byte of "%XX" at text[i], or -1 when no two hexadecimal digits follow the "%".
int EscapedByte(const char* text, size_t len, size_t i) {
    if (text[i] != '%' || i + 2 >= len)
        return -1;
    int high = U_HexDigitValue(static_cast<unsigned char>(text[i + 1]));
    int low = U_HexDigitValue(static_cast<unsigned char>(text[i + 2]));
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

} // namespace

int U_UrlEncodingAll(const char* text, size_t textSz, char* buf, size_t bufSz) {
    if (!ValidArgs(text, textSz, buf, bufSz))
        return EWINVAL;
    Out out{buf, bufSz, 0, false};
    EncodeInto(text, strnlen(text, textSz), out);
    return out.Finish();
}

int U_UrlEncodingPathElements(const char* path, size_t pathSz, char* buf, size_t bufSz) {
    if (!ValidArgs(path, pathSz, buf, bufSz))
        return EWINVAL;
    Out out{buf, bufSz, 0, false};
    size_t len = strnlen(path, pathSz);
    size_t start = 0;
    for (size_t i = 0; i <= len; ++i) {
        if (i < len && path[i] != '/')
            continue;
        EncodeInto(path + start, i - start, out);
        if (i < len)
            out.Put('/');
        start = i + 1;
    }
    return out.Finish();
}

int U_UrlDecoding(const char* url, size_t urlSz, char* buf, size_t bufSz) {
    if (!ValidArgs(url, urlSz, buf, bufSz))
        return EWINVAL;
    Out out{buf, bufSz, 0, false};
    size_t len = strnlen(url, urlSz);
    for (size_t i = 0; i < len; ++i) {
        int byte = EscapedByte(url, len, i);
        if (byte == 0) {
            buf[0] = '\0';
            return EWINVAL;
        }
        if (byte < 0) {
            out.Put(url[i]);
            continue;
        }
        out.Put(static_cast<char>(byte));
        i += 2;
    }
    return out.Finish();
}
