// Percent-encoding and decoding of URL texts.
//
// Remote paths travel in URL form: each "/"-separated element percent-encoded on its own, so
// that a blank, a "#" or a "%" in a file name survives the trip through a request URL. Where a
// protocol command needs the plain path again, it is decoded. The functions keep no state and
// may be called from any thread.
//
// Texts are read up to their NUL or their size, whichever comes first. Results go into the
// caller's buffer (size in bytes, NUL included); a result that does not fit is cut, stays
// terminated and gives EWBUF2SHORT.
#pragma once

#include <cstddef>

// Encodes every byte but the unreserved characters (A-Z, a-z, 0-9, "-", ".", "_", "~") as "%XX"
// with upper-case digits. 0; EWINVAL for a null argument or a zero size; EWBUF2SHORT when cut.
[[nodiscard]] int U_UrlEncodingAll(const char* text, size_t textSz, char* buf, size_t bufSz);

// Encodes each "/"-separated element of the path as U_UrlEncodingAll does and keeps every
// separator as it is (a leading, trailing or doubled "/" included). Results as U_UrlEncodingAll.
[[nodiscard]] int U_UrlEncodingPathElements(const char* path, size_t pathSz, char* buf, size_t bufSz);

// Decodes every "%" followed by two hexadecimal digits into that byte ("+" stays "+"). An escape
// that decodes to a NUL byte is refused with EWINVAL (the decoded text would silently end there),
// the buffer then holding an empty text. Otherwise results as U_UrlEncodingAll.
[[nodiscard]] int U_UrlDecoding(const char* url, size_t urlSz, char* buf, size_t bufSz);
