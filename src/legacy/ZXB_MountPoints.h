// The mount table of the configuration database and the writing of mounted files.
//
// The table maps a node to the file names mounted on it, in insertion order (a name may be there
// twice; a mount without file registers ""). A node is a mount node while it has an entry.
//
// A file is written as "<backup dir>/<file>.tmp": the XML declaration and the serialised
// sub-tree (ZXB_Serializer.h) wrapped in its ancestors; the temporary file is flushed to disk,
// checked by running "/usr/bin/xmllint --noout" on it (argument vector, through the process
// layer), then renamed over "<backup dir>/<file>" and the directory flushed. A failed check or
// write leaves the previous file in force and removes the temporary file.
//
// Not locked: every operation runs under the database lock (ZXB.h).
#pragma once

#include <libxml/tree.h>

#include <functional>
#include <list>
#include <map>
#include <string>

namespace ZXBMod {

class ZXB_MountPoints {
public:
    // The program that checks a written file: true when the file at the path is well formed.
    using FileCheck = std::function<bool(const std::string& path)>;

    static constexpr const char* kXmllint = "/usr/bin/xmllint";

    // Creates the directory (mode 0700) when it is missing.
    explicit ZXB_MountPoints(std::string backupDir);
    virtual ~ZXB_MountPoints() = default;

    // A null node throws ZXB_PathNotFound made from an empty path.
    void Add(xmlNodePtr node, const std::string& file);
    // Removes the first equal name; the entry goes with its last name. Nothing for a missing one.
    void Del(xmlNodePtr node, const std::string& file);
    // The node has an entry with a non-empty name.
    bool IsMounted(xmlNodePtr node) const;
    // The node (and, with siblings, its following siblings) or an element below has an entry.
    bool IsUsed(xmlNodePtr node, bool siblings) const;
    // The names registered on the node, in order.
    std::list<std::string> Files(xmlNodePtr node) const;
    // Logs the table at trace debug level.
    void Print() const;

    // Writes the first file of every mount node; true when all were written.
    bool Backup();
    // Writes the files of the nearest mounted ancestor-or-self of each changed node whose
    // sub-tree is marked for backup. `failed` receives the changed nodes of which a file could not
    // be written. True when all were written.
    bool Backup(std::map<xmlNodePtr, bool>& changed, std::map<xmlNodePtr, bool>& failed);
    // Writes every non-empty name of every node; the (node, name) pairs not written go to failed.
    void BackupFiles(std::map<xmlNodePtr, std::list<std::string>>& files,
                     std::map<xmlNodePtr, std::list<std::string>>& failed);
    // True when the file was written and put in place.
    bool BackupFile(xmlNodePtr node, const std::string& file);

    const std::string& BackupDir() const { return m_backupDir; }

private:
    std::map<xmlNodePtr, std::list<std::string>> m_table;
    std::string m_backupDir;
};

// Runs xmllint --noout on the file; true when it exits with 0. A program that cannot run counts
// as a failed check.
bool ZXB_CheckWithXmllint(const std::string& path);

} // namespace ZXBMod
