/*
 * Turns an interface record into the driver of one inverter family by writing that family's
 * functions into its slots and setting the port's time-outs. Most initialisations go through the
 * same two helpers, then add the slots their family has beyond the common six. SMA and SolarMax
 * first allocate buffers that the record owns until the matching release function frees them; if
 * that fails, the record is wiped except for its abort event and progress callback. A slot that is
 * not assigned keeps its old content, so the record must arrive cleared.
 */
#include "protocols/inverter/drivers/InvDrivers.h"

#include "foundation/base/Assert.h"
#include "protocols/inverter/drivers/ComPort.h"
#include "protocols/inverter/drivers/Danfoss.h"
#include "protocols/inverter/drivers/Delta.h"
#include "protocols/inverter/drivers/Diehlako.h"
#include "protocols/inverter/drivers/Fronius.h"
#include "protocols/inverter/drivers/Ingeteam.h"
#include "protocols/inverter/drivers/Kaco.h"
#include "protocols/inverter/drivers/PowerOne.h"
#include "protocols/inverter/drivers/Schneider.h"
#include "protocols/inverter/drivers/Siemens.h"
#include "protocols/inverter/drivers/Sma.h"
#include "protocols/inverter/drivers/Solarmax.h"
#include "protocols/inverter/drivers/Vaisala.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int g_ConfigIni = 2;

namespace {

std::atomic<bool> g_failNextAllocation{false};

// The exchange reads and clears the test flag in one step, so one arming fails one allocation. For
// SolarMax that is the first of two, which leaves one buffer missing and the other present.
void* allocate(size_t size) {
    if (g_failNextAllocation.exchange(false))
        return nullptr;
    return malloc(size);
}

// The settings every family shares: the port number, the pause and the two time-outs.
int finish(ts_InvInterface* iface, int comIndex, uint32_t pauseMs, int firstByteMs, int interByteMs) {
    // The drivers find their port through this field, so it has to be set before a function of the
    // record is called.
    iface->portIndex = static_cast<uint32_t>(comIndex);
    iface->pauseMs = pauseMs;
    return COM_SetTimeouts(comIndex, firstByteMs, interByteMs);
}

// The slots of the families that search, identify, collect, convert and write a definition file,
// and nothing more.
void fillSearchAndPoll(ts_InvInterface* iface, decltype(ts_InvInterface::requestSearch) search,
                       decltype(ts_InvInterface::dataCollect) collect, decltype(ts_InvInterface::dataGetValue) value,
                       decltype(ts_InvInterface::deviceGetInfo) info, decltype(ts_InvInterface::defFileCreate) defFile,
                       decltype(ts_InvInterface::getType) type) {
    // The parameter types are taken from the record's own fields, so a driver function with
    // another signature is rejected when compiling.
    iface->requestSearch = search;
    iface->dataCollect = collect;
    iface->dataGetValue = value;
    iface->deviceGetInfo = info;
    iface->defFileCreate = defFile;
    iface->getType = type;
}

// A record whose family could not get its buffers offers nothing: no slot is left for a caller
// to reach a null buffer through.
int refuse(ts_InvInterface* iface) {
    // These three fields are set aside because they belong to the caller, not to the family;
    // wiping them would lose the abort event.
    U_Event abort = iface->abortEvent;
    InvProgressFn progress = iface->progress;
    void* progressContext = iface->progressContext;
    // This also clears the port number and pause written by finish, and the buffer pointers, so a
    // buffer still held must be freed before the call.
    memset(iface, 0, sizeof(*iface));
    iface->abortEvent = abort;
    iface->progress = progress;
    iface->progressContext = progressContext;
    return 0;
}

} // namespace

void InvDrivers_FailNextAllocation() {
    g_failNextAllocation = true;
}

extern "C" {

int VaisalaInitInterface(ts_InvInterface* iface, int comIndex) {
    fillSearchAndPoll(iface, VAISALA_RequestSearch, VAISALA_Data_Collect, VAISALA_Data_GetValue,
                      VAISALA_Device_GetInfo, VAISALA_DefFile_Create, VAISALA_GetType);
    // The numbers are, in order, the pause, the first-byte time-out and the inter-byte time-out,
    // in milliseconds: here 0, 2000 and 50.
    return finish(iface, comIndex, 0, 2000, 50);
}

int DanfossInitInterface(ts_InvInterface* iface, int comIndex) {
    fillSearchAndPoll(iface, DANFOSS_RequestSearch, DANFOSS_Data_Collect2, DANFOSS_Data_GetValue,
                      DANFOSS_Device_GetInfo, DANFOSS_DefFile_Create, DANFOSS_GetType);
    return finish(iface, comIndex, 100, 1000, 50);
}

int DeltaInitInterface(ts_InvInterface* iface, int comIndex) {
    fillSearchAndPoll(iface, DELTA_RequestSearch, DELTA_Data_Collect2, DELTA_Data_GetValue, DELTA_Device_GetInfo,
                      DELTA_DefFile_Create, DELTA_GetType);
    // These three slots lie outside the common six and stay null for families that do not assign
    // them.
    iface->requestSearch2 = DELTA_RequestSearch2;
    iface->getInverterInfo2 = DELTA_GetInverterInfo2;
    iface->setPower = DELTA_Set_Power;
    return finish(iface, comIndex, 100, 3000, 100);
}

int DiehlakoInitInterface(ts_InvInterface* iface, int comIndex) {
    fillSearchAndPoll(iface, DIEHLAKO_RequestSearch, DIEHLAKO_Data_Collect2, DIEHLAKO_Data_GetValue,
                      DIEHLAKO_Device_GetInfo, DIEHLAKO_DefFile_Create, DIEHLAKO_GetType);
    return finish(iface, comIndex, 100, 250, 50);
}

int FroInitInterface(ts_InvInterface* iface, int comIndex) {
    fillSearchAndPoll(iface, FRO_RequestSearch, FRO_Data_Collect, FRO_Data_GetValue, FRO_Device_GetInfo,
                      FRO_DefFile_Create, FRO_GetType);
    return finish(iface, comIndex, 100, 1500, 100);
}

int IngInitInterface(ts_InvInterface* iface, int comIndex) {
    fillSearchAndPoll(iface, ING_RequestSearch, ING_Data_Collect, ING_Data_GetValue, ING_Device_GetInfo,
                      ING_DefFile_Create, ING_GetType);
    return finish(iface, comIndex, 100, 1000, 100);
}

int KacInitInterface(ts_InvInterface* iface, int comIndex) {
    fillSearchAndPoll(iface, KAC_RequestSearch, KAC_Data_Collect, KAC_Data_GetValue, KAC_Device_GetInfo,
                      KAC_DefFile_Create, KAC_GetType);
    iface->requestSearch2 = KAC_RequestSearch2;
    iface->getInverterInfo2 = KAC_GetInverterInfo2;
    // Kaco.cpp sets the same 1000 and 100 again at the end of a search, so a change here has to be
    // made there too.
    return finish(iface, comIndex, 100, 1000, 100);
}

int Pw1InitInterface(ts_InvInterface* iface, int comIndex) {
    fillSearchAndPoll(iface, PW1_RequestSearch_NoAutoAddress, PW1_Data_Collect2, PW1_Data_GetValue,
                      PW1_Device_GetInfo, PW1_DefFile_Create, PW1_GetType);
    // The port number is passed directly because finish has not yet written it into the record.
    PW1_ResetLine(comIndex);
    return finish(iface, comIndex, 100, 1000, 100);
}

int SchInitInterface(ts_InvInterface* iface, int comIndex) {
    fillSearchAndPoll(iface, SCH_RequestSearch, SCH_Data_Collect, SCH_Data_GetValue, SCH_Device_GetInfo,
                      SCH_DefFile_Create, SCH_GetType);
    SCH_ResetLine(comIndex);
    return finish(iface, comIndex, 0, 1500, 100);
}

int SiemensInitInterface(ts_InvInterface* iface, int comIndex) {
    fillSearchAndPoll(iface, SIEMENS_RequestSearch, SIEMENS_Data_Collect2, SIEMENS_Data_GetValue,
                      SIEMENS_Device_GetInfo, SIEMENS_DefFile_Create, SIEMENS_GetType);
    return finish(iface, comIndex, 0, 3000, 100);
}

int SmaInitInterface(ts_InvInterface* iface, int comIndex) {
    iface->frameBuffer = static_cast<uint8_t*>(allocate(SMA_FRAME_BUFFER_SIZE));
    if (iface->frameBuffer == nullptr) {
        printf("%s;Error allocation : g_SMA_FrameFull\n", "SmaInitInterface");
        // The port still gets its time-outs when the buffer is missing, but the result is dropped:
        // refuse returns 0 and clears the port number and pause again.
        finish(iface, comIndex, 100, 3000, 200);
        return refuse(iface);
    }
    iface->requestSearch = SMA_RequestSearch;
    iface->dataCollect = SMA_Data_Collect2;
    iface->deviceGetInfo = SMA_Device_GetInfo;
    iface->getInverterInfo2 = SMA_GetInverterInfo2;
    iface->defFileCreate = SMA_DefFile_Create;
    iface->syncOnlineData = SMA_SyncOnlineData;
    iface->dataGetValue = SMA_Data_GetValue;
    iface->paramSet = SMA_Param_Set;
    iface->setPower = SMA_Set_Power;
    iface->paramInsert = SMA_Param_Insert;
    iface->getType = SMA_GetType;
    return finish(iface, comIndex, 100, 3000, 200);
}

// Freeing null does nothing, so this may follow a refused initialisation or be called twice.
void SmaDeinitInterface(ts_InvInterface* iface) {
    free(iface->frameBuffer);
    iface->frameBuffer = nullptr;
}

int SolarmaxInitInterface(ts_InvInterface* iface, int comIndex) {
    U_ASSERT(comIndex >= 0 && comIndex <= UINT16_MAX);
    iface->specific1 = static_cast<uint8_t*>(allocate(SOLARMAX_WORK_BUFFER_SIZE));
    // Both allocations are tried before either is tested. The failure branch can free both
    // pointers without asking which one is null.
    iface->specific2 = static_cast<uint8_t*>(allocate(SOLARMAX_WORK_BUFFER_SIZE));
    // The result is kept until the slots are filled, while a missing buffer replaces it with 0.
    const int result = finish(iface, comIndex, 100, 3000, 50);
    if (iface->specific1 == nullptr || iface->specific2 == nullptr) {
        U_ASSERT(iface->specific1 != nullptr && iface->specific2 != nullptr);
        free(iface->specific1);
        free(iface->specific2);
        return refuse(iface);
    }
    // malloc leaves the memory's content undefined, so both work buffers are zeroed before a
    // driver can read them.
    memset(iface->specific1, 0, SOLARMAX_WORK_BUFFER_SIZE);
    memset(iface->specific2, 0, SOLARMAX_WORK_BUFFER_SIZE);
    iface->requestSearch = SOLARMAX_RequestSearch;
    iface->requestSearch2 = SOLARMAX_RequestSearch2;
    iface->dataCollect = SOLARMAX_Data_Collect2;
    iface->deviceGetInfo = SOLARMAX_Device_GetInfo;
    iface->getInverterInfo2 = SOLARMAX_GetInverterInformation2;
    iface->defFileCreate = SOLARMAX_DefFile_Create;
    iface->dataGetValue = SOLARMAX_Data_GetValue;
    iface->setValue = SOLARMAX_SetValue;
    iface->getType = SOLARMAX_GetType;
    return result;
}

// Expects both buffers to be present, so it does not belong after a refused initialisation or a
// previous release, which leave both pointers null.
void SolarmaxUninitInterface(ts_InvInterface* iface) {
    U_ASSERT(iface->specific1 != NULL && iface->specific2 != NULL);
    free(iface->specific1);
    free(iface->specific2);
    iface->specific1 = nullptr;
    iface->specific2 = nullptr;
}

// Stores nothing and returns a constant 0, whereas the next two hooks return a constant 1.
int XML_INV_Decouverte_Insert(void) {
    return 0;
}
int INV_Search_AddDevice(void) {
    return 1;
}
int INV_DeviceList_Insert(void) {
    return 1;
}
void INV_DeviceList_Free(void) {}
void INV_Alarm(void) {}
void INV_Alarm_GetLastStatus(void) {}

} // extern "C"
