// Recovery of a message signed with an RSA private key, with the matching public key of a PEM
// file (SubjectPublicKeyInfo), PKCS #1 v1.5 signature padding: the base library's operation with
// exceptions instead of statuses.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace UtilsCpp {

// The signed content (at most the key size less 11 bytes). The path must be followed by a NUL
// (asserted; another view is copied first). Throws, naming RsaDecryptSignedMsg:
// InvalidArgumentException for an empty path or message, FileNotFoundException for a missing key
// file, MalformedFileException for a file without an RSA public key, DecodeException for a
// message that this key does not open, SystemException with the status otherwise (a key beyond
// 2059 bytes, a file that cannot be opened).
std::vector<unsigned char> RsaDecryptSignedMsg(std::string_view pubKeyFilePath, const void* signedMsg, size_t len);

} // namespace UtilsCpp
