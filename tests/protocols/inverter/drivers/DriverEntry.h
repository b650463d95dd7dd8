// A driver entry as the inverter layer fills it from a definition line (index, info1 as a number,
// info3 and info2 as texts, action), frames as texts and the lines of a definition text.
#pragma once

#include "protocols/inverter/InvDriver.h"

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace tolmtest {

inline ts_VarList2 driverEntry(int index, int info1, const std::string& info3, const std::string& info2, int action) {
    ts_VarList2 entry{};
    entry.VarDescription.Champ1 = index;
    entry.VarDescription.Champ2 = info1;
    strncpy(entry.text1, info3.c_str(), sizeof(entry.text1) - 1);
    strncpy(entry.text2, info2.c_str(), sizeof(entry.text2) - 1);
    entry.action = action;
    return entry;
}

// The value a driver hands out for an entry, or "none" when it gives no number.
template <class GetValue> std::string entryValue(GetValue getValue, ts_VarList2& entry) {
    double value = 0;
    if (!getValue(&entry, &value, nullptr))
        return "none";
    std::ostringstream s;
    s.precision(15);
    s << value;
    return s.str();
}

// A frame as the bytes of a text, and a text's bytes as a driver reads them.
inline std::string bytes(const std::vector<uint8_t>& v) {
    return std::string(v.begin(), v.end());
}
inline const uint8_t* raw(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

inline std::vector<std::string> textLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

} // namespace tolmtest
