// The Danfoss driver: HDLC-style frames (flags, byte stuffing of 0x7E and 0x7D, the PPP frame
// check sequence) with the resynchronisation on a frame found inside a bad reply, the ping, node
// information, hardware type and parameter exchanges with their attempts, the bus search over
// networks, subnets and nodes, the identification of a configured inverter by its name, the data
// collection one parameter per frame, value conversion and the two fixed definition tables.
//
// The frame builder, the checks and the reply finder are pure. The others run on the thread of the
// line's inverter layer; the driver keeps nothing between calls.
#pragma once

#include "protocols/inverter/InvDriver.h"

#include <cstdint>
#include <string>
#include <vector>

// The longest reply the driver receives, and the value bytes a collection keeps of one.
constexpr uint32_t DANFOSS_BUFFER_SIZE = 534;
constexpr uint32_t DANFOSS_VALUE_SIZE = 267;
// The driver's own bus address.
constexpr uint16_t DANFOSS_MASTER_ADDRESS = 0x0002;
// The message types and the hardware-type id of an inverter that did not give one.
constexpr uint8_t DANFOSS_TYPE_PING = 0x15;
constexpr uint8_t DANFOSS_TYPE_NODE_INFO = 0x13;
constexpr uint8_t DANFOSS_TYPE_PARAMETER = 0x01;
constexpr int DANFOSS_UNKNOWN_HARDWARE = 100;

// Which reply an exchange takes.
struct DanfossReplyTest {
    enum Kind { Ping, NodeInfo, HardwareType, Parameter } kind;
    uint8_t type = 0;       // Parameter: the request's type
    uint32_t parameter = 0; // Parameter: index, subindex and type code
};

extern "C" {

// The check sequence (complemented, stored low byte first) of bytes 1 to length - 1; 0 for a
// length below 2.
uint16_t DANFOSS_CalcFCSRaw(const uint8_t* frame, uint32_t length);
// 1 when bytes 1 to length - 2 (check bytes included, the closing flag not) leave the good residue;
// 0 for a length below 3.
int DANFOSS_VerifyFCSRaw(const uint8_t* frame, uint32_t length);
// Removes the stuffing in place. 1, or 0 for an escape with nothing to escape.
int DANFOSS_CheckACCM(uint8_t* frame, uint32_t length, uint32_t* newLength);

int DANFOSS_SendPing(ts_InvInterface* iface, uint16_t address);
// Product number and serial number, each 12 characters and a NUL (13 bytes).
int DANFOSS_SendGetNodeInformation(ts_InvInterface* iface, uint16_t address, char* product, char* serial);
// Leaves *id as it was when every attempt fails.
int DANFOSS_SendGetHardwareTypeId(ts_InvInterface* iface, uint16_t address, int* id);
// One parameter message; the value bytes of the reply (at most valueSize) and their count.
int DANFOSS_SendCommand(ts_InvInterface* iface, uint16_t address, uint8_t length, uint8_t type, uint32_t module,
                        uint32_t parameter, uint8_t* value, uint32_t valueSize, uint32_t* valueLength);

int DANFOSS_RequestSearch(ts_InvInterface* iface, uint16_t maxDevices, U_Event* abortEvent, InvFoundDeviceFn found,
                          void* userData, unsigned logModule);
// `element` points to the device's address (0: search the bus); `*buffer` receives the product
// number (malloc'ed).
int DANFOSS_Device_GetInfo(ts_InvInterface* iface, const char* serialNumber, void* element, void** buffer);
int DANFOSS_Data_Collect2(ts_InvInterface* iface, uint32_t address, ts_VarList2* varList, int count, void* device,
                          unsigned logModule);
// The value the last collection read into the entry; 0 for an entry it did not fill.
int DANFOSS_Data_GetValue(ts_VarList2* entry, double* value, char** text);
int DANFOSS_DefFile_Create(ts_InvInterface* iface, unsigned long address, const char* path, unsigned logModule);
uint8_t DANFOSS_GetType(ts_DefVariable2* definition);

} // extern "C"

// A request frame, unstuffed: flag, FF 03, source 0x0002, destination, length, type, data, check
// sequence, flag.
std::vector<uint8_t> DANFOSS_BuildFrame(uint16_t destination, uint8_t length, uint8_t type,
                                        const std::vector<uint8_t>& data);
// The bytes that go on the wire for a built frame.
std::vector<uint8_t> DANFOSS_Stuff(const std::vector<uint8_t>& frame);
// The parameter message's data: module bytes (when module is not 0), index and subindex and 0x80
// (when parameter is not 0), zeros up to `length` bytes.
std::vector<uint8_t> DANFOSS_ParameterData(uint8_t length, uint32_t module, uint32_t parameter);
// The reply in an unstuffed reception: the reception itself when its check sequence is good, its
// length agrees with its length byte and it passes the test; else the first frame found from a
// 0x03 inside it that does. Empty for none.
std::vector<uint8_t> DANFOSS_FindReply(const uint8_t* received, uint32_t length, const DanfossReplyTest& test);
// The definition lines of a hardware type (the first table up to 5, the second above).
std::string DANFOSS_DefinitionLines(int hardwareTypeId);
