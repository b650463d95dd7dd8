// The migration's legacy database over the previous generation's configuration database of
// src/legacy: each view is a typed view (UtilsZXB::MountPointEx2) on a file-backed mount point,
// and the release destroys the process-wide database (which writes its pending changes first).
//
// A database that cannot be loaded (no or unreadable "init/VM.xml") fails with its own
// exception; a mount that cannot be made fails with UtilsCpp::InvalidArgumentException
// "Cannot mount <path> : <reason>".
//
// Threads: as ZxbDatabase.h.
#pragma once

#include "app/ZxbDatabase.h"

#include <memory>
#include <string>

namespace Tolm2Fw {

class LegacyZxbDatabase : public ZxbDatabase {
public:
    std::unique_ptr<ZxbMountPoint> MountPointEx2(const std::string& parentPath, const std::string& name,
                                                 const std::string& file, int logId) override;
    void DestroyInstance() noexcept override;
};

} // namespace Tolm2Fw
