// The one check of a device's name, made wherever a device is named (the REST interface, the
// device page, a V1 device file, a scan, a duplicate), and the file names it must make.
//
// The data store keeps each device's lines in dataset files named after the device: one of the
// prefixes below, the name, kDatasetFileSuffix, and for a file closed or taken aside for a
// transfer "." and a number (an unsigned long in decimal); a script's in a folder of their own, and
// the standard datasets of a name that begins like a parameter or function-67 dataset's ("P_x",
// "I_x") in a folder of their own too. Each of those names must be one element of a folder of
// ours, so the name must be a plain file name and leave room for the longest prefix and ending
// within the kernel's limit for one element.
//
// Constants and a free function without state; any thread.
#pragma once

#include "foundation/base/FilePath.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace Devices {

// The dataset file name prefixes: standard lines, parameters, the variables of function 67.
inline constexpr std::string_view kDatasetFilePrefix = "dataset_";
inline constexpr std::string_view kParametersDatasetFilePrefix = "dataset_P_";
inline constexpr std::string_view kVariables67DatasetFilePrefix = "dataset_I_";
inline constexpr std::string_view kDatasetFileSuffix = "_v2.json";
// A script's datasets are kept in this folder of the server's dataset folder, under the same
// names: no device name holds "/", so a device and a script of one name never share a dataset.
inline constexpr std::string_view kScriptDatasetFolder = "scripts";
// The standard datasets of a name that BeginsLikeKindDataset are kept in this folder of their
// dataset folder: beside the others, device "P_x"'s lines and device "x"'s parameters would be
// one file. Every name stays free for a device, and no other dataset moves.
inline constexpr std::string_view kOwnStandardDatasetFolder = "standard";

// Whether the name, after kDatasetFilePrefix, would make the file name of a parameter or
// function-67 dataset ("P_x" is device x's parameters).
constexpr bool BeginsLikeKindDataset(std::string_view name) {
    for (std::string_view prefix : {kParametersDatasetFilePrefix, kVariables67DatasetFilePrefix})
        if (name.starts_with(prefix.substr(kDatasetFilePrefix.size())))
            return true;
    return false;
}

// The device whose parameter or function-67 dataset bears the file name a standard dataset of a
// name that BeginsLikeKindDataset would have: the name without that beginning ("P_x" -> "x").
constexpr std::string_view KindDatasetOwner(std::string_view name) {
    static_assert(kParametersDatasetFilePrefix.size() == kVariables67DatasetFilePrefix.size());
    return name.substr(std::min(name.size(), kParametersDatasetFilePrefix.size() - kDatasetFilePrefix.size()));
}

// "." and the largest number a finished dataset file can carry.
inline constexpr std::size_t kFinishedDatasetNumberBytes = 1 + std::numeric_limits<unsigned long>::digits10 + 1;

inline constexpr std::size_t kLongestDatasetFilePrefix =
    std::max({kDatasetFilePrefix.size(), kParametersDatasetFilePrefix.size(), kVariables67DatasetFilePrefix.size()});

// The longest device name: 255 - 10 - 8 - 21 = 216 bytes.
inline constexpr std::size_t kMaxDeviceNameBytes =
    U_PLAIN_NAME_MAX - kLongestDatasetFilePrefix - kDatasetFileSuffix.size() - kFinishedDatasetNumberBytes;

// The refusal of a name no device may bear; an empty message when the name fits. The name must
// be a plain file name (U_FileNameIsPlain), hold no ";" (a V1 device line's separator) and be at
// most kMaxDeviceNameBytes long. Messages: "Name can't be empty", "Invalid device name",
// "Device name too long (at most 216 bytes)".
std::string CheckDeviceName(std::string_view name);

// The name as a device is stored under it: a blank as first or last character becomes "_",
// blanks inside stay. Duplicate checks and answers use this form.
std::string StoredDeviceName(std::string name);

// What a message shows of a refused name: its first 64 bytes, then "..." when it is longer.
std::string ShownDeviceName(std::string_view name);

} // namespace Devices
