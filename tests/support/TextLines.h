// The lines of a text, without their line feeds: how tests compare a file with what it must hold.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace tolmtest {

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace tolmtest
