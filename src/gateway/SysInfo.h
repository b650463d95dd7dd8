// Facts about the board and its kernel: time since boot, kernel version, usability of the RS-485
// driver, hardware version read from strap lines, and report writers that append elements
// ("<key>value</key>", nothing between them, no enclosing element) to a caller's stream.
//
// Nothing here reports failure to the caller: it is logged (log module 2) or, for a file that
// cannot be opened, reported through the assertion sink; a failed reading gives 0 or an empty
// text and a failed part of a report appends nothing. Texts that come from files or the kernel
// are escaped before they go into a report. Board files are read under the board root.
#pragma once

#include <iosfwd>
#include <string>

// Whole seconds since boot; 0 on failure.
long GetUpTime();

// The kernel version, read once and kept: the two known board kernels are recognised by their
// build stamps ("2.6.35.3-1.1", "2.6.35.3-2.2"), any other one gives its release text. "" when it
// cannot be read (tried again on the next call).
std::string GetKernelVersion();

// False on the two kernels whose RS-485 driver is known not to work.
bool IsRS485DriverOk();

// 0 to 15 from the four strap lines 59 (bit 0), 57, 56 and 55 (bit 3), a strap at level 0
// setting its bit; read once and kept. A line that cannot be read counts as level 0.
int GetHardwareVersion();

// The driver of a network interface (at most 15 characters): driver, version, firmware-version
// and bus-info elements.
void GetEthPhyInfo(const std::string& interface, std::ostream& stream);

// "kmsg", a line feed and the kernel's message buffer (read without clearing it).
void GetKmsg(std::ostream& stream);

// One element per supply regulator, named after the regulator and holding its microvolts.
void GetVoltages(std::ostream& stream);

// The processor description, one element per "key: value" line.
void GetCpuInfo(std::ostream& stream);

// The NAND flash description, one element per "key: value" line.
void GetNandInfo(std::ostream& stream);

// The first line of a board file (without its line end) into text; text is left unchanged when
// the file cannot be opened.
void GetFromFile(const std::string& path, std::string& text);

// Each "key: value" line of a board file as an element: the key with its blanks and tabs
// removed, the value after the colon and the blanks or tabs that follow it. Lines without a
// colon are skipped.
void GetFromFile(const std::string& path, std::ostream& stream);

namespace SysInfoDetail {

// The version reported for a kernel's release and version texts (those of uname).
std::string KernelVersionFrom(const std::string& release, const std::string& version);

// Whether the RS-485 driver of that kernel version counts as usable.
bool IsRS485DriverOkFor(const std::string& kernelVersion);

// Reads the strap lines now, without the kept value.
int ReadHardwareVersion();

} // namespace SysInfoDetail
