// The Power-One driver: ten-byte requests (address, command, six parameters, CRC-16/X-25 low byte
// first) and eight-byte answers (answer status, global state, four data bytes, CRC), the bus search
// by serial number and version, the exploration that records which serial number answers at which
// address (kept per line), the identification that finds a configured inverter at whatever
// address it answers, the collection of one exchange per variable and the fixed definition file.
//
// The request builder, the answer check and the rows are pure. The others run on the thread of
// the line's inverter layer; only the per-line serial table lives between calls.
#pragma once

#include "protocols/inverter/InvDriver.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t PW1_REQUEST_SIZE = 10;
constexpr uint32_t PW1_ANSWER_SIZE = 8;
// The addresses the search and the exploration ask.
constexpr int PW1_ADDR_MAX = 63;
// Where an entry keeps the status byte of its answer (0: a good value).
constexpr size_t PW1_VALUE_STATUS = 0;

// What one exchange gave.
enum Pw1Result {
    PW1_OK = 0,
    PW1_NOT_SENT = 2,
    PW1_SILENCE = 3,
    PW1_SHORT = 4,
    PW1_BAD_CRC = 5,
};

extern "C" {

// Writes the CRC of the first `length` bytes at `length` and `length` + 1 (two zeros for none).
void PW1_CalcCRC(uint8_t* bytes, int length);
// Whether the last two of the `length` bytes are the CRC of the others.
bool PW1_checkCRC(const uint8_t* bytes, int length);

// One request, one answer (no repetition): a Pw1Result, the bytes that came in `answer` (8).
int PW1_SendCommande(ts_InvInterface* iface, int address, int command, int b2, int b3, int b4, int b5, int b6,
                     int b7, uint8_t* answer);

// Returns the result of the last serial-number read.
int PW1_RequestSearch_NoAutoAddress(ts_InvInterface* iface, uint16_t maxDevices, U_Event* abortEvent,
                                    InvFoundDeviceFn found, void* userData, unsigned logModule);
// `element` is the device's ts_InvDeviceElement: its address becomes the one its serial number
// answers at; `*buffer` receives the version.
int PW1_Device_GetInfo(ts_InvInterface* iface, const char* serialNumber, void* element, void** buffer);
int PW1_DefFile_Create(ts_InvInterface* iface, unsigned long address, const char* path, unsigned logModule);
int PW1_Data_Collect2(ts_InvInterface* iface, uint32_t address, ts_VarList2* varList, int count, void* device,
                      unsigned logModule);
// The value this pass read into the entry; 0 for one it did not fill or answered with a non-zero
// status (a state variable then gives 0).
int PW1_Data_GetValue(ts_VarList2* entry, double* value, char** text);
uint8_t PW1_GetType(ts_DefVariable2* definition);

} // extern "C"

std::vector<uint8_t> PW1_BuildRequest(int address, int command, int b2 = 0, int b3 = 0, int b4 = 0, int b5 = 0,
                                      int b6 = 0, int b7 = 0);
// The exchange result of the bytes received.
Pw1Result PW1_CheckAnswer(const uint8_t* answer, uint32_t length);
// The 95 definition lines.
std::string PW1_DefinitionLines();
// A line starts again with an empty serial table, to be explored at its first identification.
void PW1_ResetLine(int comIndex);
