// The library of the maker's reference definition files: a read-only tree of V1 definition files
// (the root and one level of subdirectories; deeper files are never seen), read once when built,
// one DefFileInfo per usable file, sorted by name and then path.
//
// Ownership and threads: built once by the template manager at start-up and held through a
// shared pointer; never changed afterwards, so every operation is const, needs no lock and hands
// out copies. Any thread may call it.
#pragma once

#include "devices/model/DefFileInfo.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace DefLibrary {

class ZumlexDefFileRepository {
public:
    // Reads every file of the tree. A file that cannot be read, or whose full path does not fit
    // 255 bytes, is reported through the assertion sink and left out; files sharing a name are
    // all kept, with one warning on the log module. Throws UtilsCpp::InvalidArgumentException for
    // an empty root, and what the directory listing throws for a missing or unreadable root.
    ZumlexDefFileRepository(std::string rootDir, int logId);

    // A copy of the first entry of that name (case-sensitive); empty when none. Throws
    // UtilsCpp::InvalidArgumentException for an empty name.
    std::optional<DefFileInfo> getDefFile(std::string_view name) const;
    // Copies of every entry, in list order. The appending forms refuse a null vector with
    // UtilsCpp::InvalidArgumentException.
    std::vector<DefFileInfo> getDefFileList() const;
    void getDefFileList(std::vector<DefFileInfo>* out) const;
    void getDefFileList(std::vector<std::shared_ptr<DefFileInfo>>* out) const;
    // The same for the entries whose protocol is exactly `protocol`.
    std::vector<DefFileInfo> getDefFileListByProtocol(std::string_view protocol) const;
    void getDefFileListByProtocol(std::string_view protocol, std::vector<DefFileInfo>* out) const;
    void getDefFileListByProtocol(std::string_view protocol, std::vector<std::shared_ptr<DefFileInfo>>* out) const;

    const std::string& getRootDir() const { return m_rootDir; }

private:
    void _getFullDefFileList();
    void warnSameNames() const;

    int m_logId;
    std::string m_rootDir;
    std::vector<DefFileInfo> m_defFiles;
};

} // namespace DefLibrary
