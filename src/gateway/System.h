// Helpers that act on the process and the board as a whole: ask the application to stop so that
// it is restarted, reboot the board, request a factory reset (each at once or after a delay on a
// detached thread of its own), read the board's MAC address and derive the default unique
// identifier from it, set the root password at first start, run a command and collect its
// output, and small helpers for time stamps, paths and files.
//
// Nothing here reports failure to the caller: problems are logged on log module 2 ("Utils"), a
// failed reading gives 0 or an empty text, and a file that cannot be opened is reported through
// the assertion sink. Paths are board paths (see BoardRoot.h): an absolute one is taken under the
// board root, a relative one from the working directory. Outside programs run through the process
// layer from an argument vector, never through a shell.
//
// No state is kept; every function may be called from any thread. A delayed operation owns one
// detached thread that ends with it; it cannot be cancelled and dies with the process.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

// ---- restart, reboot, factory reset (the reason goes into the log only) ------------------------

// Logs, raises the stop flag (StopFlag.h) and returns at once.
void RestartAppNotBlocking(const std::string& reason);

// Returns at once. A detached thread waits the delay, raises the stop flag and, should the process
// still run 30 seconds later (measured on the monotonic clock), reports it through the assertion
// sink and ends the process with exit status 1.
void RestartAppAsync(unsigned delayMs, const std::string& reason);

// Creates the marker "/APP/data/software_reboot" (empty), flushes the file systems, runs "reboot"
// and waits for it, then leaves the watchdog channel "reboot" (ZxMonitor.h) for the daemon.
// Returns once the command has run; the system's shutdown ends the process.
void RebootSystem(const std::string& reason);

// Returns at once; a detached thread waits the delay and calls RebootSystem(reason).
void RebootSystemAsync(unsigned delayMs, const std::string& reason);

// Creates the marker "/APP/data/factory" (empty; the data are reset by the boot scripts) and
// reboots.
void FactoryReset(const std::string& reason);

// Returns at once; a detached thread waits the delay and calls FactoryReset(reason).
void FactoryResetAsync(unsigned delayMs, const std::string& reason);

// ---- MAC address, identifier, passwords -----------------------------------------------------

// The MAC text ("00:1A:2B:3C:4D:5E", upper case) from the factory file "/etc/mac_addr_<interface>",
// whose first line holds exactly 12 hexadecimal digits of either case and nothing else. "" for an
// empty interface name, a missing file or a malformed line (logged as a warning).
std::string GetMacAddrFromFile(const std::string& interface);

// The MAC text of an interface, upper case: the factory file first, then the kernel's hardware
// address. An empty name asks the kernel for the first Ethernet interface ("eth0", else the first
// whose name begins with "en") and reads no factory file. "" when neither gives an address.
std::string GetMacAddr(const std::string& interface);

// The default unique identifier: the last three bytes of the interface's MAC address as six
// upper-case hexadecimal digits ("00:11:AA:BB:CC:DD" gives "BBCCDD"). "" when no MAC address is
// known.
std::string GetUidFromMac(const std::string& interface);

// Sets an account's password with the board's passwd tool, which gets the password and its
// confirmation on its standard input: the password reaches no command line and no log. A user
// name that is not a plain name (one beginning with "-" would read as an option) is refused; a
// refusal or a failing tool is logged as an error.
void ChangePasswd(const std::string& user, const std::string& password);

// Sets the password of "root" to the one derived from the interface's MAC address and the
// product's build setting; the password is built at run time and stored nowhere. With no MAC
// address (logged as a warning) or no digest (logged as an error) the password stays as it was.
void UpdateRootPasswd(const std::string& interface);

// ---- commands and files ---------------------------------------------------------------------

// Runs a fixed command line: split at every blank (no quoting, no shell), a program named without
// "/" looked up in the board's "/bin", "/sbin", "/usr/bin" and "/usr/sbin". Returns the program's
// standard output (its exit status is not looked at), or "ERROR" when it cannot be run. For a
// command that carries a value, use exec_argv.
std::string exec_cmd(const std::string& commandLine);

// The same from an argument vector, each element one argument whatever it holds.
std::string exec_argv(const std::vector<std::string>& argv);

// The MD5 digest of a file as 32 lower-case hexadecimal digits; "" when the file cannot be read.
std::string GetMd5Sum(const std::string& path);

// Seconds since the PPP daemon of the interface wrote "/var/run/<interface>.pid"; 0 without it.
long GetPppUptime(const std::string& interface);

// Flushes a file to storage (it is not created when missing); failures are logged.
void FsyncFile(const std::string& path);

// The first line of a file without its line feed; "" when it cannot be opened (reported through
// the assertion sink) or read (an empty file included; logged).
std::string GetFirstLine(const std::string& path);

// The names (without directory) of the entries of a directory whose type, seen through symbolic
// links, is `type`, in the order the file system lists them. Empty for a missing path or one that
// is not a directory; a directory that cannot be read throws std::filesystem::filesystem_error.
std::vector<std::string> GetFilesInDir(const std::string& directory, std::filesystem::file_type type);

// The path up to and including its last "/" ("" without one), and what follows it (the whole path
// without one).
std::string GetDirectory(const std::string& path);
std::string GetFilename(const std::string& path);

// ---- time stamps (local time) ---------------------------------------------------------------

// The time formatted with strftime; "" when the result does not fit in 79 characters.
std::string __CurrentTime(const std::string& format, time_t time);
// "%Y-%m-%dT%T" of now, or the caller's format.
std::string GetCurrentTime();
std::string GetCurrentTime(const std::string& format);
// "%Y-%m-%dT%T" of the given time, or the caller's format.
std::string GetTimeString(time_t time);
std::string GetTimeString(time_t time, const std::string& format);
// "%Y%m%d-%H%M%S" of now, for file names.
std::string FileGetCurrentTime();
