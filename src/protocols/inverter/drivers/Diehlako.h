// The Diehl AKO driver: DLE frames (0x16 DLE STX, addresses, command, control, data, DLE ETX and
// a CRC-16 of the GENIBUS form) with their byte stuffing, the serial number that is the bus address
// in another notation, the binary tree search over the 32-bit addresses that silences each device
// found, the identification of a configured inverter, the collection of one object per exchange,
// value conversion, and the definition file from the inverter's own object description list (the
// fixed 43 lines when it gives none).
//
// The frame builders, checks, conversions and the description-list decoder are pure. The others
// run on the thread of the line's inverter layer; the driver keeps nothing between calls.
#pragma once

#include "protocols/inverter/InvDriver.h"

#include <cstdint>
#include <string>
#include <vector>

// The longest frame on the wire, and the shortest (no data).
constexpr uint32_t DIEHLAKO_FRAME_MAX = 128;
constexpr uint32_t DIEHLAKO_FRAME_MIN = 17;
// Every inverter of the bus.
constexpr uint32_t DIEHLAKO_BROADCAST = 0xFFFFFFFF;
// The most devices a search lists.
constexpr unsigned DIEHLAKO_SEARCH_MAX = 50;
// Commands and replies.
constexpr uint8_t DIEHLAKO_CMD_RESET = 0xE0;
constexpr uint8_t DIEHLAKO_CMD_SCAN = 0xFD;
constexpr uint8_t DIEHLAKO_CMD_PASSIVE = 0xFE;
constexpr uint8_t DIEHLAKO_CMD_READ = 0xF2;
constexpr uint8_t DIEHLAKO_CMD_LIST = 0xF3;
constexpr uint8_t DIEHLAKO_REPLY_READ = 0x72;
constexpr uint8_t DIEHLAKO_REPLY_LIST = 0x73;

extern "C" {

// The checksum of bytes 3 to length - 5 (0 for fewer than 6 bytes).
uint16_t DIEHLAKO_calcChecksum(const uint8_t* frame, uint32_t length);
// 1 when the unstuffed frame's last two bytes carry its checksum.
int DIEHLAKO_verifyCheckSum(const uint8_t* frame, uint32_t length);
// The address of a serial number text ABBC.DDEEFFGGG, 0 for a text that is not one.
uint32_t DIEHLAKO_convertSn2Addr(const char* serial);
// The serial number text of an address (at least 21 bytes).
void DIEHLAKO_convertAddr2Sn(uint32_t address, char* serial, size_t size);
// The model of a code type ("GENERIC" for an unknown one).
const char* DIEHLAKO_getProductNumberBycodeType(uint16_t codeType);

// One read of an object: 1 with its data bytes (at most dataSize) and their count, 0 after 4
// failed attempts.
int DIEHLAKO_SendCommand(ts_InvInterface* iface, uint32_t address, uint16_t object, uint8_t* data, uint32_t dataSize,
                         uint32_t* dataLength);

int DIEHLAKO_RequestSearch(ts_InvInterface* iface, uint16_t maxDevices, U_Event* abortEvent, InvFoundDeviceFn found,
                           void* userData, unsigned logModule);
// `element` points to the device's address (0: taken from the serial number); `*buffer` receives
// the device type text (malloc'ed).
int DIEHLAKO_Device_GetInfo(ts_InvInterface* iface, const char* serialNumber, void* element, void** buffer);
int DIEHLAKO_Data_Collect2(ts_InvInterface* iface, uint32_t address, ts_VarList2* varList, int count, void* device,
                           unsigned logModule);
// The value the last collection filled in the entry; 0 for an entry it did not fill.
int DIEHLAKO_Data_GetValue(ts_VarList2* entry, double* value, char** text);
int DIEHLAKO_DefFile_Create(ts_InvInterface* iface, unsigned long address, const char* path, unsigned logModule);
uint8_t DIEHLAKO_GetType(ts_DefVariable2* definition);

} // extern "C"

// A request, unstuffed: header, destination, the sender field, command, control, data, DLE ETX and
// checksum.
std::vector<uint8_t> DIEHLAKO_BuildFrame(uint32_t destination, uint8_t command, uint8_t control,
                                         const std::vector<uint8_t>& data);
// Doubles every 0x10 the checksum covers.
std::vector<uint8_t> DIEHLAKO_Stuff(const std::vector<uint8_t>& frame);
// Removes the doubled 0x10 of a received frame.
std::vector<uint8_t> DIEHLAKO_Unstuff(const uint8_t* raw, uint32_t length);
// The definition lines of a joined object description list ("" for none that can be written).
std::string DIEHLAKO_DescriptionLines(const uint8_t* data, uint32_t length);
// The 43 lines written when the inverter describes nothing.
std::string DIEHLAKO_FixedLines();
