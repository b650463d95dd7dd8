// The C records through which an inverter line reaches its family's serial driver: the entry of
// one polled variable (ts_VarList2), the definition of one variable whose type the driver names
// (ts_DefVariable2) and the driver interface record (ts_InvInterface), a table of driver
// functions and a few data fields.
//
// The records are packed and laid out byte for byte as the drivers read them; the static
// assertions below hold that layout. The layer owns every record: it zeroes the interface record,
// lets the family's initialisation fill it, and serialises every call through it under its driver
// mutex. An entry array lives for one acquisition; the value texts the driver allocates with
// malloc in it are freed by the layer with free. A definition record points into a live
// Modbus::DefVariable2 and is used for one driver call only.
#pragma once

#include "foundation/base/Event.h"

#include <cstddef>
#include <cstdint>

extern "C" {

#pragma pack(push, 1)

// What the layer tells the driver of one variable: its data index and number.
struct ts_VarDescription {
    int32_t Champ1; // the variable's data index
    int32_t Champ2; // the family's number of the variable ("info1" by default)
};

struct ts_VarList2 {
    ts_VarDescription VarDescription;
    char text1[10]; // at most 9 characters, the tenth byte always 0
    char text2[10];
    int32_t action;
    uint8_t reserved1[30];
    char name[31]; // at most 30 characters, zero-filled
    uint8_t type;  // the driver type code
    uint8_t reserved2;
    uint8_t value[42]; // the raw value as the device sent it (driver's)
    char* valueText;   // malloc'ed by the driver for a text value, or null; freed by the layer
};

struct ts_DefVariable2 {
    int64_t index;
    uint32_t registerType;
    const char* info1;
    uint32_t address;
    uint32_t size;
    uint32_t startBit;
    uint32_t numberOfBits;
    const char* info2;
    uint32_t variableType;
    uint8_t swapBytes;
    uint8_t zero;
    const char* info3;
};

#pragma pack(pop)

static_assert(offsetof(ts_VarList2, VarDescription) == 0);
static_assert(offsetof(ts_VarList2, text1) == 8);
static_assert(offsetof(ts_VarList2, text2) == 18);
static_assert(offsetof(ts_VarList2, action) == 28);
static_assert(offsetof(ts_VarList2, reserved1) == 32);
static_assert(offsetof(ts_VarList2, name) == 62);
static_assert(offsetof(ts_VarList2, type) == 93);
static_assert(offsetof(ts_VarList2, reserved2) == 94);
static_assert(offsetof(ts_VarList2, value) == 95);
static_assert(offsetof(ts_VarList2, valueText) == 137);
static_assert(sizeof(ts_VarList2) == 137 + sizeof(char*));

static_assert(offsetof(ts_DefVariable2, index) == 0);
static_assert(offsetof(ts_DefVariable2, registerType) == 8);
static_assert(offsetof(ts_DefVariable2, info1) == 12);
static_assert(offsetof(ts_DefVariable2, address) == 12 + sizeof(char*));
static_assert(offsetof(ts_DefVariable2, numberOfBits) == 24 + sizeof(char*));
static_assert(offsetof(ts_DefVariable2, info2) == 28 + sizeof(char*));
static_assert(offsetof(ts_DefVariable2, variableType) == 28 + 2 * sizeof(char*));
static_assert(offsetof(ts_DefVariable2, swapBytes) == 32 + 2 * sizeof(char*));
static_assert(offsetof(ts_DefVariable2, info3) == 34 + 2 * sizeof(char*));
static_assert(sizeof(ts_DefVariable2) == 34 + 3 * sizeof(char*));

struct ts_InvInterface;

// A device found by a whole-bus search: index, serial number, model, bus address, context.
typedef void (*InvFoundDeviceFn)(uint16_t index, const char* serialNumber, const char* model, unsigned long address,
                                 void* context);
// A device found by a targeted search: index, serial number, model, category, bus address,
// regulation flag, context.
typedef void (*InvFoundDevice2Fn)(uint16_t index, const char* serialNumber, const char* model, const char* category,
                                  unsigned long address, int regulation, void* context);
// Progress of a definition-file creation: context, status, text.
typedef void (*InvProgressFn)(void* context, int status, const char* text);

// The driver functions, in slot order. An empty slot: the family does not offer the operation.
struct ts_InvInterface {
    int (*requestSearch)(ts_InvInterface* itf, uint16_t maxDevices, U_Event* abort, InvFoundDeviceFn found,
                         void* context, unsigned logModule);
    int (*requestSearch2)(ts_InvInterface* itf, uint16_t maxDevices, long target, U_Event* abort, int zero,
                          InvFoundDevice2Fn found, void* context, unsigned logModule);
    // Number of variables collected, 0 for none.
    int (*dataCollect)(ts_InvInterface* itf, uint32_t address, ts_VarList2* entries, int count, void* device,
                       unsigned logModule);
    // Non-zero on success; may rewrite the element's bus address and set *buffer to a malloc'ed
    // buffer the layer frees.
    int (*deviceGetInfo)(ts_InvInterface* itf, const char* serialNumber, void* element, void** buffer);
    // 0 on success, otherwise an error code.
    int (*getInverterInfo2)(ts_InvInterface* itf, long address, char* text1, size_t size1, char* text2, size_t size2,
                            unsigned logModule);
    // Non-zero on success.
    int (*defFileCreate)(ts_InvInterface* itf, unsigned long address, const char* path, unsigned logModule);
    int (*syncOnlineData)(ts_InvInterface* itf);
    // Non-zero on success: the entry's value as a double or as a text owned by the entry.
    int (*dataGetValue)(ts_VarList2* entry, double* value, char** text);
    int (*paramSet)(ts_InvInterface* itf, ...);
    // Non-zero on success.
    int (*setPower)(ts_InvInterface* itf, uint32_t address, uint8_t command, uint8_t subCommand, uint8_t power);
    // Non-zero on success.
    int (*setValue)(ts_InvInterface* itf, int slave, ts_VarList2* entry, unsigned logModule, double raw);
    int (*paramInsert)(ts_InvInterface* itf, ...);
    uint8_t (*getType)(ts_DefVariable2* definition);

    uint32_t portIndex; // at most 65535
    uint8_t* frameBuffer;
    uint32_t pauseMs;
    intptr_t driverFields[9]; // the drivers' own; the layer leaves them zero
    U_Event abortEvent;       // created by the layer, handed to the search only
    InvProgressFn progress;
    void* progressContext;
    int lastErrorType; // set by the driver when a command fails; 1: time-out
    uint8_t* specific1;
    uint8_t* specific2;
};

} // extern "C"

// The hook through which a driver records a communication error of the device it is collecting:
// `device` is the pointer the layer handed to the data collection (a pointer to the device's
// std::shared_ptr<platform::DeviceConfig>), `errorType` a sidata::DeviceCommunicationErrorType.
// The text is cut to 63 characters; an error of that device and kind already listed is kept.
// A missing device or format is asserted and records nothing. Any thread.
extern "C" void InvHal_AddError(void* device, int errorType, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

extern "C" {

// The device element handed to a driver's device-information call: the bus address, which the
// driver may rewrite once it located the device by its serial number, a buffer the driver may
// allocate with malloc (freed by the layer) and the number of data items it may report.
struct ts_InvDeviceElement {
    uint32_t Device_Adresse;
    void* buffer;
    uint16_t dataCount;
};

} // extern "C"
