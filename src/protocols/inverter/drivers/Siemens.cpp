// Siemens frames, exchanges, search, identification, collection and definition file.
#include "protocols/inverter/drivers/Siemens.h"

#include "gateway/RepeatedLog.h"
#include "protocols/inverter/drivers/ComPort.h"
#include "protocols/inverter/drivers/DriverChecks.h"
#include "protocols/inverter/drivers/InvDrivers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kAttempts = 3;
constexpr int kIdentity = 406;
constexpr uint8_t kFilled = 1;

uint8_t xorOf(const uint8_t* bytes, uint32_t count) {
    uint8_t x = 0;
    for (uint32_t i = 0; i < count; ++i)
        x ^= bytes[i];
    return x;
}

std::string hex(const uint8_t* bytes, uint32_t count) {
    std::string out;
    char two[4];
    for (uint32_t i = 0; i < count; ++i) {
        snprintf(two, sizeof(two), "%02X", bytes[i]);
        out += two;
    }
    return out;
}

long number(const char* text, size_t size, int base) {
    const std::string s(text, strnlen(text, size));
    char* stop = nullptr;
    const long value = strtol(s.c_str(), &stop, base);
    return stop == s.c_str() ? -1 : value;
}

struct Row {
    int parameter;
    int subIndex;
    const char* name;
    const char* unit;
    const char* coefficient;
    int action;
    int format;
};

#define SIEMENS_DEGREES                                                                                                \
    "\xEF\xBF\xBD"                                                                                                     \
    "C"

const Row kRows[] = {
    {1106, 0, "AC-Power", "W", "1", 2, 8},
    {1123, 0, "AC-Voltage-Average", "V", "1", 4, 8},
    {1121, 0, "AC-Voltage1-Peak", "V", "1", 2, 8},
    {1121, 1, "AC-Voltage2-Peak", "V", "1", 2, 8},
    {1121, 2, "AC-Voltage3-Peak", "V", "1", 2, 8},
    {1124, 0, "AC-Current-Sum", "A", "1", 4, 8},
    {1141, 0, "AC-Current-1", "A", "1", 2, 8},
    {1141, 1, "AC-Current-2", "A", "1", 2, 8},
    {1141, 2, "AC-Current-3", "A", "1", 2, 8},
    {1122, 0, "AC-Frequency-1", "Hz", "1", 2, 8},
    {1122, 1, "AC-Frequency-2", "Hz", "1", 2, 8},
    {1122, 2, "AC-Frequency-3", "Hz", "1", 2, 8},
    {1107, 0, "DC-Power", "W", "1", 2, 8},
    {1104, 0, "DC-Voltage", "V", "1", 2, 8},
    {1105, 0, "DC-Current", "A", "1", 2, 8},
    {92, 0, "InternalTemp1", SIEMENS_DEGREES, "0.1", 2, 3},
    {92, 1, "InternalTemp2", SIEMENS_DEGREES, "0.1", 2, 3},
    {1191, 0, "Radiation", "w/m2", "0.1", 0, 3},
    {1193, 0, "ExternalTemp", SIEMENS_DEGREES, "0.1", 0, 3},
    {1150, 0, "Daily-Yield", "kWh", "0.1", 4, 7},
    {1151, 0, "Total-Yield", "kWh", "0.1", 4, 7},
    {1152, 0, "Operating-Hours", "h", "0.01", 4, 7},
    {501, 0, "Status", "-", "1", 4, 3},
    {500, 0, "ErrorMessageCode", "-", "1", 4, 7},
};

#undef SIEMENS_DEGREES

} // namespace

std::vector<uint8_t> SIEMENS_BuildRequest(int address, int parameter, int subIndex) {
    std::vector<uint8_t> request(SIEMENS_FRAME_SIZE, 0);
    request[0] = 0x02;
    request[1] = 0x16;
    request[2] = static_cast<uint8_t>(address);
    request[3] = static_cast<uint8_t>(0x60 | ((parameter >> 8) & 0x0F));
    request[4] = static_cast<uint8_t>(parameter);
    request[6] = static_cast<uint8_t>(subIndex);
    request[23] = xorOf(request.data(), 23);
    return request;
}

bool SIEMENS_CheckAnswer(const uint8_t* answer, uint32_t length, int address, int parameter, int subIndex) {
    static const char* fn = "SIEMENS_SendCommand";
    if (length != SIEMENS_FRAME_SIZE || answer[0] != 0x02 || answer[1] != 0x16 ||
        answer[2] != static_cast<uint8_t>(address) || ((answer[3] & 0x0F) << 8 | answer[4]) != (parameter & 0xFFF) ||
        answer[6] != static_cast<uint8_t>(subIndex)) {
        static InvLineReport frameErrors;
        frameErrors.log(INV_LINE_LOG_MODULE, U_LOG_WARNING,
                        "%s; frame Error=> @:0x%02X sizeFrame:%d  frame: 0x%02X 0x%02X 0x%02X PIDW:0x%02X type:0x%02X",
                        fn, address, static_cast<int>(length), length > 0 ? answer[0] : 0, length > 1 ? answer[1] : 0,
                        length > 2 ? answer[2] : 0, length > 4 ? ((answer[3] & 0x0F) << 8 | answer[4]) : 0,
                        length > 6 ? answer[6] : 0);
        return false;
    }
    if (xorOf(answer, 23) != answer[23]) {
        static InvLineReport checksums;
        checksums.log(INV_LINE_LOG_MODULE, U_LOG_WARNING, "%s; Checksumm error", fn);
        return false;
    }
    const int type = answer[3] >> 4;
    if (type != 4 && type != 5) {
        static InvLineReport types;
        types.log(INV_LINE_LOG_MODULE, U_LOG_WARNING, "%s; frame Error => @:0x%02X wrong frame Type:0x%02X", fn,
                  address, type);
        return false;
    }
    return true;
}

bool SIEMENS_DecodeValue(const uint8_t* v, int format, double* out) {
    // The formats are the value codes the families share, on the four bytes most significant first.
    const uint32_t raw =
        static_cast<uint32_t>(v[0]) << 24 | static_cast<uint32_t>(v[1]) << 16 | static_cast<uint32_t>(v[2]) << 8 | v[3];
    return format >= 0 && format <= 0xFF && INV_CodeValue(static_cast<uint8_t>(format), raw, true, out);
}

std::string SIEMENS_DefinitionLines() {
    std::string out;
    int index = 1;
    for (const Row& r : kRows) {
        char line[160];
        snprintf(line, sizeof(line), "%d;%d;%d;%X;%s;%s;%s;0;%d\n", index++, r.parameter, r.subIndex, r.format, r.name,
                 r.unit, r.coefficient, r.action);
        out += line;
    }
    return out;
}

extern "C" {

int SIEMENS_SendCommand(ts_InvInterface* iface, int address, int parameter, int subIndex, int, uint8_t* value) {
    static const char* fn = "SIEMENS_SendCommand";
    if (iface == nullptr || value == nullptr)
        return 0;
    const std::vector<uint8_t> request = SIEMENS_BuildRequest(address, parameter, subIndex);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (g_ConfigIni > 1)
            printf("%s;Send: %s\n", fn, hex(request.data(), SIEMENS_FRAME_SIZE).c_str());
        printf("%s;sending (size %d)\n", "SIEMENS_SendBuffer", static_cast<int>(SIEMENS_FRAME_SIZE));
        if (!COM_PutBuffer(INV_Port(iface), request.data(), SIEMENS_FRAME_SIZE)) {
            printf("%s;PutBuffer Fail \n", "SIEMENS_SendBuffer");
            printf("%s; send fail", fn);
            continue;
        }
        uint8_t answer[SIEMENS_RECEIVE_MAX] = {0};
        uint16_t count = 0;
        if (!COM_GetBuffer(INV_Port(iface), answer, SIEMENS_RECEIVE_MAX, &count) || count == 0) {
            printf("%s; Rx Timeout", fn);
            continue;
        }
        printf("%s;Recu(%d):%s\n", "SIEMENS_GetBuffer", count, hex(answer, count).c_str());
        printf("%s;Rx:%d/24;addr:%02X(%d)%d;PIDW=%d\n", fn, count, address, address, address,
               count > 4 ? ((answer[3] & 0x0F) << 8 | answer[4]) : 0);
        if (!SIEMENS_CheckAnswer(answer, count, address, parameter, subIndex))
            continue;
        memcpy(value, answer + 7, 4);
        printf("%s;Chesum OK PIDW %d addr:%d 0x%02X%02X%02X%02X size %d\n", fn, parameter, address, value[0], value[1],
               value[2], value[3], count);
        return 1;
    }
    return 0;
}

int SIEMENS_RequestSearch(ts_InvInterface* iface, uint16_t maxDevices, U_Event* abortEvent, InvFoundDeviceFn found,
                          void* userData, unsigned) {
    static const char* fn = "SIEMENS_RequestSearch";
    int count = 0;
    int result = 0;
    for (int address = 1; address <= SIEMENS_ADDR_MAX; ++address) {
        if (INV_AbortRequested(abortEvent, 100)) {
            printf("%s;Abort requested\n", fn);
            return 0;
        }
        uint8_t value[4];
        if (!SIEMENS_SendCommand(iface, address, kIdentity, 0, 0, value))
            continue;
        char name[16];
        snprintf(name, sizeof(name), "ADDR%d", address);
        if (found)
            found(static_cast<uint16_t>(count), name, "GENERIC", static_cast<unsigned long>(address), userData);
        if (++count >= maxDevices) {
            result = 1;
            break;
        }
    }
    printf("%s;Discovery mode: %d/%d devices found\n", fn, count, maxDevices);
    return result;
}

int SIEMENS_Device_GetInfo(ts_InvInterface* iface, const char*, void* element, void** buffer) {
    const auto* device = static_cast<ts_InvDeviceElement*>(element);
    if (iface == nullptr || device == nullptr || device->Device_Adresse == 0)
        return 0;
    uint8_t value[4];
    if (!SIEMENS_SendCommand(iface, static_cast<int>(device->Device_Adresse), kIdentity, 0, 0, value))
        return 0;
    if (buffer != nullptr) {
        free(*buffer);
        *buffer = strdup("GENERIC");
    }
    return 1;
}

int SIEMENS_DefFile_Create(ts_InvInterface*, unsigned long, const char* path, unsigned) {
    return path != nullptr && INV_WriteDefinitionFile(path, SIEMENS_DefinitionLines()) ? 1 : 0;
}

int SIEMENS_Data_Collect2(ts_InvInterface* iface, uint32_t address, ts_VarList2* varList, int count, void*, unsigned) {
    if (iface == nullptr || varList == nullptr || count <= 0)
        return 0;
    int collected = 0;
    for (int i = 0; i < count; ++i) {
        ts_VarList2& entry = varList[i];
        entry.reserved2 = 0;
        if (entry.action != 2 && entry.action != 4 && entry.action != 8)
            continue;
        const long subIndex = number(entry.text2, sizeof(entry.text2), 16);
        const long format = number(entry.text1, sizeof(entry.text1), 16);
        uint8_t value[4];
        if (subIndex < 0 || !SIEMENS_SendCommand(iface, static_cast<int>(address), entry.VarDescription.Champ2,
                                                 static_cast<int>(subIndex), 0, value))
            continue;
        double decoded = 0;
        if (SIEMENS_DecodeValue(value, static_cast<int>(format), &decoded)) {
            memcpy(entry.value, value, 4);
            entry.reserved2 = kFilled;
        }
        collected += entry.action == 2 ? 3 : 1;
    }
    return collected & 0xFFFF;
}

int SIEMENS_Data_GetValue(ts_VarList2* entry, double* value, char** text) {
    if (entry == nullptr)
        return 0;
    const long format = number(entry->text1, sizeof(entry->text1), 16);
    if (format == 9) {
        if (entry->valueText == nullptr)
            return 0;
        if (text != nullptr)
            *text = entry->valueText;
        return 1;
    }
    if (entry->reserved2 != kFilled || value == nullptr)
        return 0;
    return SIEMENS_DecodeValue(entry->value, static_cast<int>(format), value) ? 1 : 0;
}

uint8_t SIEMENS_GetType(ts_DefVariable2* definition) {
    const long format = definition && definition->info3 ? strtol(definition->info3, nullptr, 16) : 0;
    return format >= 0 && format <= 0xFF ? INV_CodeTolm1Type(static_cast<uint8_t>(format), true) : 5;
}

} // extern "C"
