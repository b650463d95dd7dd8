/*
 * Keeps the table of mounted nodes, each with the file names it was mounted under, and writes
 * those files. An empty name stands for a mount without file: it makes the node count as used but
 * gives nothing to save. Both Backup forms turn the table into a list of files per node and pass
 * it to BackupFiles; BackupFile then serializes one node, writes and syncs a temporary file, has
 * xmllint check it and renames it over the saved one. Nothing here locks, and the node pointers
 * must stay valid while they are in the table.
 */
#include "legacy/ZXB_MountPoints.h"

#include "foundation/base/File.h"
#include "foundation/base/ToolCommand.h"
#include "gateway/Logger.h"
#include "legacy/ZXBHelper.h"
#include "legacy/ZXB_Exceptions.h"
#include "legacy/ZXB_Serializer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

namespace ZXBMod {

// mkdir makes the last directory level only. A failure is not reported here; it shows when the
// first temporary file cannot be opened.
ZXB_MountPoints::ZXB_MountPoints(std::string backupDir) : m_backupDir(std::move(backupDir)) {
    (void)mkdir(m_backupDir.c_str(), 0700); // an existing directory is the usual case
}

// Repeats are kept on purpose of counting: two mounts of a node under the same name make two
// entries and need two Del calls.
void ZXB_MountPoints::Add(xmlNodePtr node, const std::string& file) {
    if (node == nullptr)
        throw ZXB_PathNotFound("");
    m_table[node].push_back(file);
}

void ZXB_MountPoints::Del(xmlNodePtr node, const std::string& file) {
    if (node == nullptr)
        throw ZXB_PathNotFound("");
    // Removes one matching entry: "com", "com", "" becomes "com", "" after Del of "com". An
    // unknown node or name changes nothing.
    auto it = m_table.find(node);
    if (it == m_table.end())
        return;
    for (auto name = it->second.begin(); name != it->second.end(); ++name) {
        if (*name == file) {
            it->second.erase(name);
            break;
        }
    }
    // IsUsed tests only whether the node is a key, so an empty list left behind would keep the
    // node in use forever.
    if (it->second.empty())
        m_table.erase(it);
}

// True only for a mount with a file; a node mounted solely under empty names gives false here, yet
// counts as used in IsUsed.
bool ZXB_MountPoints::IsMounted(xmlNodePtr node) const {
    auto it = m_table.find(node);
    if (it == m_table.end())
        return false;
    for (const auto& name : it->second)
        if (!name.empty())
            return true;
    return false;
}

bool ZXB_MountPoints::IsUsed(xmlNodePtr node, bool siblings) const {
    for (xmlNodePtr current = node; current != nullptr; current = current->next) {
        if (m_table.count(current) != 0)
            return true;
        xmlNodePtr first = current->children;
        const bool below = first != nullptr && first->type == XML_ELEMENT_NODE && IsUsed(first, true);
        if (below)
            return true;
        // The outermost call can pass false to confine the check to one node and what is below it;
        // the recursion passes true, because there the whole sibling chain belongs to that
        // subtree.
        if (!siblings)
            return false;
    }
    return false;
}

std::list<std::string> ZXB_MountPoints::Files(xmlNodePtr node) const {
    auto it = m_table.find(node);
    return it != m_table.end() ? it->second : std::list<std::string>();
}

void ZXB_MountPoints::Print() const {
    for (const auto& [node, files] : m_table)
        for (const auto& file : files)
            TRI_LOG(LOG_MODULE_ZXB, LOG_LEVEL_DEBUG,
                    "Mount point " << ZXBHelper_GetPath(node) << " : " << (file.empty() ? "(no file)" : file));
}

// ---- saves ---------------------------------------------------------------------------------------------

bool ZXB_MountPoints::Backup() {
    // Takes the first non-empty name of each mounted node; nodes without one are left out.
    std::map<xmlNodePtr, std::list<std::string>> files;
    for (const auto& [node, names] : m_table) {
        for (const auto& name : names) {
            if (!name.empty()) {
                files[node].push_back(name);
                break;
            }
        }
    }
    std::map<xmlNodePtr, std::list<std::string>> failed;
    BackupFiles(files, failed);
    return failed.empty();
}

// Finds the nearest ancestor-or-self with a file for each changed node and saves that. Entries are
// added to failed but never cleared, so it must come in empty for the result to describe this save
// alone.
bool ZXB_MountPoints::Backup(std::map<xmlNodePtr, bool>& changed, std::map<xmlNodePtr, bool>& failed) {
    std::map<xmlNodePtr, std::list<std::string>> files;
    // The mount node whose files hold each changed node.
    std::map<xmlNodePtr, xmlNodePtr> holder;
    for (const auto& entry : changed) {
        xmlNodePtr changedNode = entry.first;
        // A node skipped here, or one with no file on its way to the root, is not reported as
        // failed and so is not retried.
        if (!ZXBHelper_BackupRequired(changedNode))
            continue;
        for (xmlNodePtr k = changedNode; k != nullptr; k = k->parent) {
            auto it = m_table.find(k);
            // Here, continue moves on to the parent. A node mounted only under empty names is
            // passed over too, since found stays false.
            if (it == m_table.end())
                continue;
            bool found = false;
            std::list<std::string>& list = files[k];
            for (const auto& name : it->second) {
                if (name.empty())
                    continue;
                found = true;
                // Several handles on one file repeat its name in the table; comparing with the
                // last name added turns "com", "com" into one write.
                if (list.empty() || list.back() != name)
                    list.push_back(name);
            }
            // files[k] created the entry even if no name was usable. The reference list is dead
            // after this erase.
            if (list.empty())
                files.erase(k);
            if (found) {
                holder[changedNode] = k;
                break;
            }
        }
    }
    // Failures come back per mount node and are translated into changed nodes. If /a holds the
    // files for /a/b and /a/c and one of them fails, both nodes are reported.
    std::map<xmlNodePtr, std::list<std::string>> notWritten;
    BackupFiles(files, notWritten);
    for (const auto& [changedNode, mountNode] : holder)
        if (notWritten.count(mountNode) != 0)
            failed[changedNode] = true;
    return failed.empty();
}

void ZXB_MountPoints::BackupFiles(std::map<xmlNodePtr, std::list<std::string>>& files,
                                  std::map<xmlNodePtr, std::list<std::string>>& failed) {
    // A failed file does not end the loop, so the remaining files are still written.
    for (auto& [node, names] : files)
        for (auto& name : names)
            if (!name.empty() && !BackupFile(node, name))
                failed[node].push_back(name);
}

namespace {

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    // write may take only part: of 10 bytes it may accept 6, and the next turn sends the other 4.
    // A return of 0 counts as failure, as retrying it could loop without end.
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

bool ZXB_MountPoints::BackupFile(xmlNodePtr node, const std::string& file) {
    const std::string tmpPath = m_backupDir + "/" + file + ".tmp";
    const std::string finalPath = m_backupDir + "/" + file;
    // The text is built in memory first, so an exception from the serializer leaves the files on
    // disk untouched.
    std::ostringstream text;
    text << "<?xml version=\"1.0\"?>\n";
    try {
        ZXBUser anonymous;
        anonymous.xmlNode = node;
        ZXB_Serializer serializer(&text, &anonymous, this, true);
        serializer.SetOptions(ZXB_Serializer::SERIALIZE_BACKUP);
        serializer.Serialize();
    } catch (const std::exception& e) {
        TRI_LOG(LOG_MODULE_ZXB, LOG_LEVEL_CRIT, "Error saving database : " << e.what());
        return false;
    }
    // A link planted at the temporary name is not followed.
    int fd = open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        TRI_LOG(LOG_MODULE_ZXB, LOG_LEVEL_CRIT, "Cannot open backup file " << tmpPath);
        return false;
    }
    const bool written = WriteAll(fd, text.str());
    // fsync is skipped after a failed write, but close runs in either case, so the descriptor is
    // not leaked.
    const bool synced = written && fsync(fd) == 0;
    const bool closed = close(fd) == 0;
    if (!written || !synced || !closed) {
        TRI_LOG(LOG_MODULE_ZXB, LOG_LEVEL_CRIT, "Cannot write backup file " << tmpPath << " : " << strerror(errno));
        (void)U_FileRemoveEx(tmpPath.c_str(), false);
        return false;
    }
    // Checked before the rename, while the previous save is still in place to fall back on.
    if (!ZXB_CheckWithXmllint(tmpPath)) {
        TRI_LOG(LOG_MODULE_ZXB, LOG_LEVEL_CRIT,
                "Backup file rejected by xmllint " << tmpPath << ", " << finalPath << " kept as it was");
        (void)U_FileRemoveEx(tmpPath.c_str(), false);
        return false;
    }
    // Synced, renamed over the saved file, and the directory synced.
    int err = U_FileCommitTmp(tmpPath.c_str(), finalPath.c_str());
    if (err != 0) {
        TRI_LOG(LOG_MODULE_ZXB, LOG_LEVEL_CRIT, "Cannot rename backup file " << err);
        return false;
    }
    return true;
}

bool ZXB_CheckWithXmllint(const std::string& path) {
    U_ToolCommand cmd(ZXB_MountPoints::kXmllint, U_TOOL_COMMAND_MAX);
    cmd.Add("--noout");
    cmd.Add(path.c_str());
    // The verdict rests on the status of Run; the exit code is only logged, and -1 shows there if
    // Run stored none. Any non-zero status makes BackupFile drop the new file.
    int exitStatus = -1;
    int status = cmd.Run(0, U_PROCESS_STDOUT_TO_NULL | U_PROCESS_STDERR_TO_NULL, U_TOOL_RUN_TIMEOUT, &exitStatus);
    if (status != 0)
        TRI_LOG(LOG_MODULE_ZXB, LOG_LEVEL_ERROR,
                "xmllint --noout " << path << " failed : status " << status << ", exit " << exitStatus);
    return status == 0;
}

} // namespace ZXBMod
