#include "foundation/base/Binary.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/base/Status.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// The first `count` bytes (at most 8) as one number; any order other than 0 is little-endian.
uint64_t LoadUnsigned(const void* buffer, unsigned count, unsigned endianness) {
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    uint64_t value = 0;
    for (unsigned i = 0; i < count; ++i) {
        unsigned index = endianness == U_ENDIANNESS_BIG ? i : count - 1 - i;
        value = (value << 8) | bytes[index];
    }
    return value;
}

void StoreUnsigned(void* buffer, unsigned count, uint64_t value, unsigned endianness) {
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    for (unsigned i = 0; i < count; ++i) {
        unsigned index = endianness == U_ENDIANNESS_BIG ? count - 1 - i : i;
        bytes[index] = static_cast<uint8_t>(value >> (8 * i));
    }
}

uint64_t AllOnes(unsigned bytes) {
    return bytes >= 8 ? UINT64_MAX : (uint64_t{1} << (8 * bytes)) - 1;
}

// Common part of the fixed-width reads: 0 when `count` bytes can be read, else the status.
int CheckRead(const void* buffer, size_t bufSz, unsigned count) {
    if (buffer == NULL)
        return EWINVAL;
    return bufSz < count ? EWBUF2SHORT : 0;
}

uint64_t ReadUnsigned(const void* buffer, size_t bufSz, unsigned count, unsigned endianness, int* error) {
    int status = CheckRead(buffer, bufSz, count);
    if (error != NULL)
        *error = status;
    return status == 0 ? LoadUnsigned(buffer, count, endianness) : AllOnes(count);
}

int WriteUnsigned(void* buffer, size_t bufSz, unsigned count, uint64_t value, unsigned endianness) {
    if (buffer == NULL)
        return EWINVAL;
    if (bufSz < count)
        return EWBUF2SHORT;
    StoreUnsigned(buffer, count, value, endianness);
    return 0;
}

} // namespace

// ---- reading --------------------------------------------------------------------------------

uint16_t U_BinBufferReadW16(const void* buffer, size_t bufSz, unsigned bufEndianness, int* error) {
    U_ASSERT(buffer != NULL && bufEndianness < U_ENDIANNESS_EOL && error != NULL);
    return static_cast<uint16_t>(ReadUnsigned(buffer, bufSz, 2, bufEndianness, error));
}

uint32_t U_BinBufferReadW32(const void* buffer, size_t bufSz, unsigned bufEndianness, int* error) {
    U_ASSERT(buffer != NULL && bufEndianness < U_ENDIANNESS_EOL && error != NULL);
    return static_cast<uint32_t>(ReadUnsigned(buffer, bufSz, 4, bufEndianness, error));
}

uint64_t U_BinBufferReadW64(const void* buffer, size_t bufSz, unsigned bufEndianness, int* error) {
    U_ASSERT(buffer != NULL && bufEndianness < U_ENDIANNESS_EOL && error != NULL);
    return ReadUnsigned(buffer, bufSz, 8, bufEndianness, error);
}

float U_BinBufferReadFloat32(const void* buffer, size_t bufSz, unsigned bufEndianness, int* error) {
    U_ASSERT(buffer != NULL && bufEndianness < U_ENDIANNESS_EOL && error != NULL);
    int status = 0;
    uint32_t bits = static_cast<uint32_t>(ReadUnsigned(buffer, bufSz, 4, bufEndianness, &status));
    if (error != NULL)
        *error = status;
    if (status != 0)
        return HUGE_VALF;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

double U_BinBufferReadFloat64(const void* buffer, size_t bufSz, unsigned bufEndianness, int* error) {
    U_ASSERT(buffer != NULL && bufEndianness < U_ENDIANNESS_EOL && error != NULL);
    int status = 0;
    uint64_t bits = ReadUnsigned(buffer, bufSz, 8, bufEndianness, &status);
    if (error != NULL)
        *error = status;
    if (status != 0)
        return HUGE_VAL;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

int64_t U_BinBufferReadBigInt(const void* buffer, size_t bufSz, unsigned width, unsigned bufEndianness, bool isSigned,
                              int* error) {
    U_ASSERT(buffer != NULL && bufEndianness < U_ENDIANNESS_EOL && error != NULL);
    int status = 0;
    uint64_t raw = UINT64_MAX;
    if (width != 1 && width != 2 && width != 4 && width != 8)
        status = EWINVAL;
    else
        raw = ReadUnsigned(buffer, bufSz, width, bufEndianness, &status);
    if (error != NULL)
        *error = status;
    if (status == EWINVAL)
        return -1;
    if (isSigned && width < 8) {
        uint64_t signBit = uint64_t{1} << (8 * width - 1);
        if (raw & signBit)
            raw |= ~AllOnes(width);
    }
    return static_cast<int64_t>(raw);
}

uint32_t U_BinBufferReadBitfield(const void* data, size_t dataSz, unsigned startBit, unsigned width, int* error) {
    U_ASSERT(data != NULL && error != NULL);
    int status = 0;
    if (data == NULL || startBit > 7 || width < 1 || width > 32)
        status = EWINVAL;
    else if (uint64_t{startBit} + width > uint64_t{8} * dataSz)
        status = EWBUF2SHORT;
    if (error != NULL)
        *error = status;
    if (status != 0)
        return UINT32_MAX;

    unsigned end = startBit + width; // 1 to 39
    unsigned nbBytes = (end + 7) / 8;
    switch (nbBytes) {
    case 1:
        U_ASSERT(dataSz >= 1);
        break;
    case 2:
        U_ASSERT(dataSz >= 2);
        break;
    case 3:
        U_ASSERT(dataSz >= 3);
        break;
    case 4:
        U_ASSERT(dataSz >= 4);
        break;
    default:
        U_ASSERT(dataSz >= 5);
        break;
    }
    uint64_t number = LoadUnsigned(data, nbBytes, U_ENDIANNESS_LITTLE);
    return static_cast<uint32_t>((number >> startBit) & (AllOnes(4) >> (32 - width)));
}

// ---- writing --------------------------------------------------------------------------------

int U_BinBufferWriteW16(void* buffer, size_t bufSz, uint16_t value, unsigned bufEndianness) {
    U_ASSERT(buffer != NULL);
    U_ASSERT(bufEndianness < U_ENDIANNESS_EOL);
    return WriteUnsigned(buffer, bufSz, 2, value, bufEndianness);
}

int U_BinBufferWriteW32(void* buffer, size_t bufSz, uint32_t value, unsigned bufEndianness) {
    U_ASSERT(buffer != NULL);
    U_ASSERT(bufEndianness < U_ENDIANNESS_EOL);
    return WriteUnsigned(buffer, bufSz, 4, value, bufEndianness);
}

int U_BinBufferWriteW64(void* buffer, size_t bufSz, uint64_t value, unsigned bufEndianness) {
    U_ASSERT(buffer != NULL);
    U_ASSERT(bufEndianness < U_ENDIANNESS_EOL);
    return WriteUnsigned(buffer, bufSz, 8, value, bufEndianness);
}

int U_BinBufferWriteFloat32(void* buffer, size_t bufSz, unsigned bufEndianness, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return U_BinBufferWriteW32(buffer, bufSz, bits, bufEndianness);
}

int U_BinBufferWriteFloat64(void* buffer, size_t bufSz, unsigned bufEndianness, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return U_BinBufferWriteW64(buffer, bufSz, bits, bufEndianness);
}

int U_BinBufferWriteInt(void* buffer, size_t bufSz, uint32_t value, unsigned width, unsigned bufEndianness) {
    U_ASSERT(buffer != NULL);
    U_ASSERT(bufEndianness < U_ENDIANNESS_EOL);
    switch (width) {
    case 1:
        U_ASSERT(value <= UINT8_MAX);
        break;
    case 2:
        U_ASSERT(value <= UINT16_MAX);
        break;
    case 4:
        break;
    default:
        return EWINVAL;
    }
    return WriteUnsigned(buffer, bufSz, width, value & AllOnes(width), bufEndianness);
}

int U_BinBufferWriteBigInt(void* buffer, size_t bufSz, uint64_t value, unsigned width, unsigned bufEndianness) {
    U_ASSERT(buffer != NULL);
    U_ASSERT(bufEndianness < U_ENDIANNESS_EOL);
    if (width != 1 && width != 2 && width != 4 && width != 8)
        return EWINVAL;
    if (value > AllOnes(width))
        return EWOVERFLOW;
    return WriteUnsigned(buffer, bufSz, width, value, bufEndianness);
}

// ---- hexadecimal text -----------------------------------------------------------------------

int U_HexaStrToBinBuffer(const char* str, void* buffer, size_t bufSz, size_t* nbConverted) {
    if (nbConverted != NULL)
        *nbConverted = 0;
    if (str == NULL || buffer == NULL || bufSz == 0 || nbConverted == NULL)
        return EWINVAL;
    size_t len = std::strlen(str);
    if (len % 2 != 0)
        return EWINVAL;

    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    size_t pairs = len / 2;
    size_t count = pairs < bufSz ? pairs : bufSz;
    bool malformed = false;
    for (size_t i = 0; i < count; ++i) {
        int high = U_HexDigitValue(str[2 * i]);
        int low = U_HexDigitValue(str[2 * i + 1]);
        if (high < 0 || low < 0) {
            malformed = true;
            high = high < 0 ? 15 : high;
            low = low < 0 ? 15 : low;
        }
        bytes[i] = static_cast<uint8_t>((high << 4) | low);
    }
    *nbConverted = count;
    if (malformed)
        return EWMALFORMED;
    return count < pairs ? EWBUF2SHORT : 0;
}

int U_HexaStrToBinBuffer2(const char* str, uint8_t** buffer, size_t* nbConverted) {
    if (buffer != NULL)
        *buffer = NULL;
    if (nbConverted != NULL)
        *nbConverted = 0;
    if (str == NULL || buffer == NULL || nbConverted == NULL)
        return EWINVAL;
    size_t len = std::strlen(str);
    if (len < 2)
        return EWINVAL;
    uint8_t* bytes = static_cast<uint8_t*>(std::malloc(len / 2));
    if (bytes == NULL)
        return EWNOMEM;
    int status = U_HexaStrToBinBuffer(str, bytes, len / 2, nbConverted);
    if (status != 0) {
        std::free(bytes);
        *nbConverted = 0;
        return status;
    }
    *buffer = bytes;
    return 0;
}

int U_BinBufferToHexaStr(const void* data, size_t dataSz, char* str, size_t strSz, size_t* nbConverted,
                         const char* separator) {
    if (nbConverted != NULL)
        *nbConverted = 0;
    if (data == NULL || dataSz == 0 || str == NULL || strSz == 0)
        return EWINVAL;
    size_t sepLen = separator == NULL ? 0 : std::strlen(separator);
    if (sepLen > 1) {
        str[0] = '\0';
        return EWINVAL;
    }

    size_t perByte = 2 + sepLen;
    size_t fitting = (strSz - 1) / perByte;
    size_t count = dataSz < fitting ? dataSz : fitting;
    if (count == 0) {
        // Nothing fits: the caller's text keeps what it held, ended in its last byte.
        str[strSz - 1] = '\0';
        return EWBUF2SHORT;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    char* out = str;
    for (size_t i = 0; i < count; ++i) {
        *out++ = U_HexDigitChar(bytes[i] >> 4);
        *out++ = U_HexDigitChar(bytes[i] & 0x0F);
        if (sepLen != 0)
            *out++ = separator[0];
    }
    *out = '\0';
    if (nbConverted != NULL)
        *nbConverted = count;
    return count < dataSz ? EWBUF2SHORT : 0;
}

int U_BinBufferToHexaStr2(const void* data, size_t dataSz, char** str, const char* separator) {
    if (str != NULL)
        *str = NULL;
    if (str == NULL || dataSz == 0 || dataSz > 65535)
        return EWINVAL;
    size_t sepLen = separator == NULL ? 0 : std::strlen(separator);
    if (sepLen > 1)
        return EWINVAL;
    size_t size = dataSz * (2 + sepLen) + 1;
    char* text = static_cast<char*>(std::malloc(size));
    if (text == NULL)
        return EWNOMEM;
    int status = U_BinBufferToHexaStr(data, dataSz, text, size, NULL, separator);
    if (status != 0) {
        std::free(text);
        return status;
    }
    *str = text;
    return 0;
}

void U_LogData(unsigned module, int level, const void* data, size_t dataSz, const char* src) {
    U_ASSERT(data != NULL && dataSz > 0 && src != NULL);
    char hex[4096];
    hex[0] = '\0';
    int status = U_BinBufferToHexaStr(data, dataSz, hex, sizeof hex, NULL, NULL);
    U_Log(module, level, "[%s] (%zu) %s%s\n", src != NULL ? src : "", dataSz, hex, status == EWBUF2SHORT ? "..." : "");
}

// ---- bit order ------------------------------------------------------------------------------

uint8_t U_ReverseBits(uint8_t value) {
    unsigned v = value;
    v = ((v >> 1) & 0x55) | ((v & 0x55) << 1);
    v = ((v >> 2) & 0x33) | ((v & 0x33) << 2);
    v = ((v >> 4) & 0x0F) | ((v & 0x0F) << 4);
    return static_cast<uint8_t>(v);
}

uint16_t U_ReverseBitsW16(uint16_t value) {
    return static_cast<uint16_t>((U_ReverseBits(static_cast<uint8_t>(value)) << 8) |
                                 U_ReverseBits(static_cast<uint8_t>(value >> 8)));
}

uint32_t U_ReverseBitsW32(uint32_t value) {
    value = ((value >> 1) & 0x55555555u) | ((value & 0x55555555u) << 1);
    return U_ReverseBitPairsW32(value);
}

uint64_t U_ReverseBitsW64(uint64_t value) {
    value = ((value >> 1) & 0x5555555555555555ull) | ((value & 0x5555555555555555ull) << 1);
    return U_ReverseBitPairsW64(value);
}

uint32_t U_ReverseBitPairsW32(uint32_t value) {
    value = ((value >> 2) & 0x33333333u) | ((value & 0x33333333u) << 2);
    value = ((value >> 4) & 0x0F0F0F0Fu) | ((value & 0x0F0F0F0Fu) << 4);
    return __builtin_bswap32(value);
}

uint64_t U_ReverseBitPairsW64(uint64_t value) {
    value = ((value >> 2) & 0x3333333333333333ull) | ((value & 0x3333333333333333ull) << 2);
    value = ((value >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((value & 0x0F0F0F0F0F0F0F0Full) << 4);
    return __builtin_bswap64(value);
}

uint8_t U_ReverseNibbles(uint8_t value) {
    return static_cast<uint8_t>((value >> 4) | (value << 4));
}

uint32_t U_ReverseNibblesW32(uint32_t value) {
    value = ((value >> 4) & 0x0F0F0F0Fu) | ((value & 0x0F0F0F0Fu) << 4);
    return __builtin_bswap32(value);
}

uint32_t U_SwapWordsW32(uint32_t value) {
    return (value >> 16) | (value << 16);
}

uint64_t U_SwapWordsW64(uint64_t value) {
    value = (value >> 32) | (value << 32);
    return ((value >> 16) & 0x0000FFFF0000FFFFull) | ((value & 0x0000FFFF0000FFFFull) << 16);
}

int U_HexDigitValue(int c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

char U_HexDigitChar(unsigned nibble) {
    nibble &= 0x0F;
    return static_cast<char>(nibble < 10 ? '0' + nibble : 'A' + (nibble - 10));
}
