// Ingeteam requests, replies, search, identification, collection and definition file.
#include "protocols/inverter/drivers/Ingeteam.h"

#include "foundation/base/Log.h"
#include "protocols/inverter/drivers/ComPort.h"
#include "protocols/inverter/drivers/DriverChecks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr uint8_t kFirstAddress = 1;
constexpr uint8_t kLastAddress = 247;
constexpr int kAttempts = 3;
constexpr uint8_t kFilled = 1;
constexpr int kCommandBlock = 4;

struct Row {
    int command;
    int offset;
    int length;
    const char* name;
    const char* unit;
    const char* scale;
    int action;
};

const Row kRows[] = {
    {11, 0, 1, "SlaveID", "-", "1", 1},
    {11, 1, 1, "RunStatus", "-", "1", 4},
    {11, 2, 12, "Serial Number", "-", "1", 1},
    {11, 14, 10, "Firmware Version", "-", "1", 1},
    {4, 0, 4, "Total-Energy", "kWh", "1", 4},
    {4, 4, 4, "Hours UpAndRunning", "-", "1", 4},
    {4, 8, 4, "NumberOfConnectionToGrid", "-", "1", 4},
    {4, 12, 4, "Internal State", "-", "1", 4},
    {4, 16, 4, "Aux Register", "-", "1", 4},
    {4, 20, 4, "Alarms", "-", "1", 8},
    {4, 24, 2, "Vdc", "V", "1", 2},
    {4, 26, 2, "Idc", "A", "0.01", 2},
    {4, 28, 2, "V_bus", "V", "1", 2},
    {4, 30, 2, "AC_Current", "A", "0.01", 2},
    {4, 32, 2, "AC_Power", "W", "1", 2},
    {4, 34, 2, "Cos(Phi)", "-", "0.001", 2},
    {4, 36, 2, "SignOfSin(phi)", "-", "1", 2},
    {4, 38, 2, "AC Grid_Voltage", "V", "1", 2},
    {4, 40, 2, "AC Grid_Frequency", "Hz", "0.01", 2},
    {4, 42, 2, "Current_year", "-", "1", 4},
    {4, 44, 2, "Current_month", "-", "1", 4},
    {4, 46, 2, "Current_day", "-", "1", 4},
    {4, 48, 2, "Current_hour", "H", "1", 4},
    {4, 50, 2, "Current_minute", "min", "1", 4},
    {4, 52, 2, "Current_sec", "s", "1", 4},
};

long decimalField(const char* text, size_t size) {
    const std::string s(text, strnlen(text, size));
    char* end = nullptr;
    const long value = strtol(s.c_str(), &end, 10);
    return s.empty() || end == s.c_str() ? -1 : value;
}

long lengthOf(const ts_VarList2& entry) {
    return decimalField(entry.text1, sizeof(entry.text1));
}
long offsetOf(const ts_VarList2& entry) {
    return decimalField(entry.text2, sizeof(entry.text2));
}

// The text of `size` bytes, cut at its first NUL, trailing blanks removed.
std::string trimmedText(const uint8_t* bytes, size_t size) {
    std::string s(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), size));
    const size_t last = s.find_last_not_of(" \t\r\n\v\f");
    return last == std::string::npos ? std::string() : s.substr(0, last + 1);
}

int sendBuffer(ts_InvInterface* iface, const std::vector<uint8_t>& request) {
    return COM_PutBuffer(static_cast<int>(iface->portIndex), request.data(), static_cast<uint32_t>(request.size()));
}

uint32_t getBuffer(ts_InvInterface* iface, uint8_t* buffer, uint32_t size) {
    uint16_t received = 0;
    if (!COM_GetBuffer(static_cast<int>(iface->portIndex), buffer, size, &received))
        return 0;
    return received;
}

// One answer of a collection pass, fetched on first need with its attempts.
struct Answer {
    uint8_t function;
    uint16_t registers;
    bool fetched = false;
    uint8_t data[ING_REPLY_MAX] = {0};
    uint32_t count = 0;

    bool fetch(ts_InvInterface* iface, uint8_t address, unsigned logModule) {
        if (fetched)
            return true;
        for (int attempt = 0; attempt < kAttempts && !fetched; ++attempt) {
            const int result = ING_SendCommande(iface, address, function, 0, registers, data, sizeof(data), &count);
            fetched = result == 1;
            if (!fetched)
                U_LogNotice(logModule, "[ING] request 0x%02X to %u failed (%d), attempt %d/%d\n", function, address,
                            result, attempt + 1, kAttempts);
        }
        return fetched;
    }
};

void storeNumber(ts_VarList2& entry, uint32_t number) {
    memset(entry.value, 0, 8);
    memcpy(entry.value, &number, sizeof(number));
    entry.reserved2 = kFilled;
}

} // namespace

std::vector<uint8_t> ING_BuildRequest(uint8_t address, uint8_t function, uint16_t first, uint16_t registers) {
    std::vector<uint8_t> request = {address, function};
    if (function != ING_FN_SLAVE_ID) {
        request.push_back(static_cast<uint8_t>(first >> 8));
        request.push_back(static_cast<uint8_t>(first));
        request.push_back(static_cast<uint8_t>(registers >> 8));
        request.push_back(static_cast<uint8_t>(registers));
    }
    const uint16_t crc = ING_crc16(request.data(), static_cast<uint32_t>(request.size()));
    request.push_back(static_cast<uint8_t>(crc));
    request.push_back(static_cast<uint8_t>(crc >> 8));
    return request;
}

uint16_t ING_RegisterCount(const ts_VarList2* varList, int count) {
    long end = 0;
    for (int i = 0; i < count; ++i) {
        if (varList[i].VarDescription.Champ2 != kCommandBlock)
            continue;
        const long offset = offsetOf(varList[i]);
        const long length = lengthOf(varList[i]);
        if (offset >= 0 && length > 0 && offset + length > end)
            end = offset + length;
    }
    // At most what one reply can carry.
    const long registers = (end + 1) / 2;
    const long most = (ING_REPLY_MAX - 5) / 2;
    return static_cast<uint16_t>(registers < most ? registers : most);
}

bool ING_ReadNumber(const uint8_t* data, uint32_t size, long offset, long length, uint32_t* value) {
    const long width = length == 4 ? 4 : 2;
    if (offset < 0 || offset + width > static_cast<long>(size))
        return false;
    uint32_t number = 0;
    for (long i = 0; i < width; ++i)
        number = number << 8 | data[offset + i];
    *value = number;
    return true;
}

std::string ING_DefinitionLines() {
    std::string text;
    int row = 1;
    for (const Row& r : kRows) {
        char line[160];
        snprintf(line, sizeof(line), "%d;%d;%d;%d;%s;%s;%s;0;%d\n", row++, r.command, r.offset, r.length, r.name,
                 r.unit, r.scale, r.action);
        text += line;
    }
    return text;
}

extern "C" {

uint16_t ING_crc16(const uint8_t* data, uint32_t length) {
    return INV_Crc16Reflected(data, length, 0xFFFF);
}

int ING_CheckReply(const uint8_t* reply, uint32_t length, uint8_t address, uint8_t function, uint8_t* data,
                   uint32_t dataSize, uint32_t* count) {
    *count = 0;
    if (length == 0)
        return -4;
    if (reply[0] != address)
        return -3;
    if (length < 2 || reply[1] != function)
        return -2;
    if (length < 5)
        return -1;
    const uint32_t n = reply[2];
    // The byte count must agree with the bytes that came: data and the two CRC bytes.
    if (3 + n + 2 > length)
        return -1;
    const uint16_t crc = ING_crc16(reply, 3 + n);
    if (reply[3 + n] != static_cast<uint8_t>(crc) || reply[4 + n] != static_cast<uint8_t>(crc >> 8))
        return -1;
    memcpy(data, reply + 3, n < dataSize ? n : dataSize);
    *count = n < dataSize ? n : dataSize;
    return 1;
}

int ING_SendCommande(ts_InvInterface* iface, uint8_t address, uint8_t function, uint16_t first, uint16_t registers,
                     uint8_t* data, uint32_t dataSize, uint32_t* count) {
    *count = 0;
    COM_ResetBuffer(static_cast<int>(iface->portIndex));
    if (!sendBuffer(iface, ING_BuildRequest(address, function, first, registers)))
        return -6;
    uint8_t reply[ING_REPLY_MAX];
    const uint32_t length = getBuffer(iface, reply, sizeof(reply));
    return ING_CheckReply(reply, length, address, function, data, dataSize, count);
}

int ING_RequestSearch(ts_InvInterface* iface, uint16_t maxDevices, U_Event* abortEvent, InvFoundDeviceFn found,
                      void* userData, unsigned logModule) {
    static const char* fn = "ING_RequestSearch";
    int foundCount = 0;
    int result = 0;
    for (unsigned address = kFirstAddress; address <= kLastAddress; ++address) {
        if (INV_AbortRequested(abortEvent, 100)) {
            printf("%s;Abort requested\n", fn);
            result = 0;
            break;
        }
        COM_Sleep(iface->pauseMs);
        uint8_t data[ING_REPLY_MAX] = {0};
        uint32_t count = 0;
        if (ING_SendCommande(iface, static_cast<uint8_t>(address), ING_FN_SLAVE_ID, 0, 0, data, sizeof(data), &count) !=
            1)
            continue;
        // A short answer leaves the rest of the cleared buffer: the texts are what came.
        const std::string serial = trimmedText(data + 2, 12);
        const std::string model = trimmedText(data + 14, 10);
        U_LogNotice(logModule, "[%s] inverter %s (%s) at %u\n", fn, serial.c_str(), model.c_str(), address);
        if (found)
            found(static_cast<uint16_t>(foundCount), serial.c_str(), model.c_str(), address, userData);
        ++foundCount;
        if (foundCount >= maxDevices) {
            result = 1;
            break;
        }
    }
    printf("%s;Discovery mode: %d/%d devices found\n", fn, foundCount, maxDevices);
    COM_SetTimeouts(static_cast<int>(iface->portIndex), 1000, 100);
    return result;
}

void ING_DeviceAddr_init(ts_InvInterface*) {
    // Addresses come from a list of known devices that nothing in this system fills.
}

int ING_Device_GetInfo(ts_InvInterface* iface, const char* serialNumber, void* element, void** buffer) {
    ING_DeviceAddr_init(iface);
    const auto* device = static_cast<ts_InvDeviceElement*>(element);
    if (device == nullptr || device->Device_Adresse == 0 || device->Device_Adresse > kLastAddress)
        return 0;
    const uint8_t address = static_cast<uint8_t>(device->Device_Adresse);
    uint8_t data[ING_REPLY_MAX] = {0};
    uint32_t count = 0;
    int result = 0;
    for (int attempt = 0; attempt < kAttempts && result != 1; ++attempt)
        result = ING_SendCommande(iface, address, ING_FN_SLAVE_ID, 0, 0, data, sizeof(data), &count);
    if (result != 1 || count != ING_SLAVE_ID_SIZE)
        return 0;
    const std::string firmware = trimmedText(data + 14, 10);
    // Both texts are compared without their trailing blanks, so a stored serial number that lost
    // them still names its inverter.
    const std::string serial = trimmedText(data + 2, 12);
    const std::string wanted =
        serialNumber ? trimmedText(reinterpret_cast<const uint8_t*>(serialNumber), 12) : std::string();
    if (serial != wanted)
        return 0;
    if (!firmware.empty() && buffer != nullptr) {
        free(*buffer);
        *buffer = strdup(firmware.c_str());
    }
    return 1;
}

int ING_Data_Collect(ts_InvInterface* iface, uint32_t address, ts_VarList2* varList, int count, void*,
                     unsigned logModule) {
    if (iface == nullptr || varList == nullptr || count <= 0 || address == 0 || address > kLastAddress)
        return 0;
    const uint8_t slave = static_cast<uint8_t>(address);
    Answer identity{ING_FN_SLAVE_ID, 0};
    Answer block{ING_FN_INPUT_REGISTERS, ING_RegisterCount(varList, count)};
    int collected = 0;
    for (int i = 0; i < count; ++i) {
        ts_VarList2& entry = varList[i];
        entry.reserved2 = 0;
        const bool inBlock = entry.VarDescription.Champ2 == kCommandBlock;
        Answer& answer = inBlock ? block : identity;
        if (inBlock && entry.action != 2 && entry.action != 4 && entry.action != 8)
            continue;
        if (!inBlock && ((entry.action != 4 && entry.action != 8) || lengthOf(entry) != 1))
            continue;
        if (!answer.fetch(iface, slave, logModule))
            continue;
        uint32_t number = 0;
        const long offset = offsetOf(entry);
        if (inBlock && !ING_ReadNumber(answer.data, answer.count, offset, lengthOf(entry), &number))
            continue;
        if (!inBlock) {
            if (offset < 0 || offset >= static_cast<long>(answer.count))
                continue;
            number = answer.data[offset];
        }
        storeNumber(entry, number);
        collected += entry.action == 2 ? 3 : 1;
    }
    U_LogDebug(logModule, "[ING_Data_Collect] %d data collected\n", collected);
    return collected;
}

int ING_Data_GetValue(ts_VarList2* entry, double* value, char**) {
    if (entry == nullptr || value == nullptr || entry->reserved2 != kFilled)
        return 0;
    uint32_t number = 0;
    memcpy(&number, entry->value, sizeof(number));
    *value = lengthOf(*entry) == 4 ? number : static_cast<uint16_t>(number);
    return 1;
}

int ING_DefFile_Create(ts_InvInterface*, unsigned long, const char* path, unsigned) {
    return INV_WriteDefinitionFile(path, ING_DefinitionLines()) ? 1 : 0;
}

uint8_t ING_GetType(ts_DefVariable2* definition) {
    const char* length = definition ? definition->info3 : nullptr;
    return length != nullptr && strtol(length, nullptr, 10) == 4 ? 9 : 5;
}

} // extern "C"
