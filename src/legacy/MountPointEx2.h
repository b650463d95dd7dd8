// The typed access to the configuration database: a keyed source of the record framework
// (UtilsCpp::StringExDtSource) over a mount-point handle. A record field's key is a path
// relative to the handle's node ("apn", "pin/mode"); a nested record is the sub-tree at its key;
// a list of texts or of records is the items of the list at its key.
//
// The getters throw for a missing path or an unreadable node; the framework's public getters
// turn that into the warning "ZXB2 : cannot get <key>" and keep the member. The setters write in
// the database's silent mode (the backup thread is not told, but for the list rewrites, whose
// deletions and additions are signalled): ForceBackup writes every mounted file at once.
//
// A view is used by one thread at a time; every operation works under the database lock taken
// by the tree operations it calls, and a record list is written under one hold of it.
#pragma once

#include "foundation/utils/DtObject.h"
#include "legacy/ZXB_MountPoint.h"
#include "legacy/ZxbObject.h"

#include <memory>
#include <string>
#include <vector>

namespace UtilsZXB {

// The text as an XPath 1.0 literal: in apostrophes, or in quotation marks when it holds an
// apostrophe, or a concat() of both kinds of pieces when it holds the two. So a value from a
// file or a setting never changes what an expression selects.
std::string XPathLiteral(const std::string& text);

class MountPointEx2 : public UtilsCpp::StringExDtSource {
public:
    using Record = UtilsCpp::DtObject<UtilsCpp::StringExDtSource>;

    // Refers to the handle; null throws UtilsCpp::InvalidArgumentException.
    MountPointEx2(ZXBMod::ZXB_MountPoint* mp, int logId);
    MountPointEx2(ZXBMod::ZXB_MountPoint& mp, int logId);
    // Owns the handle; null throws UtilsCpp::InvalidArgumentException.
    MountPointEx2(std::unique_ptr<ZXBMod::ZXB_MountPoint> mp, int logId);
    // Owns a new file-backed handle (its failures propagate).
    MountPointEx2(const std::string& parentPath, const std::string& name, const std::string& file, int logId);
    ~MountPointEx2() override;

    void _SetString(const std::string& value, const std::string& key) override;
    void _SetStringList(const std::vector<std::string>& values, const std::string& key) override;
    void _GetString(std::string& value, const std::string& key) override;
    void _GetStringList(std::vector<std::string>& values, const std::string& key) override;
    void _SetDtObject(Record& record, const std::string& key) override;
    void _SetDtObjectList(std::vector<Record*>& records, const std::string& key) override;
    void _GetDtObject(Record& record, const std::string& key) override;
    void _GetDtObjectList(UtilsCpp::AnonymousContainer<Record>& container, const std::string& key) override;

    // Loads the record from the one node the XPath (relative to the view) selects. Nothing
    // selected, two nodes or a failure: "%s : cannot get %s" (and the reason) as warnings, the
    // record as it was. Never throws.
    void GetDtObjectXPath(ZxbObject& record, const std::string& xpath) noexcept;
    // Has the process-wide database write every mounted file now.
    void ForceBackup();

    ZXBMod::ZXB_MountPoint& Handle() const { return *m_mp; }

private:
    std::shared_ptr<ZXBMod::ZXB_MountPoint> m_mp;
};

} // namespace UtilsZXB
