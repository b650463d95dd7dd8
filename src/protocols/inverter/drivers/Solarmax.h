// The SolarMax driver: text frames in braces with a 16-bit character sum, the read and write
// commands with their retries, the identity queries, the bus search address by address, the
// identification of a configured device, the data collection with its cache for keys that carry
// several values, value conversion and writes, the device types by product number and the
// definition file built from the key tables of the device's type.
//
// The frame functions and the answer parser are pure. The others run on the thread of the line's
// inverter layer; the answer cache lives in the record's two work buffers (specific1: the key,
// specific2: its answer) and is emptied at the start of every collection.
#pragma once

#include "protocols/inverter/InvDriver.h"

#include <cstdint>
#include <string>

// The logger's own address on the bus.
constexpr unsigned SOLARMAX_MASTER_ADDRESS = 0xFB;
// The longest answer (and DATA) the checks accept.
constexpr unsigned SOLARMAX_BUFFER_SIZE_MAX = 255;
// Ports: reads, settings.
constexpr unsigned SOLARMAX_PORT_READ = 100;
constexpr unsigned SOLARMAX_PORT_WRITE = 200;

extern "C" {

uint16_t SOLARMAX_calcChecksum(const char* frame, uint32_t length);
int SOLARMAX_verifyCheckSum(const char* frame, uint32_t length, uint16_t expected);
int SOLARMAX_SendBuffer(int comIndex, const char* frame, uint32_t length, unsigned logModule);
// 1 when a whole answer of more than 16 characters came ("{" ... "}" or ")"), NUL-terminated in
// buffer (maxLength - 1 characters at most), else 0.
int SOLARMAX_GetBuffer(int comIndex, char* buffer, uint32_t maxLength, uint32_t* length);
// One request and its raw answer (answer: SOLARMAX_BUFFER_SIZE_MAX + 1 bytes). A result code.
int _SOLARMAX_SendOneFrame(int comIndex, unsigned address, unsigned port, const char* data, char* answer,
                           unsigned logModule);
// Checks an answer from `address` and hands out its DATA (SOLARMAX_BUFFER_SIZE_MAX + 1 bytes).
int _SOLARAMAX_ParseReceivedFrame(const char* answer, uint32_t length, char* data, unsigned address,
                                  unsigned logModule);
// The value of the key in DATA, NUL-terminated in value (valueSize bytes).
int _SOLARAMAX_ExtractReadResult(const char* data, uint32_t length, char* value, uint32_t valueSize, const char* key,
                                 unsigned logModule);
int _SOLARMAX_SendCommand(ts_InvInterface* iface, int isWrite, unsigned address, unsigned port, const char* data,
                          char* value, uint32_t valueSize, unsigned logModule);
int SOLARMAX_SendCommandRead(ts_InvInterface* iface, unsigned address, unsigned port, const char* key, char* value,
                             uint32_t valueSize, unsigned logModule);
int SOLARMAX_SendCommandWrite(ts_InvInterface* iface, unsigned address, unsigned port, const char* key,
                              const char* valueText, unsigned logModule);
// 1 with the serial text "ADDR<address>" and the product number (the TYP value), each cut to its
// buffer; 0 on failure.
int SOLARMAX_GetInverterInformation(ts_InvInterface* iface, unsigned long address, char* serial, size_t serialSize,
                                    char* product, size_t productSize, unsigned logModule);
int SOLARMAX_GetInverterInformation2(ts_InvInterface* iface, long address, char* serial, size_t serialSize,
                                     char* product, size_t productSize, unsigned logModule);

int SOLARMAX_RequestSearch(ts_InvInterface* iface, uint16_t maxDevices, U_Event* abortEvent, InvFoundDeviceFn found,
                           void* userData, unsigned logModule);
int SOLARMAX_RequestSearch2(ts_InvInterface* iface, uint16_t maxDevices, long targetAddress, U_Event* abortEvent,
                            int zero, InvFoundDevice2Fn found2, void* userData, unsigned logModule);
// `element` points to the device's int32_t address; `*buffer` receives the product text
// (malloc'ed, the layer frees it).
int SOLARMAX_Device_GetInfo(ts_InvInterface* iface, const char* serialNumber, void* element, void** buffer);
int SOLARMAX_Data_Collect2(ts_InvInterface* iface, uint32_t address, ts_VarList2* varList, int count, void* device,
                           unsigned logModule);
int SOLARMAX_Data_GetValue(ts_VarList2* entry, double* value, char** text);
int SOLARMAX_SetValue(ts_InvInterface* iface, int address, ts_VarList2* entry, unsigned logModule, double dVal);
uint8_t SOLARMAX_GetType(ts_DefVariable2* definition);
int SOLARMAX_DefFile_Create(ts_InvInterface* iface, unsigned long address, const char* path, unsigned logModule);
// The device type 0 to 12 of a product number (hexadecimal text) and its two capability flags.
int SOLARMAX_GetDeviceType(const char* product, int* reactive, int* powerLimit);
// 1 for the inverter types 0 to 8; the capability is 1 when either flag is set.
int SOLARMAX_IsProductInverter(const char* product, int* capability);
void SOLARMAX_DeviceAddr_init(ts_InvInterface* iface, unsigned logModule);

} // extern "C"

// A request frame: "{FB;DD;LL|PP:DATA|CCCC}".
std::string SOLARMAX_BuildFrame(unsigned address, unsigned port, const std::string& data);
// The definition lines of a device type (LF each), with the product number for the types whose
// lines depend on it.
std::string SOLARMAX_DefinitionLines(int deviceType, unsigned long productNumber, int reactive, int powerLimit);
// Reads a value item: hexadecimal digits only, at most 32 bits. False for anything else.
bool SOLARMAX_ParseHex(const std::string& text, uint32_t& value);
