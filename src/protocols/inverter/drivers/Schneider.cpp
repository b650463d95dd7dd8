// Schneider frames, registration, search, identification, definition file and collection.
#include "protocols/inverter/drivers/Schneider.h"

#include "protocols/inverter/drivers/ComPort.h"
#include "protocols/inverter/drivers/DriverChecks.h"
#include "protocols/inverter/drivers/InvDrivers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace {

constexpr int kAttempts = 3;
// A registration answered with anything but the acknowledge is asked again, this many times in all.
constexpr int kRegistrationTries = 8;
// The offline queries of one registration round (answers, collisions and failed registrations).
constexpr int kRoundQueries = 32;
constexpr int kSearchRounds = 20;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kFilled = 1;

// What a line knows: the address of each serial number registered since its last search, the
// address a configured serial number must get, and the number of inverters its search registered.
struct LineState {
    std::map<std::string, int> registered;
    std::map<std::string, int> configured;
    int counter = 0;
};

std::mutex g_linesMutex;
std::map<uint32_t, LineState> g_lines;

// The line's state; map nodes stay put, and a line's state is used by its own thread alone.
LineState& stateOf(ts_InvInterface* iface) {
    std::lock_guard<std::mutex> lock(g_linesMutex);
    return g_lines[iface->portIndex];
}

int chooseAddress(const LineState& line, const std::string& serial) {
    auto c = line.configured.find(serial);
    if (c != line.configured.end())
        return c->second;
    auto r = line.registered.find(serial);
    if (r != line.registered.end())
        return r->second;
    std::set<int> used;
    for (const auto& [s, a] : line.configured)
        used.insert(a);
    for (const auto& [s, a] : line.registered)
        used.insert(a);
    int address = SCH_FIRST_ADDRESS;
    while (used.count(address))
        ++address;
    return address;
}

uint32_t longestAnswer(uint8_t control, uint8_t function) {
    if (control == 0)
        return function == 0 ? 21 : function == 1 || function == 2 ? 12 : 11;
    return control == 1 || control == 2 ? 266 : 11;
}

uint8_t answerCode(uint8_t control, uint8_t function) {
    if (control == 0)
        return function <= 3 ? static_cast<uint8_t>(0x80 | function) : 0;
    if (control == 1)
        return function <= 4 ? static_cast<uint8_t>(0x80 | function) : 0;
    if (control == 2)
        return static_cast<uint8_t>(function ^ 0x80);
    return 0;
}

uint16_t sum16(const uint8_t* bytes, uint32_t count) {
    unsigned total = 0;
    for (uint32_t i = 0; i < count; ++i)
        total += bytes[i];
    return static_cast<uint16_t>(total);
}

long decimal(const char* text, size_t size) {
    const std::string s(text, strnlen(text, size));
    char* stop = nullptr;
    const long value = strtol(s.c_str(), &stop, 10);
    return stop == s.c_str() ? -1 : value;
}

std::string modelText(const uint8_t* block) {
    std::string model(reinterpret_cast<const char*>(block + 12), strnlen(reinterpret_cast<const char*>(block + 12), 16));
    const size_t first = model.find_first_not_of(" \t\r\n");
    const size_t last = model.find_last_not_of(" \t\r\n");
    model = first == std::string::npos ? std::string() : model.substr(first, last - first + 1);
    for (char& c : model)
        if (c == ' ')
            c = '_';
    return model;
}

bool sameSerial(const uint8_t* block, const std::string& configured) {
    const std::string serial(reinterpret_cast<const char*>(block + 44), strnlen(reinterpret_cast<const char*>(block + 44), 16));
    return serial == configured || (!configured.empty() && serial.substr(0, SCH_SERIAL_SIZE) == configured);
}

// Reads the identification block at the address: 1 with the model text when its serial number is
// the one given. `registerFirst`: each attempt first registers the inverters without address.
int readIdentification(ts_InvInterface* iface, const std::string& serial, int address, bool registerFirst,
                       std::string* model);

int setAddress(ts_InvInterface* iface, const char* serial, int address) {
    if (serial == nullptr || address < SCH_FIRST_ADDRESS)
        return 0;
    std::vector<uint8_t> data(serial, serial + SCH_SERIAL_SIZE);
    data.push_back(static_cast<uint8_t>(address));
    int failed = 0;
    for (int tries = 0; tries < kRegistrationTries && failed < kAttempts; ++tries) {
        COM_Sleep(1);
        uint8_t answer[SCH_ANSWER_MAX];
        uint32_t length = 0;
        const int result = SCH_SendCommande(iface, address, 0, 1, data.data(), static_cast<uint8_t>(data.size()), answer,
                                            &length);
        if (result != SCH_DATA) {
            ++failed;
            continue;
        }
        if (answer[0] == kAck)
            return 1;
    }
    return 0;
}

// Registers every inverter that answers the offline query, each at its own address.
void registrationRound(ts_InvInterface* iface, InvFoundDeviceFn found, void* userData) {
    LineState& line = stateOf(iface);
    COM_ResetBuffer(INV_Port(iface));
    // An inverter that refused its registration keeps answering the query: once is enough a round.
    std::set<std::string> refused;
    for (int query = 0; query < kRoundQueries; ++query) {
        uint8_t answer[SCH_ANSWER_MAX];
        uint32_t length = 0;
        const int result = SCH_SendCommande(iface, 0, 0, 0, nullptr, 0, answer, &length);
        if (result == SCH_TOO_LONG)
            continue; // two inverters answered at once: ask again
        if (result != SCH_DATA)
            return;
        char serial[SCH_SERIAL_SIZE + 1] = {0};
        memcpy(serial, answer, length < SCH_SERIAL_SIZE ? length : SCH_SERIAL_SIZE);
        if (refused.count(serial))
            return;
        const int address = chooseAddress(line, serial);
        if (!setAddress(iface, serial, address)) {
            refused.insert(serial);
            continue;
        }
        line.registered[serial] = address;
        std::string model;
        if (!readIdentification(iface, serial, address, false, &model) || model.empty())
            model = "inconnu";
        if (found)
            found(static_cast<uint16_t>(line.counter), serial, model.c_str(), static_cast<unsigned long>(address),
                  userData);
        ++line.counter;
    }
}

int readIdentification(ts_InvInterface* iface, const std::string& serial, int address, bool registerFirst,
                       std::string* model) {
    if (address < SCH_FIRST_ADDRESS)
        return 0;
    uint8_t answer[SCH_ANSWER_MAX];
    uint32_t length = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (registerFirst)
            registrationRound(iface, nullptr, nullptr);
        if (SCH_SendCommande(iface, address, 1, 3, nullptr, 0, answer, &length) == SCH_DATA)
            break;
        length = 0;
    }
    if (length != SCH_ID_BLOCK_SIZE)
        return 0;
    *model = modelText(answer);
    return sameSerial(answer, serial) ? 1 : 0;
}

// A description (1, 0 or 1, 1): up to three attempts while the answer is empty.
uint32_t description(ts_InvInterface* iface, int address, uint8_t function, uint8_t* answer) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        uint32_t length = 0;
        const int result = SCH_SendCommande(iface, address, 1, function, nullptr, 0, answer, &length);
        COM_Sleep(1);
        if (result == SCH_DATA)
            return length;
    }
    return 0;
}

struct Measure {
    std::initializer_list<int> codes;
    int low6; // a rule on the low 6 bits instead of codes (-1: none)
    const char* row; // null: no row
    uint32_t width;
};

const Measure kMeasures[] = {
    {{0x00}, -1, "%d;2;%d;%d;Temperature;\xEF\xBF\xBD" "C;0.1;0;2\n", 2},
    {{0x01, 0x40}, -1, "%d;2;%d;%d;Vpv1;V;0.1;0;2\n", 2},
    {{0x02, 0x80}, -1, "%d;2;%d;%d;Vpv2;V;0.1;0;2\n", 2},
    {{0x03, 0xC0}, -1, "%d;2;%d;%d;Vpv3;V;0.1;0;2\n", 2},
    {{0x04, 0x46}, -1, "%d;2;%d;%d;Ipv1;A;0.1;0;2\n", 2},
    {{0x05, 0x86}, -1, "%d;2;%d;%d;Ipv2;A;0.1;0;2\n", 2},
    {{0x06, 0xC6}, -1, "%d;2;%d;%d;Ipv3;A;0.1;0;2\n", 2},
    {{0x07}, -1, "%d;2;%d;%d;E-Total;kW.Hr;0.1;0;4\n", 4},
    {{0x08}, -1, nullptr, 0},
    {{0x09, 0x49, 0xC9}, -1, "%d;2;%d;%d;h-Total;Hr;1;0;4\n", 4},
    {{0x0A, 0x4A, 0xCA}, -1, nullptr, 0},
    {{0x0B}, -1, "%d;2;%d;%d;Pac;W;1;0;2\n", 2},
    {{0x0C, 0x4C, 0x8B}, -1, "%d;2;%d;%d;Mode;-;1;0;8\n", 2},
    {{0x0D}, -1, "%d;2;%d;%d;E-Today;kW.Hr;0.01;0;4\n", 2},
    {{0x39, 0x7B, 0xBB, 0xFB}, -1, "%d;2;%d;%d;TmpFaultValue;\xEF\xBF\xBD" "C;0.1;0;1\n", 2},
    {{0x3A, 0x7C}, -1, "%d;2;%d;%d;PV1FaultValue;V;0.1;0;1\n", 2},
    {{0x3B, 0xBC}, -1, "%d;2;%d;%d;PV2FaultValue;V;0.1;0;1\n", 2},
    {{0x3C, 0xFC}, -1, "%d;2;%d;%d;PV3FaultValue;V;0.1;0;1\n", 2},
    {{}, 0x3D, "%d;2;%d;%d;GFCIFaultValue;A;0.001;0;1\n", 2},
    {{}, 0x3E, "%d;2;%d;%d;Error message;-;1;0;8\n", 4},
    {{}, 0x3F, nullptr, 0},
    {{0x41, 0x81, 0xC1}, -1, "%d;2;%d;%d;Iac;A;0.1;0;2\n", 2},
    {{0x42, 0x82, 0xC2}, -1, "%d;2;%d;%d;Vac;V;0.1;0;2\n", 2},
    {{0x43, 0x83, 0xC3}, -1, "%d;2;%d;%d;Fac;Hz;0.01;0;2\n", 2},
    {{0x44, 0x84, 0xC4}, -1, "%d;2;%d;%d;Pac;W;1;0;2\n", 2},
    {{0x45, 0x85, 0xC5}, -1, "%d;2;%d;%d;Zac;mOhm;1;0;2\n", 2},
    {{0x47, 0x87, 0xC7}, -1, "%d;2;%d;%d;E-Total;kW.Hr;0.1;0;4\n", 4},
    {{0x48, 0x88, 0xC8}, -1, nullptr, 0},
    {{0x4B, 0xCB}, -1, "%d;2;%d;%d;nbPowerOn;kW.Hr;0.1;0;4\n", 2},
    {{0x78, 0xB8, 0xF8}, -1, "%d;2;%d;%d;GVFaultValue;V;0.1;0;1\n", 2},
    {{0x79, 0xB9, 0xF9}, -1, "%d;2;%d;%d;GFFaultValue;Hz;0.01;0;1\n", 2},
    {{0x7A, 0xBA, 0xFA}, -1, "%d;2;%d;%d;GZFaultValue;Ohm;0.001;0;1\n", 2},
};

const Measure* measureOf(int code) {
    for (const Measure& m : kMeasures) {
        if (m.low6 >= 0 ? (code & 0x3F) == m.low6 : std::find(m.codes.begin(), m.codes.end(), code) != m.codes.end())
            return &m;
    }
    return nullptr;
}

struct Setting {
    const char* name;
    const char* unit;
    const char* coefficient;
};

Setting settingOf(int low4) {
    switch (low4) {
    case 0:
        return {"Vpv-Start", "V", "0.1"};
    case 1:
        return {"T-Start", "s", "1"};
    case 4:
        return {"Vac-Min", "V", "0.1"};
    case 5:
        return {"Vac-Max", "V", "0.1"};
    case 6:
        return {"Fac-Min", "Hz", "0.1"};
    case 7:
        return {"Fac-Max", "Hz", "0.1"};
    case 8:
        return {"Zac-Max", "mOhm", "1"};
    case 9:
        return {"Dzac", "mOhm", "1"};
    default:
        return {"unknown Writable Param", "unknown", "1"};
    }
}

} // namespace

std::vector<uint8_t> SCH_BuildRequest(int address, uint8_t control, uint8_t function, const std::vector<uint8_t>& data) {
    const bool broadcast = control == 0 && (function == 0 || function == 1);
    const int destination = broadcast ? 0 : address;
    std::vector<uint8_t> frame = {0xAA,
                                  0xAA,
                                  0x01,
                                  0x00,
                                  static_cast<uint8_t>(destination >> 8),
                                  static_cast<uint8_t>(destination),
                                  control,
                                  function,
                                  static_cast<uint8_t>(data.size())};
    frame.insert(frame.end(), data.begin(), data.end());
    const uint16_t sum = sum16(frame.data(), static_cast<uint32_t>(frame.size()));
    frame.push_back(static_cast<uint8_t>(sum >> 8));
    frame.push_back(static_cast<uint8_t>(sum));
    return frame;
}

SchResult SCH_CheckAnswer(const uint8_t* answer, uint32_t length, int address, uint8_t control, uint8_t function,
                          uint32_t* dataLength) {
    *dataLength = 0;
    if (length == 0)
        return SCH_NOTHING;
    if (length > longestAnswer(control, function))
        return SCH_TOO_LONG;
    if (length < 2 || answer[0] != 0xAA || answer[1] != 0xAA)
        return SCH_NO_HEADER;
    if (length < 4 || answer[2] != 0 || answer[3] != static_cast<uint8_t>(address))
        return SCH_OTHER_SOURCE;
    if (length < 6 || answer[4] != 0x01 || answer[5] != 0x00)
        return SCH_OTHER_DESTINATION;
    if (length < 7 || answer[6] != control)
        return SCH_OTHER_CONTROL;
    if (length < 8 || answer[7] != answerCode(control, function))
        return SCH_OTHER_FUNCTION;
    // The sum must be among the bytes received.
    const uint32_t n = length >= 9 ? answer[8] : 0;
    if (length < 11 + n)
        return SCH_BAD_SUM;
    const uint16_t sum = sum16(answer, 9 + n);
    if (answer[9 + n] != static_cast<uint8_t>(sum >> 8) || answer[10 + n] != static_cast<uint8_t>(sum))
        return SCH_BAD_SUM;
    *dataLength = n;
    return n == 0 ? SCH_NO_DATA : SCH_DATA;
}

std::string SCH_SettingRows(const uint8_t* codes, uint32_t count, int* row) {
    std::string out;
    for (uint32_t i = 0; i < count; ++i) {
        const Setting s = settingOf(codes[i] & 0x0F);
        char line[160];
        snprintf(line, sizeof(line), "%d;4;%d;%u;%s;%s;%s;0;1\n", (*row)++, codes[i] & 0x0F, 2 * i, s.name, s.unit,
                 s.coefficient);
        out += line;
    }
    return out;
}

std::string SCH_MeasureRows(const uint8_t* codes, uint32_t count, int* row) {
    std::string out;
    uint32_t offset = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const Measure* m = measureOf(codes[i]);
        char line[160];
        if (m == nullptr) {
            snprintf(line, sizeof(line), "%d;2;%d;%u;unknownData;unknown;1;0;0\n", (*row)++, codes[i], offset);
            out += line;
            continue;
        }
        if (m->row == nullptr)
            continue;
        snprintf(line, sizeof(line), m->row, (*row)++, codes[i], offset);
        out += line;
        offset += m->width;
    }
    return out;
}

bool SCH_IsWide(int code) {
    const int low = code & 0x3F;
    return low == 7 || low == 9 || low == 62;
}

void SCH_ResetLine(int comIndex) {
    std::lock_guard<std::mutex> lock(g_linesMutex);
    g_lines[static_cast<uint32_t>(comIndex)] = LineState();
}

extern "C" {

int SCH_SendCommande(ts_InvInterface* iface, int address, uint8_t control, uint8_t function, const uint8_t* data,
                     uint8_t length, uint8_t* answer, uint32_t* answerLength) {
    *answerLength = 0;
    std::vector<uint8_t> payload;
    if (data != nullptr)
        payload.assign(data, data + length);
    const std::vector<uint8_t> request = SCH_BuildRequest(address, control, function, payload);
    if (!COM_PutBuffer(INV_Port(iface), request.data(), static_cast<uint32_t>(request.size())))
        return SCH_NOT_SENT;
    uint8_t received[SCH_ANSWER_MAX] = {0};
    uint16_t count = 0;
    if (!COM_GetBuffer(INV_Port(iface), received, SCH_ANSWER_MAX, &count))
        count = 0;
    uint32_t n = 0;
    const SchResult result = SCH_CheckAnswer(received, count, address, control, function, &n);
    if (result == SCH_DATA) {
        memcpy(answer, received + 9, n);
        *answerLength = n;
    }
    return result;
}

int SCH_RequestSearch(ts_InvInterface* iface, uint16_t maxDevices, U_Event* abortEvent, InvFoundDeviceFn found,
                      void* userData, unsigned) {
    static const char* fn = "SCH_RequestSearch";
    LineState& line = stateOf(iface);
    uint8_t answer[SCH_ANSWER_MAX];
    uint32_t length = 0;
    SCH_SendCommande(iface, 0, 0, 4, nullptr, 0, answer, &length);
    line.counter = 0;
    line.registered.clear();
    int result = 0;
    for (int round = 0; round < kSearchRounds; ++round) {
        if (INV_AbortRequested(abortEvent, 100)) {
            printf("%s;Abort requested\n", fn);
            result = 0;
            break;
        }
        registrationRound(iface, found, userData);
        if (line.counter >= maxDevices) {
            result = line.counter == maxDevices ? 1 : 0;
            break;
        }
    }
    printf("%s;Discovery mode: %d/%d devices found\n", fn, line.counter, maxDevices);
    COM_SetTimeouts(INV_Port(iface), 1000, 100);
    return result;
}

int SCH_Device_GetInfo(ts_InvInterface* iface, const char* serialNumber, void* element, void** buffer) {
    auto* device = static_cast<ts_InvDeviceElement*>(element);
    if (iface == nullptr || serialNumber == nullptr || device == nullptr)
        return 0;
    const int address = static_cast<int>(device->Device_Adresse);
    if (address < SCH_FIRST_ADDRESS)
        return 0;
    // A configured inverter that lost its address gets its configured one back.
    const std::string serial(serialNumber, strnlen(serialNumber, SCH_SERIAL_SIZE));
    stateOf(iface).configured[serial] = address;
    std::string model;
    if (!readIdentification(iface, serialNumber, address, true, &model))
        return 0;
    if (buffer != nullptr) {
        free(*buffer);
        *buffer = strdup(model.c_str());
    }
    return 1;
}

int SCH_DefFile_Create(ts_InvInterface* iface, unsigned long address, const char* path, unsigned) {
    FILE* file = path ? fopen(path, "w") : nullptr;
    if (file == nullptr)
        return 0;
    fclose(file);
    std::string text = "1;3;1;0;Phase number;-;1;0;1\n"
                       "2;3;2;1;VA rating;V;1;0;1\n"
                       "3;3;3;7;Firmware Ver.;-;1;0;1\n"
                       "4;3;4;12;Model name;-;1;0;1\n"
                       "5;3;5;28;Manufacturer;-;1;0;1\n"
                       "6;3;6;44;Serial Number;-;1;0;1\n"
                       "7;3;7;60;Nom_Vpv;V;1;0;1\n";
    int row = 8;
    uint8_t answer[SCH_ANSWER_MAX];
    if (iface != nullptr) {
        uint32_t n = description(iface, static_cast<int>(address), 1, answer);
        text += SCH_SettingRows(answer, n, &row);
        n = description(iface, static_cast<int>(address), 0, answer);
        text += SCH_MeasureRows(answer, n, &row);
    }
    return INV_WriteDefinitionFile(path, text) ? 1 : 0;
}

int SCH_Data_Collect(ts_InvInterface* iface, uint32_t address, ts_VarList2* varList, int count, void*, unsigned) {
    if (iface == nullptr || varList == nullptr || count <= 0)
        return 0;
    for (int i = 0; i < count; ++i)
        varList[i].reserved2 = 0;
    uint8_t measures[SCH_ANSWER_MAX] = {0};
    uint32_t length = 0;
    for (int attempt = 0; attempt < kAttempts && length == 0; ++attempt) {
        registrationRound(iface, nullptr, nullptr);
        if (SCH_SendCommande(iface, static_cast<int>(address), 1, 2, nullptr, 0, measures, &length) != SCH_DATA)
            length = 0;
        COM_Sleep(1);
    }
    if (length == 0)
        return 0;
    int collected = 0;
    for (int i = 0; i < count; ++i) {
        ts_VarList2& entry = varList[i];
        const long code = decimal(entry.text2, sizeof(entry.text2));
        const long offset = decimal(entry.text1, sizeof(entry.text1));
        const uint32_t width = SCH_IsWide(static_cast<int>(code)) ? 4 : 2;
        const int counted = entry.action == 4 || entry.action == 8 ? 1 : entry.action == 2 ? 3 : 0;
        // Only the bytes of the answer that came hold values.
        if (counted == 0 || offset < 0 || static_cast<uint64_t>(offset) + width > length)
            continue;
        uint32_t value = 0;
        for (uint32_t b = 0; b < width; ++b)
            value = value << 8 | measures[offset + b];
        memcpy(entry.value, &value, sizeof(value));
        entry.reserved2 = kFilled;
        collected += counted;
    }
    return collected & 0xFFFF;
}

int SCH_Data_GetValue(ts_VarList2* entry, double* value, char**) {
    if (entry == nullptr || value == nullptr || entry->reserved2 != kFilled)
        return 0;
    uint32_t number = 0;
    memcpy(&number, entry->value, sizeof(number));
    *value = number;
    return 1;
}

uint8_t SCH_GetType(ts_DefVariable2* definition) {
    const long code = definition && definition->info2 ? strtol(definition->info2, nullptr, 10) : 0;
    return SCH_IsWide(static_cast<int>(code)) ? 9 : 5;
}

} // extern "C"
