// Bytes as text and back: Base64 (RFC 4648, section 4, with padding), a lenient Base64 decoder,
// saving a file carried as "<name>/<Base64 data>", Base32 (RFC 4648, section 6) and hexadecimal
// text of a byte buffer.
//
// The decoder never fails: it takes the text up to its end, its first "=" or its first character
// outside the alphabet (a blank or a line break included) and ignores the rest, padding being
// optional. Text broken into lines therefore decodes only up to its first line break.
//
// All functions are reentrant.
#pragma once

#include <string>
#include <vector>

#include "foundation/utils/Exceptions.h"

namespace UtilsCpp {

// Base64 with padding, on one line. A null pointer with a non-zero length is asserted and gives
// the empty text.
std::string Base64Encode(const void* data, unsigned len);
std::string Base64Encode(const std::vector<unsigned char>& data);
std::string base64_encode(const std::string& data);

// The bytes of the text (see above); decoded data may hold zero bytes.
std::string base64_decode(const std::string& text);
std::vector<unsigned char> Base64Decode(const std::string& text);

// Writes the file carried by `content`, "<name>/<Base64 data>", into `dir` (created when missing)
// and returns its name. The name must be a plain name (U_FileNameIsPlain); the file is written
// under a temporary name in `dir` and renamed over any file of that name, with mode 0600 (the
// content may be a private key). The empty text for an empty
// content, a content without "/", a refused name, or a file that could not be written whole; the
// exceptions of the directory's creation pass.
std::string stringBase64ToFile(const std::string& content, const std::string& dir);

// Base32 with padding; a null pointer throws InvalidArgumentException, whatever the length. The
// vector form gives the empty text for an empty vector.
std::string Base32Encode(const void* data, unsigned len);
std::string Base32Encode(const std::vector<unsigned char>& data);

// Two upper-case hexadecimal digits per byte, each followed by the separator when one is given
// (the last one too). The separator is null, empty or one character. Never throws: *err gets 0
// when the whole text was made, else the conversion's status (EWINVAL for a longer separator) with
// the text made so far. A null buffer or status pointer is asserted (EWINVAL in *err when it is not
// null, and the empty text).
std::string BinBufferToHexaStr(const void* bytesBuffer, unsigned len, const char* separator, int* err);

// The same, throwing SystemException with the status when it is not 0.
inline std::string BinBufferToHexaStr(const void* bytesBuffer, unsigned len, const char* separator) {
    int err = 0;
    std::string text = BinBufferToHexaStr(bytesBuffer, len, separator, &err);
    if (err != 0) {
        throw SystemException(GetStdExceptionMsg("BinBufferToHexaStr", __FILE__, __LINE__), err);
    }
    return text;
}

} // namespace UtilsCpp
