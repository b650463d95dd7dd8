// The state of the board's main power supply as the battery charger's driver reports it in its
// uevent file: "POWER_SUPPLY_ONLINE=" followed by 1 (a supply is online) or 0. The parser works
// on text alone; the reader takes at most kUeventMaxBytes from the file, without waiting on it.
//
// No state; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Tolm2Fw {

inline constexpr const char* kChargerUeventFile = "/sys/class/power_supply/pf1550-charger/uevent";
inline constexpr const char* kPowerSupplyOnlinePrefix = "POWER_SUPPLY_ONLINE=";
inline constexpr size_t kUeventMaxBytes = 4096;

// True when the text reports a supply online. The first line that holds the prefix counts; its
// first blank-delimited word (at most 127 characters) must begin with it. Throws
// UtilsCpp::SystemException (code 84001) when no line holds it, UtilsCpp::MalformedDataException
// "Malformed data from pf1550-charger : <word>" when the word does not begin with it. A state
// other than "0" or "1" is asserted and counts as online.
bool ParsePowerSupplyState(std::string_view uevent);

// The same from the file (a board path). UtilsCpp::SystemException (code 84002) when it cannot be
// read.
bool ReadPowerSupplyState(const std::string& ueventFile = kChargerUeventFile);

} // namespace Tolm2Fw
