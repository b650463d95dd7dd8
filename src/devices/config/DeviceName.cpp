/*
 * Judges, rewrites and shortens device names byte by byte, without keeping any state.
 */
#include "devices/config/DeviceName.h"

#include "devices/config/V1Columns.h"

namespace Devices {

namespace {

constexpr std::size_t kShownNameBytes = 64;

} // namespace

std::string CheckDeviceName(std::string_view name) {
    if (name.empty())
        return "Name can't be empty";
    if (name.size() > kMaxDeviceNameBytes)
        return "Device name too long (at most " + std::to_string(kMaxDeviceNameBytes) + " bytes)";
    if (!U_FileNameIsPlain(name) || !platform::v1::isOneColumn(std::string(name)))
        return "Invalid device name";
    return {};
}

std::string StoredDeviceName(std::string name) {
    // Replaces one blank at each end: "  a" becomes "_ a". A lone " " becomes "_" here, and the
    // next test then finds no blank.
    if (!name.empty() && name.front() == ' ')
        name.front() = '_';
    if (!name.empty() && name.back() == ' ')
        name.back() = '_';
    return name;
}

std::string ShownDeviceName(std::string_view name) {
    if (name.size() <= kShownNameBytes)
        return std::string(name);
    // A 65-byte name comes out as 67 bytes, 64 and the dots.
    return std::string(name.substr(0, kShownNameBytes)) + "...";
}

} // namespace Devices
