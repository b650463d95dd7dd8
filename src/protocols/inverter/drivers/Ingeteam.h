// The Ingeteam driver: Modbus RTU requests of two functions, report slave ID (0x11) for the
// identity and read input registers (0x04) for the whole block of measured values, the bus search
// address by address, the identification of a configured inverter by its serial number, the
// collection that cuts each value out of the two answers by byte offset and length, and the fixed
// definition file.
//
// The request builder, the reply check and the value reader are pure. The others run on the
// thread of the line's inverter layer; the driver keeps nothing between calls.
#pragma once

#include "protocols/inverter/InvDriver.h"

#include <cstdint>
#include <string>
#include <vector>

// The longest reply the driver receives.
constexpr uint32_t ING_REPLY_MAX = 250;
// The data bytes of an Ingeteam inverter's slave-ID answer.
constexpr uint32_t ING_SLAVE_ID_SIZE = 24;
// The functions used and the commands of the definition lines.
constexpr uint8_t ING_FN_SLAVE_ID = 0x11;
constexpr uint8_t ING_FN_INPUT_REGISTERS = 0x04;

extern "C" {

// The Modbus CRC of the bytes (0xFFFF for none), to be sent low byte first.
uint16_t ING_crc16(const uint8_t* data, uint32_t length);
// Checks a reply to (address, function) and copies its data bytes (at most dataSize) out:
// 1 and the byte count; -4 nothing received, -3 another address, -2 another function (an exception
// reply included), -1 a bad CRC or a byte count the received bytes do not hold.
int ING_CheckReply(const uint8_t* reply, uint32_t length, uint8_t address, uint8_t function, uint8_t* data,
                   uint32_t dataSize, uint32_t* count);
// One request and its checked reply: ING_CheckReply's results, -6 when the request cannot be sent.
int ING_SendCommande(ts_InvInterface* iface, uint8_t address, uint8_t function, uint16_t first, uint16_t registers,
                     uint8_t* data, uint32_t dataSize, uint32_t* count);

int ING_RequestSearch(ts_InvInterface* iface, uint16_t maxDevices, U_Event* abortEvent, InvFoundDeviceFn found,
                      void* userData, unsigned logModule);
// `element` points to the device's address; `*buffer` receives the firmware text (malloc'ed).
int ING_Device_GetInfo(ts_InvInterface* iface, const char* serialNumber, void* element, void** buffer);
int ING_Data_Collect(ts_InvInterface* iface, uint32_t address, ts_VarList2* varList, int count, void* device,
                     unsigned logModule);
// The value the last collection read into the entry; 0 for none or an entry it did not fill.
int ING_Data_GetValue(ts_VarList2* entry, double* value, char** text);
int ING_DefFile_Create(ts_InvInterface* iface, unsigned long address, const char* path, unsigned logModule);
uint8_t ING_GetType(ts_DefVariable2* definition);
void ING_DeviceAddr_init(ts_InvInterface* iface);

} // extern "C"

// A request: function 0x11 is address, function and CRC; any other carries first register and
// register count, most significant byte first.
std::vector<uint8_t> ING_BuildRequest(uint8_t address, uint8_t function, uint16_t first, uint16_t registers);
// The registers a collection of these entries reads from register 0: the end of the furthest
// command-4 value (offset + length), in registers rounded up; 0 when there is none.
uint16_t ING_RegisterCount(const ts_VarList2* varList, int count);
// A big-endian number of `length` bytes (4: 32 bits, any other: 16 bits) at `offset` of the data;
// false when the data does not hold it.
bool ING_ReadNumber(const uint8_t* data, uint32_t size, long offset, long length, uint32_t* value);
// The fixed definition file.
std::string ING_DefinitionLines();
