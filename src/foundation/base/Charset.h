// Conversion between UTF-8 and the single-byte character set of short messages.
//
// The system keeps its texts in UTF-8; SMS texts are coded and decoded one byte per character.
// The single-byte set is ISO-8859-1: a byte's value is the character's code point. A character
// beyond U+00FF has no byte of its own and becomes "?" (never its low 8 bits, which would turn
// one letter or digit into another). Output buffers are bounded as for the text functions: the
// size counts the terminating NUL; a conversion that does not fit ends at the last whole
// character that fits, is terminated, and gives EWBUF2SHORT.
#pragma once

#include <cstddef>
#include <cstdint>

// What a character without a single byte of its own becomes.
constexpr char U_CHARSET_REPLACEMENT = '?';

// The single byte of a code point: the code point itself up to U+00FF, U_CHARSET_REPLACEMENT
// beyond. Every conversion into the single-byte set goes through here (UTF-8 texts, the 16-bit
// characters of received messages).
char U_CharsetCodePointToIso8859(uint32_t codePoint);

// UTF-8 into single bytes. Stray continuation bytes and the bytes 0xF8 to 0xFF are skipped; a
// lead byte not followed by its continuation bytes, and a character written with more bytes
// than it needs, become U_CHARSET_REPLACEMENT. 0; EWBUF2SHORT when the output is full before the input
// ends, or when the input ends inside a sequence (nothing is written for it); EWINVAL for a null
// text, a null buffer or a zero size.
[[nodiscard]] int U_CharsetUtf8ToIso8859(const char* utf8, char* out, size_t outSz);

// The same into a new text, which the caller frees with free(). EWNOMEM when it cannot be
// allocated; on any failure *out is null.
[[nodiscard]] int U_CharsetUtf8ToIso8859_2(const char* utf8, char** out);

// Single bytes (read as ISO-8859-1: 0xA4 is U+00A4) into UTF-8. 0; EWBUF2SHORT when the output is
// too small for the next character and the NUL; EWINVAL for a null argument or a zero size.
[[nodiscard]] int U_CharsetIsoLatin9ToUtf8(const char* iso, char* out, size_t outSz);
