#include "foundation/base/Charset.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Status.h"

#include <cstdlib>
#include <cstring>

namespace {

enum class SeqKind { Skip, Char, Cut };

struct Seq {
    SeqKind kind;
    uint32_t codePoint;
    size_t length; // input bytes consumed
};

bool IsContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// One UTF-8 sequence at s, never reading past the text's NUL.
Seq ReadSequence(const unsigned char* s) {
    unsigned char lead = s[0];
    if (lead < 0x80)
        return {SeqKind::Char, lead, 1};
    size_t count;
    uint32_t cp;
    uint32_t smallest; // below this the sequence is longer than needed
    if ((lead & 0xE0) == 0xC0) {
        count = 2, cp = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        count = 3, cp = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        count = 4, cp = lead & 0x07, smallest = 0x10000;
    } else {
        return {SeqKind::Skip, 0, 1}; // stray continuation byte, or 0xF8 to 0xFF
    }
    for (size_t i = 1; i < count; i++) {
        if (s[i] == '\0')
            return {SeqKind::Cut, 0, i};
        if (!IsContinuation(s[i]))
            return {SeqKind::Char, 0xFFFFFFFFu, i}; // broken sequence: the next byte starts afresh
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    if (cp < smallest)
        return {SeqKind::Char, 0xFFFFFFFFu, count};
    return {SeqKind::Char, cp, count};
}

} // namespace

char U_CharsetCodePointToIso8859(uint32_t codePoint) {
    return codePoint <= 0xFF ? static_cast<char>(static_cast<unsigned char>(codePoint)) : U_CHARSET_REPLACEMENT;
}

int U_CharsetUtf8ToIso8859(const char* utf8, char* out, size_t outSz) {
    if (utf8 == nullptr || out == nullptr || outSz == 0)
        return EWINVAL;
    const auto* in = reinterpret_cast<const unsigned char*>(utf8);
    size_t written = 0;
    int status = 0;
    while (*in != '\0') {
        Seq seq = ReadSequence(in);
        if (seq.kind == SeqKind::Cut) {
            status = EWBUF2SHORT;
            break;
        }
        if (seq.kind == SeqKind::Char) {
            if (written + 1 >= outSz) {
                status = EWBUF2SHORT;
                break;
            }
            out[written++] = U_CharsetCodePointToIso8859(seq.codePoint);
        }
        in += seq.length;
    }
    out[written] = '\0';
    return status;
}

int U_CharsetUtf8ToIso8859_2(const char* utf8, char** out) {
    if (out == nullptr)
        return EWINVAL;
    *out = nullptr;
    if (utf8 == nullptr)
        return EWINVAL;
    size_t size = strlen(utf8) + 1; // never more bytes out than in
    char* buffer = static_cast<char*>(malloc(size));
    if (buffer == nullptr)
        return EWNOMEM;
    int status = U_CharsetUtf8ToIso8859(utf8, buffer, size);
    if (status != 0) {
        free(buffer);
        return status;
    }
    char* shrunk = static_cast<char*>(realloc(buffer, strlen(buffer) + 1));
    U_ASSERT(shrunk != NULL);
    *out = shrunk != nullptr ? shrunk : buffer;
    return 0;
}

int U_CharsetIsoLatin9ToUtf8(const char* iso, char* out, size_t outSz) {
    if (iso == nullptr || out == nullptr || outSz == 0)
        return EWINVAL;
    const auto* in = reinterpret_cast<const unsigned char*>(iso);
    size_t written = 0;
    int status = 0;
    for (; *in != '\0'; in++) {
        size_t need = *in < 0x80 ? 1 : 2;
        if (written + need >= outSz) {
            status = EWBUF2SHORT;
            break;
        }
        if (need == 1) {
            out[written++] = static_cast<char>(*in);
        } else {
            out[written++] = static_cast<char>(0xC0 | (*in >> 6));
            out[written++] = static_cast<char>(0x80 | (*in & 0x3F));
        }
    }
    out[written] = '\0';
    return status;
}
