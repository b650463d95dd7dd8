// Waiting on descriptors with a time limit, and reading and writing them within one.
//
// Every timed wait of the system ends up here (events and thread ends are descriptors too). The
// waits are built on poll; an interrupted wait (EINTR) is resumed with the time that remains on
// the monotonic tick count, so a signal neither shortens nor stretches a limit.
//
// Time limits are unsigned 32-bit milliseconds: 0 looks once, U_INFINITE_TIMEOUT waits without
// limit, U_MAX_TIMEOUT is the largest finite limit that every wait accepts.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t U_INFINITE_TIMEOUT = 0xFFFFFFFFu;
constexpr uint32_t U_MAX_TIMEOUT = 4294907295u; // all bits set less 60000
constexpr int U_IO_MAX_OBSERVABLE = 16;         // most descriptors of U_IOWaitAllReadable

// What to wait for on one descriptor (the "Ex" waits).
struct U_IOWaitRec {
    int fd;
    uint8_t readable; // normal input (POLLIN)
    uint8_t urgent;   // priority input (POLLPRI)
};

// ---- waits ----------------------------------------------------------------------------------
// Single waits: true when ready; false with the status in *err (may be null): EWTIMEDOUT when the
// limit passed, EWPOLLERR/EWPOLLHUP/EWPOLLNVAL for an error condition, hang-up or invalid descriptor without
// readiness, EWSTATE for none of these, errno when poll failed, EWINVAL for a negative descriptor or
// nothing to wait for.

bool U_IOWaitReadable(int fd, uint32_t timeoutMs, int* err);
bool U_IOWaitWritable(int fd, uint32_t timeoutMs, int* err);
bool U_IOWaitReadableEx(const U_IOWaitRec* rec, uint32_t timeoutMs, int* err);

// Waits until one of count descriptors has input. The lowest index that reported anything
// decides: its index (status 0) when it has input, else ~index with EWPOLLERR/EWPOLLHUP/EWPOLLNVAL. -1 with
// EWTIMEDOUT after the limit, errno when poll failed, EWINVAL for count < 1. err must not be null.
int U_IOWaitOneReadable(const int* fds, int count, uint32_t timeoutMs, int* err);
int U_IOWaitOneReadableEx(const U_IOWaitRec* recs, int count, uint32_t timeoutMs, int* err);

// True once all count (1..16) descriptors have input at the same moment. False with EWTIMEDOUT after
// the limit, EWPOLLERR/EWPOLLHUP/EWPOLLNVAL when one reports a failure, EWINVAL for a bad count or a limit
// above U_MAX_TIMEOUT other than U_INFINITE_TIMEOUT. err may be null.
bool U_IOWaitAllReadable(const int* fds, int count, uint32_t timeoutMs, int* err);

// ---- reads and writes -----------------------------------------------------------------------
// fd must be >= 0, buffer and count pointer non-null, size > 0, else EWINVAL.

// Timed read: waits up to timeoutMs for the first byte, then keeps reading while more input
// comes within min(timeoutMs, 10) ms. A read that finds nothing after all (EAGAIN, EWOULDBLOCK,
// EINTR: another reader came first) goes back to waiting for what that wait's limit leaves.
// 0 with the count once anything was read; else the status of the wait (EWTIMEDOUT) or of read.
[[nodiscard]] int U_IOReadTimed(int fd, void* buf, size_t size, size_t* nread, uint32_t timeoutMs);

// As U_IOReadTimed with an inter-character limit timeout2 (65535: the default min(timeout1, 10);
// 0: return after the first read). timeout2 <= timeout1 is asserted.
[[nodiscard]] int U_IOReadTimedEx(int fd, void* buf, size_t size, size_t* nread, uint32_t timeout1, uint16_t timeout2);

// U_IOReadTimed of at most size - 1 bytes, then NUL-terminated. size < 2 gives EWINVAL; nread may
// be null.
[[nodiscard]] int U_IOReadTimedStr(int fd, char* buf, size_t size, size_t* nread, uint32_t timeoutMs);

// One read without waiting: 0 with the count (0 at end of stream), errno when read fails.
[[nodiscard]] int U_IOReadFast(int fd, void* buf, size_t size, size_t* nread);

// U_IOReadFast of at most size - 1 bytes, then NUL-terminated. size < 2 gives EWINVAL; nread may
// be null.
[[nodiscard]] int U_IOReadFastStr(int fd, char* buf, size_t size, size_t* nread);

// Repeats read until it returns data (0) or fails (errno), sleeping pauseMs after each empty
// read; EWTIMEDOUT once timeoutMs has passed since the start. At least one read is made.
[[nodiscard]] int U_IOReadPolling(int fd, void* buf, size_t size, size_t* nread, uint32_t timeoutMs, uint16_t pauseMs);

// Writes everything: waits for output the first time up to timeoutMs, later up to
// min(timeoutMs, 10); a write that finds no room after all (EAGAIN, EWOULDBLOCK, EINTR) goes back
// to waiting for what that wait's limit leaves. 0 with the whole size; else the failing step's
// status (EWTIMEDOUT when the descriptor stopped taking output) with the count written so far.
// size 0 gives EWINVAL.
[[nodiscard]] int U_IOWriteTimed(int fd, const void* buf, size_t size, size_t* nwritten, uint32_t timeoutMs);

// One write without waiting: 0 when all was written, EWWRITE with the count when only part was,
// errno when write fails.
[[nodiscard]] int U_IOWriteFast(int fd, const void* buf, size_t size, size_t* nwritten);

// Discards terminal input not yet read (tcflush of the input queue). EWINVAL for fd < 0; errno.
[[nodiscard]] int U_IOFlushPendingInput(int fd);
