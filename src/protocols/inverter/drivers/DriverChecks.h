// The check sequences the families' frames carry, each computed once for every driver that uses
// it: the PPP frame check sequence of the HDLC-style families (SMA, Danfoss), the reflected CRC-16
// with polynomial 0xA001 (Modbus RTU from 0xFFFF, the ARC form from 0) and the CRC-16 of the
// GENIBUS form (polynomial 0x1021 from 0xFFFF, complemented). Also the small steps every driver
// takes the same way: the abort poll of a search and the writing of a definition file, and the
// clock the reports of bad bytes from the line count their period on.
//
// Pure functions but for the abort poll, the file writer and the report clock; any thread.
#pragma once

#include "foundation/base/Event.h"
#include "gateway/RepeatedLog.h"

struct ts_VarList2;
struct ts_InvInterface;

#include <cstdint>
#include <string>
#include <vector>

// The running PPP check sequence (reflected 0x8408, no complement) after `length` more bytes.
uint16_t INV_FcsFold(uint16_t fcs, const uint8_t* data, uint32_t length);
// CRC-16/X-25: the same fold from 0xFFFF, complemented (KACO, Power-One).
uint16_t INV_Crc16X25(const uint8_t* data, uint32_t length);
// The residue a frame with its check sequence leaves.
constexpr uint16_t INV_FCS_GOOD_RESIDUE = 0xF0B8;

// The HDLC byte stuffing between the flags 0x7E: every 0x7E and 0x7D after the opening flag and
// before the closing one goes out as 0x7D and the byte XOR 0x20, and so do 0x11, 0x12 and 0x13
// when `escapeControl` is set; a last flag closes the frame (none for a one-byte frame).
std::vector<uint8_t> INV_HdlcStuff(const std::vector<uint8_t>& frame, bool escapeControl);
// Removes the stuffing in place. False for an escape byte with nothing to escape (last, or right
// before a flag): the bytes before it stay, counted in *newLength.
bool INV_HdlcUnstuff(uint8_t* frame, uint32_t length, uint32_t* newLength);

// The reflected CRC-16 of polynomial 0xA001 over the bytes, from `start` (0xFFFF for Modbus RTU, 0
// for the ARC form), without a final complement.
uint16_t INV_Crc16Reflected(const uint8_t* data, uint32_t length, uint16_t start);
// The CRC-16 of polynomial 0x1021, from 0xFFFF, complemented at the end (GENIBUS form).
uint16_t INV_Crc16Genibus(const uint8_t* data, uint32_t length);

// The value codes two families share: 2 and 5 an unsigned byte, 3 a signed and 6 an unsigned 16-bit
// number, 4 a signed and 7 an unsigned 32-bit number, 8 a float where the family has floats, 9 a
// text. The bytes a number takes (0: none); the number of the raw bits (false: none); the Tolm1
// type code (5 for an unknown code).
uint32_t INV_CodeWidth(uint8_t code, bool withFloat);
bool INV_CodeValue(uint8_t code, uint32_t raw, bool withFloat, double* value);
uint8_t INV_CodeTolm1Type(uint8_t code, bool withFloat);
// What a driver's dataGetValue answers for an entry of that code: 1 with the entry's text for a
// text (code 9), 1 with the number of its four raw bytes when `filled` (this pass read it), else 0.
int INV_CodedEntryValue(const ts_VarList2& entry, uint8_t code, bool filled, bool withFloat, double* value,
                        char** text);

// The port-layer number of the driver record's line.
int INV_Port(const ts_InvInterface* iface);

// Whether the abort event (when set up) is signalled within `ms` in the port layer's time scale.
bool INV_AbortRequested(U_Event* event, uint32_t ms);

// Writes the text to the path at once ("w"); false when the file cannot be made or written.
bool INV_WriteDefinitionFile(const char* path, const std::string& text);

// A device text made safe for one field of a definition line: up to its first NUL, at most
// maxLength bytes, each ";", CR, LF and control byte replaced by a blank.
std::string INV_FieldText(const uint8_t* text, size_t maxLength);

// What the line brings (a bad or cut frame, a failed check, an answer to another request) is
// reported in the inverter layer's trace-log module through a LoggingMod::RepeatedLog per line
// text: when it starts, then at most once a period with a count. A device or noise can send
// such bytes many times a second; one line per frame would bury everything else.
constexpr unsigned INV_LINE_LOG_MODULE = 19;
// Milliseconds of the clock those reports count their period on: U_GetTickCount64, unless
// INV_SetLineReportClock gave another (a test's clock it moves itself); nullptr sets it back.
uint64_t INV_LineReportTick();
using InvTickFn = uint64_t (*)();
void INV_SetLineReportClock(InvTickFn tick);
// One such report, on that clock and the default period.
struct InvLineReport : LoggingMod::RepeatedLog {
    InvLineReport() : RepeatedLog(kDefaultPeriodMs, INV_LineReportTick) {}
};
