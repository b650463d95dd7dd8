// The SMA driver: the framing of the bus (flags, byte stuffing, the 16-bit frame check sequence),
// the bus search that gives each device a network address, the identification of a configured
// device, the power limit and the online-data synchronisation, the packet transfers, the data
// collection of one device in at most one request per channel type, the value conversion and the
// definition file made from the device's own channel list.
//
// The pure functions (check sequence, stuffing, frame building and cutting, the search-reply
// analysis, the channel-list walker) may run anywhere. The others are the slots of the driver
// record and run on the thread of the line's inverter layer only; the record's frame buffer holds
// one transfer at a time. Every exchange is bounded by the port time-outs, a retry limit and an
// overall deadline.
#pragma once

#include "protocols/inverter/InvDriver.h"

#include <cstdint>
#include <string>
#include <vector>

// The SMA commands the driver sends.
enum SmaCommand : uint8_t {
    SMA_CMD_GET_NET = 1,
    SMA_CMD_SEARCH_DEV = 2,
    SMA_CMD_CFG_NETADR = 3,
    SMA_CMD_GET_NET_START = 6,
    SMA_CMD_GET_CINFO = 9,
    SMA_CMD_SYN_ONLINE = 10,
    SMA_CMD_GET_DATA = 11,
    SMA_CMD_SET_POWER = 40,
};

// Offsets of an unstuffed frame.
constexpr uint32_t SMA_OFFSET_SOURCE = 5;
constexpr uint32_t SMA_OFFSET_DESTINATION = 7;
constexpr uint32_t SMA_OFFSET_CONTROL = 9;
constexpr uint32_t SMA_OFFSET_COUNTER = 10;
constexpr uint32_t SMA_OFFSET_COMMAND = 11;
constexpr uint32_t SMA_OFFSET_DATA = 12;
// A frame without user data: header, check sequence, end flag.
constexpr uint32_t SMA_FRAME_MIN = 15;
// The first packet of a value transfer carries 13 bytes describing the answer before the values.
constexpr uint32_t SMA_FIRST_PACKET_HEADER = 25;
// The longest frame the driver receives at once.
constexpr uint32_t SMA_FRAME_MAX = 511;
// The addresses a search hands out: 0xCC00 + 16 * k for the k-th new device.
constexpr uint16_t SMA_FIRST_NET_ADDRESS = 0xCC00;

extern "C" {

// The check sequence (complemented, to be stored low byte first) of bytes 1 to length - 1; 0 for a
// length below 2.
uint16_t SMA_CalcFCSRaw(const uint8_t* frame, uint32_t length);
// 1 when bytes 1 to length - 2 (between the flags, check bytes included) leave the good residue.
int SMA_VerifyFCSRaw(const uint8_t* frame, uint32_t length);
// Removes the stuffing in place. 0 for a length below 1 and for an escape byte with nothing to
// escape (last, or right before a flag), 1 otherwise.
int SMA_CheckACCM(uint8_t* frame, uint32_t length, uint32_t* newLength);
// Stuffs and sends one built frame. 0 for an empty frame, else 1.
int SMA_SendBuffer(ts_InvInterface* iface, const uint8_t* frame, uint32_t length);
// Receives one frame from flag to flag (stuffed) into buffer. 1 = a whole frame, 0 = none.
int SMA_GetFrame(ts_InvInterface* iface, uint8_t* buffer, uint32_t* frameLength, uint32_t maxLength);
// Sends the search broadcast: command 6 when networkStart is set, else 1.
int SMA_GetNet(ts_InvInterface* iface, int networkStart);
// Checks one (stuffed) search reply and reads its serial number (decimal text, 11 bytes at least)
// and type (8 characters, 9 bytes at least). 1 = a reply to the round's command.
int SMA_GetNetAnalyse(uint8_t* frame, uint32_t length, char* serialOut, char* typeOut, int networkStart);
// Gives the device with the serial number the address: 1 acknowledged, -1 replies came but none
// good, 0 no reply.
int SMA_CfgNetAddr(ts_InvInterface* iface, uint16_t address, const char* serialNumber);

int SMA_RequestSearch(ts_InvInterface* iface, uint16_t maxDevices, U_Event* abortEvent, InvFoundDeviceFn found,
                      void* userData, unsigned logModule);
// `element` points to the device's int32_t address, which a matching reply rewrites; `*buffer`
// receives a malloc'ed type text the layer frees.
int SMA_Device_GetInfo(ts_InvInterface* iface, const char* serialNumber, void* element, void** buffer);
int SMA_GetInverterInfo2(ts_InvInterface* iface, long address, char* serial, size_t serialSize, char* typeOut,
                         size_t typeSize, unsigned logModule);
int SMA_Set_Power(ts_InvInterface* iface, uint32_t address, uint8_t command, uint8_t subCommand, uint8_t percent);
int SMA_SyncOnlineData(ts_InvInterface* iface);
// The parameter operations the record carries; nothing calls them. 0.
int SMA_Param_Set(ts_InvInterface* iface, ...);
int SMA_Param_Insert(ts_InvInterface* iface, ...);

// Kind (the format for numbers, 512 for texts) and size in bytes of a value format. 1.
int SMA_GetSizeVarByFormat(uint16_t format, uint16_t* kind, uint16_t* size);
int SMA_Data_Collect2(ts_InvInterface* iface, uint32_t address, ts_VarList2* varList, int count, void* device,
                      unsigned logModule);
// The value the last collection filled in the entry, decoded by its format; 0 for an entry it did
// not fill (a failed group, a text, an entry never collected).
int SMA_Data_GetValue(ts_VarList2* entry, double* value, char** text);
uint8_t SMA_GetType(ts_DefVariable2* definition);
uint8_t SMA_GetTypeInternal(const char* info3);
int SMA_DefFile_Create(ts_InvInterface* iface, unsigned long address, const char* path, unsigned logModule);

} // extern "C"

// Builds an unstuffed frame (start flag to end flag, check sequence in place).
std::vector<uint8_t> SMA_BuildFrame(uint16_t destination, uint8_t control, uint8_t counter, uint8_t command,
                                    const std::vector<uint8_t>& data, uint16_t source = 0);
// The bytes that go on the wire for a built frame.
std::vector<uint8_t> SMA_Stuff(const std::vector<uint8_t>& frame);
// Cuts gathered bytes into stuffed frames: each starts at a flag not followed by a flag and ends
// with the first flag after it; frames longer than maxFrame are dropped.
std::vector<std::vector<uint8_t>> SMA_CutFrames(const uint8_t* data, size_t length, size_t maxFrame);
// One packet of a transfer: checks an unstuffed frame against its header and appends its user data
// (from byte 25 in the first packet, 12 in the others) to `out`, bounded by `limit` bytes in all.
// False for a frame shorter than its header or a transfer that would pass the limit.
bool SMA_TakePacket(const uint8_t* frame, uint32_t length, bool first, std::vector<uint8_t>& out, size_t limit);
// The definition lines of a channel list (CR LF each); 1 when the list ended exactly, 0 when fewer
// bytes than a description were left (the lines before stay in `lines`).
int SMA_ChannelListLines(const uint8_t* data, uint32_t length, std::string& lines);
// A device text made safe for a definition line: at most maxLength bytes, up to its first NUL, with
// ";" and control bytes replaced by a blank.
std::string SMA_CleanText(const uint8_t* text, size_t maxLength);
