// Power-One requests, answers, search, exploration, identification, collection and definition file.
#include "protocols/inverter/drivers/PowerOne.h"

#include "protocols/inverter/drivers/ComPort.h"
#include "protocols/inverter/drivers/DriverChecks.h"
#include "protocols/inverter/drivers/InvDrivers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

constexpr int kAttempts = 3;
constexpr int kExploreAttempts = 4;
constexpr uint32_t kPauseMs = 20;
constexpr uint8_t kFilled = 1;
constexpr size_t kSerialSize = 7;

// What a line knows of its bus: the serial number answering at each address (empty: none) and
// whether the table was filled since the last search. Two lines never share one.
struct LineTable {
    char serials[PW1_ADDR_MAX][kSerialSize] = {};
    bool explored = false;
};

std::mutex g_linesMutex;
std::map<uint32_t, LineTable> g_lines;

// The line's table; the map's nodes stay where they are, and a line's table is used by its own
// thread alone.
LineTable& tableOf(ts_InvInterface* iface) {
    std::lock_guard<std::mutex> lock(g_linesMutex);
    return g_lines[iface->portIndex];
}

long decimal(const char* text, size_t size) {
    const std::string s(text, strnlen(text, size));
    return strtol(s.c_str(), nullptr, 10);
}

uint32_t be32(const uint8_t* b) {
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 |
           b[3];
}

int getSerial(ts_InvInterface* iface, int address, char* serial) {
    static const char* fn = "PW1_GetSN";
    uint8_t answer[PW1_ANSWER_SIZE] = {0};
    const int result = PW1_SendCommande(iface, address, 63, 0, 0, 0, 0, 0, 0, answer);
    if (result == PW1_OK) {
        memcpy(serial, answer, 6);
        serial[6] = '\0';
        printf("%s; SN at address %d = %s", fn, address, serial);
    } else {
        printf("%s; fail retrieving SN at address %d (retcode:%d)", fn, address, result);
    }
    return result;
}

int getVersion(ts_InvInterface* iface, int address, char** block) {
    static const char* fn = "PW1_GetVersion";
    uint8_t answer[PW1_ANSWER_SIZE] = {0};
    const int result = PW1_SendCommande(iface, address, 58, 0, 0, 0, 0, 0, 0, answer);
    free(*block);
    *block = nullptr;
    if (result != PW1_OK) {
        printf("%s; fail retrieving version for address %d (retcode:%d)", fn, address, result);
        return 0;
    }
    if (answer[2] == 0)
        return 0;
    *block = strndup(reinterpret_cast<const char*>(answer + 2), 4);
    printf("%s;Version at address %d = %s\n", fn, address, *block);
    return 1;
}

// Records the serial number answering at each address, up to `count` inverters (0: all 63).
void explore(ts_InvInterface* iface, LineTable& table, int count) {
    static const char* fn = "PW1_NetworkExploration";
    int found = 0;
    for (int address = 1; address <= PW1_ADDR_MAX; ++address) {
        char serial[kSerialSize] = {0};
        bool answered = false;
        for (int attempt = 0; attempt < kExploreAttempts && !answered; ++attempt) {
            answered = getSerial(iface, address, serial) == PW1_OK;
            COM_Sleep(kPauseMs);
        }
        char* entry = table.serials[address - 1];
        if (!answered) {
            printf("%s;No response from address %d \n", fn, address);
            memset(entry, 0, kSerialSize);
            continue;
        }
        if (entry[0] != '\0' && strncmp(entry, serial, 6) != 0) {
            printf("%s;device with SN: %s respond at address: %d\n", fn, serial, address);
            printf("%s;Same address (%d) already used by SN: %s \n", fn, address, entry);
        } else {
            printf("%s;Saved device with SN: %s address: %d\n", fn, serial, address);
            memcpy(entry, serial, kSerialSize);
        }
        if (++found >= count && count > 0)
            return;
    }
}

bool retrieveAddress(const LineTable& table, const char* serial, uint32_t* address) {
    for (int i = 0; i < PW1_ADDR_MAX; ++i) {
        if (table.serials[i][0] != '\0' && strcmp(table.serials[i], serial) == 0) {
            *address = static_cast<uint32_t>(i + 1);
            printf("%s; equipement with SN: %s is at adress: %d\n", "PW1_Adresse_Retrieve", serial, i + 1);
            return true;
        }
    }
    return false;
}

struct Row {
    int command;
    int b2;
    int b3;
    const char* name;
    const char* unit;
    int action;
};

const Row kRows[] = {
    {63, 0, 0, "SerialNumber", "-", 1},
    {107, 0, 0, "System SerialNumber", "-", 1},
    {52, 0, 0, "PartNumber", "-", 1},
    {105, 0, 0, "System PartNumber", "-", 1},
    {58, 0, 0, "Version", "-", 1},
    {65, 0, 0, "FabDate", "-", 1},
    {67, 0, 0, "Flags", "-", 1},
    {101, 1, 0, "Transfo type", "-", 1},
    {101, 2, 0, "module number", "-", 1},
    {72, 1, 0, "Firmware MCU", "-", 1},
    {103, 0, 0, "Junction Box", "-", 1},
    {50, 1, 0, "GbState", "-", 4},
    {50, 2, 0, "Inv_State", "-", 4},
    {50, 3, 0, "DCchanel_1", "-", 4},
    {50, 4, 0, "DCchanel_2", "-", 4},
    {50, 5, 0, "Alarm", "-", 8},
    {70, 0, 0, "Time", "s", 4},
    {59, 1, 0, "Grid Voltage", "V", 2},
    {59, 1, 1, "global Grid Voltage", "V", 2},
    {59, 2, 0, "Grid Current", "A", 2},
    {59, 2, 1, "global Grid Current", "A", 2},
    {59, 3, 0, "Grid Power", "W", 2},
    {59, 3, 1, "global Grid Power", "W", 2},
    {59, 4, 0, "Frequency", "Hz", 2},
    {59, 5, 0, "Vbulk", "V", 2},
    {59, 6, 0, "Ileak(Dc/Dc)", "A", 2},
    {59, 7, 0, "Ileak(Inverter)", "A", 2},
    {59, 8, 0, "Pin 1", "W", 2},
    {59, 9, 0, "Pin 2", "W", 2},
    {59, 21, 0, "Inverter Temperature", "C", 2},
    {59, 22, 0, "Booster Temperature", "C", 2},
    {59, 23, 0, "Input 1 Voltage", "V", 2},
    {59, 23, 1, "Global Input 1 Voltage", "V", 2},
    {59, 25, 0, "Input 1 Current", "A", 2},
    {59, 25, 1, "Global Input 1 Current", "A", 2},
    {59, 26, 0, "Input 2 Voltage", "V", 2},
    {59, 27, 0, "Input 2 Current", "A", 2},
};

// The measures 28 to 63, one row each.
const std::pair<const char*, const char*> kMeasures[] = {
    {"Grid Voltage (Dc/Dc)", "V"},
    {"Grid Frequency (Dc/Dc)", "Hz"},
    {"Isolation Resistance (Riso)", "Mohm"},
    {"Vbulk (Dc/Dc)", "V"},
    {"Average Grid Voltage (VgridAvg)", "V"},
    {"VbulkMid", "V"},
    {"Power Peak", "W"},
    {"Power Peak Today", "W"},
    {"Grid Voltage neutral", "V"},
    {"Wind Generator Frequency", "Hz"},
    {"Grid Voltage neutral-phase", "V"},
    {"Grid current phase R", "A"},
    {"Grid current phase S", "A"},
    {"Grid current phase t", "A"},
    {"Frequency phase R", "Hz"},
    {"Frequency phase S", "Hz"},
    {"Frequency phase t", "Hz"},
    {"Vbulk +", "V"},
    {"Vbulk -", "V"},
    {"Supervisor Temperature", "C"},
    {"Alim. Temperature", "C"},
    {"Heat Sink Temperature", "C"},
    {"Temperature 1", "C"},
    {"Temperature 2", "C"},
    {"Temperature 3", "C"},
    {"Fan 1 speed", "rpm"},
    {"Fan 2 speed", "rpm"},
    {"Fan 3 speed", "rpm"},
    {"Fan 4 speed", "rpm"},
    {"Fan 5 speed", "rpm"},
    {"Power Saturation limit (Der.)", "W"},
    {"Riferimento Anello Bulk", "-"},
    {"Vpanel micro", "V"},
    {"Grid voltage phase r", "V"},
    {"Grid voltage phase s", "V"},
    {"Grid voltage phase t", "V"},
};

const Row kCounters[] = {
    {78, 0, 0, "Daily Energy", "Wh", 4},
    {78, 1, 0, "Weekly Energy", "Wh", 4},
    {78, 3, 0, "Month Energy", "Wh", 4},
    {78, 4, 0, "Year Energy", "Wh", 4},
    {78, 5, 0, "Total Energy", "Wh", 4},
    {78, 6, 0, "Partial Energy", "Wh", 4},
    {68, 1, 0, "Daily Energy Central", "Wh", 4},
    {68, 2, 0, "Weekly Energy Central", "Wh", 4},
    {68, 3, 0, "Month Energy Central", "Wh", 4},
    {68, 4, 0, "Year Energy Central", "Wh", 4},
    {68, 6, 0, "Total Energy Central", "Wh", 4},
    {68, 7, 0, "Partial Energy Central", "Wh", 4},
    {80, 0, 0, "Total Running Time", "s", 4},
    {80, 1, 0, "Partial Running Time", "s", 4},
    {80, 2, 0, "Total Time of operation in grid connextions", "s", 4},
    {80, 4, 0, "number of executed grid connections", "-", 4},
    {80, 5, 0, "Start of the last week since 01/01/2000", "s", 4},
    {80, 6, 0, "Start of the last day since 01/01/2000", "s", 4},
    {80, 7, 0, "Month since the start of the last year", "month", 4},
    {80, 8, 0, "year from 2000", "year", 4},
    {80, 9, 0, "pointer to the statistic EEPROM cell corresponding to today", "-", 4},
    {80, 10, 0, "clock settings", "-", 4},
};

void addRow(std::string& out, int& index, const Row& row) {
    char line[160];
    snprintf(line, sizeof(line), "%d;%d;%d;%d;%s;%s;1;0;%d\n", index++, row.command, row.b2, row.b3, row.name,
             row.unit, row.action);
    out += line;
}

bool isText(int command) {
    return command == 52 || command == 58 || command == 63 || command == 65 || command == 72 || command == 105 ||
           command == 107;
}
bool isFloat(int command) {
    return command == 59 || command == 68 || command == 201;
}
bool isUnsigned(int command) {
    return command == 67 || command == 70 || command == 78 || command == 80 || command == 101;
}

uint8_t& valueStatus(ts_VarList2& entry) {
    return entry.reserved1[PW1_VALUE_STATUS];
}

// One exchange with up to three attempts, 20 ms after each failure.
bool exchange(ts_InvInterface* iface, int address, int command, int b2, int b3, uint8_t* answer) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (PW1_SendCommande(iface, address, command, b2, b3, 0, 0, 0, 0, answer) == PW1_OK)
            return true;
        COM_Sleep(kPauseMs);
    }
    return false;
}

// Stores what the answer gives the entry; the number of values it counts.
int store(ts_VarList2& entry, int command, int b2, const uint8_t* answer) {
    // The six-character texts take the bytes of the two states: they carry no status.
    const bool sixCharacters = command == 52 || command == 63 || command == 105 || command == 107;
    const uint8_t status = sixCharacters ? 0 : answer[0];
    memset(entry.value, 0, sizeof(entry.value));
    valueStatus(entry) = status;
    entry.reserved2 = kFilled;
    if (command == 50) {
        // A state keeps its value 0 beside the status of a refused answer.
        if (status == 0 && b2 >= 1 && b2 <= 5)
            entry.value[0] = answer[b2];
        return entry.action == 4 || entry.action == 8 ? 1 : 0;
    }
    if (status != 0)
        return 0;
    const uint32_t number = be32(answer + 2);
    memcpy(entry.value, &number, sizeof(number));
    switch (command) {
    case 59:
    case 68:
        return entry.action == 4 ? 1 : entry.action == 2 ? 3 : 0;
    case 70:
    case 78:
    case 80:
        return entry.action == 4 ? 1 : 0;
    case 103: {
        uint64_t wide = 0;
        for (int i = 1; i <= 5; ++i)
            wide = wide << 8 | answer[i];
        memcpy(entry.value, &wide, sizeof(wide));
        return 1;
    }
    case 105:
    case 107:
    case 52:
    case 63:
        free(entry.valueText);
        entry.valueText = strndup(reinterpret_cast<const char*>(answer), 6);
        return 1;
    case 72:
    case 65:
    case 58:
        free(entry.valueText);
        entry.valueText = strndup(reinterpret_cast<const char*>(answer + 2), 4);
        return 1;
    default:
        return 0;
    }
}

} // namespace

std::vector<uint8_t> PW1_BuildRequest(int address, int command, int b2, int b3, int b4, int b5, int b6, int b7) {
    std::vector<uint8_t> request = {static_cast<uint8_t>(address), static_cast<uint8_t>(command),
                                    static_cast<uint8_t>(b2),      static_cast<uint8_t>(b3),
                                    static_cast<uint8_t>(b4),      static_cast<uint8_t>(b5),
                                    static_cast<uint8_t>(b6),      static_cast<uint8_t>(b7),
                                    0,                             0};
    PW1_CalcCRC(request.data(), 8);
    return request;
}

Pw1Result PW1_CheckAnswer(const uint8_t* answer, uint32_t length) {
    if (length == 0)
        return PW1_SILENCE;
    if (length < PW1_ANSWER_SIZE)
        return PW1_SHORT;
    return PW1_checkCRC(answer, PW1_ANSWER_SIZE) ? PW1_OK : PW1_BAD_CRC;
}

std::string PW1_DefinitionLines() {
    std::string out;
    int index = 1;
    for (const Row& row : kRows)
        addRow(out, index, row);
    int measure = 28;
    for (const auto& [name, unit] : kMeasures)
        addRow(out, index, {59, measure++, 0, name, unit, 2});
    for (const Row& row : kCounters)
        addRow(out, index, row);
    return out;
}

void PW1_ResetLine(int comIndex) {
    std::lock_guard<std::mutex> lock(g_linesMutex);
    g_lines[static_cast<uint32_t>(comIndex)] = LineTable();
}

extern "C" {

void PW1_CalcCRC(uint8_t* bytes, int length) {
    if (length < 1) {
        bytes[0] = 0;
        bytes[1] = 0;
        return;
    }
    const uint16_t crc = INV_Crc16X25(bytes, static_cast<uint32_t>(length));
    bytes[length] = static_cast<uint8_t>(crc);
    bytes[length + 1] = static_cast<uint8_t>(crc >> 8);
}

bool PW1_checkCRC(const uint8_t* bytes, int length) {
    if (length < 3)
        return false;
    const uint16_t crc = INV_Crc16X25(bytes, static_cast<uint32_t>(length - 2));
    return bytes[length - 2] == static_cast<uint8_t>(crc) && bytes[length - 1] == static_cast<uint8_t>(crc >> 8);
}

int PW1_SendCommande(ts_InvInterface* iface, int address, int command, int b2, int b3, int b4, int b5, int b6,
                     int b7, uint8_t* answer) {
    if (iface == nullptr || answer == nullptr)
        return PW1_NOT_SENT;
    const std::vector<uint8_t> request = PW1_BuildRequest(address, command, b2, b3, b4, b5, b6, b7);
    if (!COM_PutBuffer(INV_Port(iface), request.data(), PW1_REQUEST_SIZE))
        return PW1_NOT_SENT;
    uint8_t received[PW1_ANSWER_SIZE] = {0};
    uint16_t count = 0;
    if (!COM_GetBuffer(INV_Port(iface), received, PW1_ANSWER_SIZE, &count))
        count = 0;
    memcpy(answer, received, count);
    return PW1_CheckAnswer(received, count);
}

int PW1_RequestSearch_NoAutoAddress(ts_InvInterface* iface, uint16_t maxDevices, U_Event* abortEvent,
                                    InvFoundDeviceFn found, void* userData, unsigned) {
    static const char* fn = "PW1_RequestSearch_NoAutoAddress";
    int count = 0;
    int last = PW1_SILENCE;
    for (int address = 1; address <= PW1_ADDR_MAX; ++address) {
        if (INV_AbortRequested(abortEvent, 100)) {
            printf("%s; Abort request\n", fn);
            printf("%s; %d/%d devices found\n", fn, count, maxDevices);
            return last;
        }
        char serial[kSerialSize] = {0};
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            last = getSerial(iface, address, serial);
            if (last == PW1_OK)
                break;
            COM_Sleep(kPauseMs);
        }
        if (last != PW1_OK)
            continue;
        char* version = nullptr;
        getVersion(iface, address, &version);
        if (found)
            found(static_cast<uint16_t>(count), serial, version ? version : "inconnu",
                  static_cast<unsigned long>(address), userData);
        free(version);
        if (++count >= maxDevices) {
            printf("%s; All devices found", fn);
            break;
        }
    }
    tableOf(iface).explored = false;
    printf("%s; %d/%d devices found\n", fn, count, maxDevices);
    return last;
}

int PW1_Device_GetInfo(ts_InvInterface* iface, const char* serialNumber, void* element, void** buffer) {
    static const char* fn = "PW1_Device_GetInfo";
    auto* device = static_cast<ts_InvDeviceElement*>(element);
    if (iface == nullptr || serialNumber == nullptr || device == nullptr)
        return 0;
    LineTable& table = tableOf(iface);
    if (!table.explored) {
        // No count of inverters is known: every address is asked, so each inverter is found.
        explore(iface, table, 0);
        table.explored = true;
    }
    uint32_t address = 0;
    if (!retrieveAddress(table, serialNumber, &address)) {
        printf("%s; equipement with SN: %s adress not found\n", fn, serialNumber);
        return 0;
    }
    device->Device_Adresse = address;
    char* version = nullptr;
    const int result = getVersion(iface, static_cast<int>(address), &version);
    if (buffer != nullptr) {
        free(*buffer);
        *buffer = version;
    } else {
        free(version);
    }
    if (result == 0)
        printf("%s; SN: %s; Fail retrieving Version \n", fn, serialNumber);
    return result;
}

int PW1_DefFile_Create(ts_InvInterface*, unsigned long, const char* path, unsigned) {
    if (path == nullptr || !INV_WriteDefinitionFile(path, PW1_DefinitionLines())) {
        printf("%s; Fail opening definition file : %s\n", "PW1_DefFile_Create", path ? path : "");
        return 0;
    }
    return 1;
}

int PW1_Data_Collect2(ts_InvInterface* iface, uint32_t address, ts_VarList2* varList, int count, void*, unsigned) {
    if (iface == nullptr || varList == nullptr || count <= 0)
        return 0;
    int collected = 0;
    for (int i = 0; i < count; ++i) {
        ts_VarList2& entry = varList[i];
        entry.reserved2 = 0;
        const int command = entry.VarDescription.Champ2;
        const int b2 = static_cast<int>(decimal(entry.text2, sizeof(entry.text2)));
        const int b3 = static_cast<int>(decimal(entry.text1, sizeof(entry.text1)));
        uint8_t answer[PW1_ANSWER_SIZE] = {0};
        const bool state = command == 50;
        if (exchange(iface, static_cast<int>(address), command, state ? 0 : b2, state ? 0 : b3, answer))
            collected += store(entry, command, b2, answer);
        COM_Sleep(kPauseMs);
    }
    return collected & 0xFFFF;
}

int PW1_Data_GetValue(ts_VarList2* entry, double* value, char** text) {
    if (entry == nullptr || entry->reserved2 != kFilled)
        return 0;
    const int command = entry->VarDescription.Champ2;
    // A measure refused by its status has no value; a state keeps its 0 beside the status.
    if (command != 50 && valueStatus(*entry) != 0)
        return 0;
    if (isText(command)) {
        if (entry->valueText == nullptr)
            return 0;
        if (text != nullptr)
            *text = entry->valueText;
        return 1;
    }
    if (value == nullptr)
        return 0;
    uint32_t number = 0;
    memcpy(&number, entry->value, sizeof(number));
    if (command == 50) {
        *value = entry->value[0];
    } else if (isUnsigned(command)) {
        *value = number;
    } else if (isFloat(command)) {
        float f = 0;
        memcpy(&f, &number, sizeof(f));
        *value = f;
    } else if (command == 103) {
        uint64_t wide = 0;
        memcpy(&wide, entry->value, sizeof(wide));
        *value = static_cast<double>(wide);
    } else {
        return 0;
    }
    return 1;
}

uint8_t PW1_GetType(ts_DefVariable2* definition) {
    const int command = definition && definition->info1 ? static_cast<int>(strtol(definition->info1, nullptr, 10)) : 0;
    if (isText(command))
        return 11;
    if (isFloat(command))
        return 10;
    if (isUnsigned(command))
        return 9;
    return command == 103 ? 14 : 5;
}

} // extern "C"
