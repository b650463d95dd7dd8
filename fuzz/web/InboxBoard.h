// What the firmware upload fuzz targets share: the inbox and the temporary directory of a board
// root emptied before each input, and the check that only accepted package names stand in the
// inbox (no dot name left) and nothing but the staging directory in the temporary one. Header
// only.
#pragma once

#include "web/pages/FirmwareUpdateContext.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace tolmfuzz {

inline void ResetInbox(const std::string& root) {
    std::error_code ec;
    std::filesystem::remove_all(root + "/INBOX", ec);
    std::filesystem::remove_all(root + "/tmp", ec);
    std::filesystem::create_directories(root + "/INBOX");
    std::filesystem::create_directories(root + "/tmp");
}

inline void CheckInbox(const std::string& root) {
    for (const auto& entry : std::filesystem::directory_iterator(root + "/INBOX")) {
        const std::string name = entry.path().filename().string();
        if (!Update::FirmwareFileNameError(name).empty() || !entry.is_regular_file())
            abort();
    }
    for (const auto& entry : std::filesystem::directory_iterator(root + "/tmp"))
        if (entry.path().filename() != "firmwareUpload")
            abort();
}

} // namespace tolmfuzz
