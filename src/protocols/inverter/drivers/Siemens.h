// The Siemens driver: 24-byte requests naming a parameter number and a sub-index and 24-byte
// answers carrying its four value bytes, both closed by an XOR checksum; the search that reads
// parameter 406 at addresses 1 to 30, the identification by address, the fixed definition file
// of 24 parameters and the collection of one exchange per variable, decoded by the format each
// definition line keeps.
//
// The answers carry no serial number and no model: a device found is named "ADDR" and its
// address, typed "GENERIC", and identified by its address alone (its configured serial number is
// not compared). The request builder, the answer check and the value decoding are pure; the others
// run on the thread of the line's inverter layer and keep nothing between calls.
#pragma once

#include "protocols/inverter/InvDriver.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t SIEMENS_FRAME_SIZE = 24;
// Received at most: more than a frame tells a longer answer.
constexpr uint32_t SIEMENS_RECEIVE_MAX = 30;
constexpr int SIEMENS_ADDR_MAX = 30;

extern "C" {

// 1 with the four value bytes of a valid answer in `value`, after at most three attempts; 0.
int SIEMENS_SendCommand(ts_InvInterface* iface, int address, int parameter, int subIndex, int unused,
                        uint8_t* value);
int SIEMENS_RequestSearch(ts_InvInterface* iface, uint16_t maxDevices, U_Event* abortEvent, InvFoundDeviceFn found,
                          void* userData, unsigned logModule);
// `element` is the device's ts_InvDeviceElement; `*buffer` receives "GENERIC".
int SIEMENS_Device_GetInfo(ts_InvInterface* iface, const char* serialNumber, void* element, void** buffer);
int SIEMENS_DefFile_Create(ts_InvInterface* iface, unsigned long address, const char* path, unsigned logModule);
int SIEMENS_Data_Collect2(ts_InvInterface* iface, uint32_t address, ts_VarList2* varList, int count, void* device,
                          unsigned logModule);
// The value this pass read into the entry by its format; 0 for one it did not fill.
int SIEMENS_Data_GetValue(ts_VarList2* entry, double* value, char** text);
// The type code of the format in `info3` (hexadecimal): 2 and 5 U8, 3 I16, 4 I32, 6 U16, 7 U32,
// 8 F32, 9 text; 5 (U16) for any other.
uint8_t SIEMENS_GetType(ts_DefVariable2* definition);

} // extern "C"

std::vector<uint8_t> SIEMENS_BuildRequest(int address, int parameter, int subIndex);
// Whether the bytes are the valid answer to that request.
bool SIEMENS_CheckAnswer(const uint8_t* answer, uint32_t length, int address, int parameter, int subIndex);
// The four value bytes read by the format; false for a format without a number (9 and unknown ones).
bool SIEMENS_DecodeValue(const uint8_t* value, int format, double* number);
std::string SIEMENS_DefinitionLines();
