// The description of one variable of a template, without a value: what the protocol layers
// decode with and what the data store, scripts and web name a value by.
//
// A pure interface; implementations live with their protocols. Headers are held by
// std::shared_ptr and never change once made, so any thread may read them.
#pragma once

#include "devices/model/VariableType.h"

#include <string>

namespace si {

// The highest data index: the data files write an index unsigned, and the inverter drivers' tables
// hold it in a signed 32-bit integer.
inline constexpr long long kMaxDataIndex = 2147483647;

class SiVariableHeader {
public:
    virtual ~SiVariableHeader() = default;

    virtual std::string getName() const = 0;
    // The short identifier.
    virtual std::string getTag() = 0;
    // The index within the device's data, 0 to kMaxDataIndex.
    virtual long long getDataIndex() = 0;
    virtual Common::VariableType2 getType() const = 0;
    virtual std::string getUnit() = 0;
    virtual bool isAggregated() = 0;
    virtual bool isOnChangeAlarmImmediate() = 0;
    virtual bool isOnChangeAlarmDelayed() = 0;
    virtual bool isIgnored() = 0;
    virtual bool isParameter() = 0;
    virtual bool isVariable67() const = 0;
};

// The flags of an action code, shared by every header that has one (register variables, the
// board's inputs and outputs): 0 ignored, 1 parameter, 2 aggregated, 6 variable 67, 7
// aggregated and variable 67, 8 alarm at once on change, 9 alarm on change after a delay.
struct ActionFlags {
    // The codes the system knows; 3, 5 and 10 are its own, never a definition file's.
    static constexpr long long kLowest = 0;
    static constexpr long long kHighest = 10;
    static bool isIgnored(long long action) { return action == 0; }
    static bool isParameter(long long action) { return action == 1; }
    static bool isAggregated(long long action) { return action == 2 || action == 7; }
    static bool isVariable67(long long action) { return action == 6 || action == 7; }
    static bool isOnChangeAlarmImmediate(long long action) { return action == 8; }
    static bool isOnChangeAlarmDelayed(long long action) { return action == 9; }
};

} // namespace si
