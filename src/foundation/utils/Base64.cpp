#include "foundation/utils/Base64.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/base/Assert.h"
#include "foundation/base/Binary.h"
#include "foundation/base/File.h"
#include "foundation/base/FilePath.h"
#include "foundation/base/Status.h"
#include "foundation/utils/File.h"

namespace UtilsCpp {

namespace {

// The standard alphabet of RFC 4648; a character's value is its position. Constant data, so that
// an encoder called during another unit's static initialisation finds it ready.
constexpr std::string_view base64_chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The Base32 alphabet (values 0 to 31) followed by the padding character at index 32.
constexpr std::string_view BASE32_TABLE = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567=";
constexpr size_t kBase32Pad = 32;

constexpr unsigned char kNotBase64 = 0xFF;

constexpr std::array<unsigned char, 256> MakeBase64Values() {
    std::array<unsigned char, 256> values{};
    values.fill(kNotBase64);
    for (size_t i = 0; i < base64_chars.size(); ++i) {
        values[static_cast<unsigned char>(base64_chars[i])] = static_cast<unsigned char>(i);
    }
    return values;
}
constexpr std::array<unsigned char, 256> kBase64Values = MakeBase64Values();

std::string _base64_encode(const unsigned char* bytes, size_t len) {
    std::string out;
    out.reserve((len + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= len; i += 3) {
        unsigned b0 = bytes[i], b1 = bytes[i + 1], b2 = bytes[i + 2];
        out += base64_chars[b0 >> 2];
        out += base64_chars[((b0 & 0x03) << 4) + (b1 >> 4)];
        out += base64_chars[((b1 & 0x0F) << 2) + (b2 >> 6)];
        out += base64_chars[b2 & 0x3F];
    }
    size_t rest = len - i;
    if (rest > 0) {
        unsigned b0 = bytes[i];
        unsigned b1 = rest > 1 ? bytes[i + 1] : 0;
        out += base64_chars[b0 >> 2];
        out += base64_chars[((b0 & 0x03) << 4) + (b1 >> 4)];
        out += rest > 1 ? base64_chars[(b1 & 0x0F) << 2] : '=';
        out += '=';
    }
    return out;
}

// The bytes of a group of n (2 to 4) values; n - 1 bytes.
void AppendGroup(std::string& out, const unsigned char* v, size_t n) {
    out += static_cast<char>((v[0] << 2) + ((v[1] & 0x30) >> 4));
    if (n > 2) {
        out += static_cast<char>(((v[1] & 0x0F) << 4) + ((v[2] & 0x3C) >> 2));
    }
    if (n > 3) {
        out += static_cast<char>(((v[2] & 0x03) << 6) + v[3]);
    }
}

} // namespace

std::string Base64Encode(const void* data, unsigned len) {
    U_ASSERT(data != nullptr || len == 0);
    if (data == nullptr) {
        return std::string();
    }
    return _base64_encode(static_cast<const unsigned char*>(data), len);
}

std::string Base64Encode(const std::vector<unsigned char>& data) {
    return _base64_encode(data.data(), data.size());
}

std::string base64_encode(const std::string& data) {
    return _base64_encode(reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

std::string base64_decode(const std::string& text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    unsigned char group[4];
    size_t n = 0;
    for (char c : text) {
        unsigned char value = kBase64Values[static_cast<unsigned char>(c)];
        if (value == kNotBase64) {
            break; // "=" and every character outside the alphabet end the data
        }
        group[n++] = value;
        if (n == 4) {
            AppendGroup(out, group, 4);
            n = 0;
        }
    }
    if (n > 1) {
        AppendGroup(out, group, n);
    }
    return out;
}

std::vector<unsigned char> Base64Decode(const std::string& text) {
    std::string bytes = base64_decode(text);
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

std::string stringBase64ToFile(const std::string& content, const std::string& dir) {
    size_t slash = content.find('/');
    if (slash == std::string::npos) {
        return std::string();
    }
    std::string name = content.substr(0, slash);
    if (!U_FileNameIsPlain(name)) {
        return std::string();
    }
    std::string data = base64_decode(content.substr(slash + 1));
    if (!U_FileExists(dir.c_str())) {
        File::DirCreate(dir.c_str());
    }
    std::string path = dir + "/" + name;
    if (U_FileReplaceAtomic(path.c_str(), data.data(), data.size(), 0600) != 0) {
        return std::string();
    }
    return name;
}

std::string Base32Encode(const void* data, unsigned len) {
    if (data == nullptr) {
        throw InvalidArgumentException(GetStdExceptionMsg("Base32Encode", __FILE__, __LINE__));
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // Characters carrying data for a last group of 1 to 4 bytes.
    static constexpr unsigned kChars[5] = {0, 2, 4, 5, 7};
    size_t groups = (static_cast<size_t>(len) + 4) / 5;
    std::string out;
    out.reserve(groups * 8);
    for (size_t i = 0; i < len; i += 5) {
        size_t n = len - i < 5 ? len - i : 5;
        uint64_t bits = 0;
        for (size_t k = 0; k < 5; ++k) {
            bits = (bits << 8) | (k < n ? bytes[i + k] : 0);
        }
        unsigned used = n == 5 ? 8 : kChars[n];
        for (unsigned k = 0; k < 8; ++k) {
            out += k < used ? BASE32_TABLE[(bits >> (35 - 5 * k)) & 0x1F] : BASE32_TABLE[kBase32Pad];
        }
    }
    U_ASSERT(out.size() == groups * 8);
    return out;
}

std::string Base32Encode(const std::vector<unsigned char>& data) {
    static const unsigned char kNone = 0;
    return Base32Encode(data.empty() ? &kNone : data.data(), static_cast<unsigned>(data.size()));
}

std::string BinBufferToHexaStr(const void* bytesBuffer, unsigned len, const char* separator, int* err) {
    U_ASSERT(bytesBuffer != NULL && err != NULL);
    if (bytesBuffer == nullptr || err == nullptr) {
        if (err != nullptr) {
            *err = EWINVAL;
        }
        return std::string();
    }
    *err = 0;
    if (len == 0) {
        return std::string();
    }
    // Whole bytes that fit the work buffer with its NUL: three characters each with a separator.
    char work[512];
    bool withSeparator = separator != nullptr && *separator != '\0';
    size_t chunk = withSeparator ? (sizeof work - 1) / 3 : (sizeof work - 1) / 2;
    const unsigned char* bytes = static_cast<const unsigned char*>(bytesBuffer);
    std::string text;
    size_t done = 0;
    while (done < len) {
        size_t n = len - done < chunk ? len - done : chunk;
        size_t converted = 0;
        int status = U_BinBufferToHexaStr(bytes + done, n, work, sizeof work, &converted, separator);
        if ((status != 0 && status != EWBUF2SHORT) || converted == 0) {
            *err = status != 0 ? status : EWBUF2SHORT;
            return text;
        }
        text += work;
        done += converted;
    }
    return text;
}

} // namespace UtilsCpp
