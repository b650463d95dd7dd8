// The KACO driver: five-byte ASCII requests ("#", two address digits, the command, CR), the
// decoding of the answers of both generations (the older ones close their standard data with a
// one-byte sum, the new generation marks its answer with "n", announces its field count and closes
// with a CRC-16/X-25 in four hexadecimal digits), the reply kinds 1 to 7 that choose the rows of
// the definition file, the bus search address by address, the identification and the collection
// that sends each command once and picks each value by its position in the answer.
//
// The request builder, the decoding, the CRC and the rows are pure. The others run on the thread
// of the line's inverter layer; the driver keeps nothing between calls.
#pragma once

#include "protocols/inverter/InvDriver.h"

#include <cstdint>
#include <string>
#include <vector>

// The highest address a request carries.
constexpr int KAC_ADDR_DEVICE_MAX = 99;
// The longest answer read, and the room its work buffer takes.
constexpr uint32_t KAC_ANSWER_MAX = 254;
// Values kept of one answer, and the room of one text (a text of this length or more is not kept).
constexpr int KAC_VALUE_COUNT = 23;
constexpr int KAC_TEXT_SIZE = 40;

// One decoded answer.
struct ts_KacTrame {
    int32_t replyAddress;
    int32_t replyCommand; // the answer's command character; '0' for a new-generation answer
    int32_t kind;         // 1 to 7 for standard data, 0 otherwise
    char typeName[KAC_TEXT_SIZE];
    char values[KAC_VALUE_COUNT][KAC_TEXT_SIZE];
};

extern "C" {

// CRC-16/X-25 (reflected 0x8408 from 0xFFFF, complemented) of the bytes; 0 for none.
uint16_t KACO_calcChecksum(const uint8_t* bytes, uint32_t length);

// 1 when the answer is valid for the request to that address and command, decoded into *frame
// (cleared first).
int KAC_ParseTrame(const uint8_t* answer, ts_KacTrame* frame, int length, int expectedAddress, char command);

// One exchange, at most three attempts: 1 with the decoded answer, 0 (nothing sent for an address
// outside 1 to 99).
int KAC_SendCommande(ts_InvInterface* iface, int address, char command, ts_KacTrame* frame);

int KAC_RequestSearch(ts_InvInterface* iface, uint16_t maxDevices, U_Event* abortEvent, InvFoundDeviceFn found,
                      void* userData, unsigned logModule);
// A negative target searches 1 to 99, one from 1 to 99 that address alone, 0 none, one above 99
// address 99 alone (asserted).
int KAC_RequestSearch2(ts_InvInterface* iface, uint16_t maxDevices, long target, U_Event* abortEvent, int zero,
                       InvFoundDevice2Fn found2, void* userData, unsigned logModule);
// `element` is the device's ts_InvDeviceElement; `*buffer` receives the type text ("GENERIC" when
// the inverter gives none). 0 without a serial number or an address.
int KAC_Device_GetInfo(ts_InvInterface* iface, const char* serialNumber, void* element, void** buffer);
// The type text into `type`: 0, or -1 when the inverter did not answer. `serial` is left alone.
int KAC_GetInverterInfo2(ts_InvInterface* iface, long address, char* serial, size_t serialSize, char* type,
                         size_t typeSize, unsigned logModule);
int KAC_DefFile_Create(ts_InvInterface* iface, unsigned long address, const char* path, unsigned logModule);
int KAC_Data_Collect(ts_InvInterface* iface, uint32_t address, ts_VarList2* varList, int count, void* device,
                     unsigned logModule);
// The value the last collection read into the entry; 0 for an entry it did not fill.
int KAC_Data_GetValue(ts_VarList2* entry, double* value, char** text);
// The type number of the code the line reader hands in `info3`: 10 (float), 11 (text), else 9.
uint8_t KAC_GetType(ts_DefVariable2* definition);

} // extern "C"

// The request for the address and command.
std::vector<uint8_t> KAC_BuildRequest(int address, char command);
// The definition lines of a reply kind (empty for a kind outside 1 to 7).
std::string KAC_DefinitionLines(int kind);
