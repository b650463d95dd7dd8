// Helpers that act on the process and the board as a whole: the MAC address of an interface and
// the default unique identifier derived from it.
//
// Nothing here reports failure to the caller: problems are logged on log module 2 ("Utils") and
// give an empty text. Board files are read under the board root. No state is kept; every
// function may be called from any thread.
#pragma once

#include <string>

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
