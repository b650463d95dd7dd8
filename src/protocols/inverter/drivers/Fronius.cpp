// Fronius frames, exchanges, search, identification, collection and definition files.
#include "protocols/inverter/drivers/Fronius.h"

#include "foundation/base/Log.h"
#include "foundation/base/Time.h"
#include "gateway/RepeatedLog.h"
#include "protocols/inverter/drivers/ComPort.h"
#include "protocols/inverter/drivers/DriverChecks.h"
#include "protocols/inverter/drivers/InvDrivers.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr uint8_t kStart = 0x80;
constexpr uint32_t kHeader = 7;
constexpr int kMaxFailuresInARow = 7;
constexpr uint8_t kFilled = 1;
constexpr unsigned long kSensorBase = 1000;
// However much chatter comes, an exchange ends within this time.
constexpr uint32_t kExchangeDeadlineMs = 6000;
constexpr uint32_t kTextMax = 249;

struct Row {
    int command;
    const char* name;
    const char* unit;
    int action;
};

const Row kInverterRows[] = {
    {1, "Version", "-", 1},
    {2, "DeviceType", "-", 1},
    {3, "Time", "-", 0},
    {190, "DeviceVersion", "-", 1},
    {191, "DeviceID", "-", 1},
    {55, "InverterStatus", "-", 4},
    {54, "EnergyTotalex", "Wh", 4},
    {16, "Power-Now", "W", 4},
    {17, "Energy-Total", "Wh", 4},
    {18, "Energy-Day", "Wh", 4},
    {19, "Energy-Year", "Wh", 4},
    {20, "Iac", "A", 4},
    {21, "Vac", "V", 4},
    {22, "Fac", "Hz", 4},
    {23, "Idc", "A", 4},
    {24, "Vdc", "V", 4},
    {25, "yield-day", "-", 4},
    {26, "MaxPower-Day", "W", 4},
    {27, "MaxVac-Day", "V", 4},
    {28, "MinVac-Day", "V", 4},
    {29, "MaxVdc-Day", "V", 4},
    {30, "OperatingHours-Day", "Minutes", 4},
    {37, "yield-Total", "-", 4},
    {38, "MaxPower-Total", "W", 4},
    {39, "MaxVac-Total", "V", 4},
    {40, "MinVac-Total", "V", 4},
    {41, "MaxVdc-Total", "V", 4},
    {42, "OperatingHours-Total", "minutes", 4},
    {31, "yield-Year", "-", 0},
    {32, "MaxPower-Year", "W", 0},
    {33, "MaxVac-Year", "V", 0},
    {34, "MinVac-Year", "V", 0},
    {35, "MaxVdc-Year", "V", 0},
    {36, "OperatingHours-Year", "minutes", 0},
    {43, "Iphase1", "A", 0},
    {44, "Iphase2", "A", 0},
    {45, "Iphase3", "A", 0},
    {46, "Vphase1", "V", 0},
    {47, "Vphase2", "V", 0},
    {48, "Vphase3", "V", 0},
    {49, "AmbientTemperature",
     "\xEF\xBF\xBD"
     "C",
     0},
    {50, "FanRotationSpeedLeft", "t/min", 0},
    {51, "FanRotationSpeedRight", "t/min", 0},
    {52, "FanRotationSpeedMiddle", "t/min", 0},
    {256, "errorCode", "-", 8},
};
const Row kSensorRows[] = {
    {224, "temperature channel 1-Now",
     "\xEF\xBF\xBD"
     "C",
     4},
    {225, "temperature channel 2-Now",
     "\xEF\xBF\xBD"
     "C",
     4},
    {226, "irradiance-Now", "W/m\xEF\xBF\xBD", 4},
    {227, "minimal temperature channel 1 - DAY",
     "\xEF\xBF\xBD"
     "C",
     4},
    {228, "maximum temperature channel 1 - DAY",
     "\xEF\xBF\xBD"
     "C",
     4},
    {229, "minimal temperature channel 1 - YEAR",
     "\xEF\xBF\xBD"
     "C",
     4},
    {230, "maximum temperature channel 1 - YEAR",
     "\xEF\xBF\xBD"
     "C",
     4},
    {231, "minimal temperature channel 1 - TOTAL",
     "\xEF\xBF\xBD"
     "C",
     4},
    {232, "maximum temperature channel 1 - TOTAL",
     "\xEF\xBF\xBD"
     "C",
     4},
    {233, "minimal temperature channel 2 - DAY",
     "\xEF\xBF\xBD"
     "C",
     4},
    {234, "maximum temperature channel 2 - DAY",
     "\xEF\xBF\xBD"
     "C",
     4},
    {235, "minimal temperature channel 2 - YEAR",
     "\xEF\xBF\xBD"
     "C",
     4},
    {236, "maximum temperature channel 2 - YEAR",
     "\xEF\xBF\xBD"
     "C",
     4},
    {237, "minimal temperature channel 2 - TOTAL",
     "\xEF\xBF\xBD"
     "C",
     4},
    {238, "maximum temperature channel 2 - TOTAL",
     "\xEF\xBF\xBD"
     "C",
     4},
    {239, "maximum irradiance - DAY", "W/m\xEF\xBF\xBD", 4},
    {240, "maximum irradiance - YEAR", "W/m\xEF\xBF\xBD", 4},
    {241, "maximum irradiance - TOTAL", "W/m\xEF\xBF\xBD", 4},
    {242, "value of digital channel 1 - NOW", "-", 4},
    {243, "value of digital channel 2 - NOW", "-", 4},
    {244, "maximum of digital channel 1 - DAY", "-", 4},
    {245, "maximum of digital channel 1 - YEAR", "-", 4},
    {246, "maximum of digital channel 1 - TOTAL", "-", 4},
    {247, "maximum of digital channel 2 - DAY", "-", 4},
    {248, "maximum of digital channel 2 - YEAR", "-", 4},
    {249, "maximum of digital channel 2 - TOTAL", "-", 4},
};

std::atomic<uint32_t> g_errorCodes[FRO_ERROR_LINES * FRO_ERROR_DEVICES];
std::atomic<bool> g_errorReportsOn{false};

bool verbose() {
    return g_ConfigIni > 1;
}

// Where the start sequence begins: the last three bytes of the first run of 0x80, so that noise
// ending in 0x80 is not taken for the sequence with the real first 0x80 as its length. No reply
// has a length of 0x80 (the longest, a list of active devices, holds at most 100 bytes). A run
// that reaches the end of what came, or a lone 0x80 or two there, keeps its last three bytes (or
// fewer) for the bytes still to come; nothing of a start: all is skipped.
uint32_t syncStart(const uint8_t* frame, uint32_t have) {
    uint32_t s = 0;
    while (s < have && frame[s] != kStart)
        ++s;
    uint32_t end = s;
    while (end < have && frame[end] == kStart)
        ++end;
    if (end - s < 3 && end < have)
        return end + syncStart(frame + end, have - end); // too short a run: noise
    return end - s >= 3 ? end - 3 : s;
}

bool isMeasured(int command) {
    return (command >= 0x10 && command <= 0x35) || (command >= 0xE0 && command <= 0xF9);
}

// The kind and number of a device address: an inverter below 1000, a sensor card above.
FroRequest deviceOf(uint32_t address, uint8_t command) {
    if (address < kSensorBase)
        return {static_cast<uint8_t>(address), FRO_KIND_INVERTER, command};
    return {static_cast<uint8_t>(address - kSensorBase), FRO_KIND_SENSOR, command};
}

std::string trimmedRight(const std::string& text) {
    const size_t last = text.find_last_not_of(" \t\r\n\v\f");
    return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

std::string hexBytes(const uint8_t* data, uint32_t length, const char* format) {
    std::string out;
    char piece[8];
    for (uint32_t i = 0; i < length; ++i) {
        snprintf(piece, sizeof(piece), format, data[i]);
        out += piece;
    }
    return out;
}

// The device type text of an inverter ("%x" of its first byte, "0" without an answer).
std::string deviceType(ts_InvInterface* iface, uint8_t number) {
    uint8_t data[2] = {0};
    uint32_t length = 0;
    const int result = FRO_SendCommande(iface, number, FRO_KIND_INVERTER, 0x02, data, sizeof(data), &length);
    char text[8];
    snprintf(text, sizeof(text), "%x", result == 1 && length > 0 ? data[0] : 0);
    return text;
}

void setText(ts_VarList2& entry, const std::string& text) {
    if (text.empty())
        return;
    free(entry.valueText);
    entry.valueText = strdup(text.substr(0, kTextMax).c_str());
}

void storeDouble(ts_VarList2& entry, double value) {
    memcpy(entry.value, &value, sizeof(value));
    entry.reserved2 = kFilled;
}

void storeNumber(ts_VarList2& entry, uint32_t value) {
    memset(entry.value, 0, 8);
    memcpy(entry.value, &value, sizeof(value));
    entry.reserved2 = kFilled;
}

// Converts one reply into the entry; the count it adds (0: nothing stored).
int convert(ts_VarList2& entry, int command, const uint8_t* data, uint32_t length) {
    const int action = entry.action;
    const int counted = action == 2 ? 3 : 1;
    if (command == 0x37) {
        if (length != 1 || (action != 4 && action != 8))
            return 0;
        storeNumber(entry, data[0]);
        return 1;
    }
    if (isMeasured(command)) {
        double value = 0;
        if (length != 3 || (action != 4 && action != 2) ||
            !FRO_MeasuredValue(static_cast<uint16_t>(data[0] << 8 | data[1]), data[2], &value))
            return 0;
        storeDouble(entry, value);
        return counted;
    }
    if (command == 0x36) {
        double value = 0;
        if (length != 10 || data[0] != 0x01 || action != 4 || !FRO_ExtendedEnergy(data + 1, &value))
            return 0;
        storeDouble(entry, value);
        return 1;
    }
    if (command == 0x38) {
        if (action != 4 && action != 8)
            return 0;
        storeNumber(entry, length >= 3 && data[0] == 0x04 ? static_cast<uint32_t>(data[1] << 8 | data[2]) : 0);
        return 1;
    }
    if (action != 4)
        return 0;
    switch (command) {
    case 0x01: {
        std::string text;
        for (uint32_t i = 0; i < length; ++i)
            text += std::to_string(data[i]) + ".";
        setText(entry, text);
        return 1;
    }
    case 0x02:
        setText(entry, length > 0 ? hexBytes(data, 1, "%x") : std::string());
        return 1;
    case 0x03:
        setText(entry, hexBytes(data, length, "%.2x"));
        return 1;
    case 0xBD:
    case 0xBE:
        setText(entry, length > 0 ? hexBytes(data, 1, "%.2x") : std::string());
        return 1;
    case 0xBF: {
        if (length != 9 || data[0] != 0x01) {
            static InvLineReport reports;
            reports.log(INV_LINE_LOG_MODULE, U_LOG_WARNING, "Error on get Device ID");
            return 0;
        }
        std::string text;
        for (int i = 8; i >= 1; --i)
            text += hexBytes(data + i, 1, "%.2x");
        setText(entry, text);
        return 1;
    }
    default:
        return 0;
    }
}

} // namespace

std::vector<uint8_t> FRO_BuildFrame(uint8_t number, uint8_t kind, uint8_t command, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> body = data;
    if (body.empty() && (command == 0x36 || command == 0xBF))
        body = {0x01};
    if (command == 0x38)
        kind = FRO_KIND_INVERTER;
    std::vector<uint8_t> frame = {kStart, kStart, kStart, static_cast<uint8_t>(body.size()), kind, number, command};
    frame.insert(frame.end(), body.begin(), body.end());
    frame.push_back(0);
    frame.back() = FRO_Checksum(frame.data(), static_cast<uint32_t>(frame.size()));
    return frame;
}

uint8_t FRO_Checksum(const uint8_t* frame, uint32_t length) {
    uint8_t sum = 0;
    for (uint32_t i = 3; i + 1 < length; ++i)
        sum = static_cast<uint8_t>(sum + frame[i]);
    return sum;
}

int FRO_ReadReply(const std::function<uint32_t(uint8_t*, uint32_t)>& read, const FroRequest& request, int comIndex,
                  uint8_t* data, uint32_t dataSize, uint32_t* dataLength) {
    static const char* fn = "FRO_SendCommande";
    *dataLength = 0;
    uint8_t frame[FRO_FRAME_MAX];
    uint32_t have = 0;
    for (;;) {
        // Gather bytes until the start sequence leads them.
        uint32_t skipped = 0;
        for (;;) {
            const uint32_t start = syncStart(frame, have);
            if (start > 0) {
                memmove(frame, frame + start, have - start);
                have -= start;
                skipped += start;
            }
            if (have >= kHeader)
                break;
            if (skipped + have > FRO_SYNC_MAX)
                return 0;
            const uint32_t got = read(frame + have, 4);
            if (got == 0)
                return 0;
            have += got;
        }
        const uint32_t total = kHeader + frame[3] + 1;
        if (total > FRO_FRAME_MAX)
            return 0;
        while (have < total) {
            const uint32_t got = read(frame + have, total - have);
            if (got == 0)
                return 0;
            have += got;
        }
        const uint8_t sum = FRO_Checksum(frame, total);
        const uint32_t length = frame[3];
        const bool isReply = sum == frame[total - 1] && frame[6] == request.command && frame[4] == request.kind &&
                             frame[5] == request.number;
        if (verbose() && isReply) {
            printf("%s;Received %d bytes %s \n", fn, static_cast<int>(total), hexBytes(frame, total, "%02X ").c_str());
            printf("%s;Received CHECKSUM %02X %02X\n ", fn, sum, frame[total - 1]);
        } else if (verbose()) {
            // The frames passed over are as many as the line brings before the deadline.
            static InvLineReport passed;
            static InvLineReport sums;
            passed.log(INV_LINE_LOG_MODULE, U_LOG_DEBUG, "%s;Received %d bytes %s", fn, static_cast<int>(total),
                       hexBytes(frame, total, "%02X ").c_str());
            sums.log(INV_LINE_LOG_MODULE, U_LOG_DEBUG, "%s;Received CHECKSUM %02X %02X", fn, sum, frame[total - 1]);
        }
        if (sum == frame[total - 1]) {
            if (isReply) {
                const uint32_t n = length < dataSize ? length : dataSize;
                memcpy(data, frame + kHeader, n);
                *dataLength = length;
                return 1;
            }
            if (frame[6] == FRO_CMD_ERROR && length >= 2) {
                const uint32_t code = static_cast<uint32_t>(frame[kHeader] << 8 | frame[kHeader + 1]);
                FRO_StoreError(comIndex, frame[5], code);
                static InvLineReport alarms;
                alarms.log(INV_LINE_LOG_MODULE, U_LOG_WARNING, "%s; Received ALARM %d %04X", fn, frame[5], code);
            }
        }
        // Anything else is passed over: the bytes after it begin the next frame.
        memmove(frame, frame + total, have - total);
        have -= total;
    }
}

bool FRO_MeasuredValue(uint16_t mantissa, uint8_t exponent, double* value) {
    const int e = static_cast<int8_t>(exponent);
    if (e < -3 || e > 10)
        return false;
    *value = mantissa * std::pow(10.0, e);
    return true;
}

bool FRO_ExtendedEnergy(const uint8_t* bytes, double* value) {
    uint64_t raw = 0;
    for (int i = 0; i < 8; ++i)
        raw = raw << 8 | bytes[i];
    double base;
    memcpy(&base, &raw, sizeof(base));
    const int e = static_cast<int8_t>(bytes[8]);
    if (e < -3 || e > 10 || !std::isfinite(base))
        return false;
    *value = base * std::pow(10.0, e);
    return true;
}

void FRO_StoreError(int comIndex, int device, uint32_t code) {
    if (comIndex < 0 || comIndex >= FRO_ERROR_LINES || device < 0 || device >= FRO_ERROR_DEVICES)
        return;
    g_errorCodes[comIndex * FRO_ERROR_DEVICES + device] = code;
}

uint32_t FRO_ErrorCode(int comIndex, int device) {
    if (comIndex < 0 || comIndex >= FRO_ERROR_LINES || device < 0 || device >= FRO_ERROR_DEVICES)
        return 0;
    return g_errorCodes[comIndex * FRO_ERROR_DEVICES + device];
}

std::string FRO_InverterSerial(unsigned number) {
    char text[16];
    snprintf(text, sizeof(text), "Fro_%02u ", number);
    return text;
}

std::string FRO_SensorSerial(unsigned number) {
    char text[16];
    snprintf(text, sizeof(text), "Sens%02u ", number);
    return text;
}

std::string FRO_DefinitionLines(unsigned long address) {
    const bool inverter = address < kSensorBase;
    const Row* rows = inverter ? kInverterRows : kSensorRows;
    const size_t count = inverter ? sizeof(kInverterRows) / sizeof(Row) : sizeof(kSensorRows) / sizeof(Row);
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        char line[200];
        snprintf(line, sizeof(line), "%zu;%d;%s;;%s;%s;1;0;%d\n", i + 1, rows[i].command,
                 !inverter && i < 18 ? "2" : "", rows[i].name, rows[i].unit, rows[i].action);
        text += line;
    }
    return text;
}

void FRO_ResetErrorReports() {
    g_errorReportsOn = false;
}

extern "C" {

int FRO_SendCommande(ts_InvInterface* iface, uint8_t number, uint8_t kind, uint8_t command, uint8_t* data,
                     uint32_t dataSize, uint32_t* dataLength) {
    *dataLength = 0;
    const std::vector<uint8_t> frame = FRO_BuildFrame(number, kind, command);
    COM_ResetBuffer(INV_Port(iface));
    if (!COM_PutBuffer(INV_Port(iface), frame.data(), static_cast<uint32_t>(frame.size())))
        return -9;
    const uint64_t deadline = U_GetTickCount64() + COM_Scaled(kExchangeDeadlineMs);
    auto read = [&](uint8_t* buffer, uint32_t length) -> uint32_t {
        if (U_GetTickCount64() > deadline)
            return 0;
        uint16_t got = 0;
        return COM_GetBuffer(INV_Port(iface), buffer, length, &got) ? got : 0;
    };
    return FRO_ReadReply(read, {number, frame[4], command}, INV_Port(iface), data, dataSize, dataLength);
}

int FRO_enableErrorMessage(ts_InvInterface* iface) {
    // No list of known devices is kept: only the interface card's time is asked.
    uint8_t data[8] = {0};
    uint32_t length = 0;
    FRO_SendCommande(iface, 0, FRO_KIND_CARD, 0x03, data, sizeof(data), &length);
    return 1;
}

void FRO_DeviceAddr_init(ts_InvInterface* iface) {
    static const char* fn = "FRO_DeviceAddr_init";
    uint8_t data[101] = {0};
    uint32_t length = 0;
    FRO_SendCommande(iface, 0, FRO_KIND_CARD, 0x04, data, sizeof(data), &length);
    const int result = FRO_SendCommande(iface, 0, FRO_KIND_CARD, 0x05, data, sizeof(data), &length);
    if (result != 1)
        printf("%s;get Sensor card request fail\n", fn);
    else if (length == 0)
        printf("%s;no Sensor card found\n", fn);
}

int FRO_RequestSearch(ts_InvInterface* iface, uint16_t maxDevices, U_Event* abortEvent, InvFoundDeviceFn found,
                      void* userData, unsigned logModule) {
    static const char* fn = "FRO_RequestSearch";
    int count = 0;
    int result = 0;
    if (INV_AbortRequested(abortEvent, 100)) {
        printf("%s;Abort requested\n", fn);
    } else {
        uint8_t list[101] = {0};
        uint32_t length = 0;
        if (FRO_SendCommande(iface, 0, FRO_KIND_CARD, 0x04, list, sizeof(list), &length) == 1) {
            const uint32_t n = length < sizeof(list) ? length : sizeof(list);
            for (uint32_t i = n; i-- > 0;) {
                const std::string serial = FRO_InverterSerial(list[i]);
                printf("FRO_RequestSearch() get SN : %s \n", serial.c_str());
                const std::string model = deviceType(iface, list[i]);
                ++count;
                if (found)
                    found(static_cast<uint16_t>(count), serial.c_str(), model.c_str(), list[i], userData);
            }
        }
        result = FRO_SendCommande(iface, 0, FRO_KIND_CARD, 0x05, list, sizeof(list), &length);
        if (result == 1) {
            const uint32_t n = length < sizeof(list) ? length : sizeof(list);
            for (uint32_t i = n; i-- > 0;) {
                ++count;
                if (found)
                    found(static_cast<uint16_t>(count), FRO_SensorSerial(list[i]).c_str(), "SensorCard",
                          list[i] + kSensorBase, userData);
            }
        }
    }
    printf("%s;Discovery mode: %d/%d devices found\n", fn, count, maxDevices);
    U_LogNotice(logModule, "[%s] %d devices found\n", fn, count);
    COM_SetTimeouts(INV_Port(iface), 1000, 100);
    return result;
}

int FRO_Device_GetInfo(ts_InvInterface* iface, const char* serialNumber, void* element, void** buffer) {
    static const char* fn = "FRO_Device_GetInfo";
    const auto* device = static_cast<ts_InvDeviceElement*>(element);
    if (device == nullptr)
        return 0;
    const unsigned long address = device->Device_Adresse;
    if (address == 0) {
        FRO_DeviceAddr_init(iface);
        FRO_enableErrorMessage(iface);
        return 0;
    }
    // Whole texts are compared, trailing blanks aside on both sides: "Fro_10 " is not "Fro_100 ".
    const std::string given = trimmedRight(serialNumber ? serialNumber : "");
    if (address > kSensorBase) {
        const std::string expected = FRO_SensorSerial(static_cast<unsigned>(address - kSensorBase));
        if (given != trimmedRight(expected)) {
            printf("%s; erreur coherence SN (%s/%s)\n", fn, serialNumber ? serialNumber : "", expected.c_str());
            return 0;
        }
        if (buffer != nullptr) {
            free(*buffer);
            *buffer = strdup("SensorCard");
        }
        return 1;
    }
    if (address > 0xFF || given != trimmedRight(FRO_InverterSerial(static_cast<unsigned>(address))))
        return 0;
    uint8_t data[2] = {0};
    uint32_t length = 0;
    const int result =
        FRO_SendCommande(iface, static_cast<uint8_t>(address), FRO_KIND_INVERTER, 0x02, data, sizeof(data), &length);
    if (buffer != nullptr) {
        char text[8];
        snprintf(text, sizeof(text), "%x", result == 1 && length > 0 ? data[0] : 0);
        free(*buffer);
        *buffer = strdup(text);
    }
    return result == 1 ? 1 : 0;
}

int FRO_Data_Collect(ts_InvInterface* iface, uint32_t address, ts_VarList2* varList, int count, void*,
                     unsigned logModule) {
    static const char* fn = "FRO_Data_Collect";
    if (iface == nullptr || varList == nullptr || count <= 0 || address > kSensorBase + 0xFF)
        return 0;
    int collected = 0;
    int failures = 0;
    for (int i = 0; i < count; ++i)
        varList[i].reserved2 = 0;
    for (int i = 0; i < count; ++i) {
        ts_VarList2& entry = varList[i];
        const int command = entry.VarDescription.Champ2;
        if (command == FRO_COMMAND_ERROR_CODE) {
            if (!g_errorReportsOn.exchange(true))
                FRO_enableErrorMessage(iface);
            if (entry.action == 8) {
                const uint32_t code = FRO_ErrorCode(INV_Port(iface), static_cast<int>(address));
                printf("%s;Fronius  %d check alarmTab %X %X %X %X %X \n", fn, static_cast<int>(address), code, 0u, 0u,
                       0u, 0u);
                storeNumber(entry, code);
                ++collected;
            }
            continue;
        }
        if (command < 0 || command > 0xFF)
            continue;
        const FroRequest device = deviceOf(address, static_cast<uint8_t>(command));
        uint8_t data[250] = {0};
        uint32_t length = 0;
        COM_Sleep(iface->pauseMs);
        const int result =
            FRO_SendCommande(iface, device.number, device.kind, device.command, data, sizeof(data), &length);
        if (result != 1) {
            printf("%s;Fronius %d request 0x%02X (device:%x) failed (%d)\n", fn, device.number, device.command,
                   device.kind, failures);
            if (++failures >= kMaxFailuresInARow)
                break;
            continue;
        }
        failures = 0;
        // A reply of two bytes is the device's "no value": an error, not a zero.
        collected += convert(entry, command, data, length < sizeof(data) ? length : sizeof(data));
    }
    U_LogDebug(logModule, "[%s] %d data collected\n", fn, collected);
    return collected;
}

int FRO_Data_GetValue(ts_VarList2* entry, double* value, char** text) {
    if (entry == nullptr)
        return 0;
    const int command = entry->VarDescription.Champ2;
    if (isMeasured(command) || command == 0x36) {
        if (value == nullptr || entry->reserved2 != kFilled)
            return 0;
        memcpy(value, entry->value, sizeof(double));
        return 1;
    }
    if (command == 0x37 || command == 0x38 || command == FRO_COMMAND_ERROR_CODE) {
        if (value == nullptr || entry->reserved2 != kFilled)
            return 0;
        uint32_t number = 0;
        memcpy(&number, entry->value, sizeof(number));
        *value = command == FRO_COMMAND_ERROR_CODE ? static_cast<double>(static_cast<int32_t>(number)) : number;
        return 1;
    }
    if (text == nullptr || entry->valueText == nullptr)
        return 0;
    *text = entry->valueText;
    return 1;
}

int FRO_DefFile_Create(ts_InvInterface*, unsigned long address, const char* path, unsigned) {
    return INV_WriteDefinitionFile(path, FRO_DefinitionLines(address)) ? 1 : 0;
}

uint8_t FRO_GetType(ts_DefVariable2* definition) {
    const char* info1 = definition ? definition->info1 : nullptr;
    const long command = info1 ? strtol(info1, nullptr, 10) : -1;
    if ((command >= 16 && command <= 54) || (command >= 224 && command <= 249))
        return 10;
    if (command == 55)
        return 2;
    if (command == 56)
        return 5; // a 16-bit number
    if (command == FRO_COMMAND_ERROR_CODE)
        return 6;
    return 11;
}

} // extern "C"
