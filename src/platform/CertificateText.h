// The text by which the servers' web page hands over a certificate or key file: the file name,
// one "/", then the file's bytes in Base64. Pure functions, no I/O, reentrant.
//
// The content is checked strictly (RFC 4648, section 4): only the standard alphabet, padded to
// groups of four with at most two "=" at the end, and the unused bits of the last group zero, so
// that one text stands for one content only. A blank, a line break or a truncated group refuses
// the text: a file cut short would only fail later, at the first TLS handshake.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The largest certificate or key file a server's settings take (a chain of a few certificates
// is a few kilobytes).
inline constexpr std::size_t kMaxCertificateBytes = 1024 * 1024;

struct CertificateText {
    std::string name;
    std::string content;
};

// The part of the text before its first "/" (the whole text when it has none): the only part of
// a refused text that may be shown, the rest can be a private key.
std::string_view CertificateTextName(std::string_view text);

// Fills `out` and returns true when the name is a plain file name (U_FileNameIsPlain) and the
// rest is strict Base64 of at least one byte; otherwise false and `out` is left unspecified.
bool ParseCertificateText(std::string_view text, CertificateText& out);

} // namespace platform
