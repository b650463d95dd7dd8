// Diehl AKO frames, conversions, search, identification, collection and definition files.
#include "protocols/inverter/drivers/Diehlako.h"

#include "foundation/base/Log.h"
#include "foundation/base/Strings.h"
#include "protocols/inverter/drivers/ComPort.h"
#include "protocols/inverter/drivers/DriverChecks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint8_t kDle = 0x10;
constexpr uint8_t kSender[4] = {0x4C, 0x0C, 0xC6, 0x01};
constexpr int kReadAttempts = 4;
constexpr int kWriteAttempts = 4;
constexpr int kListFailures = 5;
constexpr uint8_t kFilled = 1;
constexpr uint32_t kTextMax = 63;
constexpr uint16_t kDeviceTypeObject = 0x0043;
// However the tree search goes, it asks no more scans than a full walk to 50 devices takes.
constexpr unsigned kMaxScans = 64 * DIEHLAKO_SEARCH_MAX + 64;

struct FixedRow {
    const char* object;
    const char* type;
    const char* name;
    const char* unit;
    const char* scale;
    int action;
};

const FixedRow kFixedRows[] = {
    {"0028", "0009", "Plant Name", "", "1", 1},
    {"0029", "0009", "Plant Description", "", "1", 1},
    {"000A", "0005", "Inverter Number", "", "1", 1},
    {"0002", "0005", "Language", "", "1", 1},
    {"0003", "0005", "Country", "", "1", 1},
    {"0004", "0009", "Currency", "", "1", 1},
    {"0005", "0007", "Compensation", "", "0.001", 1},
    {"0006", "0006", "CO2-Factor", "g/kWh", "1", 1},
    {"0007", "0006", "Constant Voltage", "V", "1", 1},
    {"0009", "0002", "Timezone", "h", "1", 1},
    {"0067", "0005", "Daylight Saving", "", "1", 1},
    {"006F", "0005", "Time/Date Format", "", "1", 4},
    {"000B", "0005", "Status", "", "1", 4},
    {"000C", "0006", "Event", "", "1", 4},
    {"080C", "0006", "Event 2", "", "1", 4},
    {"0011", "0006", "DC Voltage", "V", "1", 4},
    {"0014", "0006", "DC Current", "A", "0.1", 4},
    {"0017", "0006", "DC Power", "W", "1", 4},
    {"001A", "0006", "AC Voltage", "V", "1", 4},
    {"001D", "0006", "AC Current", "A", "0.1", 4},
    {"0020", "0006", "AC Power", "W", "1", 4},
    {"0024", "0007", "Energy Today", "Wh", "1", 4},
    {"0025", "0007", "Energy Total", "Wh", "1", 4},
    {"100E", "0003", "Temperature 1",
     "\xEF\xBF\xBD"
     "C",
     "0.1", 4},
    {"200E", "0003", "Temperature 2",
     "\xEF\xBF\xBD"
     "C",
     "0.1", 4},
    {"300E", "0003", "Temperature 3",
     "\xEF\xBF\xBD"
     "C",
     "0.1", 4},
    {"400E", "0003", "Temperature 4",
     "\xEF\xBF\xBD"
     "C",
     "0.1", 4},
    {"002B", "0006", "Insulation Resistor", "Ohm", "1000", 4},
    {"0023", "0006", "Frequency", "Hz", "0.1", 4},
    {"0031", "0003", "AFI Value", "A", "0.001", 4},
    {"0035", "0003", "Current DC on AC", "A", "0.001", 4},
    {"0026", "0006", "Day Operating Time", "min", "1", 4},
    {"0027", "0007", "Total Operating Time", "min", "1", 4},
    {"0042", "0009", "Device Family", "", "1", 1},
    {"0044", "0009", "Device Identifier", "", "1", 1},
    {"0043", "0009", "Device Type", "", "1", 1},
    {"0045", "0006", "Device Power Class", "W", "1", 1},
    {"0046", "0005", "Device Phasing", "", "1", 1},
    {"0080", "0005", "PowerReduction Type", "", "1", 4},
    {"0081", "0006", "PowerReduction abolute", "W", "1", 4},
    {"0082", "0005", "PowerReduction relative", "%", "1", 4},
    {"0083", "0006", "PowerReduction Timeout", "s", "1", 4},
    {"0084", "0006", "PowerReduction Reduce Time", "s", "1", 4},
};

struct Field {
    int shift;
    uint32_t mask;
};
// A, BB, C, DD, EE, FF, GGG.
const Field kFields[7] = {{28, 0xF}, {24, 0xF}, {21, 0x7}, {16, 0x1F}, {12, 0xF}, {7, 0x1F}, {0, 0x7F}};

struct Model {
    uint16_t code;
    const char* name;
};
const Model kModels[] = {
    {8, "100CS"},    {17, "4600S"},    {18, "4601S"},    {19, "4602S"},    {20, "4300S"},   {21, "4301S"},
    {25, "3800S"},   {33, "3100S"},    {35, "2800S"},    {49, "2100S"},    {64, "7200TL"},  {65, "6300TL"},
    {66, "5300TL"},  {67, "4800TL"},   {68, "4300TL"},   {80, "13000TL"},  {81, "16000TL"}, {82, "19000TL"},
    {83, "22000TL"}, {96, "17000TL3"}, {97, "13000TL3"}, {98, "12000TL3"}, {112, "100CTL"}, {113, "125CTL"},
};

void sendFrame(ts_InvInterface* iface, const std::vector<uint8_t>& frame) {
    const std::vector<uint8_t> stuffed = DIEHLAKO_Stuff(frame);
    COM_ResetBuffer(INV_Port(iface));
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt)
        if (COM_PutBuffer(INV_Port(iface), stuffed.data(), static_cast<uint32_t>(stuffed.size())))
            break;
}

// Receives one frame (until the line stays silent) without its stuffing; empty for none.
std::vector<uint8_t> receive(ts_InvInterface* iface) {
    uint8_t raw[DIEHLAKO_FRAME_MAX] = {0};
    uint16_t count = 0;
    if (!COM_GetBuffer(INV_Port(iface), raw, sizeof(raw), &count) || count == 0)
        return {};
    return DIEHLAKO_Unstuff(raw, count);
}

bool good(const std::vector<uint8_t>& frame, uint8_t code) {
    return frame.size() >= DIEHLAKO_FRAME_MIN &&
           DIEHLAKO_verifyCheckSum(frame.data(), static_cast<uint32_t>(frame.size())) && frame[11] == code;
}

uint32_t hexField(const char* text, size_t size) {
    const std::string s(text, strnlen(text, size));
    return static_cast<uint32_t>(strtoul(s.c_str(), nullptr, 16));
}

// The type that converts an entry's value: the low byte of its type code, or for a text list (0x0A)
// the upper byte.
uint8_t conversionType(uint32_t code, bool* list = nullptr) {
    const uint8_t low = static_cast<uint8_t>(code);
    if (list)
        *list = low == 0x0A;
    return low == 0x0A ? static_cast<uint8_t>(code >> 8) : low;
}

uint32_t widthOf(uint8_t type) {
    return INV_CodeWidth(type, true);
}

void storeRaw(ts_VarList2& entry, uint32_t raw) {
    memset(entry.value, 0, 8);
    memcpy(entry.value, &raw, sizeof(raw));
    entry.reserved2 = kFilled;
}

void setText(ts_VarList2& entry, const std::string& text) {
    free(entry.valueText);
    entry.valueText = strdup(text.c_str());
}

// One field of a text list converted by the sub-type; false when it gives no value.
bool decodeListField(ts_VarList2& entry, uint8_t type, const uint8_t* data, uint32_t length) {
    std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), length));
    text = text.substr(0, kTextMax);
    const int wanted = entry.VarDescription.Champ2;
    size_t start = 0;
    for (int i = 0; i < wanted && start != std::string::npos; ++i) {
        start = text.find(';', start);
        if (start != std::string::npos)
            ++start;
    }
    if (wanted < 0 || start == std::string::npos)
        return false;
    const std::string field = text.substr(start, text.find(';', start) - start);
    // An empty field is no reading.
    if (field.empty())
        return false;
    if (type == 9) {
        setText(entry, field);
        return true;
    }
    char* end = nullptr;
    if (type == 8) {
        const float f = strtof(field.c_str(), &end);
        if (end == field.c_str())
            return false;
        uint32_t raw;
        memcpy(&raw, &f, sizeof(raw));
        storeRaw(entry, raw);
        return true;
    }
    const long long v = strtoll(field.c_str(), &end, 10);
    if (end == field.c_str() || widthOf(type) == 0)
        return false;
    storeRaw(entry, static_cast<uint32_t>(v));
    return true;
}

// Decodes the object's data into the entry; false when it gives no value.
bool decode(ts_VarList2& entry, const uint8_t* data, uint32_t length) {
    bool list = false;
    const uint8_t type = conversionType(hexField(entry.text1, sizeof(entry.text1)), &list);
    if (list)
        return decodeListField(entry, type, data, length);
    if (type == 9) {
        const uint32_t n = length > 0 ? data[0] : 0;
        if (n >= 1 && n <= kTextMax && n < length) {
            const std::string text(reinterpret_cast<const char*>(data + 1),
                                   strnlen(reinterpret_cast<const char*>(data + 1), n));
            if (!text.empty())
                setText(entry, text);
        }
        return true;
    }
    const uint32_t width = widthOf(type);
    if (width == 0 || length < width)
        return false;
    uint32_t raw = 0;
    for (uint32_t i = 0; i < width; ++i)
        raw = raw << 8 | data[i];
    storeRaw(entry, raw);
    return true;
}

bool scan(ts_InvInterface* iface, uint32_t pattern, int freeBits, uint16_t* codeType) {
    sendFrame(iface, DIEHLAKO_BuildFrame(pattern, DIEHLAKO_CMD_SCAN, 0x80, {static_cast<uint8_t>(freeBits)}));
    const std::vector<uint8_t> reply = receive(iface);
    if (reply.empty())
        return false;
    // Several devices answering at once garble the reply: it is an answer all the same.
    if (reply.size() >= DIEHLAKO_FRAME_MIN + 6 &&
        DIEHLAKO_verifyCheckSum(reply.data(), static_cast<uint32_t>(reply.size())))
        *codeType = static_cast<uint16_t>(reply[17] << 8 | reply[18]);
    return true;
}

void command(ts_InvInterface* iface, uint32_t destination, uint8_t code) {
    sendFrame(iface, DIEHLAKO_BuildFrame(destination, code, 0x80, {}));
    receive(iface);
}

bool skippedName(const std::string& name) {
    for (const char* word : {"Max", "Min", "Mean", "Peak", "Average"})
        if (name.find(word) != std::string::npos)
            return true;
    return false;
}

// Reads the object description list: the joined data of its packets, false when no list opened.
bool readDescriptionList(ts_InvInterface* iface, uint32_t address, std::vector<uint8_t>& data, uint32_t* counted) {
    static const char* fn = "DIEHLAKO_GetDataDescriptionListCommand";
    uint8_t control = 0x80;
    bool opened = false;
    unsigned announced = 0;
    unsigned received = 0;
    int failures = 0;
    *counted = 0;
    while (failures < (opened ? kListFailures : 1) && (!opened || received < announced)) {
        sendFrame(iface, DIEHLAKO_BuildFrame(address, DIEHLAKO_CMD_LIST, control, {0xFF}));
        const std::vector<uint8_t> reply = receive(iface);
        const bool listReply = reply.size() >= DIEHLAKO_FRAME_MIN && reply[11] == DIEHLAKO_REPLY_LIST;
        if (reply.empty() || (listReply && !good(reply, DIEHLAKO_REPLY_LIST)) || !listReply) {
            // Another code is no packet either: it counts against the same bound, so the reading ends.
            ++failures;
            continue;
        }
        failures = 0;
        const uint8_t replyControl = reply[12];
        if (replyControl & 0x80) {
            // A packet count of 128 could not be asked for: the counter would read as a first request.
            if (replyControl == 0xFF)
                return false;
            announced = replyControl - 0x7F;
            data.assign(static_cast<size_t>(announced) * 64, 0);
            received = 0;
            *counted = 0;
            opened = true;
        } else if (!opened) {
            ++failures;
            continue;
        }
        const uint32_t n = static_cast<uint32_t>(reply.size()) - DIEHLAKO_FRAME_MIN;
        if (*counted + n < data.size())
            memcpy(data.data() + *counted, reply.data() + 13, n);
        *counted += n;
        ++received;
        printf("%s;PACKET %d ", fn, static_cast<int>(received));
        control = static_cast<uint8_t>(received);
    }
    return opened;
}

} // namespace

std::vector<uint8_t> DIEHLAKO_BuildFrame(uint32_t destination, uint8_t command, uint8_t control,
                                         const std::vector<uint8_t>& data) {
    std::vector<uint8_t> frame = {0x16,
                                  kDle,
                                  0x02,
                                  static_cast<uint8_t>(destination >> 24),
                                  static_cast<uint8_t>(destination >> 16),
                                  static_cast<uint8_t>(destination >> 8),
                                  static_cast<uint8_t>(destination),
                                  kSender[0],
                                  kSender[1],
                                  kSender[2],
                                  kSender[3],
                                  command,
                                  control};
    frame.insert(frame.end(), data.begin(), data.end());
    frame.push_back(kDle);
    frame.push_back(0x03);
    frame.push_back(0);
    frame.push_back(0);
    const uint16_t crc = DIEHLAKO_calcChecksum(frame.data(), static_cast<uint32_t>(frame.size()));
    frame[frame.size() - 2] = static_cast<uint8_t>(crc >> 8);
    frame[frame.size() - 1] = static_cast<uint8_t>(crc);
    return frame;
}

std::vector<uint8_t> DIEHLAKO_Stuff(const std::vector<uint8_t>& frame) {
    std::vector<uint8_t> out;
    const size_t n = frame.size();
    for (size_t i = 0; i < n; ++i) {
        out.push_back(frame[i]);
        if (i >= 3 && i + 4 < n && frame[i] == kDle)
            out.push_back(kDle);
    }
    return out;
}

std::vector<uint8_t> DIEHLAKO_Unstuff(const uint8_t* raw, uint32_t length) {
    if (length < 7)
        return std::vector<uint8_t>(raw, raw + length);
    std::vector<uint8_t> out(raw, raw + 3);
    const uint32_t end = length - 4;
    uint32_t i = 3;
    while (i < end) {
        if (raw[i] == kDle && i + 1 < end)
            ++i;
        out.push_back(raw[i++]);
    }
    out.insert(out.end(), raw + end, raw + length);
    return out;
}

std::string DIEHLAKO_DescriptionLines(const uint8_t* data, uint32_t length) {
    static const char* fn = "DIEHLAKO_GetDataDescriptionListCommand";
    static const char* const kScales[8] = {"1", "10", "100", "1000", "10000", "0.001", "0.01", "0.1"};
    std::string text;
    int row = 1;
    uint32_t at = 0;
    while (at + 5 <= length) {
        const uint16_t object = static_cast<uint16_t>(data[at] << 8 | data[at + 1]);
        const uint16_t format = static_cast<uint16_t>(data[at + 2] << 8 | data[at + 3]);
        const uint32_t nameLength = data[at + 4];
        if (at + 5 + nameLength + 1 > length)
            break;
        const uint32_t unitLength = data[at + 5 + nameLength];
        if (at + 6 + nameLength + unitLength > length)
            break;
        const std::string name = INV_FieldText(data + at + 5, nameLength < 29 ? nameLength : 29);
        const std::string unit = INV_FieldText(data + at + 6 + nameLength, unitLength < 9 ? unitLength : 9);
        at += 6 + nameLength + unitLength;
        printf("%s; Obj ID %04X %04X Name [%s] Unit [%s]", fn, object, format, name.c_str(), unit.c_str());
        int type = -1;
        switch ((format >> 4) & 0xF) {
        case 0x0:
            type = 2;
            break;
        case 0x1:
            type = 5;
            break;
        case 0x2:
            type = 3;
            break;
        case 0x3:
            type = 6;
            break;
        case 0x4:
            type = 4;
            break;
        case 0x5:
            type = 7;
            break;
        case 0x8:
            type = 8;
            break;
        case 0xA:
            type = 9;
            break;
        default:
            break;
        }
        if (type < 0 || skippedName(name))
            continue;
        char line[160];
        snprintf(line, sizeof(line), "%d;0;%04X;%04X;%s;%s;%s;0;%d\n", row++, object, type, name.c_str(), unit.c_str(),
                 kScales[format & 0x7], (format & 0x400) ? 1 : 4);
        text += line;
    }
    return text;
}

std::string DIEHLAKO_FixedLines() {
    std::string text;
    int row = 1;
    for (const FixedRow& r : kFixedRows) {
        char line[160];
        snprintf(line, sizeof(line), "%d;0;%s;%s;%s;%s;%s;0;%d\n", row++, r.object, r.type, r.name, r.unit, r.scale,
                 r.action);
        text += line;
    }
    return text;
}

extern "C" {

uint16_t DIEHLAKO_calcChecksum(const uint8_t* frame, uint32_t length) {
    if (frame == nullptr || length < 6)
        return 0;
    return INV_Crc16Genibus(frame + 3, length >= 7 ? length - 7 : 0);
}

int DIEHLAKO_verifyCheckSum(const uint8_t* frame, uint32_t length) {
    if (frame == nullptr || length < 8)
        return 0;
    return DIEHLAKO_calcChecksum(frame, length) == (frame[length - 2] << 8 | frame[length - 1]) ? 1 : 0;
}

uint32_t DIEHLAKO_convertSn2Addr(const char* serial) {
    if (serial == nullptr || serial[0] == '\0' || strlen(serial) >= 20)
        return 0;
    const std::string text = serial;
    const size_t dot = text.find('.');
    if (dot == std::string::npos)
        return 0;
    const std::string first = text.substr(0, dot);
    std::string second = text.substr(dot + 1);
    second = second.substr(0, second.find('.'));
    if (first.size() < 4 || second.size() < 9)
        return 0;
    const std::string pieces[7] = {first.substr(0, 1),  first.substr(1, 2),  first.substr(3, 1), second.substr(0, 2),
                                   second.substr(2, 2), second.substr(4, 2), second.substr(6, 3)};
    uint32_t address = 0;
    for (int i = 0; i < 7; ++i) {
        const uint32_t value = static_cast<uint32_t>(strtoul(pieces[i].c_str(), nullptr, 10));
        address |= (value & kFields[i].mask) << kFields[i].shift;
    }
    return address;
}

void DIEHLAKO_convertAddr2Sn(uint32_t address, char* serial, size_t size) {
    unsigned long f[7];
    for (int i = 0; i < 7; ++i)
        f[i] = (address >> kFields[i].shift) & kFields[i].mask;
    snprintf(serial, size, "%lu%02lu%0lu.%02lu%02lu%02lu%03lu", f[0], f[1], f[2], f[3], f[4], f[5], f[6]);
}

const char* DIEHLAKO_getProductNumberBycodeType(uint16_t codeType) {
    printf("%s;codeType 0x%X", "DIEHLAKO_getProductNumberBycodeType", codeType);
    for (const Model& m : kModels)
        if (m.code == (codeType & 0x7F))
            return m.name;
    return "GENERIC";
}

int DIEHLAKO_SendCommand(ts_InvInterface* iface, uint32_t address, uint16_t object, uint8_t* data, uint32_t dataSize,
                         uint32_t* dataLength) {
    *dataLength = 0;
    uint8_t control = 0x80;
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        sendFrame(iface, DIEHLAKO_BuildFrame(address, DIEHLAKO_CMD_READ, control,
                                             {static_cast<uint8_t>(object >> 8), static_cast<uint8_t>(object)}));
        const std::vector<uint8_t> reply = receive(iface);
        if (!good(reply, DIEHLAKO_REPLY_READ))
            continue;
        if (reply.size() == DIEHLAKO_FRAME_MIN) {
            control = 0x00;
            continue;
        }
        const uint32_t n = static_cast<uint32_t>(reply.size()) - DIEHLAKO_FRAME_MIN;
        memcpy(data, reply.data() + 13, n < dataSize ? n : dataSize);
        *dataLength = n < dataSize ? n : dataSize;
        return 1;
    }
    return 0;
}

int DIEHLAKO_RequestSearch(ts_InvInterface* iface, uint16_t maxDevices, U_Event*, InvFoundDeviceFn found,
                           void* userData, unsigned logModule) {
    static const char* fn = "DIEHLAKO_RequestSearch";
    for (int i = 0; i < 4; ++i)
        command(iface, DIEHLAKO_BROADCAST, DIEHLAKO_CMD_RESET);
    uint32_t pattern = 0;
    int freeBits = 32;
    bool down = true;
    std::vector<uint32_t> list;
    unsigned repeats = 0;
    uint16_t codeType = 0;
    int result = 0;
    for (unsigned scans = 0; scans < kMaxScans; ++scans) {
        printf("%s;Scan address: 0x%08X range:%d [%d]", fn, pattern, freeBits, down ? 1 : 2);
        const bool answered = scan(iface, pattern, freeBits, &codeType);
        if (answered && freeBits > 0) {
            --freeBits;
            down = true;
            continue;
        }
        if (answered) {
            bool known = false;
            for (uint32_t a : list)
                known = known || a == pattern;
            if (known) {
                if (repeats > maxDevices)
                    break;
                ++repeats;
            } else if (list.size() < DIEHLAKO_SEARCH_MAX) {
                list.push_back(pattern);
                char serial[24];
                DIEHLAKO_convertAddr2Sn(pattern, serial, sizeof(serial));
                const char* model = DIEHLAKO_getProductNumberBycodeType(codeType);
                U_LogNotice(logModule, "[%s] inverter %s (%s)\n", fn, serial, model);
                if (found)
                    found(static_cast<uint16_t>(list.size() - 1), serial, model, pattern, userData);
                command(iface, pattern, DIEHLAKO_CMD_PASSIVE);
                if (list.size() == maxDevices) {
                    printf("%s;Scan OK", fn);
                    result = 1;
                    break;
                }
            }
            if (list.size() >= DIEHLAKO_SEARCH_MAX) {
                printf("%s;Scan OK", fn);
                result = 1;
                break;
            }
            down = false;
            freeBits = 1;
            continue;
        }
        if (freeBits == 32)
            break;
        if (!down) {
            ++freeBits;
            pattern = freeBits == 32 ? 0 : pattern & ~((1u << freeBits) - 1);
        } else if (freeBits > 0) {
            pattern |= 1u << freeBits;
            --freeBits;
        } else if (!(pattern & 1)) {
            pattern |= 1;
        } else {
            pattern &= ~1u;
            down = false;
            freeBits = 1;
        }
    }
    command(iface, DIEHLAKO_BROADCAST, DIEHLAKO_CMD_RESET);
    printf("%s;Discovery mode: %d/%d devices found\n", fn, static_cast<int>(list.size()), maxDevices);
    return result;
}

int DIEHLAKO_Device_GetInfo(ts_InvInterface* iface, const char* serialNumber, void* element, void** buffer) {
    static const char* fn = "DIEHLAKO_Device_GetInfo";
    auto* device = static_cast<ts_InvDeviceElement*>(element);
    if (device == nullptr)
        return 0;
    char given[21] = {0};
    snprintf(given, sizeof(given), "%s", serialNumber ? U_StrTrimLeft(serialNumber) : "");
    U_StrTrimRight(given, strlen(given));
    uint32_t address = device->Device_Adresse;
    if (address == 0)
        address = DIEHLAKO_convertSn2Addr(given);
    if (address == 0)
        return 0;
    uint8_t data[DIEHLAKO_FRAME_MAX] = {0};
    uint32_t length = 0;
    if (!DIEHLAKO_SendCommand(iface, address, kDeviceTypeObject, data, sizeof(data), &length))
        return 0;
    std::string type = "UNKNOWN";
    if (length > 0 && data[0] >= 1 && data[0] <= 29 && data[0] < length) {
        const std::string text = INV_FieldText(data + 1, data[0]);
        if (!text.empty())
            type = text;
    }
    char expected[24];
    DIEHLAKO_convertAddr2Sn(address, expected, sizeof(expected));
    printf("%s;SerialNumber [%s] PartNumber [%s]\n", fn, given, expected);
    if (strcmp(given, U_StrTrimLeft(expected)) != 0)
        return 0;
    device->Device_Adresse = address;
    if (buffer != nullptr) {
        free(*buffer);
        *buffer = strdup(type.c_str());
    }
    return 1;
}

int DIEHLAKO_Data_Collect2(ts_InvInterface* iface, uint32_t address, ts_VarList2* varList, int count, void*,
                           unsigned logModule) {
    if (iface == nullptr || varList == nullptr || count <= 0)
        return 0;
    uint8_t data[DIEHLAKO_FRAME_MAX] = {0};
    uint32_t length = 0;
    // The object of the last successful read; its data stays in `data` for the lines after it.
    bool have = false;
    uint32_t lastObject = 0;
    int collected = 0;
    for (int i = 0; i < count; ++i)
        varList[i].reserved2 = 0;
    for (int i = 0; i < count; ++i) {
        ts_VarList2& entry = varList[i];
        if (entry.action != 2 && entry.action != 4 && entry.action != 8)
            continue;
        const uint32_t object = hexField(entry.text2, sizeof(entry.text2));
        if (!have || object != lastObject) {
            memset(data, 0, sizeof(data));
            COM_Sleep(iface->pauseMs);
            have = object <= 0xFFFF && object != 0 &&
                   DIEHLAKO_SendCommand(iface, address, static_cast<uint16_t>(object), data, sizeof(data), &length);
            lastObject = object;
            // A read that failed is no reading: nothing is decoded from it.
            if (!have)
                continue;
        }
        if (decode(entry, data, length))
            collected += entry.action == 2 ? 3 : 1;
    }
    U_LogDebug(logModule, "[DIEHLAKO_Data_Collect2] %d data collected\n", collected);
    return collected;
}

int DIEHLAKO_Data_GetValue(ts_VarList2* entry, double* value, char** text) {
    if (entry == nullptr)
        return 0;
    const uint8_t type = conversionType(hexField(entry->text1, sizeof(entry->text1)));
    return INV_CodedEntryValue(*entry, type, entry->reserved2 == kFilled, true, value, text);
}

int DIEHLAKO_DefFile_Create(ts_InvInterface* iface, unsigned long address, const char* path, unsigned) {
    static const char* fn = "DIEHLAKO_DefFile_Create";
    FILE* probe = path ? fopen(path, "w") : nullptr;
    if (probe == nullptr)
        return 0;
    fclose(probe);
    std::vector<uint8_t> list;
    uint32_t counted = 0;
    std::string lines;
    if (iface != nullptr && address <= UINT32_MAX &&
        readDescriptionList(iface, static_cast<uint32_t>(address), list, &counted))
        lines = DIEHLAKO_DescriptionLines(list.data(),
                                          counted < list.size() ? counted : static_cast<uint32_t>(list.size()));
    else
        lines = DIEHLAKO_FixedLines();
    if (!INV_WriteDefinitionFile(path, lines))
        return 0;
    printf("%s;Created definition file %s success\n", fn, path);
    return 1;
}

uint8_t DIEHLAKO_GetType(ts_DefVariable2* definition) {
    const char* info3 = definition ? definition->info3 : nullptr;
    return INV_CodeTolm1Type(conversionType(info3 ? static_cast<uint32_t>(strtoul(info3, nullptr, 16)) : 0), true);
}

} // extern "C"
