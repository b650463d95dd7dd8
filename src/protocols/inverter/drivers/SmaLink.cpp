// The SMA link layer: check sequence, stuffing, frames, search, addressing, identification,
// power limit and synchronisation.
#include "protocols/inverter/drivers/Sma.h"

#include "protocols/inverter/drivers/ComPort.h"
#include "protocols/inverter/drivers/DriverChecks.h"
#include "protocols/inverter/drivers/InvDrivers.h"

#include "gateway/RepeatedLog.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr uint8_t kFlag = 0x7E;
constexpr uint16_t kGoodResidue = INV_FCS_GOOD_RESIDUE;
constexpr unsigned kMaxSearchDevices = 100;

// A frame that fails its check comes from the line: logged in the inverter layer's module at
// most once a minute, with the number of failures since the last line.
constexpr unsigned kLinkLogModule = 19;

void reportFrameCheck(uint32_t length, uint16_t residue) {
    static LoggingMod::RepeatedLog failures;
    failures.log(kLinkLogModule, U_LOG_WARNING, "SMA frame check failed: size %u, residue %x instead of %x",
                 static_cast<unsigned>(length), static_cast<unsigned>(residue), static_cast<unsigned>(kGoodResidue));
}

bool aborted(U_Event* event, uint32_t ms) {
    return event != nullptr && event->initialized == U_RECORD_INITIALIZED && U_EventWait(event, ms, nullptr);
}

uint32_t serialValue(const char* text) {
    return static_cast<uint32_t>(strtoul(text ? text : "", nullptr, 0));
}

std::vector<uint8_t> serialBytes(uint32_t serial) {
    return {static_cast<uint8_t>(serial), static_cast<uint8_t>(serial >> 8), static_cast<uint8_t>(serial >> 16),
            static_cast<uint8_t>(serial >> 24)};
}

uint32_t readSerial(const uint8_t* frame) {
    return static_cast<uint32_t>(frame[12]) | static_cast<uint32_t>(frame[13]) << 8 |
           static_cast<uint32_t>(frame[14]) << 16 | static_cast<uint32_t>(frame[15]) << 24;
}

int sendFrame(ts_InvInterface* iface, uint16_t destination, uint8_t control, uint8_t counter, uint8_t command,
              const std::vector<uint8_t>& data) {
    const std::vector<uint8_t> frame = SMA_BuildFrame(destination, control, counter, command, data);
    return SMA_SendBuffer(iface, frame.data(), static_cast<uint32_t>(frame.size()));
}

// Receives one frame and removes its stuffing; the unstuffed length, 0 for no frame.
uint32_t receiveUnstuffed(ts_InvInterface* iface, uint8_t* buffer, uint32_t maxLength) {
    uint32_t length = 0;
    if (!SMA_GetFrame(iface, buffer, &length, maxLength))
        return 0;
    uint32_t unstuffed = 0;
    if (!SMA_CheckACCM(buffer, length, &unstuffed))
        return length; // kept as it came: the check sequence refuses it
    return unstuffed;
}

} // namespace

std::vector<uint8_t> SMA_BuildFrame(uint16_t destination, uint8_t control, uint8_t counter, uint8_t command,
                                    const std::vector<uint8_t>& data, uint16_t source) {
    std::vector<uint8_t> frame = {kFlag,
                                  0xFF,
                                  0x03,
                                  0x40,
                                  0x41,
                                  static_cast<uint8_t>(source >> 8),
                                  static_cast<uint8_t>(source),
                                  static_cast<uint8_t>(destination >> 8),
                                  static_cast<uint8_t>(destination),
                                  control,
                                  counter,
                                  command};
    frame.insert(frame.end(), data.begin(), data.end());
    const uint16_t fcs = SMA_CalcFCSRaw(frame.data(), static_cast<uint32_t>(frame.size()));
    frame.push_back(static_cast<uint8_t>(fcs));
    frame.push_back(static_cast<uint8_t>(fcs >> 8));
    frame.push_back(kFlag);
    return frame;
}

std::vector<uint8_t> SMA_Stuff(const std::vector<uint8_t>& frame) {
    return INV_HdlcStuff(frame, true);
}

std::vector<std::vector<uint8_t>> SMA_CutFrames(const uint8_t* data, size_t length, size_t maxFrame) {
    std::vector<std::vector<uint8_t>> frames;
    size_t i = 0;
    while (i < length) {
        if (data[i] != kFlag || i + 1 >= length || data[i + 1] == kFlag) {
            ++i;
            continue;
        }
        size_t end = i + 1;
        while (end < length && data[end] != kFlag)
            ++end;
        if (end >= length)
            break; // no end flag: an unfinished frame
        const size_t size = end - i + 1;
        if (size > maxFrame)
            printf("%s;size max reached (%d)\n", "SMA_RequestSearch", static_cast<int>(size));
        else
            frames.emplace_back(data + i, data + end + 1);
        i = end; // the end flag may open the next frame
    }
    return frames;
}

extern "C" {

uint16_t SMA_CalcFCSRaw(const uint8_t* frame, uint32_t length) {
    if (frame == nullptr || length < 2)
        return 0;
    return static_cast<uint16_t>(~INV_FcsFold(0xFFFF, frame + 1, length - 1));
}

int SMA_VerifyFCSRaw(const uint8_t* frame, uint32_t length) {
    if (frame == nullptr || length < 4) {
        reportFrameCheck(length, 0);
        return 0;
    }
    const uint16_t residue = INV_FcsFold(0xFFFF, frame + 1, length - 2);
    if (residue != kGoodResidue) {
        reportFrameCheck(length, residue);
        return 0;
    }
    return 1;
}

int SMA_CheckACCM(uint8_t* frame, uint32_t length, uint32_t* newLength) {
    if (frame == nullptr || length < 1) {
        printf("%s;invalid argument\n", "SMA_CheckACCM");
        return 0;
    }
    return INV_HdlcUnstuff(frame, length, newLength) ? 1 : 0;
}

int SMA_SendBuffer(ts_InvInterface* iface, const uint8_t* frame, uint32_t length) {
    if (iface == nullptr || frame == nullptr || length == 0)
        return 0;
    const std::vector<uint8_t> stuffed = SMA_Stuff(std::vector<uint8_t>(frame, frame + length));
    return COM_PutBuffer(static_cast<int>(iface->portIndex), stuffed.data(), static_cast<uint32_t>(stuffed.size()));
}

int SMA_GetFrame(ts_InvInterface* iface, uint8_t* buffer, uint32_t* frameLength, uint32_t maxLength) {
    uint8_t received[SMA_FRAME_MAX];
    uint16_t count = 0;
    *frameLength = 0;
    if (maxLength < 2)
        return 0;
    COM_GetBuffer(static_cast<int>(iface->portIndex), received, sizeof(received), &count);
    uint32_t i = 0;
    while (i < count && received[i] != kFlag)
        ++i;
    uint32_t copied = 0;
    for (; i < count && copied < maxLength - 1; ++i) {
        buffer[copied++] = received[i];
        if (copied > 1 && received[i] == kFlag && copied > 2) {
            *frameLength = copied;
            return 1;
        }
        // Two flags in a row: the first closed nothing, the second opens the frame.
        if (copied == 2 && received[i] == kFlag)
            copied = 1;
    }
    *frameLength = copied;
    return 0;
}

int SMA_GetNet(ts_InvInterface* iface, int networkStart) {
    return sendFrame(iface, 0, 0x80, 0, networkStart ? SMA_CMD_GET_NET_START : SMA_CMD_GET_NET, {});
}

int SMA_GetNetAnalyse(uint8_t* frame, uint32_t length, char* serialOut, char* typeOut, int networkStart) {
    uint32_t unstuffed = 0;
    if (!SMA_CheckACCM(frame, length, &unstuffed) || !SMA_VerifyFCSRaw(frame, unstuffed)) {
        printf("%s;CRC error\n", "SMA_GetNetAnalyse");
        return 0;
    }
    if (unstuffed < SMA_FRAME_MIN + 12) {
        printf("%s;size error(%d)\n", "SMA_GetNetAnalyse", static_cast<int>(unstuffed));
        return 0;
    }
    const uint8_t command = frame[SMA_OFFSET_COMMAND];
    const uint8_t expected = networkStart ? SMA_CMD_GET_NET_START : SMA_CMD_GET_NET;
    if (command != expected) {
        printf("%s;cmd error(0x%02x-%d)\n", "SMA_GetNetAnalyse", command, networkStart);
        return 0;
    }
    const uint32_t serial = readSerial(frame);
    if (serial == 0)
        return 0;
    snprintf(serialOut, 11, "%u", serial);
    const std::string type = SMA_CleanText(frame + 16, 8);
    memcpy(typeOut, type.c_str(), type.size() + 1);
    return 1;
}

int SMA_CfgNetAddr(ts_InvInterface* iface, uint16_t address, const char* serialNumber) {
    std::vector<uint8_t> data = serialBytes(serialValue(serialNumber));
    data.push_back(static_cast<uint8_t>(address >> 8));
    data.push_back(static_cast<uint8_t>(address));
    bool lastBroughtFrame = false;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        printf("%s;SN:%s adr:%X (%d/3)\n", "SMA_CfgNetAddr", serialNumber, address, attempt);
        sendFrame(iface, 0, 0x80, 0, SMA_CMD_CFG_NETADR, data);
        uint8_t frame[21];
        const uint32_t length = receiveUnstuffed(iface, frame, sizeof(frame));
        lastBroughtFrame = length != 0;
        if (length != 0 && SMA_VerifyFCSRaw(frame, length))
            return 1;
        if (length != 0)
            printf("%s;CRC error\n", "SMA_CfgNetAddr");
        else
            printf("%s;no Ack (%d)\n", "SMA_CfgNetAddr", attempt);
    }
    return lastBroughtFrame ? -1 : 0;
}

int SMA_RequestSearch(ts_InvInterface* iface, uint16_t maxDevices, U_Event* abortEvent, InvFoundDeviceFn found,
                      void* userData, unsigned) {
    static const char* fn = "SMA_RequestSearch";
    const int port = static_cast<int>(iface->portIndex);
    if (maxDevices > kMaxSearchDevices) {
        printf("%s; Number of devices %d over the max %d\n", fn, maxDevices, kMaxSearchDevices);
        COM_SetTimeouts(port, 3000, 200);
        return 0;
    }
    const size_t areaSize = 512u * maxDevices;
    std::vector<uint8_t> area(areaSize);
    std::vector<std::string> serials;
    COM_ResetBuffer(port);
    COM_SetTimeouts(port, 10000, 200);
    bool stop = false;
    for (unsigned round = 0; !stop && serials.size() < maxDevices && round <= maxDevices; ++round) {
        const int networkStart = round == 0 ? 1 : 0;
        printf("%s;try=%d (netstart=%d)\n", fn, round, networkStart);
        SMA_GetNet(iface, networkStart);
        size_t used = 0;
        for (int reads = 0; used < areaSize; ++reads) {
            uint16_t count = 0;
            const size_t room = areaSize - used;
            if (!COM_GetBuffer(port, area.data() + used, static_cast<uint32_t>(room > UINT16_MAX ? UINT16_MAX : room),
                               &count) ||
                count == 0)
                break;
            used += count;
            printf("%s;read nb%d, nbread=%d, cumulated size %d/%d\n", fn, reads, count, static_cast<int>(used),
                   static_cast<int>(areaSize));
            if (used >= areaSize)
                printf("%s; SMA_BufferRcv is full\n", fn);
            if (aborted(abortEvent, 100)) {
                printf("%s; Abort requested\n", fn);
                stop = true;
                break;
            }
        }
        if (stop)
            break;
        for (auto& frame : SMA_CutFrames(area.data(), used, 512)) {
            printf("%s;size trame %d\n", fn, static_cast<int>(frame.size()));
            char serial[16] = {0};
            char type[16] = {0};
            if (!SMA_GetNetAnalyse(frame.data(), static_cast<uint32_t>(frame.size()), serial, type, networkStart)) {
                printf("%s;getnet Analyse fail\n", fn);
            } else {
                bool known = false;
                for (const auto& s : serials)
                    known = known || s == serial;
                if (known) {
                    printf("%s;device already exists(%d/%d)- SN:%s - Type:%s\n", fn, static_cast<int>(serials.size()),
                           maxDevices, serial, type);
                } else {
                    const uint16_t address = static_cast<uint16_t>(SMA_FIRST_NET_ADDRESS + 16 * serials.size());
                    printf("%s; new device foud(%d) SN:%s Type:%s (setting adr:%X)\n", fn,
                           static_cast<int>(serials.size()), serial, type, address);
                    COM_ResetBuffer(port);
                    SMA_CfgNetAddr(iface, address, serial);
                    if (found)
                        found(static_cast<uint16_t>(serials.size()), serial, type, address, userData);
                    serials.emplace_back(serial);
                    if (serials.size() >= maxDevices)
                        break;
                }
            }
            if (aborted(abortEvent, 100)) {
                printf("%s; Abort 2 requested\n", fn);
                stop = true;
                break;
            }
        }
        if (!stop && serials.size() < maxDevices && aborted(abortEvent, 100)) {
            printf("%s; Abort 3 requested\n", fn);
            stop = true;
        }
    }
    printf("%s; %d/%d devices found\n", fn, static_cast<int>(serials.size()), maxDevices);
    COM_SetTimeouts(port, 3000, 200);
    return 0;
}

int SMA_Device_GetInfo(ts_InvInterface* iface, const char* serialNumber, void* element, void** buffer) {
    static const char* fn = "SMA_Device_GetInfo";
    int32_t* address = static_cast<int32_t*>(element);
    const char* stored = serialNumber ? serialNumber : "";
    printf("%s, SN:%s, addr:0x%x\n", fn, stored, address ? static_cast<unsigned>(*address) : 0u);
    sendFrame(iface, 0, 0x80, 0, SMA_CMD_SEARCH_DEV, serialBytes(serialValue(stored)));
    uint8_t frame[SMA_FRAME_MAX];
    const uint32_t length = receiveUnstuffed(iface, frame, sizeof(frame));
    if (length == 0) {
        if (g_ConfigIni > 1)
            printf(";INV;%s; Error no reply on device %s\n", fn, stored);
        return 0;
    }
    if (!SMA_VerifyFCSRaw(frame, length) || length < SMA_FRAME_MIN + 12) {
        if (g_ConfigIni > 1)
            printf(";INV;%s; Error FCS on device %s\n", fn, stored);
        return 1;
    }
    char serial[16];
    snprintf(serial, sizeof(serial), "%u", readSerial(frame));
    if (strcmp(serial, stored) != 0) {
        printf("SMA_SearchDevice():ERROR SN %s=%s \r\n", stored, serial);
        if (g_ConfigIni > 1)
            printf(";INV;%s; Error  on matching device %s != %s\n", fn, stored, serial);
        return 1;
    }
    const uint16_t source = static_cast<uint16_t>(frame[SMA_OFFSET_SOURCE] << 8 | frame[SMA_OFFSET_SOURCE + 1]);
    if (address)
        *address = source;
    const std::string type = SMA_CleanText(frame + 16, 8);
    if (buffer) {
        char* block = static_cast<char*>(*buffer);
        if (block == nullptr || strlen(block) < 8) {
            free(block);
            block = static_cast<char*>(malloc(9));
        }
        if (block != nullptr)
            memcpy(block, type.c_str(), type.size() + 1);
        *buffer = block;
    }
    printf("SMA_SearchDevice(): DEVICE type: %s at adr: 0x%04X\r\n", type.c_str(), source);
    return 1;
}

int SMA_GetInverterInfo2(ts_InvInterface* iface, long address, char* serial, size_t, char* typeOut, size_t typeSize,
                         unsigned) {
    int32_t current = static_cast<int32_t>(address);
    void* type = nullptr;
    const int found = SMA_Device_GetInfo(iface, serial, &current, &type);
    if (found == 0) {
        free(type);
        return -1;
    }
    if (type != nullptr && typeOut != nullptr && typeSize > 0) {
        snprintf(typeOut, typeSize, "%s", static_cast<const char*>(type));
    }
    free(type);
    return 0;
}

int SMA_Set_Power(ts_InvInterface* iface, uint32_t address, uint8_t, uint8_t, uint8_t percent) {
    return sendFrame(iface, static_cast<uint16_t>(address), 0x80, 0, SMA_CMD_SET_POWER, {1, percent});
}

int SMA_SyncOnlineData(ts_InvInterface* iface) {
    const int result = sendFrame(iface, 0, 0x80, 0, SMA_CMD_SYN_ONLINE, {0, 0, 0, 0});
    COM_Sleep(1000);
    return result;
}

int SMA_Param_Set(ts_InvInterface*, ...) {
    return 0;
}

int SMA_Param_Insert(ts_InvInterface*, ...) {
    return 0;
}

} // extern "C"
