// Check sequences and the common steps of the drivers.
#include "protocols/inverter/drivers/DriverChecks.h"

#include "protocols/inverter/InvDriver.h"

#include "foundation/base/Time.h"
#include "protocols/inverter/drivers/ComPort.h"
#include "protocols/modbus/Crc16.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::array<uint16_t, 256> makeFcsTable() {
    std::array<uint16_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        unsigned v = b;
        for (int i = 0; i < 8; ++i)
            v = (v & 1) ? (v >> 1) ^ 0x8408 : v >> 1;
        table[b] = static_cast<uint16_t>(v);
    }
    return table;
}
constexpr std::array<uint16_t, 256> kFcsTable = makeFcsTable();
constexpr uint8_t kFlag = 0x7E;
constexpr uint8_t kEscape = 0x7D;

} // namespace

uint16_t INV_FcsFold(uint16_t fcs, const uint8_t* data, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i)
        fcs = static_cast<uint16_t>((fcs >> 8) ^ kFcsTable[(fcs ^ data[i]) & 0xFF]);
    return fcs;
}

uint16_t INV_Crc16X25(const uint8_t* data, uint32_t length) {
    return static_cast<uint16_t>(~INV_FcsFold(0xFFFF, data, length));
}

std::vector<uint8_t> INV_HdlcStuff(const std::vector<uint8_t>& frame, bool escapeControl) {
    std::vector<uint8_t> out;
    if (frame.empty())
        return out;
    out.reserve(frame.size() * 2);
    out.push_back(frame[0]);
    for (size_t i = 1; i + 1 < frame.size(); ++i) {
        const uint8_t b = frame[i];
        if (b == kFlag || b == kEscape || (escapeControl && b >= 0x11 && b <= 0x13)) {
            out.push_back(kEscape);
            out.push_back(static_cast<uint8_t>(b ^ 0x20));
        } else {
            out.push_back(b);
        }
    }
    if (frame.size() > 1)
        out.push_back(kFlag);
    return out;
}

bool INV_HdlcUnstuff(uint8_t* frame, uint32_t length, uint32_t* newLength) {
    uint32_t out = 0;
    bool whole = true;
    for (uint32_t i = 0; i < length; ++i) {
        if (frame[i] != kEscape) {
            frame[out++] = frame[i];
            continue;
        }
        // An escape with nothing after it, or one before a flag, would eat the frame's end.
        if (i + 1 >= length || frame[i + 1] == kFlag) {
            whole = false;
            break;
        }
        frame[out++] = static_cast<uint8_t>(frame[++i] ^ 0x20);
    }
    if (newLength)
        *newLength = out;
    return whole;
}

uint16_t INV_Crc16Reflected(const uint8_t* data, uint32_t length, uint16_t start) {
    uint16_t crc = start;
    for (uint32_t i = 0; i < length; ++i)
        crc = Crc16::update(crc, data[i]);
    return crc;
}

uint16_t INV_Crc16Genibus(const uint8_t* data, uint32_t length) {
    uint16_t crc = 0xFFFF;
    for (uint32_t i = 0; i < length; ++i) {
        crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return static_cast<uint16_t>(~crc);
}

uint32_t INV_CodeWidth(uint8_t code, bool withFloat) {
    switch (code) {
    case 2:
    case 5:
        return 1;
    case 3:
    case 6:
        return 2;
    case 4:
    case 7:
        return 4;
    case 8:
        return withFloat ? 4 : 0;
    default:
        return 0;
    }
}

bool INV_CodeValue(uint8_t code, uint32_t raw, bool withFloat, double* value) {
    switch (code) {
    case 2:
    case 5:
        *value = static_cast<uint8_t>(raw);
        return true;
    case 3:
        *value = static_cast<int16_t>(raw);
        return true;
    case 4:
        *value = static_cast<int32_t>(raw);
        return true;
    case 6:
        *value = static_cast<uint16_t>(raw);
        return true;
    case 7:
        *value = raw;
        return true;
    case 8: {
        if (!withFloat)
            return false;
        float f;
        memcpy(&f, &raw, sizeof(f));
        *value = f;
        return true;
    }
    default:
        return false;
    }
}

uint8_t INV_CodeTolm1Type(uint8_t code, bool withFloat) {
    switch (code) {
    case 2:
    case 5:
        return 3;
    case 3:
        return 4; // signed 16 bits
    case 4:
        return 8; // signed 32 bits
    case 6:
        return 5;
    case 7:
        return 9;
    case 8:
        return withFloat ? 10 : 5;
    case 9:
        return 11;
    default:
        return 5;
    }
}

int INV_Port(const ts_InvInterface* iface) {
    return static_cast<int>(iface->portIndex);
}

bool INV_AbortRequested(U_Event* event, uint32_t ms) {
    return event != nullptr && event->initialized == U_RECORD_INITIALIZED &&
           U_EventWait(event, COM_Scaled(ms), nullptr);
}

bool INV_WriteDefinitionFile(const char* path, const std::string& text) {
    FILE* file = path ? fopen(path, "w") : nullptr;
    if (file == nullptr)
        return false;
    bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
    written = fclose(file) == 0 && written;
    return written;
}

std::string INV_FieldText(const uint8_t* text, size_t maxLength) {
    std::string out;
    for (size_t i = 0; i < maxLength && text[i] != 0; ++i) {
        const uint8_t c = text[i];
        out.push_back(c == ';' || c < 0x20 || c == 0x7F ? ' ' : static_cast<char>(c));
    }
    return out;
}

int INV_CodedEntryValue(const ts_VarList2& entry, uint8_t code, bool filled, bool withFloat, double* value,
                        char** text) {
    if (code == 9) {
        if (text == nullptr || entry.valueText == nullptr)
            return 0;
        *text = entry.valueText;
        return 1;
    }
    if (value == nullptr || !filled)
        return 0;
    uint32_t raw = 0;
    memcpy(&raw, entry.value, sizeof(raw));
    return INV_CodeValue(code, raw, withFloat, value) ? 1 : 0;
}

namespace {
std::atomic<InvTickFn> g_lineReportClock{nullptr};
}

uint64_t INV_LineReportTick() {
    const InvTickFn tick = g_lineReportClock.load();
    return tick != nullptr ? tick() : U_GetTickCount64();
}

void INV_SetLineReportClock(InvTickFn tick) {
    g_lineReportClock.store(tick);
}
