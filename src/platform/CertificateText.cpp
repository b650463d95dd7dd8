#include "platform/CertificateText.h"

#include "foundation/base/FilePath.h"

#include <cstdint>

namespace platform {

namespace {

// The value of a Base64 digit, or -1 for any other byte ("=" included).
int DigitValue(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Decodes one group of four characters, of which the last `pad` are "="; false when a digit is
// wrong or a padded group carries bits that no byte uses.
bool DecodeGroup(std::string_view group, unsigned pad, std::string& out) {
    uint32_t bits = 0;
    for (unsigned i = 0; i < 4; ++i) {
        int value = i < 4 - pad ? DigitValue(static_cast<unsigned char>(group[i])) : 0;
        if (value < 0 || (i >= 4 - pad && group[i] != '='))
            return false;
        bits = (bits << 6) | static_cast<uint32_t>(value);
    }
    const unsigned bytes = 3 - pad;
    if ((bits & ((1u << (8 * pad)) - 1)) != 0)
        return false;
    for (unsigned i = 0; i < bytes; ++i)
        out += static_cast<char>((bits >> (16 - 8 * i)) & 0xFF);
    return true;
}

bool DecodeStrict(std::string_view text, std::string& out) {
    if (text.empty() || text.size() % 4 != 0)
        return false;
    out.clear();
    out.reserve(text.size() / 4 * 3);
    for (size_t at = 0; at < text.size(); at += 4) {
        std::string_view group = text.substr(at, 4);
        unsigned pad = 0;
        if (at + 4 == text.size())
            pad = group[3] != '=' ? 0 : group[2] != '=' ? 1 : 2;
        if (!DecodeGroup(group, pad, out))
            return false;
    }
    return true;
}

} // namespace

std::string_view CertificateTextName(std::string_view text) {
    return text.substr(0, text.find('/'));
}

bool ParseCertificateText(std::string_view text, CertificateText& out) {
    const size_t slash = text.find('/');
    if (slash == std::string_view::npos)
        return false;
    std::string_view name = text.substr(0, slash);
    if (!U_FileNameIsPlain(name))
        return false;
    if (!DecodeStrict(text.substr(slash + 1), out.content))
        return false;
    out.name.assign(name);
    return true;
}

} // namespace platform
