// The Delta driver: request frames (STX, ENQ, address, length, command, subcommand, data, CRC-16/ARC,
// ETX) and the reply check, the identification (command 0/0: inverter type, variant, model text),
// the serial number read by the variant's class, the bus search address by address, the
// identification of a configured inverter by its serial number, the collection that reads each
// value out of its command's data block (one exchange per block), the power limitation and the
// definition file chosen by the variant (its nine row sets are in DeltaTables.cpp).
//
// The frame builder, the reply check, the value reader and the tables are pure. The others run on
// the thread of the line's inverter layer; the driver keeps nothing between calls.
#pragma once

#include "protocols/inverter/InvDriver.h"

#include <cstdint>
#include <string>
#include <vector>

// The longest reply the driver takes; a longer one is a failed exchange.
constexpr uint32_t DELTA_BUFFER_SIZE = 320;
// The reply's header before the data block: STX, ACK, address, length, command, subcommand.
constexpr uint32_t DELTA_HEADER_SIZE = 6;
// The room the serial number read needs: 18 characters and a NUL.
constexpr uint32_t DELTA_SERIAL_SIZE = 19;
// The longest model text handed out.
constexpr uint32_t DELTA_MODEL_MAX = 20;
// The power limitation's command.
constexpr uint8_t DELTA_CMD_POWER = 13;
constexpr uint8_t DELTA_SUB_POWER = 136;

// What a reply check found.
enum DeltaReply {
    DELTA_REPLY_OK = 1,
    DELTA_REPLY_NOTHING = 0,
    DELTA_REPLY_NO_STX = -1,
    DELTA_REPLY_NAK = -2,
    DELTA_REPLY_UNKNOWN = -3,
    DELTA_REPLY_OTHER_ADDRESS = -4,
    DELTA_REPLY_OTHER_COMMAND = -5,
    DELTA_REPLY_BAD_CRC = -6,
    DELTA_REPLY_NO_ETX = -7,
    DELTA_REPLY_BAD_LENGTH = -8, // a length byte the bytes received do not hold, or below 2
    DELTA_REPLY_TOO_LONG = -9,   // more than DELTA_BUFFER_SIZE bytes
};

// Where a variant keeps its serial number.
struct DeltaSerialPlace {
    uint8_t command = 0;
    uint8_t subCommand = 0;
    uint32_t offset = 0;
    uint32_t length = 0; // 0: an unknown variant
};

extern "C" {

// CRC-16/ARC of buffer[first] to buffer[last] inclusive.
uint16_t DELTA_CRC(const uint8_t* buffer, uint32_t first, uint32_t last);

// One exchange: the request with `n` data bytes and its checked reply. 1 with the reply's first
// L + 6 bytes (STX to the data block's end) in `reply` (room for DELTA_BUFFER_SIZE) and their
// count; 0 otherwise, `reply` untouched. lastErrorType: 1 after silence, 3 after a bad CRC.
int DELTA_SendCommand(ts_InvInterface* iface, uint8_t address, uint8_t command, uint8_t subCommand, uint8_t n,
                      const uint8_t* data, uint8_t* reply, uint32_t* replyLength);

int DELTA_RequestSearch(ts_InvInterface* iface, uint16_t maxDevices, U_Event* abortEvent, InvFoundDeviceFn found,
                        void* userData, unsigned logModule);
// A negative target searches addresses 1 to 254, one from 1 to 254 that address alone, any other
// none.
int DELTA_RequestSearch2(ts_InvInterface* iface, uint16_t maxDevices, long target, U_Event* abortEvent, int zero,
                         InvFoundDevice2Fn found2, void* userData, unsigned logModule);
// `element` is the device's ts_InvDeviceElement (address 0: not known); `*buffer` receives the
// model text (malloc'ed). The configured serial number is only read: 1 when the inverter answers
// its identification and its serial number, read into a buffer of the driver's own, equals the
// configured one (trailing blanks aside), or when none is configured.
int DELTA_Device_GetInfo(ts_InvInterface* iface, const char* serialNumber, void* element, void** buffer);
// The serial number read and the model text: 0, or -1 when the inverter did not answer.
int DELTA_GetInverterInfo2(ts_InvInterface* iface, long address, char* serial, size_t serialSize, char* model,
                           size_t modelSize, unsigned logModule);
int DELTA_Data_Collect2(ts_InvInterface* iface, uint32_t address, ts_VarList2* varList, int count, void* device,
                        unsigned logModule);
// The value the last collection read into the entry; 0 for an entry it did not fill.
int DELTA_Data_GetValue(ts_VarList2* entry, double* value, char** text);
int DELTA_DefFile_Create(ts_InvInterface* iface, unsigned long address, const char* path, unsigned logModule);
// At most 3 attempts; 1 when the inverter acknowledged.
int DELTA_Set_Power(ts_InvInterface* iface, uint32_t address, uint8_t command, uint8_t subCommand, uint8_t power);
// The type number of the size code the line reader hands in `info2`.
uint8_t DELTA_GetType(ts_DefVariable2* definition);

} // extern "C"

// The request frame.
std::vector<uint8_t> DELTA_BuildRequest(uint8_t address, uint8_t command, uint8_t subCommand,
                                        const std::vector<uint8_t>& data = {});
// Checks a reception against its request.
DeltaReply DELTA_CheckReply(const uint8_t* reply, uint32_t length, uint8_t address, uint8_t command,
                            uint8_t subCommand);
// The bytes a size code takes in a block (0: an unknown code).
uint32_t DELTA_SizeBytes(int sizeCode);
// Reads the value of the size code at `offset` of a data block of `size` bytes, most significant
// byte first: a number (size 3: the three bytes in the low bytes, first byte lowest) or, for the
// text codes, the text. False for an unknown code or a value the block does not hold.
bool DELTA_ReadValue(const uint8_t* block, uint32_t size, long offset, int sizeCode, uint64_t* number,
                     std::string* text);
// The serial number's place for the variant.
DeltaSerialPlace DELTA_SerialPlace(int variant);
// The definition rows' group of the variant: 'A' to 'I', or 0 for none.
char DELTA_Group(int variant);
// The definition lines of the variant (empty for a variant without rows, and for variant 1 of
// inverter type 2).
std::string DELTA_DefinitionLines(int variant, int inverterType);
