// What the migration of a previous generation's configuration reads through: the previous
// generation's XML configuration database, of which it needs typed views on three sub-trees and
// the release of the database once the records are read.
//
// The database itself lives in a folder of its own; the application installs an implementation
// of ZxbDatabase with the migration's hook (LegacyZxbDatabase.h). A record read from the database
// derives from UtilsZXB::ZxbObject and is loaded through a ZxbMountPoint, a keyed source of the record framework whose
// keys are paths relative to the view's node ("apn", "pin/mode").
//
// Threads: a view is used by one thread at a time; the database locks for itself.
#pragma once

#include "foundation/utils/DtObject.h"
#include "legacy/ZxbObject.h"

#include <memory>
#include <string>

namespace Tolm2Fw {

// A typed view on the sub-tree of one legacy file. The getters throw for a missing path or an
// unreadable node; the framework's public getters turn that into a warning.
class ZxbMountPoint : public UtilsCpp::StringExDtSource {
public:
    using StringExDtSource::StringExDtSource;

    // Loads the record from the node that the XPath, relative to the view, selects. When nothing
    // matches or reading fails it logs "%s : cannot get %s\n" (source name, XPath) as a warning
    // and returns with the record unchanged. Never throws.
    virtual void GetDtObjectXPath(UtilsZXB::ZxbObject& record, const std::string& xpath) noexcept = 0;
};

class ZxbDatabase {
public:
    virtual ~ZxbDatabase() = default;

    // A view on the sub-tree parentPath + "/" + name, mounted from the legacy file of that name;
    // messages go to `logId`. Throws when the database cannot be loaded or the mount point made
    // (UtilsCpp::InvalidArgumentException for the latter).
    virtual std::unique_ptr<ZxbMountPoint> MountPointEx2(const std::string& parentPath, const std::string& name,
                                                         const std::string& file, int logId) = 0;
    // Destroys the process-wide database under its singleton lock: its document, backup thread
    // and mount points are freed. The views given out must be gone. Never throws.
    virtual void DestroyInstance() noexcept = 0;
};

} // namespace Tolm2Fw
