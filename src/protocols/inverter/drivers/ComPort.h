// The drivers' port layer: the inverter drivers name their serial line by a plain port number and
// reach it through these C functions, which map the number to the Device::Serial link that the
// line's inverter layer registered, with the line's two reception time-outs (first byte, gap
// between two bytes).
//
// One process-wide table, entries added by SetSerialPort and never removed; its lock is held for a
// lookup or a registration only, never across a reception. After registration a port is used by
// the thread of the inverter layer that owns it alone.
#pragma once

#include <cstdint>
#include <memory>

namespace Device {
class Serial;
}

// Registers the link under its port index; an entry already there keeps its time-outs and takes
// the new link.
void SetSerialPort(std::shared_ptr<Device::Serial> link);

extern "C" {

// Sets the link's read time-out to firstByteMs at once and keeps both values. 1, also for a port
// never registered (no effect) and when the link fails.
int COM_SetTimeouts(int comIndex, int firstByteMs, int interByteMs);
// Queues the bytes on the link and sends them in one write. 1 (failures are absorbed).
int COM_PutBuffer(int comIndex, const uint8_t* buffer, uint32_t length);
// Receives at most `length` bytes: the first within the first-byte time-out, each later one within
// the inter-byte time-out of the one before, and none once COM_AnswerMs(length) has passed since
// the call (a line that never falls silent still ends the read). 1 when a byte came (or length is
// 0), 0 when none came or the port was never registered. Only the link's time-out is absorbed.
int COM_GetBuffer(int comIndex, uint8_t* buffer, uint32_t length, uint16_t* nbRead);
// Reads and drops what the line brings: at most `maxReads` reads, and no new one once a first-byte
// time-out has passed since the call. The bytes dropped (0 for a port never registered).
int COM_Drain(int comIndex, unsigned maxReads);
// Empties the link's output and purges its input. 1 (failures are absorbed).
int COM_ResetBuffer(int comIndex);

// The drivers' pause between two exchanges, in the port layer's time scale.
void COM_Sleep(uint32_t ms);

} // extern "C"

// The longest an answer of `length` bytes may take on the port: its first-byte and inter-byte
// time-outs (in the current time scale) and twice the bytes' time on the wire at the line's speed.
// 0 for a port never registered.
uint32_t COM_AnswerMs(int comIndex, uint32_t length);

// The two time-outs kept for the port (as set, before any time scale). False for a port never
// registered.
bool COM_GetTimeouts(int comIndex, int* firstByteMs, int* interByteMs);

// Test hook: every time-out and driver pause is divided by `divisor` (at least 1 ms stays), so a
// test can run a bus search whose silences last seconds on a real line. 1 restores real time.
void COM_SetTimeDivisor(unsigned divisor);
// The divisor in force (1 for real time).
unsigned COM_TimeDivisor();
// A duration in the current time scale.
uint32_t COM_Scaled(uint32_t ms);
