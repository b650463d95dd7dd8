#include "foundation/base/Sms.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Binary.h"
#include "foundation/base/Charset.h"
#include "foundation/base/Status.h"
#include "foundation/base/Strings.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// ---- the default alphabet -------------------------------------------------------------------

struct CharReplace {
    uint8_t byte;       // the single-byte character
    uint8_t size;       // its septets: 1, or 2 for an escaped character
    uint8_t septets[2]; // in the default alphabet
};

constexpr uint8_t kEsc = 0x1B;

// The characters whose septet differs from their byte; the others are identical or missing.
constexpr CharReplace s_SpecificCharReplaceList[] = {
    {0x40, 1, {0x00}},       {0xA3, 1, {0x01}},       {0x24, 1, {0x02}},       {0xA5, 1, {0x03}},
    {0xE8, 1, {0x04}},       {0xE9, 1, {0x05}},       {0xF9, 1, {0x06}},       {0xEC, 1, {0x07}},
    {0xF2, 1, {0x08}},       {0xC7, 1, {0x09}},       {0xD8, 1, {0x0B}},       {0xF8, 1, {0x0C}},
    {0xC5, 1, {0x0E}},       {0xE5, 1, {0x0F}},       {0x5F, 1, {0x11}},       {0xC6, 1, {0x1C}},
    {0xE6, 1, {0x1D}},       {0xDF, 1, {0x1E}},       {0xC9, 1, {0x1F}},       {0xA4, 1, {0x24}},
    {0xA1, 1, {0x40}},       {0xC4, 1, {0x5B}},       {0xD6, 1, {0x5C}},       {0xD1, 1, {0x5D}},
    {0xDC, 1, {0x5E}},       {0xA7, 1, {0x5F}},       {0xBF, 1, {0x60}},       {0xE4, 1, {0x7B}},
    {0xF6, 1, {0x7C}},       {0xF1, 1, {0x7D}},       {0xFC, 1, {0x7E}},       {0xE0, 1, {0x7F}},
    {0x0C, 2, {kEsc, 0x0A}}, {0x5E, 2, {kEsc, 0x14}}, {0x7B, 2, {kEsc, 0x28}}, {0x7D, 2, {kEsc, 0x29}},
    {0x5C, 2, {kEsc, 0x2F}}, {0x5B, 2, {kEsc, 0x3C}}, {0x7E, 2, {kEsc, 0x3D}}, {0x5D, 2, {kEsc, 0x3E}},
    {0x7C, 2, {kEsc, 0x40}},
};

constexpr uint8_t kUnknown = 0x3F; // "?", identical in both sets

bool _IsCharEqualInIso8859And7bits(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0x20 && c <= 0x23) || (c >= 0x25 && c <= 0x3F) ||
           c == 0x0A || c == 0x0D;
}

const CharReplace* FindByChar(uint8_t c) {
    for (const CharReplace& r : s_SpecificCharReplaceList)
        if (r.byte == c)
            return &r;
    return nullptr;
}

// The entry of the given size whose last septet is `septet`.
const CharReplace* FindBySeptet(uint8_t septet, uint8_t size) {
    for (const CharReplace& r : s_SpecificCharReplaceList)
        if (r.size == size && r.septets[size - 1] == septet)
            return &r;
    return nullptr;
}

// The septets of one character into out[2]; returns their count.
unsigned _CharIso8859To7bits(uint8_t c, uint8_t* out) {
    if (_IsCharEqualInIso8859And7bits(c)) {
        out[0] = c;
        return 1;
    }
    const CharReplace* r = FindByChar(c);
    if (r == nullptr) {
        out[0] = kUnknown;
        return 1;
    }
    out[0] = r->septets[0];
    out[1] = r->septets[1];
    return r->size;
}

unsigned SeptetCount(uint8_t c) {
    uint8_t septets[2];
    return _CharIso8859To7bits(c, septets);
}

// The septets of a whole text; the caller's array holds 2 per character.
size_t _CharsetIso8859To7bits(const char* text, uint8_t* septets) {
    size_t n = 0;
    for (const char* p = text; *p != '\0'; p++)
        n += _CharIso8859To7bits(static_cast<uint8_t>(*p), septets + n);
    return n;
}

// ---- septet packing (least significant bits first) -------------------------------------------

size_t PackedSize(size_t nbSeptets) {
    return (nbSeptets * 7 + 7) / 8;
}

void PackSeptets(const uint8_t* septets, size_t count, uint8_t* octets) {
    memset(octets, 0, PackedSize(count));
    for (size_t i = 0; i < count; i++) {
        size_t pos = i * 7;
        unsigned shift = pos % 8;
        octets[pos / 8] |= static_cast<uint8_t>(septets[i] << shift);
        if (shift > 1)
            octets[pos / 8 + 1] |= static_cast<uint8_t>(septets[i] >> (8 - shift));
    }
}

// The septet i of packed user data holding at least i + 1 septets.
uint8_t UnpackSeptet(const uint8_t* octets, size_t i) {
    size_t pos = i * 7;
    unsigned shift = pos % 8;
    unsigned v = octets[pos / 8] >> shift;
    if (shift > 1)
        v |= static_cast<unsigned>(octets[pos / 8 + 1]) << (8 - shift);
    return static_cast<uint8_t>(v & 0x7F);
}

// ---- encoding -------------------------------------------------------------------------------

constexpr size_t kMaxSemiOctetChars = 63;
// The PDU text as it is built; always large enough for the longest message.
class HexWriter {
public:
    void Octet(unsigned v) {
        m_text[m_len++] = U_HexDigitChar(v >> 4);
        m_text[m_len++] = U_HexDigitChar(v);
        m_text[m_len] = '\0';
    }
    void Text(const char* s) {
        size_t n = strlen(s);
        memcpy(m_text + m_len, s, n + 1);
        m_len += n;
    }
    const char* c_str() const { return m_text; }

private:
    // header octets and the 64-character address, then 140 octets of user data
    char m_text[2 * 16 + kMaxSemiOctetChars + 1 + 2 * 140 + 1] = {};
    size_t m_len = 0;
};

// The number's digits (without "+") as semi-octets; 30003 for a character other than a digit.
int FormatNumber(const char* digits, char* out, size_t outSz) {
    size_t n = strlen(digits);
    if (n == 0)
        return EWINVAL;
    for (size_t i = 0; i < n; i++)
        if (digits[i] < '0' || digits[i] > '9')
            return EWINVAL;
    size_t chars = (n + 1) / 2 * 2;
    if (chars > kMaxSemiOctetChars || chars + 1 > outSz)
        return EWBUF2SHORT;
    for (size_t i = 0; i < n; i += 2) {
        out[i] = i + 1 < n ? digits[i + 1] : 'F';
        out[i + 1] = digits[i];
    }
    out[chars] = '\0';
    return 0;
}

// ---- decoding -------------------------------------------------------------------------------

// The text being decoded into the record's 255 characters.
class TextWriter {
public:
    explicit TextWriter(char* msg) : m_msg(msg) {}
    void Put(uint8_t c) {
        if (m_len < kMaxLen)
            m_msg[m_len++] = static_cast<char>(c);
        m_msg[m_len] = '\0';
    }
    // Replaces the character last written.
    void ReplaceLast(uint8_t c) {
        if (m_len > 0)
            m_msg[m_len - 1] = static_cast<char>(c);
    }

private:
    static constexpr size_t kMaxLen = sizeof(U_Sms::msg) - 1;
    char* m_msg;
    size_t m_len = 0;
};

uint8_t SeptetToChar(uint8_t septet) {
    if (_IsCharEqualInIso8859And7bits(septet))
        return septet;
    const CharReplace* r = FindBySeptet(septet, 1);
    return r != nullptr ? r->byte : kUnknown;
}

void Decode7bits(const uint8_t* ud, size_t nbSeptets, TextWriter& out) {
    bool escaped = false;
    for (size_t i = 0; i < nbSeptets; i++) {
        uint8_t septet = UnpackSeptet(ud, i);
        if (escaped) {
            escaped = false;
            const CharReplace* r = septet == kEsc ? nullptr : FindBySeptet(septet, 2);
            out.Put(r != nullptr ? r->byte : kUnknown);
        } else if (septet == kEsc) {
            escaped = true; // a final escape gives nothing
        } else {
            out.Put(SeptetToChar(septet));
        }
    }
}

void Decode8bits(const uint8_t* ud, size_t nbOctets, TextWriter& out) {
    for (size_t i = 0; i < nbOctets; i++) {
        if (ud[i] == kEsc && i > 0) {
            const CharReplace* r = FindBySeptet(ud[i - 1], 2);
            if (r != nullptr) {
                out.ReplaceLast(r->byte);
                continue;
            }
        }
        const CharReplace* r = FindBySeptet(ud[i], 1);
        out.Put(r != nullptr ? r->byte : ud[i]);
    }
}

// Big-endian 16-bit characters; a pair of surrogates is one character beyond the single bytes.
void DecodeUcs2(const uint8_t* ud, size_t nbOctets, TextWriter& out) {
    for (size_t i = 0; i + 1 < nbOctets; i += 2) {
        uint32_t unit = static_cast<uint32_t>(ud[i]) << 8 | ud[i + 1];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < nbOctets) {
            uint32_t next = static_cast<uint32_t>(ud[i + 2]) << 8 | ud[i + 3];
            if (next >= 0xDC00 && next <= 0xDFFF)
                i += 2;
        }
        out.Put(static_cast<uint8_t>(U_CharsetCodePointToIso8859(unit)));
    }
}

enum class Coding { Bits7, Bits8, Ucs2, Unsupported };

Coding CodingOf(uint8_t dcs) {
    // General data coding without compression (00-1F less the compressed bit), and the data
    // coding / message class group (F0-F7).
    if (dcs <= 0x1F) {
        switch (dcs & 0x0C) {
        case 0x00:
            return Coding::Bits7;
        case 0x04:
            return Coding::Bits8;
        case 0x08:
            return Coding::Ucs2;
        default:
            return Coding::Unsupported;
        }
    }
    if ((dcs & 0xF8) == 0xF0)
        return (dcs & 0x04) != 0 ? Coding::Bits8 : Coding::Bits7;
    return Coding::Unsupported;
}

uint8_t Swapped(uint8_t octet) {
    return static_cast<uint8_t>((octet << 4) | (octet >> 4));
}

void DecodeNumber(const uint8_t* address, unsigned nbDigits, uint8_t type, char* number) {
    size_t len = 0;
    if (type == 0x91)
        number[len++] = '+';
    bool cut = false;
    for (unsigned i = 0; i < nbDigits; i++) {
        uint8_t octet = address[i / 2];
        unsigned digit = i % 2 == 0 ? octet & 0x0F : octet >> 4;
        if (len + 1 >= sizeof(U_Sms::number)) {
            cut = true;
            break;
        }
        number[len++] = U_HexDigitChar(digit);
    }
    if (len > 0 && number[len - 1] == 'F')
        len--; // a filler written as a digit
    number[len] = '\0';
    if (cut)
        U_ASSERT_MSG("[%s] erreur sur buffer sms->number B (%d)", __func__, EWBUF2SHORT);
    if (nbDigits % 2 != 0 && (address[nbDigits / 2] >> 4) != 0x0F)
        U_ASSERT_MSG("[%s] Un numéro de taille impaire ne termine pas par F", __func__);
}

void DecodeDate(const uint8_t* ts, char* date, size_t dateSz) {
    unsigned tz = ts[6];
    unsigned quarters = (tz & 0x07) * 10 + (tz >> 4);
    bool negative = (tz & 0x08) != 0;
    int err = U_StrPrintf(date, dateSz, "%02X/%02X/%02X %02X:%02X:%02X GMT%c%02u:%02u", Swapped(ts[2]), Swapped(ts[1]),
                          Swapped(ts[0]), Swapped(ts[3]), Swapped(ts[4]), Swapped(ts[5]), negative ? '-' : '+',
                          quarters / 4, quarters * 15 - quarters / 4 * 60);
    if (err != 0)
        U_ASSERT_MSG("[%s] erreur sur buffer sms->date (%d)", __func__, err);
}

// Decodes the octets of a PDU into the cleared record.
int DecodeOctets(const uint8_t* o, size_t size, U_Sms* sms) {
    size_t p = static_cast<size_t>(o[0]) + 1; // first octet, after the service centre
    if (size < p + 3)
        return EWMALFORMED;
    unsigned nbDigits = o[p + 1];
    uint8_t type = o[p + 2];
    size_t address = p + 3;
    size_t addressOctets = (nbDigits + 1) / 2;
    if (size < address + addressOctets)
        return EWMALFORMED;
    DecodeNumber(o + address, nbDigits, type, sms->number);

    size_t dcs = address + addressOctets + 1; // after the protocol identifier
    size_t ts = dcs + 1;
    if (size < ts + 7)
        return EWMALFORMED;
    DecodeDate(o + ts, sms->date, sizeof sms->date);
    size_t udl = ts + 7;
    if (size < udl + 1)
        return EWMALFORMED;

    unsigned length = o[udl];
    const uint8_t* ud = o + udl + 1;
    size_t available = size - (udl + 1);
    TextWriter text(sms->msg);
    switch (CodingOf(o[dcs])) {
    case Coding::Bits7:
        if (available < PackedSize(length))
            return EWMALFORMED;
        Decode7bits(ud, length, text);
        return 0;
    case Coding::Bits8:
        U_ASSERT_MSG("[%s] unexpected 8-bit data coding scheme %02X", __func__, o[dcs]);
        if (available < length)
            return EWMALFORMED;
        Decode8bits(ud, length, text);
        return 0;
    case Coding::Ucs2:
        U_ASSERT_MSG("[%s] unexpected UCS2 data coding scheme %02X", __func__, o[dcs]);
        if (available < length)
            return EWMALFORMED;
        DecodeUcs2(ud, length, text);
        return 0;
    case Coding::Unsupported:
        break;
    }
    return EWMALFORMED;
}

} // namespace

int U_SmsGetSendableTextPart(const char* msg, size_t* partLen) {
    if (msg == nullptr || partLen == nullptr)
        return EWINVAL;
    size_t septets = 0;
    size_t chars = 0;
    while (msg[chars] != '\0' && septets < U_SMS_MSG_MAX_SIZE)
        septets += SeptetCount(static_cast<uint8_t>(msg[chars++]));
    if (septets > U_SMS_MSG_MAX_SIZE)
        chars--; // the last character needed two septets and only one was left
    *partLen = chars;
    return 0;
}

int U_SmsEncodePdu(const U_Sms* sms, char* pdu, size_t pduSz, unsigned* nbSeptets) {
    if (nbSeptets != nullptr)
        *nbSeptets = 0;
    if (sms == nullptr || pdu == nullptr || pduSz == 0)
        return EWINVAL;
    pdu[0] = '\0';
    size_t textLen = strnlen(sms->msg, sizeof sms->msg);
    if (textLen == 0 || textLen > U_SMS_MSG_MAX_SIZE)
        return EWINVAL;

    const char* number = sms->number;
    if (memchr(number, '\0', sizeof sms->number) == nullptr)
        return EWINVAL;
    bool international = number[0] == '+';
    if (international)
        number++;
    char semiOctets[kMaxSemiOctetChars + 2];
    int err = FormatNumber(number, semiOctets, sizeof semiOctets);
    if (err != 0)
        return err;

    uint8_t septets[2 * U_SMS_MSG_MAX_SIZE];
    size_t count = _CharsetIso8859To7bits(sms->msg, septets);
    if (count > U_SMS_MSG_MAX_SIZE) {
        if (nbSeptets != nullptr)
            *nbSeptets = static_cast<unsigned>(count);
        return EWOVERFLOW;
    }
    uint8_t packed[140];
    PackSeptets(septets, count, packed);

    HexWriter w;
    w.Text("001100"); // no service centre, SMS-SUBMIT with relative validity, reference by the modem
    w.Octet(static_cast<unsigned>(strlen(number)));
    w.Text(international ? "91" : "81");
    w.Text(semiOctets);
    w.Text("0000AA"); // plain message, default alphabet, valid for 4 days
    w.Octet(static_cast<unsigned>(count));
    for (size_t i = 0; i < PackedSize(count); i++)
        w.Octet(packed[i]);

    err = U_StrCopy(pdu, pduSz, w.c_str());
    if (err != 0)
        return err;
    if (nbSeptets != nullptr)
        *nbSeptets = static_cast<unsigned>(count);
    return 0;
}

int U_SmsDecodePdu(const char* pduHex, U_Sms* sms) {
    if (sms == nullptr)
        return EWINVAL;
    sms->msg[0] = '\0';
    sms->number[0] = '\0';
    sms->date[0] = '\0';
    if (pduHex == nullptr || pduHex[0] == '\0')
        return EWINVAL;
    size_t hexLen = strlen(pduHex);
    if (hexLen % 2 != 0)
        return EWMALFORMED;
    uint8_t* octets = nullptr;
    size_t size = 0;
    int err = U_HexaStrToBinBuffer2(pduHex, &octets, &size);
    if (err != 0) {
        free(octets);
        return err;
    }
    if (size != hexLen / 2)
        U_ASSERT_MSG("[%s] La taille du buffer ne correspond pas au nombre d'octets convertis", __func__);
    err = DecodeOctets(octets, size, sms);
    free(octets);
    return err;
}
