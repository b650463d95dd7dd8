// KACO requests, answer decoding, exchanges, search, identification, collection and definition file.
#include "protocols/inverter/drivers/Kaco.h"

#include "foundation/base/Assert.h"
#include "gateway/RepeatedLog.h"
#include "protocols/inverter/drivers/ComPort.h"
#include "protocols/inverter/drivers/DriverChecks.h"
#include "protocols/inverter/drivers/InvDrivers.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Counts the first try as well. A failed send, an empty reception and a rejected answer each use
// up one attempt.
constexpr int kAttempts = 3;
// These match the values KacInitInterface gives the port, and search applies them again when it
// ends.
constexpr int kFirstByteMs = 1000;
constexpr int kInterByteMs = 100;
// Value of reserved2 that marks an entry as read by the latest collection; KAC_Data_GetValue
// refuses an entry without it.
constexpr uint8_t kFilled = 1;
// The length of an older three-phase inverter's phase-3 answer; any other is the yield counters.
constexpr int kPhaseThreeLength = 54;
// Command number of the computed totals. It is never sent to a device: KAC_Data_Collect answers it
// from sums of its own.
constexpr int kTotal = 100;
// These two codes are the types used in the definition rows and returned by KAC_GetType; an entry
// with another type is handled as a 32-bit integer.
constexpr uint8_t kFloat = 10;
constexpr uint8_t kText = 11;

bool traces() {
    return g_ConfigIni != 0;
}

// The fields of an answer between its common part and its carriage return: separated by spaces, an
// empty field (two spaces in a row) skipped.
class Fields {
public:
    // Keeps a pointer to the text without copying it, so the text must outlive the object. The end
    // is exclusive: it is the index of the closing carriage return.
    Fields(const char* text, size_t end) : m_text(text), m_end(end) {}
    // Skips the common part; false when nothing follows it.
    bool skipFirst() {
        while (m_pos < m_end && m_text[m_pos] != ' ')
            ++m_pos;
        return m_pos < m_end;
    }
    // The next non-empty field; false when none is left (before the last one, once kept back).
    bool next(std::string* field) {
        skipBlanks();
        // When the last field is kept back, skipping blanks stops exactly at its first character,
        // so a later rest() starts there.
        if (m_pos >= m_valuesEnd)
            return false;
        const size_t start = m_pos;
        while (m_pos < m_valuesEnd && m_text[m_pos] != ' ')
            ++m_pos;
        field->assign(m_text + start, m_pos - start);
        return true;
    }
    // Keeps the last field (the check field that closes the answer) from next(): an answer with
    // fewer values than it announces never gives its check as a value. rest() still reads it.
    void keepLastBack() {
        // Has to follow skipFirst, since the search backwards stops at the current position. With
        // "A B 1234 " left, it steps over the final blank, then over 1234, and values end where
        // 1234 begins.
        size_t last = m_end;
        while (last > m_pos && m_text[last - 1] == ' ')
            --last;
        while (last > m_pos && m_text[last - 1] != ' ')
            --last;
        m_valuesEnd = last;
    }
    // Where the next non-empty field starts (the end when none).
    size_t nextStart() {
        skipBlanks();
        return m_pos;
    }
    // The rest up to the carriage return, trailing blanks removed; false when nothing is left.
    bool rest(std::string* field, size_t* start) {
        *start = nextStart();
        // Tests the real end, not the end of the values, which is how a kept-back field is
        // reached. The text is handed over as it stands, and the callers trim it themselves.
        if (m_pos >= m_end)
            return false;
        field->assign(m_text + m_pos, m_end - m_pos);
        m_pos = m_end;
        return true;
    }

private:
    void skipBlanks() {
        while (m_pos < m_end && m_text[m_pos] == ' ')
            ++m_pos;
    }
    const char* m_text;
    size_t m_end;
    // Has to stay declared after m_end, because members are initialised in declaration order and
    // this one copies it.
    size_t m_valuesEnd = m_end;
    size_t m_pos = 0;
};

// Fields are cut at spaces alone, so tabs and line ends can still cling to one. A text made of
// nothing else becomes empty.
std::string trimRight(const std::string& s) {
    const size_t last = s.find_last_not_of(" \t\r\n\v\f");
    return last == std::string::npos ? std::string() : s.substr(0, last + 1);
}

// Keeps the text at the position when it fits and the position is one of the 23.
void keep(ts_KacTrame* frame, int position, const std::string& text) {
    // One byte must remain for the closing NUL. A refused text leaves the position as the empty
    // string set by KAC_ParseTrame, which KAC_Data_Collect takes as not answered.
    if (position < 0 || position >= KAC_VALUE_COUNT || text.size() >= KAC_TEXT_SIZE)
        return;
    memcpy(frame->values[position], text.data(), text.size());
    frame->values[position][text.size()] = '\0';
}

// Each call replaces the previous text, so after an answer with several values the last one that
// fitted remains here, whether or not it is a type.
void keepType(ts_KacTrame* frame, const std::string& text) {
    if (text.size() >= KAC_TEXT_SIZE)
        return;
    memcpy(frame->typeName, text.data(), text.size());
    frame->typeName[text.size()] = '\0';
}

// Both ends are included and the sum is kept modulo 256: bytes adding up to 0x1F4 give 0xF4.
uint8_t byteSum(const uint8_t* bytes, size_t first, size_t last) {
    unsigned sum = 0;
    for (size_t i = first; i <= last; ++i)
        sum += bytes[i];
    return static_cast<uint8_t>(sum);
}

// A check field in hexadecimal: false for anything but hexadecimal digits (empty reads as 0).
bool readHex(const std::string& text, unsigned long* value) {
    // Digits are tested first because strtoul alone would also take a sign, leading blanks or a 0x
    // prefix. Eight digits at most keep the value within 32 bits.
    if (text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos || text.size() > 8)
        return false;
    *value = text.empty() ? 0 : strtoul(text.c_str(), nullptr, 16);
    return true;
}

// The CRC field that closes an answer, against the CRC of the bytes from "*" up to the space
// before it.
bool crcMatches(Fields& fields, const uint8_t* answer, const char* fn, const char* format) {
    std::string field;
    size_t start = 0;
    if (!fields.rest(&field, &start))
        return false;
    field = trimRight(field);
    unsigned long read = 0;
    // If values are still unread, the rest holds a space between them and the CRC, and readHex
    // refuses it. An answer longer than expected therefore fails here.
    if (start < 2 || !readHex(field, &read))
        return false;
    // Index 0 is the leading line feed and is left out. With the CRC starting at index 60, the 59
    // bytes from 1 to 59 are covered, including the space just before it.
    const uint16_t calc = KACO_calcChecksum(answer + 1, static_cast<uint32_t>(start - 1));
    if (g_ConfigIni > 1)
        printf(format, fn, calc, static_cast<unsigned>(read));
    return read == calc;
}

bool parseOldData(const uint8_t* answer, const char* text, size_t end, ts_KacTrame* frame, char command) {
    const char r = text[4];
    frame->replyCommand = r;
    // An older three-phase inverter answers command 0 with reply 4. It is accepted without a check
    // and without values; the kind alone tells readStandard to go on with command 1.
    if (command == '0' && r == '4') {
        frame->kind = 2;
        return true;
    }
    // An echoed command 1, 2 or 3 is one phase of a three-phase inverter; anything else starts as
    // kind 1 and may become kind 3 below.
    frame->kind = (command == '1' || command == '2' || command == '3') && r == command ? 2 : 1;
    Fields fields(text, end);
    if (!fields.skipFirst())
        return false;
    int number = 0;
    int stored = 0;
    bool checked = false;
    uint8_t check = 0;
    size_t checkStart = 0;
    std::string field;
    for (;;) {
        const size_t start = fields.nextStart();
        if (!fields.next(&field))
            break;
        // Field 9 is the check byte and takes no position. Fields 0 to 8 go to positions 0 to 8,
        // field 10, the type, to position 9, and field 11, which marks kind 3, to position 10, as
        // the definition rows expect.
        if (number == 9) {
            check = static_cast<uint8_t>(field[0]);
            checkStart = start;
            checked = true;
        } else {
            if (number == 10)
                keepType(frame, trimRight(field));
            if (number == 11)
                frame->kind = 3;
            // A text too long keeps its position empty, so the later values stay where they are.
            keep(frame, stored++, trimRight(field));
        }
        ++number;
    }
    if (!checked)
        return false;
    // The sum runs from the star through the space before the check byte, on the bytes as
    // received. A check byte of zero is refused even if the sum is zero.
    const uint8_t sum = byteSum(answer, 1, checkStart - 1);
    if (check != 0 && check == sum)
        return true;
    static InvLineReport reports;
    reports.log(INV_LINE_LOG_MODULE, U_LOG_WARNING, ";INV;%s;Error CheckSum %X=%X", "KAC_ParseTrame", check, sum);
    return false;
}

// Reads the announced field count, the type and the values, then the CRC. The count decides the
// kind, and with it the value names that KAC_DefinitionLines gives the positions.
bool parseNewData(const uint8_t* answer, Fields& fields, ts_KacTrame* frame) {
    std::string field;
    if (!fields.next(&field))
        return false;
    char* stop = nullptr;
    errno = 0;
    const long n = strtol(field.c_str(), &stop, 10);
    // The count must be a whole number with nothing after it, as it controls how many fields are
    // taken as values.
    if (stop == field.c_str() || *stop != '\0' || errno != 0)
        return false;
    if (!fields.next(&field))
        return false;
    keepType(frame, trimRight(field));
    keep(frame, 0, trimRight(field));
    frame->kind = n == 17 ? 7 : n == 20 ? 5 : n == 16 ? 6 : 4;
    // The count includes itself and the type, so values start at field 3 and position 1. A count
    // of 17 fills positions 1 to 15, which with the type at 0 makes the 16 names of kind 7.
    for (long f = 3; f <= n; ++f) {
        // A count that is too high runs out of fields here or uses up the CRC as a value; both end
        // in refusal.
        if (!fields.next(&field))
            return false;
        keep(frame, static_cast<int>(f - 2), trimRight(field));
    }
    return crcMatches(fields, answer, "_KAC_Parse_DataRead", ";INV;%s;CRC16 calc %X CRC16 read %X\n");
}

// The yield counters and the version list: no check.
bool parseList(Fields& fields, ts_KacTrame* frame) {
    std::string field;
    // Takes at most seven fields. A shorter answer is still valid and leaves the later positions
    // empty.
    for (int i = 0; i < 7 && fields.next(&field); ++i) {
        keepType(frame, trimRight(field));
        keep(frame, i, trimRight(field));
    }
    return true;
}

bool parseSerial(const uint8_t* answer, Fields& fields, ts_KacTrame* frame) {
    std::string field;
    if (!fields.next(&field))
        return false;
    keepType(frame, trimRight(field));
    keep(frame, 0, trimRight(field));
    return crcMatches(fields, answer, "_KAC_Parse_ReadSerial", ";INV;%s;CRC16 calc %X, read %X\n");
}

bool parseType(const uint8_t* answer, Fields& fields, ts_KacTrame* frame) {
    static const char* fn = "_KAC_Parse_InverterType";
    std::string field;
    if (!fields.next(&field))
        return false;
    keepType(frame, trimRight(field));
    keep(frame, 0, trimRight(field));
    std::string check;
    size_t start = 0;
    if (!fields.rest(&check, &start))
        return false;
    check = trimRight(check);
    // The length of the last field tells which check the device uses: four characters are a
    // hexadecimal CRC, one character is a raw sum byte, and another length is refused.
    if (check.size() == 4) {
        unsigned long read = 0;
        if (!readHex(check, &read))
            return false;
        const uint16_t calc = KACO_calcChecksum(answer + 1, static_cast<uint32_t>(start - 1));
        if (g_ConfigIni > 1)
            printf(";INV;%s;CRC16 calc %X, read %X\n", fn, calc, static_cast<unsigned>(read));
        if (read != calc) {
            static InvLineReport reports;
            reports.log(INV_LINE_LOG_MODULE, U_LOG_WARNING, ";INV;%s;CRC16 error calc %X, read %X", fn, calc,
                        static_cast<unsigned>(read));
            return false;
        }
        return true;
    }
    if (check.size() != 1)
        return false;
    const uint8_t read = static_cast<uint8_t>(check[0]);
    // Covers the same bytes as the CRC, from the star through the space before the check.
    const uint8_t sum = byteSum(answer, 1, start - 1);
    if (read != 0 && read == sum)
        return true;
    static InvLineReport reports;
    reports.log(INV_LINE_LOG_MODULE, U_LOG_WARNING, ";INV;%s;Error CheckSum %X=%X", fn, read, sum);
    return false;
}

bool parseExtVersion(const uint8_t* answer, Fields& fields, ts_KacTrame* frame) {
    std::string field;
    fields.keepLastBack();
    if (fields.next(&field)) {
        keepType(frame, trimRight(field));
        keep(frame, 0, trimRight(field));
        // A first field of one character allows nine more values, up to position 9; a longer one
        // allows seven, up to position 7. These are upper limits, so a shorter answer passes if
        // its CRC matches.
        const int more = field.size() == 1 ? 9 : 7;
        int stored = 1;
        for (int i = 0; i < more && fields.next(&field); ++i) {
            keepType(frame, trimRight(field));
            keep(frame, stored++, trimRight(field));
        }
    }
    return crcMatches(fields, answer, "_KAC_Parse_ExtSoftwareVersion", ";INV;%s;CRC16 calc %X, read %X\n");
}

// Reads the standard data: command 0, then command 1 for an older three-phase inverter (whose
// answer replaces the first).
bool readStandard(ts_InvInterface* iface, int address, ts_KacTrame* frame) {
    if (!KAC_SendCommande(iface, address, '0', frame))
        return false;
    // The second exchange runs just for kind 2, whose first answer has neither type nor values. If
    // it fails, the whole read fails.
    return frame->kind != 2 || KAC_SendCommande(iface, address, '1', frame);
}

// For callers that must return some name. The search does not use it and passes over a device
// without a type.
std::string typeOrGeneric(const ts_KacTrame& frame) {
    return frame.typeName[0] ? std::string(frame.typeName) : std::string("GENERIC");
}

// A negative address scans the whole range, a positive one asks that address alone and zero asks
// none. Returns 1 when the requested number of devices was found, and 0 when the range ended first
// or the search was aborted.
int search(ts_InvInterface* iface, uint16_t maxDevices, long protocolAddr, U_Event* abortEvent, InvFoundDeviceFn found,
           InvFoundDevice2Fn found2, void* userData) {
    static const char* fn = "KAC_RequestSearch2";
    long first = 1;
    long last = KAC_ADDR_DEVICE_MAX;
    if (protocolAddr == 0) {
        // With first at 1 and last at 0 the loop body is never entered, so no request is sent.
        last = 0;
    } else if (protocolAddr > KAC_ADDR_DEVICE_MAX) {
        U_ASSERT(protocolAddr <= KAC_ADDR_DEVICE_MAX);
        first = last = KAC_ADDR_DEVICE_MAX;
    } else if (protocolAddr > 0) {
        first = last = protocolAddr;
    }
    int count = 0;
    int result = 0;
    for (long a = first; a <= last; ++a) {
        if (INV_AbortRequested(abortEvent, 100)) {
            printf("%s;Abort requested\n", fn);
            // Devices already reported stay reported, and the time-outs below are still set.
            break;
        }
        ts_KacTrame frame;
        const int address = static_cast<int>(a);
        if (readStandard(iface, address, &frame) && frame.typeName[0] != '\0') {
            char serial[16];
            // The serial number is made up from the address, so address 7 is reported as ADDR7 and
            // no extra request is needed.
            snprintf(serial, sizeof(serial), "ADDR%d", address);
            // The extended callback wins if both are given. Either receives the count before it is
            // raised, so the first device has index 0.
            if (found2)
                found2(static_cast<uint16_t>(count), serial, frame.typeName, "Inverter",
                       static_cast<unsigned long>(address), 0, userData);
            else if (found)
                found(static_cast<uint16_t>(count), serial, frame.typeName, static_cast<unsigned long>(address),
                      userData);
            ++count;
        }
        if (count == maxDevices) {
            result = 1;
            break;
        }
    }
    printf(";INV;%s;Discovery mode: %d/%d devices found\n", fn, count, maxDevices);
    COM_SetTimeouts(INV_Port(iface), kFirstByteMs, kInterByteMs);
    return result;
}

// A definition row: position, command, name, unit, type code, action.
struct Row {
    const char* position;
    const char* command;
    const char* name;
    const char* unit;
    int type;
    int action;
};

void addRow(std::string& out, int& index, const Row& row, const std::string& suffix = "") {
    // The first row of kind 1 becomes "1;0;0;6;Status;-;1;0;8". A row beyond 159 characters would
    // be cut and lose its line feed, running into the next one.
    char line[160];
    snprintf(line, sizeof(line), "%d;%s;%s;%d;%s%s;%s;1;0;%d\n", index++, row.position, row.command, row.type, row.name,
             suffix.c_str(), row.unit, row.action);
    out += line;
}

// Kinds 2 and 3 reuse the first ten rows by index, so these must stay first and in the order of
// their positions.
const Row kOldRows[] = {
    {"0", "0", "Status", "-", 6, 8},
    {"1", "0", "Generator Voltage", "V", 6, 2},
    {"2", "0", "Generator Current", "A", 10, 2},
    {"3", "0", "Generator Power", "W", 10, 2},
    {"4", "0", "Grid Voltage", "V", 6, 2},
    {"5", "0", "Grid Current", "A", 10, 2},
    {"6", "0", "Grid Power", "W", 10, 2},
    {"7", "0", "Inverter Temperature", "C", 6, 2},
    {"8", "0", "Daily Energy", "Wh", 6, 4},
    {"9", "0", "Inverter type", "-", 11, 1},
    {"0", "3", "AC-daily yield (peak)", "W", 6, 4},
    {"1", "3", "Daily yield", "kWh*10", 6, 4},
    {"2", "3", "Short-time-counter", "kWh*10", 6, 4},
    {"3", "3", "Total yield", "kWh*10", 6, 4},
    {"4", "3", "Daily yield hours", "hhhhhh:mm", 11, 4},
    {"5", "3", "Short time counter hours", "hhhhhh:mm", 11, 4},
    {"6", "3", "Total yield hours", "hhhhhh:mm", 11, 4},
};

// The new generation's standard values by name: unit, type code, action.
struct NgValue {
    const char* name;
    const char* unit;
    int type;
    int action;
};

const NgValue kNgValues[] = {
    {"Type", "-", 11, 1}, {"Status", "-", 6, 8}, {"Udc1", "V", 10, 2},      {"Idc1", "A", 10, 2},
    {"Pdc1", "W", 10, 2}, {"Udc2", "V", 10, 2},  {"Idc2", "A", 10, 2},      {"Pdc2", "W", 10, 2},
    {"Udc3", "V", 10, 2}, {"Idc3", "A", 10, 2},  {"Pdc3", "W", 10, 2},      {"Uac1", "V", 10, 2},
    {"Iac1", "A", 10, 2}, {"Uac2", "V", 10, 2},  {"Iac2", "A", 10, 2},      {"Uac3", "V", 10, 2},
    {"Iac3", "A", 10, 2}, {"Pdc", "W", 6, 2},    {"Pac", "W", 6, 2},        {"CosPhi", "-", 11, 2},
    {"T", "C", 10, 2},    {"Eday", "Wh", 6, 4},  {"Frequency", "Hz", 6, 2},
};

const NgValue& ngValue(const std::string& name) {
    for (const NgValue& v : kNgValues)
        if (name == v.name)
            return v;
    // An unknown name yields the Type entry rather than dropping the row, so the positions after
    // it do not shift.
    return kNgValues[0];
}

// The index of a name is its position in the answer to command 0, so the order must follow what
// parseNewData stores. Kind 6, with 16 announced fields, has 15 names; kind 5, with 20, has 19.
const std::vector<std::string>& ngNames(int kind) {
    static const std::vector<std::string> four = {"Type", "Status", "Udc1", "Idc1",   "Pdc1", "Udc2", "Idc2", "Pdc2",
                                                  "Udc3", "Idc3",   "Pdc3", "Uac1",   "Iac1", "Uac2", "Iac2", "Uac3",
                                                  "Iac3", "Pdc",    "Pac",  "CosPhi", "T",    "Eday"};
    static const std::vector<std::string> five = {"Type", "Status", "Udc1",   "Idc1", "Pdc1", "Udc2", "Idc2",
                                                  "Pdc2", "Uac1",   "Iac1",   "Uac2", "Iac2", "Uac3", "Iac3",
                                                  "Pdc",  "Pac",    "CosPhi", "T",    "Eday"};
    static const std::vector<std::string> six = {"Type", "Status", "Udc1", "Idc1", "Uac1",   "Iac1", "Uac2", "Iac2",
                                                 "Uac3", "Iac3",   "Pdc",  "Pac",  "CosPhi", "T",    "Eday"};
    static const std::vector<std::string> seven = {"Type",      "Status", "Udc1", "Idc1", "Uac1", "Iac1",
                                                   "Uac2",      "Iac2",   "Uac3", "Iac3", "Pdc",  "Pac",
                                                   "Frequency", "CosPhi", "T",    "Eday"};
    return kind == 4 ? four : kind == 5 ? five : kind == 6 ? six : seven;
}

// Rows with the same command stand together. Collected in this order, a command is sent once for
// its whole group.
const Row kNgBlock[] = {
    {"0", "3", "AC-daily yield (peak)", "W", 6, 4},
    {"1", "3", "Daily yield", "Wh", 6, 4},
    {"2", "3", "Short-time-counter", "Wh", 6, 4},
    {"3", "3", "Total yield", "Wh", 6, 4},
    {"4", "3", "Daily yield hours", "hhhhhh:mm", 11, 4},
    {"5", "3", "Short time counter hours", "hhhhhh:mm", 11, 4},
    {"6", "3", "Total yield hours", "hhhhhh:mm", 11, 4},
    {"0", "s", "Serial Number", "-", 11, 1},
    {"1", "8", "ARM version", "-", 11, 1},
    {"2", "8", "ARM checksum", "-", 11, 1},
    {"4", "8", "Config version", "-", 11, 1},
    {"5", "8", "Config checksum", "-", 11, 1},
    {"7", "8", "DSP version", "-", 11, 1},
    {"8", "8", "DSP checksum", "-", 11, 1},
    {"0", "9", "Inverter type", "-", 11, 1},
    {"2", "v", "ARM version", "-", 11, 1},
    {"3", "v", "ARM checksum", "-", 11, 1},
    {"5", "v", "Config version", "-", 11, 1},
    {"6", "v", "Config checksum", "-", 11, 1},
    {"8", "v", "DSP version", "-", 11, 1},
    {"9", "v", "DSP checksum", "-", 11, 1},
};

// Command v has its own meaning of the positions for this kind, so these rows cannot be shared
// with the block above.
const Row kKindSevenBlock[] = {
    {"0", "s", "Serial Number", "-", 11, 1},      {"0", "9", "Inverter type", "-", 11, 1},
    {"1", "v", "HMI version", "-", 11, 1},        {"3", "v", "DSP1-CPU1 version", "-", 11, 1},
    {"4", "v", "DSP1-CPU1 checksum", "-", 11, 1}, {"6", "v", "DSP1-CPU2 version", "-", 11, 1},
    {"7", "v", "DSP1-CPU2 checksum", "-", 11, 1},
};

void storeText(ts_VarList2& entry, const char* text) {
    // The entry owns its text. The old one is freed first, so the pointer must be null or come
    // from the heap.
    free(entry.valueText);
    entry.valueText = strndup(text, KAC_TEXT_SIZE);
}

bool readLong(const char* text, long* value) {
    char* stop = nullptr;
    errno = 0;
    *value = strtol(text, &stop, 10);
    // Characters after the number are tolerated, so "12x" reads as 12, but a value outside 32 bits
    // is refused because the callers store it as int32_t.
    return stop != text && errno == 0 && *value >= INT32_MIN && *value <= INT32_MAX;
}

bool readReal(const char* text, float* value) {
    char* stop = nullptr;
    *value = strtof(text, &stop);
    return stop != text;
}

} // namespace

// Address 7 with command 0 gives the five bytes "#070" and a carriage return. The address must be
// below 100, since a third digit would push the carriage return out of the five bytes copied.
std::vector<uint8_t> KAC_BuildRequest(int address, char command) {
    char text[8];
    snprintf(text, sizeof(text), "#%02lu%c\r", static_cast<unsigned long>(address), command);
    return std::vector<uint8_t>(text, text + 5);
}

// Numbers the rows from 1 through the whole text. An unknown kind gives an empty string, which
// KAC_DefFile_Create treats as failure.
std::string KAC_DefinitionLines(int kind) {
    std::string out;
    int index = 1;
    switch (kind) {
    case 1:
        for (const Row& row : kOldRows)
            addRow(out, index, row);
        break;
    // Ten rows for each phase, read with commands 1, 2 and 3 and named L1 to L3, plus two totals
    // make 32 rows.
    case 2: {
        const char* commands[] = {"1", "2", "3"};
        for (int phase = 0; phase < 3; ++phase) {
            for (int p = 0; p < 10; ++p) {
                Row row = kOldRows[p];
                row.command = commands[phase];
                // The row is a copy, so this changes the status action of phases 2 and 3 without
                // touching the shared table.
                if (p == 0 && phase > 0)
                    row.action = 4;
                addRow(out, index, row, " L" + std::to_string(phase + 1));
            }
        }
        // The totals have to come last: KAC_Data_Collect fills them from the phase values it has
        // read earlier in the same call.
        addRow(out, index, {"0", "100", "Grid Power Total", "W", 10, 4});
        addRow(out, index, {"1", "100", "Daily Energy Total", "Wh", 6, 4});
        break;
    }
    case 3:
        for (int p = 0; p < 10; ++p)
            addRow(out, index, kOldRows[p]);
        // Position 10 is where parseOldData puts the extra field that marks this kind.
        addRow(out, index, {"10", "0", "Total Energy", "Wh", 6, 4});
        break;
    case 4:
    case 5:
    case 6:
    case 7: {
        const auto& names = ngNames(kind);
        for (size_t p = 0; p < names.size(); ++p) {
            const NgValue& v = ngValue(names[p]);
            const std::string position = std::to_string(p);
            // The row borrows the characters of the position string, which lives until the end of
            // this pass; addRow copies them before that.
            addRow(out, index, {position.c_str(), "0", v.name, v.unit, v.type, v.action});
        }
        if (kind == 7)
            for (const Row& row : kKindSevenBlock)
                addRow(out, index, row);
        else
            for (const Row& row : kNgBlock)
                addRow(out, index, row);
        break;
    }
    default:
        break;
    }
    return out;
}

extern "C" {

uint16_t KACO_calcChecksum(const uint8_t* bytes, uint32_t length) {
    if (bytes == nullptr || length == 0)
        return 0;
    return INV_Crc16X25(bytes, length);
}

// Checks the frame and the address, then picks a parser by command and reply. The frame is cleared
// first but may be partly filled when 0 is returned, so its content counts only after a 1.
int KAC_ParseTrame(const uint8_t* answer, ts_KacTrame* frame, int length, int expectedAddress, char command) {
    static const char* fn = "KAC_ParseTrame";
    if (frame == nullptr)
        return 0;
    memset(frame, 0, sizeof(*frame));
    // Five bytes are the least that hold the line feed, the star, two address digits and the reply
    // character read below.
    if (answer == nullptr || length < 5 || length > static_cast<int>(KAC_ANSWER_MAX))
        return 0;
    // A work copy with a NUL after it, read as text; the checks run on the bytes as received.
    char text[KAC_ANSWER_MAX + 1] = {0};
    memcpy(text, answer, static_cast<size_t>(length));
    if (g_ConfigIni > 1)
        printf("%s;Received frame %s\n", fn, text);
    if (text[0] != '\n' || text[1] != '*' || text[2] < '0' || text[2] > '9' || text[3] < '0' || text[3] > '9')
        return 0;
    frame->replyAddress = (text[2] - '0') * 10 + (text[3] - '0');
    // An answer from another address is refused, so a late reply cannot be taken for this
    // device's.
    if (frame->replyAddress != expectedAddress)
        return 0;
    // The answer ends at its last carriage return (a sum byte may be one too); none: a cut answer.
    const char* cr = static_cast<const char*>(memrchr(text, '\r', static_cast<size_t>(length)));
    if (cr == nullptr || cr - text < 5)
        return 0;
    const size_t end = static_cast<size_t>(cr - text);
    const char r = text[4];
    // Command 3 has two meanings: the third phase of an older inverter or the yield counters. The
    // answer's length separates them, and 54 bytes lead to the older format unless the reply is n.
    const bool listed = command == 'v' || command == 's' || (command >= '4' && command <= '9') ||
                        (command == '3' && length != kPhaseThreeLength);
    if (r != 'n' && !listed)
        return parseOldData(answer, text, end, frame, command) ? 1 : 0;
    // A new-generation inverter answers command 0 with n; it is stored as 0 so that the frame
    // shows the command.
    frame->replyCommand = r == 'n' ? '0' : r;
    Fields fields(text, end);
    // Command 7 is accepted without any field after the common part, and nothing is stored for it.
    if (!fields.skipFirst() && command != '7')
        return 0;
    bool valid = false;
    switch (command) {
    case '0':
        valid = parseNewData(answer, fields, frame);
        break;
    case '3':
    case '8':
        valid = parseList(fields, frame);
        break;
    case 's':
        valid = parseSerial(answer, fields, frame);
        break;
    case '9':
        valid = parseType(answer, fields, frame);
        break;
    case 'v':
        valid = parseExtVersion(answer, fields, frame);
        break;
    case '7':
        valid = true;
        break;
    // Reached by commands 4 to 6, for example, or by a reply n to command 1 or 2.
    default:
        valid = false;
        break;
    }
    return valid ? 1 : 0;
}

// Repeats the whole exchange until an answer passes KAC_ParseTrame or the attempts run out. The
// address range is checked here, so callers can pass on an address they have not limited
// themselves.
int KAC_SendCommande(ts_InvInterface* iface, int address, char command, ts_KacTrame* frame) {
    static const char* fn = "KAC_SendCommande";
    if (iface == nullptr || frame == nullptr || address < 1 || address > KAC_ADDR_DEVICE_MAX)
        return 0;
    const std::vector<uint8_t> request = KAC_BuildRequest(address, command);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // Cleared for each attempt so that nothing of a rejected answer remains. The reception is
        // limited to one byte less than the array.
        uint8_t received[KAC_ANSWER_MAX + 1] = {0};
        if (!COM_PutBuffer(INV_Port(iface), request.data(), static_cast<uint32_t>(request.size())))
            continue;
        if (traces())
            printf("%s;KAC_SendBuffer\n", fn);
        uint16_t count = 0;
        if (!COM_GetBuffer(INV_Port(iface), received, KAC_ANSWER_MAX, &count) || count == 0)
            continue;
        if (traces())
            printf("%s;KAC_GetBuffer %d\n", fn, count);
        if (KAC_ParseTrame(received, frame, count, address, command))
            return 1;
    }
    return 0;
}

int KAC_RequestSearch(ts_InvInterface* iface, uint16_t maxDevices, U_Event* abortEvent, InvFoundDeviceFn found,
                      void* userData, unsigned) {
    // The -1 asks for the whole address range.
    return search(iface, maxDevices, -1, abortEvent, found, nullptr, userData);
}

int KAC_RequestSearch2(ts_InvInterface* iface, uint16_t maxDevices, long target, U_Event* abortEvent, int,
                       InvFoundDevice2Fn found2, void* userData, unsigned) {
    return search(iface, maxDevices, target, abortEvent, nullptr, found2, userData);
}

// The serial number only has to be present; the exchange uses the address in the device element. A
// device that answers without a type still succeeds and is named GENERIC.
int KAC_Device_GetInfo(ts_InvInterface* iface, const char* serialNumber, void* element, void** buffer) {
    const auto* device = static_cast<ts_InvDeviceElement*>(element);
    if (iface == nullptr || serialNumber == nullptr || serialNumber[0] == '\0' || device == nullptr ||
        device->Device_Adresse == 0)
        return 0;
    ts_KacTrame frame;
    if (!readStandard(iface, static_cast<int>(device->Device_Adresse), &frame))
        return 0;
    if (buffer != nullptr) {
        // The previous text is freed, so the caller must pass null or a heap string, and it owns
        // the new one.
        free(*buffer);
        *buffer = strdup(typeOrGeneric(frame).c_str());
    }
    return 1;
}

// Returns 0 on success and -1 on failure, unlike the functions around it, which return 1 and 0.
// Nothing is written to the unnamed text buffer.
int KAC_GetInverterInfo2(ts_InvInterface* iface, long address, char*, size_t, char* type, size_t typeSize, unsigned) {
    if (iface == nullptr || address <= 0 || address > KAC_ADDR_DEVICE_MAX)
        return -1;
    ts_KacTrame frame;
    if (!readStandard(iface, static_cast<int>(address), &frame))
        return -1;
    if (type != nullptr && typeSize > 0)
        snprintf(type, typeSize, "%s", typeOrGeneric(frame).c_str());
    return 0;
}

int KAC_DefFile_Create(ts_InvInterface* iface, unsigned long address, const char* path, unsigned) {
    static const char* fn = "KAC_DefFile_Create";
    // Opening for writing proves the path usable before the device is asked, but it also empties
    // an existing file, which stays empty if a later step fails.
    FILE* file = path ? fopen(path, "w") : nullptr;
    if (file == nullptr) {
        printf("%s; Fail opening definition file : %s\n", fn, path ? path : "");
        return 0;
    }
    fclose(file);
    ts_KacTrame frame;
    // Address 0 passes this test and is refused by KAC_SendCommande. Command 0 alone is enough,
    // because even the short three-phase answer sets the kind.
    if (iface == nullptr || address > KAC_ADDR_DEVICE_MAX ||
        !KAC_SendCommande(iface, static_cast<int>(address), '0', &frame))
        return 0;
    const std::string lines = KAC_DefinitionLines(frame.kind);
    if (lines.empty())
        return 0;
    return INV_WriteDefinitionFile(path, lines) ? 1 : 0;
}

// Walks the list in order, sends a request when the command changes and converts the text at each
// entry's position. The result is a weighted sum, not the number of entries filled.
int KAC_Data_Collect(ts_InvInterface* iface, uint32_t address, ts_VarList2* varList, int count, void*, unsigned) {
    if (iface == nullptr || varList == nullptr || count <= 0)
        return 0;
    // Clears the marks of an earlier collection, so values that are not read this time are not
    // offered as current.
    for (int i = 0; i < count; ++i)
        varList[i].reserved2 = 0;
    ts_KacTrame frame;
    memset(&frame, 0, sizeof(frame));
    char lastCommand = 0;
    bool valid = false;
    float floatTotal = 0;
    int32_t integerTotal = 0;
    int collected = 0;
    for (int i = 0; i < count; ++i) {
        ts_VarList2& entry = varList[i];
        const int position = entry.VarDescription.Champ2;
        long commandNumber = 0;
        // The totals are recognised before the command is looked at, as the first character of 100
        // would otherwise be sent as command 1.
        if (readLong(entry.text1, &commandNumber) && commandNumber == kTotal) {
            // The totals add what this call read before them; the answer in hand stays.
            if (position == 0) {
                // The layout is fixed by position, not by the entry's type: a float at 0 and an
                // integer at 1, matching the types of the two total rows.
                memcpy(entry.value, &floatTotal, sizeof(floatTotal));
                entry.reserved2 = kFilled;
                ++collected;
            } else if (position == 1) {
                memcpy(entry.value, &integerTotal, sizeof(integerTotal));
                entry.reserved2 = kFilled;
                ++collected;
            }
            continue;
        }
        const char command = entry.text1[0];
        // A failed exchange is remembered too, so the remaining entries of that command are
        // skipped without asking a silent device again. An entry with no command matches the
        // initial 0 and is skipped as well.
        if (command != lastCommand) {
            memset(&frame, 0, sizeof(frame));
            valid = KAC_SendCommande(iface, static_cast<int>(address), command, &frame) != 0;
            lastCommand = command;
        }
        // Only the 23 positions of an answer hold values; an empty one was not answered.
        if (!valid || position < 0 || position >= KAC_VALUE_COUNT || frame.values[position][0] == '\0')
            continue;
        const char* text = frame.values[position];
        if (entry.type == kText) {
            storeText(entry, text);
            entry.reserved2 = kFilled;
            ++collected;
        } else if (entry.type == kFloat) {
            float value = 0;
            if (!readReal(text, &value))
                continue;
            memcpy(entry.value, &value, sizeof(value));
            entry.reserved2 = kFilled;
            // Action 2 adds three, action 4 adds one and another action adds nothing, though the
            // value is stored in each case.
            collected += entry.action == 4 ? 1 : entry.action == 2 ? 3 : 0;
            // Position 6 is the grid power in the three-phase rows. Phases of 500, 450 and 550 W
            // give a total of 1500 W.
            if (position == 6)
                floatTotal += value;
        } else {
            long number = 0;
            if (!readLong(text, &number))
                continue;
            const int32_t value = static_cast<int32_t>(number);
            memcpy(entry.value, &value, sizeof(value));
            entry.reserved2 = kFilled;
            // Action 8 counts here but not for floats: a status and one measured integer together
            // add four.
            collected += entry.action == 4 || entry.action == 8 ? 1 : entry.action == 2 ? 3 : 0;
            // Position 8 is the daily energy of a phase, so the three phases add up to the daily
            // total.
            if (position == 8)
                integerTotal += value;
        }
    }
    return collected & 0xFFFF;
}

int KAC_Data_GetValue(ts_VarList2* entry, double* value, char** text) {
    if (entry == nullptr || entry->reserved2 != kFilled)
        return 0;
    if (entry->type == kText) {
        if (entry->valueText == nullptr)
            return 0;
        // The caller gets the entry's own pointer, not a copy; the next collection that stores a
        // text here frees it.
        if (text != nullptr)
            *text = entry->valueText;
        return 1;
    }
    if (value == nullptr)
        return 0;
    // The bytes must be read back with the type they were stored with, so the entry's type may not
    // change after collection.
    if (entry->type == kFloat) {
        float f = 0;
        memcpy(&f, entry->value, sizeof(f));
        *value = f;
    } else {
        int32_t n = 0;
        memcpy(&n, entry->value, sizeof(n));
        *value = n;
    }
    return 1;
}

uint8_t KAC_GetType(ts_DefVariable2* definition) {
    // A missing definition or type code counts as 0. The definition rows' code 6 becomes 9, which
    // collection and reading both treat as an integer.
    const long code = definition && definition->info3 ? strtol(definition->info3, nullptr, 10) : 0;
    return code == 10 ? kFloat : code == 11 ? kText : 9;
}

} // extern "C"
