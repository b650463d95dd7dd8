// Vaisala commands, search, identification, collection and definition file.
#include "protocols/inverter/drivers/Vaisala.h"

#include "protocols/inverter/drivers/ComPort.h"
#include "protocols/inverter/drivers/DriverChecks.h"
#include "protocols/inverter/drivers/InvDrivers.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t kReceiveMax = 255;
constexpr uint32_t kCollectPauseMs = 400;
constexpr uint32_t kAfterCollectMs = 10000;
constexpr uint8_t kFilled = 1;
constexpr unsigned kFlushReads = 4;

std::atomic<void (*)(uint32_t)> g_sleep{nullptr};

int port(ts_InvInterface* iface) {
    return static_cast<int>(iface->portIndex);
}

void afterCollectSleep() {
    auto sleep = g_sleep.load();
    if (sleep)
        sleep(kAfterCollectMs);
    else
        COM_Sleep(kAfterCollectMs);
}

// Sends the whole command.
bool send(ts_InvInterface* iface, const std::string& command) {
    if (g_ConfigIni > 1)
        printf("%s;sending (size %d) %s\n", "VAISALA_SendBuffer", static_cast<int>(command.size()), command.c_str());
    if (!COM_PutBuffer(port(iface), reinterpret_cast<const uint8_t*>(command.data()),
                       static_cast<uint32_t>(command.size()))) {
        printf("%s;PutBuffer Fail \n", "VAISALA_SendBuffer");
        return false;
    }
    return true;
}

// One read; "" when no byte came.
std::string receive(ts_InvInterface* iface) {
    uint8_t buffer[kReceiveMax + 1] = {0};
    uint16_t count = 0;
    if (!COM_GetBuffer(port(iface), buffer, kReceiveMax, &count) || count == 0)
        return std::string();
    std::string text(reinterpret_cast<const char*>(buffer), count);
    if (g_ConfigIni > 1)
        printf("%s;Received (size %d) %s\n", "VAISALA_GetBuffer", count, text.c_str());
    return text;
}

std::string settingsCommand(int address) {
    return std::to_string(address) + "XU\r\n";
}

struct Row {
    int group;
    const char* key;
    const char* letter;
    const char* name;
    const char* unit;
};

const Row kRows[] = {
    {1, "Dn=", "D", "Direction minimum du vent", "degr\xC3\xA9s"},
    {1, "Dm=", "D", "Direction moyenne du vent", "degr\xC3\xA9s"},
    {1, "Dx=", "D", "Direction maximum du vent", "degr\xC3\xA9s"},
    {1, "Sn=", "M", "Vitesse du vent minimum", "m/s"},
    {1, "Sm=", "M", "Vitesse moyenne du vent", "m/s"},
    {1, "Sx=", "M", "Vitesse maximum du vent", "m/s"},
    {2, "Ta=", "C", "Temp\xC3\xA9rature de l\xE2\x80\x99" "air", "C"},
    {2, "Ua=", "P", "Humidit\xC3\xA9 relative", "%RH"},
    {2, "Pa=", "H", "Pression de l\xE2\x80\x99" "air", "hPa"},
    {3, "Rc=", "M", "Accumulation de pr\xC3\xA9" "cipitation", "mm"},
    {3, "Rd=", "s", "Dur\xC3\xA9" "e de la pr\xC3\xA9" "cipitation", "s"},
    {3, "Ri=", "M", "Intensit\xC3\xA9 de la pr\xC3\xA9" "cipitation", "mm/h"},
    {3, "Hc=", "M", "Accumulation de gr\xC3\xAA" "le", "impacts/cm2"},
    {3, "Hd=", "s", "Dur\xC3\xA9" "e de la gr\xC3\xAA" "le", "s"},
    {3, "Hi=", "M", "Intensit\xC3\xA9 de la gr\xC3\xAA" "le", "impacts/cm2h"},
    {3, "Rp=", "M", "Intensit\xC3\xA9 maximale de la pr\xC3\xA9" "cipitation", "mm/h"},
    {3, "Hp=", "M", "Intensit\xC3\xA9 maximale de la gr\xC3\xAA" "le", "impacts/cm2h"},
    {5, "Th=", "C", "Temp\xC3\xA9rature de chauffage", "C"},
    {5, "Vh=", "V", "Tension du chauffage", "V"},
    {5, "Vs=", "V", "Tension d\xE2\x80\x99" "alimentation", "V"},
    {5, "Vr=", "V", "3,5 V tension de r\xC3\xA9" "f\xC3\xA9rence", "V"},
};

} // namespace

bool VAISALA_ReadValue(const std::string& message, const std::string& key, const std::string& units,
                       std::string* value) {
    value->clear();
    if (key.empty())
        return false;
    const size_t at = message.find(key);
    if (at == std::string::npos)
        return false;
    size_t start = at + key.size();
    while (start < message.size() && units.find(message[start]) != std::string::npos)
        ++start;
    // The value ends at its unit letter, or at the next field when the letter is missing.
    const size_t end = message.find_first_of(units + ",\r\n", start);
    *value = message.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return !value->empty();
}

std::string VAISALA_DefinitionLines() {
    std::string out;
    int index = 1;
    for (const Row& r : kRows) {
        char line[200];
        snprintf(line, sizeof(line), "%d;%d;%s;%s;%s;%s;1;0;4\n", index++, r.group, r.key, r.letter, r.name, r.unit);
        out += line;
    }
    return out;
}

void VAISALA_SetSleep(void (*sleep)(uint32_t ms)) {
    g_sleep = sleep;
}

extern "C" {

int VAISALA_RequestSearch(ts_InvInterface* iface, uint16_t maxDevices, U_Event* abortEvent, InvFoundDeviceFn found,
                          void* userData, unsigned) {
    static const char* fn = "VAISALA_RequestSearch";
    printf("%s; Start Device Discovery (searching for %d device)\n", fn, maxDevices);
    COM_SetTimeouts(port(iface), 10000, 50);
    int foundCount = 0;
    do {
        if (INV_AbortRequested(abortEvent, 100)) {
            printf("%s;Abort requested\n", fn);
            break;
        }
        if (!send(iface, "?\r\n"))
            break;
        const std::string answer = receive(iface);
        if (answer.empty()) {
            printf("%s;RxTimeout\n", fn);
            break;
        }
        const std::string first = answer.substr(0, answer.find_first_of(",\r\n"));
        char* stop = nullptr;
        const long address = strtol(first.c_str(), &stop, 10);
        if (first.empty() || stop == first.c_str() || address < 0)
            break;
        char serial[32];
        snprintf(serial, sizeof(serial), "ADDR_%ld", address);
        printf("%s;Found Device :%s\n", fn, serial);
        if (!send(iface, settingsCommand(static_cast<int>(address))))
            break;
        const std::string settings = receive(iface);
        if (settings.empty()) {
            printf("%s;RxTimeout\n", fn);
            break;
        }
        const size_t n = settings.find("N=");
        if (n == std::string::npos)
            break;
        printf("%s;pch=%s\n", fn, settings.c_str() + n);
        std::string model = settings.substr(n + 2, settings.find_first_of(",\r\n", n + 2) - (n + 2));
        model = model.substr(0, 10);
        if (model.empty())
            break;
        printf("%s;token=%s\n", fn, model.c_str());
        if (found)
            found(0, serial, model.c_str(), static_cast<unsigned long>(address), userData);
        foundCount = 1;
    } while (false);
    printf("%s;Discovery mode: %d/%d devices found\n", fn, foundCount, maxDevices);
    COM_SetTimeouts(port(iface), 3000, 50);
    return 0;
}

int VAISALA_Device_GetInfo(ts_InvInterface* iface, const char*, void* element, void**) {
    const auto* device = static_cast<ts_InvDeviceElement*>(element);
    if (iface == nullptr || device == nullptr)
        return 0;
    if (!send(iface, settingsCommand(static_cast<int>(device->Device_Adresse))))
        return 0;
    return receive(iface).empty() ? 0 : 1;
}

int VAISALA_Data_Collect(ts_InvInterface* iface, uint32_t address, ts_VarList2* varList, int count, void*, unsigned) {
    static const char* fn = "VAISALA_Data_Collect";
    if (iface == nullptr || varList == nullptr || count <= 0)
        return 0;
    for (int i = 0; i < count; ++i)
        varList[i].reserved2 = 0;
    if (iface->pauseMs < kCollectPauseMs)
        iface->pauseMs = kCollectPauseMs;
    COM_Sleep(iface->pauseMs);
    // What the station sent on its own is dropped; a line that never falls silent still lets
    // the request go.
    COM_Drain(port(iface), kFlushReads);
    int collected = 0;
    std::string message;
    if (send(iface, std::to_string(address) + "R\r\n")) {
        for (int read = 0; read < 4 && message.empty(); ++read) {
            message = receive(iface);
            if (message.empty() && g_ConfigIni != 0)
                printf("%s; Timeout %d/3\n", fn, read);
        }
    }
    for (int i = 0; i < count && !message.empty(); ++i) {
        ts_VarList2& entry = varList[i];
        if (entry.action != 2 && entry.action != 4 && entry.action != 8)
            continue;
        const std::string key(entry.text2, strnlen(entry.text2, sizeof(entry.text2)));
        const std::string units(entry.text1, strnlen(entry.text1, sizeof(entry.text1)));
        std::string value;
        if (!VAISALA_ReadValue(message, key, units, &value)) {
            if (g_ConfigIni != 0)
                printf("%s;variable at index %d not found\n", fn, static_cast<int>(entry.VarDescription.Champ1));
            continue;
        }
        free(entry.valueText);
        entry.valueText = strdup(value.c_str());
        entry.reserved2 = kFilled;
        if (g_ConfigIni != 0)
            printf("%s;val=%s\n", fn, value.c_str());
        collected += entry.action == 2 ? 3 : 1;
    }
    afterCollectSleep();
    return collected;
}

int VAISALA_Data_GetValue(ts_VarList2* entry, double*, char** text) {
    if (entry == nullptr || entry->reserved2 != kFilled || entry->valueText == nullptr)
        return 0;
    if (text != nullptr)
        *text = entry->valueText;
    return 1;
}

int VAISALA_DefFile_Create(ts_InvInterface*, unsigned long, const char* path, unsigned) {
    if (path == nullptr || !INV_WriteDefinitionFile(path, VAISALA_DefinitionLines()))
        return 0;
    printf("%s;Created definition file %s success\n", "VAISALA_DefFile_Create", path);
    return 1;
}

uint8_t VAISALA_GetType(ts_DefVariable2*) {
    return 5;
}

} // extern "C"
