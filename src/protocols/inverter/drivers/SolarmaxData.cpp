// SolarMax searches, identification, collection, writes, device types and definition files.
#include "protocols/inverter/drivers/Solarmax.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/base/Status.h"
#include "protocols/inverter/drivers/ComPort.h"
#include "protocols/inverter/drivers/InvDrivers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <strings.h>
#include <vector>

namespace {

constexpr uint32_t kMinPauseMs = 200;
constexpr int kMaxFailures = 4;
constexpr uint8_t kFilled = 1;

struct VariableType {
    const char* name;
    const char* valueType;
    const char* unit;
    const char* coeffA;
    int coeffB;
};

const VariableType kTypes[] = {
    {"Ah", "U32", "Ah", "1", 0},
    {"Boolean", "U8", "", "1", 0},
    {"Current positive 2", "U16", "A", "0.01", 0},
    {"Energy 1", "U32", "kWh", "0.1", 0},
    {"Energy 2", "U32", "kWh", "1", 0},
    {"Index", "U8", "", "1", 0},
    {"Micro radiant", "U32", "\xC2\xB5rad", "1", -3141592},
    {"Network address", "U8", "", "1", 0},
    {"Parts per million", "U32", "ppm", "1", 0},
    {"Percent", "U8", "%", "1", 0},
    {"Power", "U32", "W", "0.5", 0},
    {"Signed parts per million", "U32", "sppm", "1", -1000000},
    {"Solar energy", "U32", "kWh/m\xC2\xB2", "0.1", 0},
    {"Solar radiation", "U16", "W/m\xC2\xB2", "1", 0},
    {"Temperature", "U16", "C", "1", -32767},
    {"Temperature positive", "U16", "C", "1", 0},
    {"Voltage 2", "U16", "V", "0.1", 0},
    {"Without unit 1", "U32", "", "1", 0},
    {"Without unit 2", "U16", "", "1", 0},
};

struct Key {
    const char* key;
    const char* name;
    const char* type;
    int action;
};

const Key kKeys[] = {
    {"ADR", "Network address", "Network address", 1},
    {"TYP", "Type", "Without unit 2", 1},
    {"PAC", "AC ouput", "Power", 4},
    {"KHR", "Operating hours", "Without unit 1", 4},
    {"KYR", "Energy year", "Energy 2", 4},
    {"KMT", "Energy month", "Energy 2", 4},
    {"KDY", "Energy day", "Energy 1", 4},
    {"KT0", "Energy total", "Energy 2", 4},
    {"PIN", "Installed capacity", "Power", 4},
    {"PRL", "Relative output", "Percent", 4},
    {"TKK", "Temperature power unit 1", "Temperature positive", 4},
    {"SYS", "Status code", "Without unit 1", 8},
    {"UDC", "Voltage DC", "Voltage 2", 4},
    {"IDC", "Current DC", "Current positive 2", 4},
    {"UAC", "Voltage AC", "Voltage 2", 4},
    {"IAC", "Current AC", "Current positive 2", 4},
    {"UL1", "Voltage phase 1", "Voltage 2", 4},
    {"UL2", "Voltage phase 2", "Voltage 2", 4},
    {"UL3", "Voltage phase 3", "Voltage 2", 4},
    {"IL1", "Current phase 1", "Current positive 2", 4},
    {"IL2", "Current phase 2", "Current positive 2", 4},
    {"IL3", "Current phase 3", "Current positive 2", 4},
    {"UI1", "Voltage L1-L2", "Voltage 2", 4},
    {"UI2", "Voltage L2-L3", "Voltage 2", 4},
    {"UI3", "Voltage L3-L1", "Voltage 2", 4},
    {"UD01", "Voltage DC tracker 1", "Voltage 2", 4},
    {"UD02", "Voltage DC tracker 2", "Voltage 2", 4},
    {"UD03", "Voltage DC tracker 3", "Voltage 2", 4},
    {"ID01", "Current DC tracker 1", "Current positive 2", 4},
    {"ID02", "Current DC tracker 2", "Current positive 2", 4},
    {"ID03", "Current DC tracker 3", "Current positive 2", 4},
    {"RAD", "Solar irradiation", "Solar radiation", 4},
    {"RDY", "Solar energy day", "Solar energy", 4},
    {"RYR", "Solar energy year", "Solar energy", 4},
    {"RT0", "Solar energy total", "Solar energy", 4},
    {"TSZ", "Temperature solar cells", "Temperature", 4},
    {"I1Y", "Pulse counter 1 year", "Energy 1", 4},
    {"I1P", "Pulse counter 1 power", "Power", 4},
    {"I1S", "Pulse counter 1 scaling", "Without unit 2", 4},
    {"I1D", "Pulse counter 1 day", "Energy 1", 4},
    {"I1T", "Pulse counter 1 total", "Energy 1", 4},
    {"I2Y", "Pulse counter 2 year", "Energy 1", 4},
    {"I2P", "Pulse counter 2 power", "Power", 4},
    {"I2S", "Pulse counter 2 scaling", "Without unit 2", 4},
    {"I2D", "Pulse counter 2 day", "Energy 1", 4},
    {"I2T", "Pulse counter 2 total", "Energy 1", 4},
    {"DPR", "Desired power relative", "Parts per million", 17},
    {"DPH", "Desired phi", "Micro radiant", 17},
    {"DQR", "Desired Q relative", "Signed parts per million", 17},
    {"RCA", "Remote control action", "Index", 17},
    {"PLR", "Active power limitation", "Percent", 17},
};

// The string-monitor keys of one string, their names (with the string number) and types.
const Key kStringKeys[] = {
    {"0", "String %d Current", "Current positive 2", 4},
    {"1", "String %d ahDay", "Ah", 4},
    {"2", "String %d ahMonth", "Ah", 4},
    {"3", "String %d ahYear", "Ah", 4},
    {"4", "String %d ahTot", "Ah", 4},
    {"5", "String %d aInst", "Current positive 2", 4},
    {"6", "String %d isMaked", "Boolean", 4},
    {"7", "String %d isLowAh", "Boolean", 4},
    {"8", "String %d isFuseBroken", "Boolean", 4},
};

const VariableType& typeOf(const char* name) {
    for (const VariableType& t : kTypes)
        if (strcmp(t.name, name) == 0)
            return t;
    return kTypes[sizeof(kTypes) / sizeof(kTypes[0]) - 1];
}

const Key& keyOf(const char* key) {
    for (const Key& k : kKeys)
        if (strcmp(k.key, key) == 0)
            return k;
    U_ASSERT_FALSE();
    return kKeys[0];
}

// The lines of one definition file.
class Lines {
public:
    void add(const char* key, const char* name, const char* typeName, int action, int port, const char* tag = "") {
        const VariableType& t = typeOf(typeName);
        char line[512];
        snprintf(line, sizeof(line), "%d;%d;%s;%s;%s;%s;%s;%d;%d;%s\n", m_number++, port, key, t.valueType, name,
                 t.unit, t.coeffA, t.coeffB, action, tag);
        m_text += line;
    }
    void key(const char* key, int port = 0, const char* name = nullptr) {
        const Key& k = keyOf(key);
        const int p = port != 0 ? port : (k.action == 17 ? SOLARMAX_PORT_WRITE : SOLARMAX_PORT_READ);
        add(k.key, name ? name : k.name, k.type, k.action, p, strcmp(key, "PLR") == 0 ? "cmdPwrPercent" : "");
    }
    void keys(std::initializer_list<const char*> list) {
        for (const char* k : list)
            key(k);
    }
    const std::string& text() const { return m_text; }

private:
    int m_number = 1;
    std::string m_text;
};

void standardBlock(Lines& l) {
    l.keys({"ADR", "TYP", "PAC", "KHR", "KYR", "KMT", "KDY", "KT0", "PIN", "PRL"});
}
void shortBlock(Lines& l) {
    l.keys({"ADR", "TYP", "PAC", "KHR", "KYR", "KMT", "KDY", "KT0"});
}
void closingBlock(Lines& l) {
    l.keys({"TKK", "SYS"});
}

unsigned dcInputs(unsigned long product) {
    switch (product) {
    case 20318:
    case 20503:
    case 20803:
        return 3;
    case 20950:
    case 20955:
    case 20960:
        return 4;
    case 20506:
    case 20806:
        return 6;
    case 20509:
    case 20809:
        return 9;
    case 20512:
    case 20812:
        return 12;
    default:
        return 1;
    }
}

bool in(unsigned long value, std::initializer_list<unsigned long> list) {
    for (unsigned long v : list)
        if (v == value)
            return true;
    return false;
}

unsigned long productNumber(const char* product) {
    uint32_t value = 0;
    if (product == nullptr || !SOLARMAX_ParseHex(product, value))
        return 0xFFFFFFFFul;
    return value;
}

std::string trimmed(const char* text, size_t max) {
    std::string s(text);
    const size_t first = s.find_first_not_of(' ');
    const size_t last = s.find_last_not_of(' ');
    s = first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
    return s.substr(0, max);
}

bool aborted(U_Event* event, uint32_t ms) {
    return event != nullptr && event->initialized == U_RECORD_INITIALIZED &&
           U_EventWait(event, COM_Scaled(ms), nullptr);
}

int search(ts_InvInterface* iface, uint16_t maxDevices, long target, U_Event* abortEvent, InvFoundDeviceFn found,
           InvFoundDevice2Fn found2, void* userData, unsigned logModule) {
    static const char* fn = "SOLARMAX_RequestSearch2";
    long first = 1;
    long last = 253;
    if (target != -1) {
        U_ASSERT(target < UINT16_MAX && "protocolAddr < UINT16_MAX");
        first = last = target;
    }
    U_LogNotice(logModule, "[%s] Start Device Discovery (searching for %d device)\n", fn, maxDevices);
    const int port = static_cast<int>(iface->portIndex);
    COM_SetTimeouts(port, 1500, 50);
    int count = 0;
    for (long address = first; address <= last && count < maxDevices; ++address) {
        if (aborted(abortEvent, 100)) {
            U_LogNotice(logModule, "[%s] Abort requested\n", fn);
            break;
        }
        char serial[128] = {0};
        char product[128] = {0};
        if (SOLARMAX_GetInverterInformation2(iface, address, serial, sizeof(serial), product, sizeof(product),
                                             logModule) != 0)
            continue;
        const std::string s = trimmed(serial, 10);
        const std::string p = trimmed(product, 10);
        int capability = 0;
        const int inverter = SOLARMAX_IsProductInverter(p.c_str(), &capability);
        if (found2)
            found2(static_cast<uint16_t>(count), s.c_str(), p.c_str(), inverter ? "Inverter" : "Other",
                   static_cast<unsigned long>(address), capability, userData);
        else if (found)
            found(static_cast<uint16_t>(count), s.c_str(), p.c_str(), static_cast<unsigned long>(address), userData);
        ++count;
    }
    U_LogNotice(logModule, "[%s] Discovery mode: %d/%d devices found\n", fn, count, maxDevices);
    COM_SetTimeouts(port, 3000, 50);
    return count >= maxDevices ? 1 : 0;
}

} // namespace

std::string SOLARMAX_DefinitionLines(int deviceType, unsigned long product, int reactive, int powerLimit) {
    Lines l;
    switch (deviceType) {
    case 0:
        standardBlock(l);
        break;
    case 1:
        standardBlock(l);
        l.keys({"UDC", "UL1", "IDC", "IL1"});
        break;
    case 2:
        standardBlock(l);
        l.keys({"UD01", "UD02", "UD03", "UL1", "UL2", "UL3", "ID01", "ID02", "ID03", "IL1", "IL2", "IL3"});
        break;
    case 3:
        shortBlock(l);
        l.keys({"UDC", "UAC", "IDC", "IAC"});
        break;
    case 4:
        shortBlock(l);
        l.keys({"UD01", "UD02", "UAC", "ID01", "ID02", "IAC"});
        break;
    case 5:
        shortBlock(l);
        l.keys({"UDC", "UL1", "UL2", "UL3", "IDC", "IL1", "IL2", "IL3"});
        break;
    case 6:
        standardBlock(l);
        if (product == 20266) {
            l.key("UD01", 101, "Voltage DC tracker 1");
            l.key("UD01", 102, "Voltage DC tracker 2");
            l.keys({"UL1", "UL2", "UL3"});
            l.key("ID01", 101, "Current DC tracker 1");
            l.key("ID01", 102, "Current DC tracker 2");
        } else if (product == 20260 || product == 20262) {
            l.key("UD01", 101, "Voltage DC tracker 1");
            l.key("UD02", 101, "Voltage DC tracker 2");
            l.key("UD01", 102, "Voltage DC tracker 3");
            l.key("UD02", 102, "Voltage DC tracker 4");
            l.keys({"UL1", "UL2", "UL3"});
            l.key("ID01", 101, "Current DC tracker 1");
            l.key("ID02", 101, "Current DC tracker 2");
            l.key("ID01", 102, "Current DC tracker 3");
            l.key("ID02", 102, "Current DC tracker 4");
        } else {
            l.keys({"UL1", "UL2", "UL3"});
        }
        l.keys({"IL1", "IL2", "IL3"});
        break;
    case 7:
        standardBlock(l);
        l.keys({"UDC", "UL1", "UL2", "UL3", "IDC", "IL1"});
        break;
    case 8: {
        standardBlock(l);
        const unsigned n = dcInputs(product);
        if (n == 1) {
            l.keys({"UDC", "UI1", "UI2", "UI3", "IDC"});
        } else {
            for (unsigned i = 1; i <= n; ++i)
                l.key("UDC", static_cast<int>(100 + i));
            l.keys({"UI1", "UI2", "UI3"});
            for (unsigned i = 1; i <= n; ++i)
                l.key("IDC", static_cast<int>(100 + i));
        }
        l.keys({"IL1", "IL2", "IL3"});
        break;
    }
    case 9:
        l.keys({"ADR", "TYP", "RYR", "RDY", "RT0", "RAD", "TSZ"});
        break;
    case 10:
        l.keys({"ADR", "TYP", "I1Y", "I1P", "I1S", "I1D", "I1T", "I2Y", "I2P", "I2S", "I2D", "I2T"});
        break;
    case 11: {
        l.keys({"ADR", "TYP", "IDC"});
        const unsigned strings = product == 21012 ? 12 : (product == 21000 || product == 21016 ? 16 : 0);
        for (unsigned s = 0; s < strings; ++s) {
            for (const Key& k : kStringKeys) {
                char key[16];
                char name[64];
                snprintf(key, sizeof(key), "SM%02X_%s", s, k.key);
                snprintf(name, sizeof(name), k.name, static_cast<int>(s + 1));
                l.add(key, name, k.type, k.action, SOLARMAX_PORT_READ);
            }
        }
        break;
    }
    default:
        standardBlock(l);
        break;
    }
    if (deviceType != 9 && deviceType != 10 && deviceType != 11)
        closingBlock(l);
    if (reactive)
        l.keys({"DPR", "DPH", "DQR", "RCA"});
    if (powerLimit)
        l.key("PLR");
    return l.text();
}

extern "C" {

int SOLARMAX_GetDeviceType(const char* product, int* reactive, int* powerLimit) {
    const unsigned long p = productNumber(product);
    int r = 0;
    int pl = 0;
    int type = 12;
    if ((p >= 11000 && p <= 11100 && p % 5 == 0) || in(p, {20255, 20256, 20257, 20258})) {
        type = 0, r = pl = 1;
    } else if (in(p, {20650, 20651, 20652})) {
        type = 0, pl = 1;
    } else if (in(p, {20010, 20020, 20030, 20040})) {
        type = 1, pl = 1;
    } else if (in(p, {2010, 3010, 4010, 4200, 6010})) {
        type = 1;
    } else if (in(p, {20202, 20206, 20208, 20210, 20211, 20213, 20215, 20217})) {
        type = 2, r = pl = 1;
    } else if (in(p, {20230, 20250, 20252, 20254})) {
        type = 2, pl = 1;
    } else if (in(p, {20610, 20620})) {
        type = 3, pl = 1;
    } else if (in(p, {20630, 20635, 20640})) {
        type = 4, pl = 1;
    } else if (p == 20653) {
        type = 5, pl = 1;
    } else if (in(p, {20260, 20262, 20266})) {
        type = 6, r = pl = 1;
    } else if (in(p, {20, 25, 30, 35, 50, 80, 100, 300, 330, 20100, 20110})) {
        type = 7, pl = 1;
    } else if (in(p, {20403, 20406, 20409, 20412, 20503, 20506, 20509, 20512, 20703, 20706, 20709, 20712, 20803, 20806,
                      20809, 20812, 20950, 20955, 20960})) {
        type = 8, r = pl = 1;
    } else if (in(p, {20310, 20312, 20314, 20316, 20318, 20350})) {
        type = 8, pl = 1;
    } else if (p == 10210) {
        type = 9;
    } else if (p == 10300) {
        type = 10;
    } else if (in(p, {21000, 21012, 21016})) {
        type = 11;
    }
    if (reactive)
        *reactive = r;
    if (powerLimit)
        *powerLimit = pl;
    return type;
}

int SOLARMAX_IsProductInverter(const char* product, int* capability) {
    int r = 0;
    int p = 0;
    const int type = SOLARMAX_GetDeviceType(product, &r, &p);
    if (capability)
        *capability = (r || p) ? 1 : 0;
    return type <= 8 ? 1 : 0;
}

void SOLARMAX_DeviceAddr_init(ts_InvInterface*, unsigned) {
    // Addresses come from a list of known devices that nothing in this system fills.
}

int SOLARMAX_RequestSearch(ts_InvInterface* iface, uint16_t maxDevices, U_Event* abortEvent, InvFoundDeviceFn found,
                           void* userData, unsigned logModule) {
    return search(iface, maxDevices, -1, abortEvent, found, nullptr, userData, logModule);
}

int SOLARMAX_RequestSearch2(ts_InvInterface* iface, uint16_t maxDevices, long targetAddress, U_Event* abortEvent, int,
                            InvFoundDevice2Fn found2, void* userData, unsigned logModule) {
    return search(iface, maxDevices, targetAddress, abortEvent, nullptr, found2, userData, logModule);
}

int SOLARMAX_Device_GetInfo(ts_InvInterface* iface, const char* serialNumber, void* element, void** buffer) {
    int32_t* address = static_cast<int32_t*>(element);
    if (address == nullptr || *address <= 0 || *address > UINT8_MAX) {
        SOLARMAX_DeviceAddr_init(iface, 0);
        return 0;
    }
    char serial[64] = {0};
    char product[64] = {0};
    if (!SOLARMAX_GetInverterInformation(iface, static_cast<unsigned long>(*address), serial, sizeof(serial), product,
                                         sizeof(product), 0))
        return 0;
    const std::string s = trimmed(serial, sizeof(serial));
    const std::string p = trimmed(product, sizeof(product));
    if (serialNumber == nullptr || s != serialNumber)
        return 0;
    if (!p.empty() && buffer != nullptr) {
        free(*buffer);
        *buffer = strdup(p.c_str());
    }
    return 1;
}

int SOLARMAX_Data_Collect2(ts_InvInterface* iface, uint32_t address, ts_VarList2* varList, int count, void*,
                           unsigned logModule) {
    static const char* fn = "SOLARMAX_Data_Collect2";
    U_LogDebug(logModule, "[%s] Start for device %lu and %d vars\n", fn, static_cast<unsigned long>(address), count);
    unsigned collected = 0;
    if (iface == nullptr || varList == nullptr || count <= 0 || iface->specific1 == nullptr ||
        iface->specific2 == nullptr) {
        U_LogDebug(logModule, "[%s] Done : %u data collected\n", fn, collected);
        return 0;
    }
    char* cachedKey = reinterpret_cast<char*>(iface->specific1);
    char* cachedValue = reinterpret_cast<char*>(iface->specific2);
    // A cache left from the last pass could hand out a value the device has changed since.
    cachedKey[0] = '\0';
    cachedValue[0] = '\0';
    int failures = 0;
    for (int i = 0; i < count; ++i)
        varList[i].reserved2 = 0;
    for (int i = 0; i < count && failures < kMaxFailures; ++i) {
        ts_VarList2& entry = varList[i];
        if (entry.action != 2 && entry.action != 4 && entry.action != 8)
            continue;
        U_ASSERT(entry.VarDescription.Champ2 >= 0);
        if (entry.VarDescription.Champ2 < 0 || entry.VarDescription.Champ2 > 255)
            continue;
        std::string key(entry.text1, strnlen(entry.text1, sizeof(entry.text1)));
        const std::string valueType(entry.text2, strnlen(entry.text2, sizeof(entry.text2)));
        long position = -1;
        const size_t underscore = key.find('_');
        if (underscore != std::string::npos) {
            position = strtol(key.c_str() + underscore + 1, nullptr, 10);
            key = key.substr(0, underscore);
        }
        std::string answer;
        int result = 0;
        if (position >= 0 && cachedKey[0] != '\0' && strcasecmp(cachedKey, key.c_str()) == 0) {
            answer = cachedValue;
        } else {
            if (iface->pauseMs < kMinPauseMs)
                iface->pauseMs = kMinPauseMs;
            COM_Sleep(iface->pauseMs);
            // At most what the cache can hold, so that a cached answer is never a cut one.
            char value[SOLARMAX_WORK_BUFFER_SIZE] = {0};
            result = SOLARMAX_SendCommandRead(iface, address, static_cast<unsigned>(entry.VarDescription.Champ2),
                                              key.c_str(), value, sizeof(value), logModule);
            if (result == 0 && position >= 0) {
                memcpy(cachedKey, key.c_str(), key.size() + 1);
                memcpy(cachedValue, value, strnlen(value, sizeof(value) - 1) + 1);
            } else {
                cachedKey[0] = '\0';
                cachedValue[0] = '\0';
            }
            if (result == 0)
                answer.assign(value, strnlen(value, sizeof(value)));
        }
        uint32_t number = 0;
        if (result == 0) {
            // The item at the key's position of the comma-separated answer.
            size_t start = 0;
            for (long p = 0; p < (position < 0 ? 0 : position) && start != std::string::npos; ++p) {
                start = answer.find(',', start);
                if (start != std::string::npos)
                    ++start;
            }
            const std::string item =
                start == std::string::npos ? std::string() : answer.substr(start, answer.find(',', start) - start);
            uint32_t limit = 0;
            if (valueType == "U8")
                limit = UINT8_MAX;
            else if (valueType == "U16")
                limit = UINT16_MAX;
            else if (valueType == "U32")
                limit = UINT32_MAX;
            if (limit == 0) {
                U_ASSERT_MSG("Type '%s' non pris en charge", valueType.c_str());
                result = EWMALFORMED;
            } else if (!SOLARMAX_ParseHex(item, number) || number > limit) {
                result = EWMALFORMED;
            }
        }
        if (result != 0) {
            U_LogNotice(logModule, "[%s] Error %d on variable at index %d\n", fn, result, entry.VarDescription.Champ1);
            ++failures;
            continue;
        }
        memset(entry.value, 0, 8);
        memcpy(entry.value, &number, sizeof(number));
        entry.reserved2 = kFilled;
        collected += entry.action == 2 ? 3 : 1;
        failures = 0;
    }
    U_LogDebug(logModule, "[%s] Done : %u data collected\n", fn, collected);
    return static_cast<int>(collected & 0xFFFF);
}

int SOLARMAX_Data_GetValue(ts_VarList2* entry, double* value, char** text) {
    if (entry == nullptr || value == nullptr)
        return 0;
    const std::string valueType(entry->text2, strnlen(entry->text2, sizeof(entry->text2)));
    if (valueType == "STRING") {
        if (entry->valueText == nullptr || text == nullptr)
            return 0;
        *text = entry->valueText;
        return 1;
    }
    if (valueType != "U8" && valueType != "U16" && valueType != "U32") {
        U_ASSERT_MSG("Type '%s' non pris en charge", valueType.c_str());
        return 0;
    }
    if (entry->reserved2 != kFilled)
        return 0;
    uint32_t number = 0;
    memcpy(&number, entry->value, sizeof(number));
    *value = number;
    return 1;
}

int SOLARMAX_SetValue(ts_InvInterface* iface, int address, ts_VarList2* entry, unsigned logModule, double dVal) {
    if (iface == nullptr || entry == nullptr || entry->action != 17) {
        U_ASSERT_FALSE();
        return 0;
    }
    const std::string valueType(entry->text2, strnlen(entry->text2, sizeof(entry->text2)));
    double limit = UINT32_MAX;
    if (valueType == "U8")
        limit = UINT8_MAX;
    else if (valueType == "U16")
        limit = UINT16_MAX;
    // A negative or too large value would go out wrapped: refused instead.
    if (!(dVal >= 0.0) || std::floor(dVal) > limit || address < 0 || address > UINT8_MAX ||
        entry->VarDescription.Champ2 < 0 || entry->VarDescription.Champ2 > 255) {
        U_ASSERT(dVal >= 0.0 && std::floor(dVal) <= limit);
        return 0;
    }
    char text[16];
    snprintf(text, sizeof(text), "%X", static_cast<unsigned>(std::floor(dVal)));
    const std::string key(entry->text1, strnlen(entry->text1, sizeof(entry->text1)));
    return SOLARMAX_SendCommandWrite(iface, static_cast<unsigned>(address),
                                     static_cast<unsigned>(entry->VarDescription.Champ2), key.c_str(), text,
                                     logModule) == 0
               ? 1
               : 0;
}

uint8_t SOLARMAX_GetType(ts_DefVariable2* definition) {
    const char* type = definition ? definition->info3 : nullptr;
    if (type != nullptr) {
        if (strcmp(type, "U8") == 0)
            return 3;
        if (strcmp(type, "U16") == 0)
            return 5;
        if (strcmp(type, "U32") == 0)
            return 9;
        if (strcmp(type, "STRING") == 0)
            return 11;
    }
    U_ASSERT_MSG("Type '%s' non pris en charge", type ? type : "null");
    return 5;
}

int SOLARMAX_DefFile_Create(ts_InvInterface* iface, unsigned long address, const char* path, unsigned logModule) {
    static const char* fn = "SOLARMAX_DefFile_Create";
    FILE* file = path ? fopen(path, "w") : nullptr;
    if (file == nullptr)
        return 0;
    char serial[128] = {0};
    char product[128] = {0};
    int type = 12;
    int reactive = 0;
    int powerLimit = 0;
    if (SOLARMAX_GetInverterInformation2(iface, static_cast<long>(address), serial, sizeof(serial), product,
                                         sizeof(product), logModule) == 0)
        type = SOLARMAX_GetDeviceType(product, &reactive, &powerLimit);
    const std::string lines = SOLARMAX_DefinitionLines(type, productNumber(product), reactive, powerLimit);
    bool written = fwrite(lines.data(), 1, lines.size(), file) == lines.size();
    written = fclose(file) == 0 && written;
    if (!written)
        return 0;
    U_LogDebug(logModule, "[%s] Created definition file %s (type:%u) success\n", fn, path, static_cast<unsigned>(type));
    return 1;
}

} // extern "C"
