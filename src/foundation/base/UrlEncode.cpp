#include "foundation/base/UrlEncode.h"

#include "foundation/base/Status.h"
#include "foundation/base/Strings.h"

#include <climits>
#include <cstring>
#include <curl/curl.h>

namespace {

bool ValidArgs(const char* text, size_t textSz, const char* buf, size_t bufSz) {
    return text != nullptr && textSz != 0 && buf != nullptr && bufSz != 0;
}

// The length libcurl is given: up to the NUL, never past the size, never past INT_MAX.
int InputLength(const char* text, size_t textSz) {
    size_t len = strnlen(text, textSz);
    return len > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(len);
}

// Encodes `len` bytes of text into buf; `written` gets the length written.
int EncodeInto(const char* text, int len, char* buf, size_t bufSz, size_t* written) {
    *written = 0;
    if (len == 0) {
        buf[0] = '\0';
        return 0;
    }
    char* encoded = curl_easy_escape(nullptr, text, len);
    if (encoded == nullptr) {
        buf[0] = '\0';
        return EWNOMEM;
    }
    int err = U_StrCopy(buf, bufSz, encoded);
    *written = strlen(buf);
    curl_free(encoded);
    return err;
}

} // namespace

int U_UrlEncodingAll(const char* text, size_t textSz, char* buf, size_t bufSz) {
    if (!ValidArgs(text, textSz, buf, bufSz))
        return EWINVAL;
    size_t written;
    return EncodeInto(text, InputLength(text, textSz), buf, bufSz, &written);
}

int U_UrlEncodingPathElements(const char* path, size_t pathSz, char* buf, size_t bufSz) {
    if (!ValidArgs(path, pathSz, buf, bufSz))
        return EWINVAL;
    buf[0] = '\0';
    size_t pos = 0;
    const char* element = path;
    for (;;) {
        const char* slash = strchr(element, '/');
        size_t len = slash != nullptr ? static_cast<size_t>(slash - element) : strlen(element);
        if (len > static_cast<size_t>(INT_MAX))
            return EWINVAL;
        size_t written;
        int err = EncodeInto(element, static_cast<int>(len), buf + pos, bufSz - pos, &written);
        pos += written;
        if (err != 0)
            return err;
        if (slash == nullptr)
            return 0;
        if (pos + 1 >= bufSz)
            return EWBUF2SHORT;
        buf[pos++] = '/';
        buf[pos] = '\0';
        element = slash + 1;
    }
}

int U_UrlDecoding(const char* url, size_t urlSz, char* buf, size_t bufSz) {
    if (!ValidArgs(url, urlSz, buf, bufSz))
        return EWINVAL;
    int decodedLen = 0;
    char* decoded = curl_easy_unescape(nullptr, url, InputLength(url, urlSz), &decodedLen);
    if (decoded == nullptr) {
        buf[0] = '\0';
        return EWNOMEM;
    }
    int err;
    if (memchr(decoded, '\0', static_cast<size_t>(decodedLen)) != nullptr) {
        buf[0] = '\0';
        err = EWINVAL;
    } else {
        err = U_StrCopy(buf, bufSz, decoded);
    }
    curl_free(decoded);
    return err;
}
