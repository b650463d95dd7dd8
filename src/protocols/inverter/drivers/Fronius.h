// The Fronius driver: frames of the interface card (start sequence 0x80 0x80 0x80, length, device
// kind and number, command, data, additive checksum), the exchange that reads past other frames and
// keeps the error codes devices send on their own (0x0F), the lists of active inverters and sensor
// cards, identification by the serial text a search gives, the collection of one value per
// exchange with the mantissa-and-exponent conversion, and the two fixed definition files.
//
// The frame builder, the reply reader (over a byte source) and the value conversions are pure. The
// others run on the thread of the line's inverter layer. The error-code table is process-wide, one
// row of entries per line; its entries are atomic, each written by its own line's thread only.
#pragma once

#include "protocols/inverter/InvDriver.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The longest frame, and the bytes gathered while looking for a start sequence.
constexpr uint32_t FRO_FRAME_MAX = 301;
constexpr uint32_t FRO_SYNC_MAX = 297;
// Device kinds and the commands the driver treats apart.
constexpr uint8_t FRO_KIND_CARD = 0;
constexpr uint8_t FRO_KIND_INVERTER = 1;
constexpr uint8_t FRO_KIND_SENSOR = 2;
constexpr uint8_t FRO_CMD_ERROR = 0x0F;
constexpr int FRO_COMMAND_ERROR_CODE = 256;
// Lines and device numbers of the error-code table.
constexpr int FRO_ERROR_LINES = 3;
constexpr int FRO_ERROR_DEVICES = 100;

// What an exchange asks for.
struct FroRequest {
    uint8_t number;
    uint8_t kind;
    uint8_t command;
};

extern "C" {

int FRO_SendCommande(ts_InvInterface* iface, uint8_t number, uint8_t kind, uint8_t command, uint8_t* data,
                     uint32_t dataSize, uint32_t* dataLength);
int FRO_RequestSearch(ts_InvInterface* iface, uint16_t maxDevices, U_Event* abortEvent, InvFoundDeviceFn found,
                      void* userData, unsigned logModule);
// `element` points to the device's address; `*buffer` receives the device type text (malloc'ed).
int FRO_Device_GetInfo(ts_InvInterface* iface, const char* serialNumber, void* element, void** buffer);
int FRO_Data_Collect(ts_InvInterface* iface, uint32_t address, ts_VarList2* varList, int count, void* device,
                     unsigned logModule);
// The value the last collection filled in the entry; 0 for an entry it did not fill.
int FRO_Data_GetValue(ts_VarList2* entry, double* value, char** text);
int FRO_DefFile_Create(ts_InvInterface* iface, unsigned long address, const char* path, unsigned logModule);
uint8_t FRO_GetType(ts_DefVariable2* definition);
void FRO_DeviceAddr_init(ts_InvInterface* iface);
int FRO_enableErrorMessage(ts_InvInterface* iface);

} // extern "C"

// A request frame with its exceptions: 0x36 and 0xBF carry the data byte 0x01, 0x38 always goes
// to kind 1.
std::vector<uint8_t> FRO_BuildFrame(uint8_t number, uint8_t kind, uint8_t command,
                                    const std::vector<uint8_t>& data = {});
// The sum of bytes 3 to the byte before the checksum, modulo 256.
uint8_t FRO_Checksum(const uint8_t* frame, uint32_t length);
// Reads frames from `read` (which hands out at most the bytes asked and 0 when none come) until
// the reply to the request: 1 with its data (at most dataSize bytes) and its length, 0 when the
// bytes stop, the start sequence does not come within 297 bytes or a frame would pass 301 bytes.
// Error frames met on the way are stored for the line.
int FRO_ReadReply(const std::function<uint32_t(uint8_t*, uint32_t)>& read, const FroRequest& request, int comIndex,
                  uint8_t* data, uint32_t dataSize, uint32_t* dataLength);
// Mantissa times ten to the exponent (a signed byte from -3 to 10); false for another exponent.
bool FRO_MeasuredValue(uint16_t mantissa, uint8_t exponent, double* value);
// The extended energy total: 8 bytes of a big-endian double and the exponent byte.
bool FRO_ExtendedEnergy(const uint8_t* bytes, double* value);
// The error-code table: 0 for an entry out of the table.
void FRO_StoreError(int comIndex, int device, uint32_t code);
uint32_t FRO_ErrorCode(int comIndex, int device);
// The serial texts a search gives: "Fro_%02d " and "Sens%02d ".
std::string FRO_InverterSerial(unsigned number);
std::string FRO_SensorSerial(unsigned number);
// The definition lines of an inverter (address below 1000) or a sensor card.
std::string FRO_DefinitionLines(unsigned long address);
// Test hook: error reports count as not switched on.
void FRO_ResetErrorReports();
