// The families' initialisations of the driver interface record (which slots each family fills,
// its pause between exchanges and its port time-outs), the releases of the buffers two families
// allocate, the drivers' trace level and the empty hooks the drivers call.
//
// The inverter layer of a line clears its record, creates its abort event, registers its serial
// link (SetSerialPort) and then calls its family's initialisation with the record and the port
// number; every later call through the record runs on that layer's thread, under its lock.
#pragma once

#include "protocols/inverter/InvDriver.h"

#include <cstdint>

extern "C" {

// The process-wide trace level of the drivers: ordinary traces print at 1 and above, detailed
// ones above 1. 2 from the start.
extern int g_ConfigIni;

// Each returns the result of COM_SetTimeouts (1), or 0 when a buffer the family needs cannot be
// had: the record then has no operation at all, so the layer refuses every call.
int DanfossInitInterface(ts_InvInterface* iface, int comIndex);
int DeltaInitInterface(ts_InvInterface* iface, int comIndex);
int DiehlakoInitInterface(ts_InvInterface* iface, int comIndex);
int FroInitInterface(ts_InvInterface* iface, int comIndex);
int IngInitInterface(ts_InvInterface* iface, int comIndex);
int KacInitInterface(ts_InvInterface* iface, int comIndex);
int Pw1InitInterface(ts_InvInterface* iface, int comIndex);
int SchInitInterface(ts_InvInterface* iface, int comIndex);
int SiemensInitInterface(ts_InvInterface* iface, int comIndex);
int SmaInitInterface(ts_InvInterface* iface, int comIndex);
int SolarmaxInitInterface(ts_InvInterface* iface, int comIndex);
int VaisalaInitInterface(ts_InvInterface* iface, int comIndex);

// Releases the SMA frame buffer (null afterwards).
void SmaDeinitInterface(ts_InvInterface* iface);
// Releases SolarMax's two work buffers (null afterwards); asserted when one is missing.
void SolarmaxUninitInterface(ts_InvInterface* iface);

// Hooks of the drivers that have nothing behind them in this system.
int XML_INV_Decouverte_Insert(void);
int INV_Search_AddDevice(void);
int INV_DeviceList_Insert(void);
void INV_DeviceList_Free(void);
void INV_Alarm(void);
void INV_Alarm_GetLastStatus(void);

} // extern "C"

// The size of SMA's frame buffer: the longest transfer or channel list a device may send.
constexpr uint32_t SMA_FRAME_BUFFER_SIZE = 130560;
// The size of each of SolarMax's two work buffers.
constexpr uint32_t SOLARMAX_WORK_BUFFER_SIZE = 255;

// Test hook: the next allocation of a family's buffer fails.
void InvDrivers_FailNextAllocation();
