// The lines of a text, without their line feeds: how tests compare a file with what it must hold.
// And how many times a text stands in another (a log, a trace), overlapping ones counted.
#pragma once

#include <cstddef>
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

inline size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace tolmtest
