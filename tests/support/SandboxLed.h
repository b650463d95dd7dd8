// Lays out one LED of the kernel's LED class under the current board root, as the kernel shows
// it: "/sys/class/leds/<folder>/" with its attribute files, which then keep the last text written
// (the code opens them for writing without creating them). Header only.
#pragma once

#include "foundation/base/BoardRoot.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace tolmtest {

inline void LayOutLed(const std::string& folder, const std::string& initial = "old") {
    const std::string dir = U_BoardPath("/sys/class/leds/" + folder);
    std::filesystem::create_directories(dir);
    for (const char* attribute : {"trigger", "brightness", "delay_on", "delay_off", "shot"})
        std::ofstream(dir + "/" + attribute, std::ios::trunc) << initial;
}

} // namespace tolmtest
