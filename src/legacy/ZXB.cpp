/*
 * Keeps one XML configuration tree in memory, loaded from a base file with its saved copy merged
 * over it, and serves reads, edits, mounts and saves of it. The reads of values and the edits hold
 * the database lock while they find a node from the user's handle, check the user's rights and
 * act. An edit that is not silent then hands its node to the backup object, which keeps changed
 * nodes until a save takes them. Saves write through the mount points, and nodes that could not be
 * written go back to the backup object while the instance lives.
 */
#include "legacy/ZXB.h"

#include "gateway/Logger.h"
#include "legacy/ZXBHelper.h"
#include "legacy/ZXB_Backup.h"

#include <libxml/xpath.h>

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>

namespace ZXBMod {

namespace {

std::mutex s_timingMutex;
ZXB_Timing s_timing;

std::string Join(const char* dir, const std::string& file) {
    return std::string(dir) + "/" + file;
}

std::string CurrentDir() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) != nullptr ? buf : "";
}

// The first component of a path (one leading "/" dropped).
std::string FirstComponent(const std::string& path) {
    const std::vector<std::string> parts = ZXBHelper_SplitPath(path);
    // For "/a/b" this gives "a". The callers refuse an empty result as an invalid path.
    return parts.empty() ? std::string() : parts.front();
}

} // namespace

// The constructor copies the timing, so a change takes effect only for an instance built
// afterwards.
void ZXB::SetTiming(const ZXB_Timing& timing) {
    std::lock_guard<std::mutex> lock(s_timingMutex);
    s_timing = timing;
}

ZXB_Timing ZXB::GetTiming() {
    std::lock_guard<std::mutex> lock(s_timingMutex);
    return s_timing;
}

void ZXB::DestroyInstance() {
    releaseInstance();
}

// ---- construction --------------------------------------------------------------------------------

ZXB::ZXB() : m_mountPoints(m_backupDir), m_timing(GetTiming()) {
    m_backup = std::make_unique<ZXB_Backup>(*this, m_timing.quietPeriod, m_timing.savePeriod);
    TRI_LOG(LOG_MODULE_ZXB, LOG_LEVEL_NOTICE, ">>>>>>>>>> ZXB::ZXB");
    ZXBHelper_InstallErrorFunc();
    xmlInitParser();
    try {
        Load();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so what was built so
        // far is released here. m_doc is null when the base file could not be read.
        m_backup.reset();
        if (m_doc != nullptr)
            xmlFreeDoc(m_doc);
        throw;
    }
}

void ZXB::Load() {
    const std::string base = Join(m_initDir, m_baseFile);
    if (access(base.c_str(), R_OK) != 0) {
        // Kept at once, since CurrentDir() and the logging may change errno before it is printed.
        const int err = errno;
        TRI_LOG(LOG_MODULE_ZXB, LOG_LEVEL_CRIT,
                "Base file can not be read " << CurrentDir() << "/" << base << ":" << -1 << ":" << err);
        throw ZXB_Exception("Cannot load base file");
    }
    m_doc = ZXBHelper_ReadFile(base, kBaseFileOptions);
    if (m_doc == nullptr) {
        TRI_LOG(LOG_MODULE_ZXB, LOG_LEVEL_CRIT, "Load base file failed " << base);
        throw ZXB_Exception("Cannot load base file");
    }
    m_root = xmlDocGetRootElement(m_doc);
    if (m_root == nullptr) {
        TRI_LOG(LOG_MODULE_ZXB, LOG_LEVEL_CRIT, "Cannot get node ptr");
        throw ZXB_Exception("Cannot get node ptr");
    }
    // The in-use checks of the merges reach this instance through the document, never through
    // the singleton, which is being built.
    m_doc->_private = this;
    Lock lock = Locked();
    m_mountPoints.Add(m_root, m_baseFile);
    // A backup that cannot be merged does not stop the start: before the first save there is none.
    try {
        ZXBHelper_Merge(m_root, Join(m_backupDir, m_baseFile));
    } catch (const ZXB_Exception&) {
        TRI_LOG(LOG_MODULE_ZXB, LOG_LEVEL_DEBUG, "No backup file");
    }
}

ZXB::~ZXB() {
    // Stopped before the lock is taken, because the saves need that lock: a stop that waits for a
    // running save would never return if the lock were held here.
    m_backup->Stop();
    {
        // What changed since the last save is written now: the process may be about to end.
        Lock lock = Locked();
        std::map<xmlNodePtr, bool> pending = m_backup->TakePending();
        // Failed nodes are only counted for the log, not queued again, as no later save will come.
        std::map<xmlNodePtr, bool> failed;
        if (!pending.empty() && !m_mountPoints.Backup(pending, failed))
            TRI_LOG(LOG_MODULE_ZXB, LOG_LEVEL_ERROR, "Error saving database : " << failed.size() << " changes lost");
    }
    // Released before the document, since its pending changes are keyed by nodes of that document.
    m_backup.reset();
    // The parser itself is not cleaned up: other parts of the process read XML with it.
    xmlFreeDoc(m_doc);
}

// ---- lookup ------------------------------------------------------------------------------------------

xmlNodePtr ZXB::GetXmlNodePtr(const std::string& path, xmlNodePtr node, bool create) {
    // Takes no lock, nor does FindXmlNodePtr. The caller must hold it for as long as it uses the
    // node.
    return ZXBHelper_GetXmlNodePtr(node != nullptr ? node : m_root, path, create);
}

// The expression must select exactly one element. No match, or a match that is not an element,
// throws ZXB_PathNotFound; several matches throw a plain ZXB_Exception.
xmlNodePtr ZXB::FindXmlNodePtr(const std::string& xpath, xmlNodePtr node) {
    ZXBHelper_InstallErrorFunc();
    xmlXPathContextPtr context = xmlXPathNewContext(m_doc);
    if (context == nullptr) {
        TRI_LOG(LOG_MODULE_ZXB, LOG_LEVEL_ERROR, "Error: unable to create new XPath context");
        throw ZXB_Exception("Cannot get xpath context");
    }
    // A relative expression is evaluated from this node, while one that begins with "/" starts at
    // the document whatever the node is.
    context->node = node != nullptr ? node : m_root;
    xmlXPathObjectPtr result = xmlXPathEvalExpression(BAD_CAST xpath.c_str(), context);
    if (result == nullptr) {
        TRI_LOG(LOG_MODULE_ZXB, LOG_LEVEL_ERROR, "Error: unable to evaluate xpath expression " << xpath);
        xmlXPathFreeContext(context);
        throw ZXB_Exception("Cannot evaluate xpath expression");
    }
    // An expression that gives a number, a text or a boolean, such as count(//a), counts as no
    // match.
    const int count = result->type == XPATH_NODESET && result->nodesetval != nullptr ? result->nodesetval->nodeNr : 0;
    xmlNodePtr found = count == 1 ? result->nodesetval->nodeTab[0] : nullptr;
    // Both libxml2 objects are freed before any of the throws below, so no path leaks them. The
    // element found belongs to the document and outlives the result.
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(context);
    if (count > 1)
        throw ZXB_Exception("Several matching nodes found");
    // Only elements are nodes of the configuration: an attribute or a text selected is no node.
    if (found == nullptr || found->type != XML_ELEMENT_NODE)
        throw ZXB_PathNotFound(xpath);
    return found;
}

xmlNodePtr ZXB::StartNode(const ZXBUser& user) const {
    if (user.xmlNode == nullptr || user.xmlNode->children == nullptr)
        return m_root;
    // A lookup compares the first path component with the start node and its siblings. Starting at
    // the first child therefore makes the path relative to the user's node.
    return user.xmlNode->children;
}

// ---- values and attributes ---------------------------------------------------------------------

std::string ZXB::GetValue(const std::string& path, const ZXBUser& user) {
    Lock lock = Locked();
    // An empty path means the user's own node. Without a node or a text the answer is empty before
    // rights are checked, so ZXB_Unauthorized is thrown only when there is a text to withhold.
    if (path.empty()) {
        if (user.xmlNode == nullptr || ZXBHelper_FirstText(user.xmlNode).empty())
            return {};
        if (!HasReadAuth(user.id, user.xmlNode))
            throw ZXB_Unauthorized("GetValue");
        return ZXBHelper_FirstText(user.xmlNode);
    }
    xmlNodePtr node = ZXBHelper_GetXmlNodePtr(StartNode(user), path, false);
    if (!HasReadAuth(user.id, node))
        throw ZXB_Unauthorized("GetValue" + path);
    return ZXBHelper_FirstText(node);
}

void ZXB::SetValue(const std::string& path, const std::string& value, const ZXBUser& user, bool silent) {
    // Checked before the lookup, which creates missing nodes: a refused value adds nothing to the
    // tree.
    if (!ZXBHelper_IsXmlText(value))
        throw ZXB_Exception("Invalid value for " + path);
    xmlNodePtr changed = nullptr;
    {
        Lock lock = Locked();
        xmlNodePtr target = nullptr;
        if (user.xmlNode == nullptr) {
            target = ZXBHelper_GetXmlNodePtr(m_root, path, true);
        } else if (user.xmlNode->children != nullptr) {
            target = ZXBHelper_GetXmlNodePtr(user.xmlNode->children, path, true);
        } else if (!path.empty()) {
            // A node without children offers no start for the lookup. For the path "a/b", child a
            // is created first, then the lookup starts at a and creates b below it.
            const std::string first = FirstComponent(path);
            if (first.empty())
                throw ZXB_Exception("Invalid path : " + path);
            ZXBHelper_CreateNode(user.xmlNode, first);
            target = ZXBHelper_GetXmlNodePtr(user.xmlNode->children, path, true);
        } else {
            target = user.xmlNode;
        }
        if (target == nullptr)
            throw ZXB_PathNotFound(path);
        if (!HasWriteAuth(user.id, target))
            throw ZXB_Unauthorized("SetValue" + path);
        // Setting the content of an element frees its children, so an element that holds other
        // elements is refused before its subtree is lost.
        if (target->type == XML_ELEMENT_NODE)
            for (xmlNodePtr child = target->children; child != nullptr; child = child->next)
                if (child->type == XML_ELEMENT_NODE)
                    throw ZXB_Exception("Not a leaf : " + path);
        // xmlNodeGetContent returns an allocated copy, which is freed as soon as its text is in a
        // std::string.
        xmlChar* raw = xmlNodeGetContent(target);
        if (raw != nullptr) {
            const std::string current = reinterpret_cast<const char*>(raw);
            xmlFree(raw);
            const bool isText = target->type == XML_TEXT_NODE || target->type == XML_CDATA_SECTION_NODE;
            if (value.empty() && isText && !current.empty()) {
                xmlNodeSetContent(target, BAD_CAST "");
            } else if (current != value) {
                // Reached only when the value differs, so writing the same value again neither
                // touches the tree nor causes a save.
                if (isText) {
                    // On a text node libxml2 stores the string as given, so "a&b" needs no
                    // escaping here.
                    xmlNodeSetContent(target, BAD_CAST value.c_str());
                } else {
                    // The value as a text, never parsed for entity references.
                    xmlNodeSetContent(target, nullptr);
                    if (!value.empty())
                        xmlNodeAddContentLen(target, BAD_CAST value.data(), static_cast<int>(value.size()));
                }
                changed = target;
            }
        }
    }
    if (changed != nullptr && !silent)
        SignalActivity(changed);
}

std::string ZXB::GetAttribute(const std::string& path, const std::string& name, const ZXBUser& user) {
    Lock lock = Locked();
    xmlNodePtr node = ZXBHelper_GetXmlNodePtr(StartNode(user), path, false);
    if (!HasReadAuth(user.id, node))
        throw ZXB_Unauthorized("GetAttribute" + path);
    return ZXBHelper_OwnAttr(node, name);
}

std::string ZXB::Path(const ZXBUser& user, bool withoutLists) {
    Lock lock = Locked();
    xmlNodePtr node = user.xmlNode != nullptr ? user.xmlNode : m_root;
    if (withoutLists) {
        // The climb does not stop at the first list but goes on to the top, so the outermost list
        // wins: for a list inside an item of another list, the path is that of the outer one.
        for (xmlNodePtr n = node; n != nullptr; n = n->parent)
            if (n->type == XML_ELEMENT_NODE && ZXBHelper_IsAList(n))
                node = n;
    }
    return ZXBHelper_GetPath(node);
}

// An empty id passes without a lookup. A node for which no list is found is open to every id, and
// a null node is judged as the root.
bool ZXB::CheckAuth(const std::string& attribute, const std::string& id, xmlNodePtr node) {
    if (id.empty())
        return true;
    const std::string list = ZXBHelper_FindHeritAttr(node != nullptr ? node : m_root, attribute);
    return list.empty() || list.find(id) != std::string::npos;
}

// ---- lock --------------------------------------------------------------------------------------------

void ZXB::LockDb() {
    m_cond.Lock();
    // Set after the lock is obtained, so that the lock itself protects m_lockTime and waiting time
    // does not count as holding time.
    m_lockTime = std::chrono::steady_clock::now();
}

void ZXB::UnlockDb() {
    // Measured before the unlock, as the next holder overwrites m_lockTime. The message follows
    // the unlock, so logging does not prolong the hold; 1000 ms is still quiet, 1001 ms is logged.
    const auto held =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_lockTime).count();
    m_cond.Unlock();
    if (held > 1000)
        TRI_LOG(LOG_MODULE_ZXB, LOG_LEVEL_ERROR, "ZXB locked for " << held << " msec");
}

// ---- saves ---------------------------------------------------------------------------------------------

bool ZXB::Backup() {
    Lock lock = Locked();
    return m_mountPoints.Backup();
}

bool ZXB::Backup(std::map<xmlNodePtr, bool>& changed) {
    Lock lock = Locked();
    std::map<xmlNodePtr, bool> failed;
    const bool ok = m_mountPoints.Backup(changed, failed);
    // Nodes that failed are queued again under the same hold of the lock, so DeleteList cannot
    // free one of them in between.
    if (!failed.empty())
        m_backup->Requeue(failed);
    return ok;
}

bool ZXB::BackupPending() {
    Lock lock = Locked();
    // Taken and written under one hold of the lock. DeleteList frees nodes under it too, so no
    // node in this map can vanish before it is written.
    std::map<xmlNodePtr, bool> changed = m_backup->TakePending();
    std::map<xmlNodePtr, bool> failed;
    const bool ok = m_mountPoints.Backup(changed, failed);
    if (!failed.empty())
        m_backup->Requeue(failed);
    return ok;
}

void ZXB::SignalActivity(xmlNodePtr node) {
    m_backup->SignalActivity(node);
}

void ZXB::SignalDeleted(std::list<xmlNodePtr>& nodes) {
    m_backup->SignalDeleted(nodes);
}

// ---- edits ---------------------------------------------------------------------------------------------

void ZXB::DoAddLeaf(const std::string& path, const std::string& value, const ZXBUser& user, bool silent, bool force) {
    // The arguments are checked before the lock is taken, so a bad call neither waits nor changes
    // the tree.
    if (path.empty())
        throw ZXB_Exception("No path parameter");
    if (user.xmlNode == nullptr)
        throw ZXB_Exception("No node parameter");
    if (!ZXBHelper_IsXmlText(value))
        throw ZXB_Exception("Invalid value for " + path);
    xmlNodePtr attached = nullptr;
    {
        Lock lock = Locked();
        xmlNodePtr start = user.xmlNode->children != nullptr ? user.xmlNode->children : user.xmlNode;
        if (!HasWriteAuth(user.id, start))
            throw ZXB_Unauthorized("DoAddLeaf" + path);
        attached = ZXBHelper_AddNode(user.xmlNode, path, value, force);
    }
    // A silent caller answers for the save itself. MountPointEx2 adds its list items this way,
    // after DeleteList has signalled the list.
    if (!silent)
        SignalActivity(attached);
}

void ZXB::AddXml(const std::string& xml, const std::string& path, const ZXBUser& user, bool silent) {
    xmlNodePtr copy = nullptr;
    {
        Lock lock = Locked();
        // The place must exist already: unlike SetValue, this lookup creates no nodes.
        xmlNodePtr node = ZXBHelper_GetXmlNodePtr(user.xmlNode != nullptr ? user.xmlNode : m_root, path, false);
        if (!HasWriteAuth(user.id, node))
            throw ZXB_Unauthorized("AddXml" + path);
        copy = ZXBHelper_AddXml(node, path, xml);
    }
    if (!silent)
        SignalActivity(copy);
}

// Empties a list but keeps the list node. Rights, kind and use are all checked before the first
// change, so a refusal leaves every item in place.
void ZXB::DeleteList(const std::string& path, const ZXBUser& user) {
    xmlNodePtr list = nullptr;
    {
        Lock lock = Locked();
        list = ZXBHelper_GetXmlNodePtr(user.xmlNode != nullptr ? user.xmlNode : m_root, path, false);
        if (!HasWriteAuth(user.id, list))
            throw ZXB_Unauthorized("DeleteList" + path);
        if (!ZXBHelper_IsAList(list))
            throw ZXB_NotAList(path);
        // Mount-point handles point straight at tree nodes, so freeing a node in use would leave a
        // handle with a dangling pointer.
        if (ZXBHelper_CheckTreeListUsage(list->children))
            throw ZXB_NodeInUse(path);
        std::list<xmlNodePtr> gone;
        ZXBHelper_GetNodeList(list->children, gone);
        // Before the nodes are freed and under the lock: a save never meets a freed node, nor a
        // new node at a reused address that lost its change.
        SignalDeleted(gone);
        // Takes the first child each time, as a freed item can no longer lead to the next.
        // Unlinking comes first because xmlFreeNode does not detach the node from its parent.
        while (list->children != nullptr) {
            xmlNodePtr item = list->children;
            xmlUnlinkNode(item);
            xmlFreeNode(item);
        }
    }
    // The list node itself survives, and signalling it gets the emptied list saved.
    SignalActivity(list);
}

// Gives a handle that is about to go a short time to do so. A node counts as in use only if it is
// still used after the wait.
bool ZXB::InUse(xmlNodePtr node) {
    Lock lock = Locked();
    if (!m_mountPoints.IsUsed(node, false))
        return false;
    // The wait gives up the lock, so that another thread can enter DelMountPoint, which notifies
    // this condition. The use is checked again because a wait may also end by timeout or without
    // cause.
    m_cond.m_cond.wait_for(lock, m_timing.inUseWait);
    if (!m_mountPoints.IsUsed(node, false))
        return false;
    TRI_LOG(LOG_MODULE_ZXB, LOG_LEVEL_CRIT, "Node is in use!!! " << static_cast<const void*>(node));
    return true;
}

// ---- mounting ------------------------------------------------------------------------------------------

xmlNodePtr ZXB::AddMountPoint(const std::string& path, const std::string& file, bool byXPath) {
    Lock lock = Locked();
    xmlNodePtr node = byXPath ? FindXmlNodePtr(path, m_root) : ZXBHelper_GetXmlNodePtr(m_root, path, false);
    if (node == nullptr)
        throw ZXB_PathNotFound(path);
    // Without a file the node is only registered as used; nothing is merged.
    if (file.empty()) {
        m_mountPoints.Add(node, "");
        return node;
    }
    // An item of a list has no file of its own: emptying the list would free a mounted node.
    if (ZXBHelper_IsAListHerit(node->parent))
        throw ZXB_Exception("Cannot mount a file inside a list : " + path);
    // The order decides which values win: the initial file is merged first, the saved values over
    // it. A failure here leaves the function before the mount is registered, while a missing
    // backup is accepted.
    ZXBHelper_Merge(node, Join(m_initDir, file + ".xml"));
    try {
        ZXBHelper_Merge(m_root, Join(m_backupDir, file + ".xml"));
    } catch (const ZXB_Exception&) {
        TRI_LOG(LOG_MODULE_ZXB, LOG_LEVEL_DEBUG, "No backup file");
    }
    m_mountPoints.Add(node, file + ".xml");
    return node;
}

xmlNodePtr ZXB::AddMountPoint(xmlNodePtr node, const std::string& path, bool byXPath) {
    if (node == nullptr)
        throw ZXB_PathNotFound(path);
    Lock lock = Locked();
    // As a value is written below a node without children: the path's first component names a
    // new child, never a sibling of the node.
    if (!byXPath && node->children == nullptr && !path.empty()) {
        const std::string first = FirstComponent(path);
        if (first.empty())
            throw ZXB_Exception("Invalid path : " + path);
        ZXBHelper_CreateNode(node, first);
    }
    // An empty path mounts the node itself. Otherwise the lookup starts among the children,
    // including the one just created above.
    xmlNodePtr start = node->children != nullptr && !path.empty() ? node->children : node;
    // The path lookup creates missing nodes, whereas an XPath can only find existing ones.
    xmlNodePtr target = byXPath ? FindXmlNodePtr(path, start) : ZXBHelper_GetXmlNodePtr(start, path, true);
    if (target == nullptr)
        throw ZXB_PathNotFound(path);
    m_mountPoints.Add(target, "");
    return target;
}

void ZXB::DelMountPoint(xmlNodePtr node, const std::string& file) {
    {
        Lock lock = Locked();
        if (node == nullptr)
            throw ZXB_Exception("del parent not found");
        if (!file.empty()) {
            // The changes waiting for this file go to it now: once unmounted the node has none.
            std::map<xmlNodePtr, bool> below = m_backup->TakePendingBelow(node);
            std::map<xmlNodePtr, bool> failed;
            // Changes that could not be written go back into the queue instead of being dropped
            // with the mount.
            if (!below.empty() && !m_mountPoints.Backup(below, failed))
                m_backup->Requeue(failed);
        }
        // The name must carry ".xml" as it did when AddMountPoint registered it.
        m_mountPoints.Del(node, file.empty() ? std::string() : file + ".xml");
    }
    // Wakes a thread that waits in InUse for a handle to go. The lock is already released, so that
    // thread can go on at once.
    m_cond.m_cond.notify_one();
}

bool ZXB::IsMountedWith(xmlNodePtr node, const std::string& file) {
    Lock lock = Locked();
    // The name is compared as it stands. Unlike DelMountPoint, nothing is appended to it here.
    for (const auto& name : m_mountPoints.Files(node))
        if (name == file)
            return true;
    return false;
}

} // namespace ZXBMod
