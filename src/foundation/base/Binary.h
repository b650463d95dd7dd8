// Binary buffers: integers and floating-point numbers at a byte order, bit fields, hexadecimal
// text and the reordering of bits, nibbles and 16-bit words.
//
// A buffer is a pointer and its size in bytes; every read and write touches its first bytes
// only (the caller applies any offset). Floats and doubles are moved as their IEEE-754 bit
// patterns. A byte order of U_ENDIANNESS_EOL or above is asserted and then used as given: any
// value other than 0 reads and writes as little-endian. All functions are reentrant.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr unsigned U_ENDIANNESS_BIG = 0;    // most significant byte first: network and Modbus order
constexpr unsigned U_ENDIANNESS_LITTLE = 1; // least significant byte first
constexpr unsigned U_ENDIANNESS_EOL = 2;

// ---- reading --------------------------------------------------------------------------------
// The status goes to `error` (0, EWBUF2SHORT for a buffer too short, EWINVAL for a null buffer); on
// failure the value is all bits set, or +infinity for the floating-point reads.

uint16_t U_BinBufferReadW16(const void* buffer, size_t bufSz, unsigned bufEndianness, int* error);
uint32_t U_BinBufferReadW32(const void* buffer, size_t bufSz, unsigned bufEndianness, int* error);
uint64_t U_BinBufferReadW64(const void* buffer, size_t bufSz, unsigned bufEndianness, int* error);
float U_BinBufferReadFloat32(const void* buffer, size_t bufSz, unsigned bufEndianness, int* error);
double U_BinBufferReadFloat64(const void* buffer, size_t bufSz, unsigned bufEndianness, int* error);

// An integer of `width` bytes (1, 2, 4 or 8) widened to 64 bits: sign-extended when `isSigned`,
// zero-extended otherwise. A buffer too short gives EWBUF2SHORT and the width's all-ones value,
// widened the same way (255 or -1 for width 1); another width gives EWINVAL and -1.
int64_t U_BinBufferReadBigInt(const void* buffer, size_t bufSz, unsigned width, unsigned bufEndianness, bool isSigned,
                              int* error);

// The `width` bits (1 to 32) from bit `startBit` (0 to 7) of the first bytes taken as one
// little-endian number (bits 0-7 are the first byte, 8-15 the second...). Only the bytes the
// field reaches are read. EWINVAL for a bad start bit or width, EWBUF2SHORT when start + width is more
// than 8 * dataSz; the value is then 4294967295.
uint32_t U_BinBufferReadBitfield(const void* data, size_t dataSz, unsigned startBit, unsigned width, int* error);

// ---- writing --------------------------------------------------------------------------------
// Each returns 0, EWBUF2SHORT when the buffer is too short (nothing is written) or EWINVAL for a null
// buffer.

[[nodiscard]] int U_BinBufferWriteW16(void* buffer, size_t bufSz, uint16_t value, unsigned bufEndianness);
[[nodiscard]] int U_BinBufferWriteW32(void* buffer, size_t bufSz, uint32_t value, unsigned bufEndianness);
[[nodiscard]] int U_BinBufferWriteW64(void* buffer, size_t bufSz, uint64_t value, unsigned bufEndianness);
[[nodiscard]] int U_BinBufferWriteFloat32(void* buffer, size_t bufSz, unsigned bufEndianness, float value);
[[nodiscard]] int U_BinBufferWriteFloat64(void* buffer, size_t bufSz, unsigned bufEndianness, double value);

// Width 1, 2 or 4 (else EWINVAL). A value too large for width 1 or 2 is asserted and its low
// bytes are written.
[[nodiscard]] int U_BinBufferWriteInt(void* buffer, size_t bufSz, uint32_t value, unsigned width,
                                      unsigned bufEndianness);
// Width 1, 2, 4 or 8 (else EWINVAL). A value that does not fit the width gives EWOVERFLOW
// (EWOVERFLOW) and nothing is written.
[[nodiscard]] int U_BinBufferWriteBigInt(void* buffer, size_t bufSz, uint64_t value, unsigned width,
                                         unsigned bufEndianness);

// ---- hexadecimal text -----------------------------------------------------------------------
// Two digits per byte, most significant nibble first; written in upper case, read in either.

// The value 0-15 of one hexadecimal digit, either case; -1 for any other byte.
int U_HexDigitValue(int c);
// The upper-case hexadecimal digit of the low four bits of `nibble`.
char U_HexDigitChar(unsigned nibble);

// Converts the pairs of digits of `str` into at most `bufSz` bytes; `nbConverted` gets the
// count. 0 when the whole text was converted (an empty text gives 0 bytes); EWMALFORMED when a
// character was not a hexadecimal digit (its nibble is stored as 15 and the conversion goes on);
// otherwise EWBUF2SHORT when text was left over because the buffer was full; EWINVAL for a null
// argument, a zero size or an odd text length.
[[nodiscard]] int U_HexaStrToBinBuffer(const char* str, void* buffer, size_t bufSz, size_t* nbConverted);
// As U_HexaStrToBinBuffer into a new buffer of strlen(str) / 2 bytes, which the caller frees
// with free(). A text shorter than 2 characters gives EWINVAL, a failed allocation EWNOMEM; on any
// failure *buffer is null.
[[nodiscard]] int U_HexaStrToBinBuffer2(const char* str, uint8_t** buffer, size_t* nbConverted);

// Writes two digits per byte, each pair followed by `separator` when one is given (also after
// the last pair), and terminates. The separator is null, empty or one character (else EWINVAL).
// As many bytes as fit in strSz - 1 characters are written; 0 when all were, EWBUF2SHORT when some
// were not. EWINVAL for a null or empty data, a null text or a zero size. `nbConverted` (may be
// null) gets the number of bytes written.
[[nodiscard]] int U_BinBufferToHexaStr(const void* data, size_t dataSz, char* str, size_t strSz, size_t* nbConverted,
                                       const char* separator);
// As U_BinBufferToHexaStr into a new text of exactly the room needed, which the caller frees
// with free(). dataSz must be 1 to 65535 (else EWINVAL); EWNOMEM when the allocation fails; on any
// failure *str is null.
[[nodiscard]] int U_BinBufferToHexaStr2(const void* data, size_t dataSz, char** str, const char* separator);

// Logs "[<src>] (<dataSz>) <hex>" with U_Log, the hexadecimal text followed by "..." when it
// was cut: at most 2047 bytes are shown. Uses a fixed stack buffer and no allocation.
void U_LogData(unsigned module, int level, const void* data, size_t dataSz, const char* src);

// ---- bit order ------------------------------------------------------------------------------

uint8_t U_ReverseBits(uint8_t value);
uint16_t U_ReverseBitsW16(uint16_t value);
uint32_t U_ReverseBitsW32(uint32_t value);
uint64_t U_ReverseBitsW64(uint64_t value);
// Reverses the order of the two-bit groups, each group keeping its own bit order.
uint32_t U_ReverseBitPairsW32(uint32_t value);
uint64_t U_ReverseBitPairsW64(uint64_t value);
// Swaps the two nibbles: 0x12 gives 0x21.
uint8_t U_ReverseNibbles(uint8_t value);
// Reverses the order of the eight nibbles: 0x12345678 gives 0x87654321.
uint32_t U_ReverseNibblesW32(uint32_t value);
// Swaps the two 16-bit halves.
uint32_t U_SwapWordsW32(uint32_t value);
// Reverses the order of the four 16-bit words: ABCD gives DCBA.
uint64_t U_SwapWordsW64(uint64_t value);
