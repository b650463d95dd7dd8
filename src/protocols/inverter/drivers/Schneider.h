// The Schneider driver: frames from 0xAA 0xAA with source and destination addresses, control and
// function codes, data and a 16-bit sum; the registration that gives each unaddressed inverter its
// own address from 2 upward (the configured address for a configured serial number), the search,
// the identification by the identification block, the definition file built from the inverter's
// own descriptions of its measures and settings, and the collection from one measure answer.
//
// The frame builder, the answer check and the description rows are pure. The others run on the
// thread of the line's inverter layer; each line keeps the addresses it gave between calls.
#pragma once

#include "protocols/inverter/InvDriver.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t SCH_ANSWER_MAX = 250;
constexpr uint32_t SCH_SERIAL_SIZE = 10;
constexpr uint32_t SCH_ID_BLOCK_SIZE = 64;
// The lowest address the registration gives.
constexpr int SCH_FIRST_ADDRESS = 2;

// What an answer check found: 1 with data, 0 without, negative: the first check that failed.
enum SchResult {
    SCH_DATA = 1,
    SCH_NO_DATA = 0,
    SCH_BAD_SUM = -1,
    SCH_OTHER_FUNCTION = -2,
    SCH_OTHER_CONTROL = -3,
    SCH_OTHER_DESTINATION = -4,
    SCH_OTHER_SOURCE = -5,
    SCH_NO_HEADER = -6,
    SCH_TOO_LONG = -7,
    SCH_NOTHING = -8,
    SCH_NOT_SENT = -9,
};

extern "C" {

// One request, one answer: a SchResult; the data (room for SCH_ANSWER_MAX) and its count.
int SCH_SendCommande(ts_InvInterface* iface, int address, uint8_t control, uint8_t function, const uint8_t* data,
                     uint8_t length, uint8_t* answer, uint32_t* answerLength);

int SCH_RequestSearch(ts_InvInterface* iface, uint16_t maxDevices, U_Event* abortEvent, InvFoundDeviceFn found,
                      void* userData, unsigned logModule);
// `element` is the device's ts_InvDeviceElement; `*buffer` receives the model text.
int SCH_Device_GetInfo(ts_InvInterface* iface, const char* serialNumber, void* element, void** buffer);
int SCH_DefFile_Create(ts_InvInterface* iface, unsigned long address, const char* path, unsigned logModule);
int SCH_Data_Collect(ts_InvInterface* iface, uint32_t address, ts_VarList2* varList, int count, void* device,
                     unsigned logModule);
// The value this pass read into the entry; 0 for one it did not fill.
int SCH_Data_GetValue(ts_VarList2* entry, double* value, char** text);
uint8_t SCH_GetType(ts_DefVariable2* definition);

} // extern "C"

// The request frame; the offline query and the registrations go to address 0.
std::vector<uint8_t> SCH_BuildRequest(int address, uint8_t control, uint8_t function,
                                      const std::vector<uint8_t>& data = {});
// Checks an answer against its request; the data start at offset 9, `*dataLength` of them.
SchResult SCH_CheckAnswer(const uint8_t* answer, uint32_t length, int address, uint8_t control, uint8_t function,
                          uint32_t* dataLength);
// The rows of a setting and a measure description, numbered from `*row` on.
std::string SCH_SettingRows(const uint8_t* codes, uint32_t count, int* row);
std::string SCH_MeasureRows(const uint8_t* codes, uint32_t count, int* row);
// Whether a measure code is 4 bytes wide.
bool SCH_IsWide(int code);
// A line starts again: no address given, no configured serial number known.
void SCH_ResetLine(int comIndex);
