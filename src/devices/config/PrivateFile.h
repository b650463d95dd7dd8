// Files of the device configuration that hold secrets (the modem PIN and password): they are
// written atomically and kept readable by their owner only.
#pragma once

#include <string>

namespace platform {

// Takes the group and other permission bits off an existing file (mode 0600); nothing for a
// missing file. A failure is logged: the write that follows still replaces the content.
void KeepFilePrivate(const std::string& path);
// Replaces the file atomically with the text, at mode 0600 (an existing file is narrowed first).
// Throws UtilsCpp::FileSystemException when it cannot be written; the old file then stays whole.
void WritePrivateFile(const std::string& path, const std::string& text);

} // namespace platform
