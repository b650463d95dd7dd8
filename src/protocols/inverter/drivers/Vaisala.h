// The Vaisala weather-station driver: text commands ("?", "<address>XU", "<address>R", each with
// CR LF), the search for the one transmitter of a line by its address and the device name of its
// settings message, the identification by the settings message, the collection that reads every
// variable's text out of one composite data message, and the fixed definition file of 21
// weather variables.
//
// The value reader and the rows are pure. The others run on the thread of the line's inverter
// layer and keep nothing between calls; a collection ends with a 10 s sleep through a hook tests
// can replace.
#pragma once

#include "protocols/inverter/InvDriver.h"

#include <cstdint>
#include <string>

extern "C" {

int VAISALA_RequestSearch(ts_InvInterface* iface, uint16_t maxDevices, U_Event* abortEvent, InvFoundDeviceFn found,
                          void* userData, unsigned logModule);
// 1 when something answers the settings command at the element's address.
int VAISALA_Device_GetInfo(ts_InvInterface* iface, const char* serialNumber, void* element, void** buffer);
int VAISALA_Data_Collect(ts_InvInterface* iface, uint32_t address, ts_VarList2* varList, int count, void* device,
                         unsigned logModule);
// The text this pass read into the entry; 0 for one it did not fill.
int VAISALA_Data_GetValue(ts_VarList2* entry, double* value, char** text);
int VAISALA_DefFile_Create(ts_InvInterface* iface, unsigned long address, const char* path, unsigned logModule);
uint8_t VAISALA_GetType(ts_DefVariable2* definition);

} // extern "C"

// The value of the key in the message: from the end of the key, past any unit letters, up to the
// next unit letter, comma, CR or LF. False when the key is absent or its value empty.
bool VAISALA_ReadValue(const std::string& message, const std::string& key, const std::string& units,
                       std::string* value);
std::string VAISALA_DefinitionLines();
// The sleep after each collection (COM_Sleep unless replaced; null restores it).
void VAISALA_SetSleep(void (*sleep)(uint32_t ms));
