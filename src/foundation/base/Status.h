// Status codes of the base library: the library's own codes, the bands for outside codes and the
// mapping of a status to a process exit status. Plain values, no state, nothing to lock.
//
// A status is a signed 32-bit integer: 0 success, EWDEF (-1) "nothing known yet", errno values
// passed on unchanged, the library's own codes from EWNOMEM, and bands into which the codes of
// outside libraries and the exit statuses of outside programs are moved.
#pragma once

#include <cstdint>

// No status set yet: the initial value of a status field that a later step fills in; not an error.
constexpr int EWDEF = -1;

// Memory, a copy of a text or a library handle could not be obtained.
constexpr int EWNOMEM = 30001;
// The operation is not implemented for this kind of object.
constexpr int EWNOTIMPL = 30002;
// Invalid argument (null pointer, empty required text, record not initialised, value out of its set).
constexpr int EWINVAL = 30003;
// A value does not fit the requested width.
constexpr int EWOVERFLOW = 30004;
// A value lies outside the range of the target type, or is not available.
constexpr int EWRANGE = 30005;
// The object is not in a state that allows the operation.
constexpr int EWSTATE = 30020;
// The operation is refused.
constexpr int EWNOTAUTHORIZED = 30021;
// The object does not exist or is not set up.
constexpr int EWNOTINIT = 30022;
// Already done (already open, already started, already exists).
constexpr int EWALREADY = 30023;
// The operation is still in progress.
constexpr int EWINPROGRESS = 30024;
// The operation was aborted through the caller's abort handle.
constexpr int EWCANCELED = 30025;
// A failure that cannot be recovered; also the code of an exception carrying none.
constexpr int EWNOTRECOVERABLE = 30026;
// The time limit was reached.
constexpr int EWTIMEDOUT = 30027;
// Busy, try again later.
constexpr int EWTRYAGAIN = 30040;
// A concurrent operation is running.
constexpr int EWBUSY = 30041;
// Malformed data.
constexpr int EWMALFORMED = 30050;
// Checksum mismatch.
constexpr int EWCHECKSUM = 30052;
// Decoding or signature check failed.
constexpr int EWDECODE = 30053;
// The destination buffer is too short: the result was cut (texts stay terminated) or nothing read.
constexpr int EWBUF2SHORT = 30070;
// The destination text already fills its buffer, nothing can be appended.
constexpr int EWNOROOM = 30071;
// Container full, no free slot.
constexpr int EWFULL = 30072;
// Container empty.
constexpr int EWEMPTY = 30073;
// Index out of range.
constexpr int EWINDEX = 30074;
// Nothing found, no further item.
constexpr int EWNODATA = 30075;
// The data already exists.
constexpr int EWDATAEXISTS = 30076;
// Input/output error while copying or rewriting a file.
constexpr int EWIO = 30100;
// End of file, or the peer closed the connection.
constexpr int EWEOF = 30101;
// Read error, or nothing could be read or scanned.
constexpr int EWREAD = 30102;
// Write error or short write.
constexpr int EWWRITE = 30103;
// The descriptor reports an error condition.
constexpr int EWPOLLERR = 30104;
// The descriptor reports a hang-up.
constexpr int EWPOLLHUP = 30105;
// The descriptor is not open.
constexpr int EWPOLLNVAL = 30106;
// File-system error.
constexpr int EWFS = 30120;
// The file or directory does not exist.
constexpr int EWNOFILE = 30121;
// The destination already exists.
constexpr int EWEXISTS = 30122;
// The path is a directory.
constexpr int EWISDIR = 30124;
// The path is not a regular file.
constexpr int EWNOTREG = 30127;
// The thread still runs.
constexpr int EWTHREADRUNNING = 30170;
// The thread could not be joined.
constexpr int EWNOTJOINED = 30171;

// Bands for outside codes: the band base plus the outside value.
constexpr int U_ERR_BAND_EXIT_STATUS = 31000; // process exit status 1..254
constexpr int U_ERR_BAND_CURL = 63000;        // libcurl code (<100) or FTP/HTTP reply status
constexpr int U_ERR_BAND_DIGEST = 68000;      // digest program exit status
constexpr int U_ERR_BAND_IP = 70000;          // "/sbin/ip" exit status
constexpr int U_ERR_BAND_PING6 = 71000;       // IPv6 ping exit status
constexpr int U_ERR_BAND_SYSCTL = 72000;      // sysctl exit status
constexpr int U_ERR_BAND_IPTABLES = 75000;    // packet-filter program exit status
constexpr int U_ERR_BAND_PING = 77000;        // ping exit status
constexpr int U_ERR_BAND_HWCLOCK = 81000;     // "/sbin/hwclock" exit status
constexpr int U_ERR_BAND_RESOLVER = 85000;    // 85000 - (negative getaddrinfo error)
constexpr int U_ERR_BAND_UTF8 = 89000;        // UTF-8 conversion script exit status

// Maps a status to a process exit status: 0 stays 0, 31001..31254 give back 1..254, all else 1.
int U_ErrorToExitStatus(int status);

// ---- names ------------------------------------------------------------------------------------

// The name of one of the library's own codes ("EWTIMEDOUT" for 30027, "EWDEF" for -1); null for
// any other status (0, errno values, band codes), which has no name of its own here.
const char* U_StatusName(int status);
