/*
 * Binds a handle to one database node: the constructors mount the node and keep its pointer in
 * m_user, the operations pass that user on to the database, and the destructor unmounts. Copies
 * share the node but own no mount, which lets both iterators reuse one copy as a movable item. The
 * snapshot iterator owns a copied subtree, while the live iterator owns a hold on the database
 * lock, and each gives it up exactly once, even after a move.
 */
#include "legacy/ZXB_MountPoint.h"

#include "gateway/Logger.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace ZXBMod {

// Given to std::unique, it keeps the first slash of each run: "/" and "com" join to "//com", which
// becomes "/com".
bool both_slashes(char a, char b) {
    return a == '/' && b == '/';
}

ZXB_MountPoint::ZXB_MountPoint(const std::string& parentPath, const std::string& name, const std::string& file)
    : m_path(parentPath + "/" + name), m_name(name), m_file(file) {
    Init(false);
}

ZXB_MountPoint::ZXB_MountPoint(const std::string& path, bool byXPath) : m_path(path.empty() ? "/" : path) {
    Init(byXPath);
}

// m_path and m_file stay empty, so Path() asks the database and the unmount passes the same empty
// file name as the mount.
ZXB_MountPoint::ZXB_MountPoint(ZXB_MountPoint& parent, const std::string& relPath) : m_db(ZXB::getConcreteInstance()) {
    m_user.xmlNode = m_db->AddMountPoint(parent.m_user.xmlNode, relPath, false);
    m_mounted = true;
}

// m_mounted stays false, so destroying a copy withdraws nothing. m_path is left empty because
// PointAt may move the copy to another node, and Path() must then follow the node.
ZXB_MountPoint::ZXB_MountPoint(const ZXB_MountPoint& other) : m_db(other.m_db), m_user(other.m_user) {}

void ZXB_MountPoint::Init(bool byXPath) {
    m_path.erase(std::unique(m_path.begin(), m_path.end(), both_slashes), m_path.end());
    m_db = ZXB::getConcreteInstance();
    m_user.xmlNode = m_db->AddMountPoint(m_path, m_file, byXPath);
    m_mounted = true;
}

ZXB_MountPoint::~ZXB_MountPoint() {
    if (!m_mounted)
        return;
    try {
        m_db->DelMountPoint(m_user.xmlNode, m_file);
    } catch (const std::exception& e) {
        TRI_LOG(LOG_MODULE_ZXB, LOG_LEVEL_ERROR, "Cannot delete mount point " << e.what());
    }
}

std::string ZXB_MountPoint::GetValue() const {
    return m_db->GetValue("", m_user);
}

void ZXB_MountPoint::AddXml(const std::string& xml, const std::string& path) {
    m_db->AddXml(xml, path, m_user, false);
}

std::string ZXB_MountPoint::GetAttribute(const std::string& name, const std::string& path) const {
    return m_db->GetAttribute(path, name, m_user);
}

void ZXB_MountPoint::DeleteList(const std::string& path) {
    m_db->DeleteList(path, m_user);
}

std::string ZXB_MountPoint::Path() const {
    return !m_path.empty() ? m_path : m_db->Path(m_user, false);
}

// ---- snapshot walk -----------------------------------------------------------------------------------

ZXB_MountPoint::const_iterator::const_iterator(const ZXB_MountPoint* mp) {
    xmlNodePtr node = mp->m_user.xmlNode;
    if (node == nullptr || node->doc == nullptr)
        return;
    // The node alone is copied (not its following siblings, which the walk never visits).
    m_copy = xmlDocCopyNode(node, node->doc, 1);
    if (m_copy == nullptr)
        throw ZXB_Exception("xml copy node list failed");
    // The copied node has no parent, so climbing from an item ends there and does not reach the
    // live ancestors. Without children m_current stays null and the iterator already equals end().
    m_current = m_copy->children;
    if (m_current == nullptr)
        return;
    m_item = std::make_unique<ZXB_MountPoint>(*mp);
    m_item->PointAt(m_current);
}

// The source is left with null pointers, so the copied subtree is freed by one iterator only.
ZXB_MountPoint::const_iterator::const_iterator(const_iterator&& other) noexcept
    : m_current(std::exchange(other.m_current, nullptr)), m_copy(std::exchange(other.m_copy, nullptr)),
      m_item(std::move(other.m_item)) {}

ZXB_MountPoint::const_iterator::~const_iterator() {
    // The item points into the copy, so it goes first.
    m_item.reset();
    if (m_copy != nullptr)
        xmlFreeNode(m_copy);
}

ZXB_MountPoint::const_iterator& ZXB_MountPoint::const_iterator::operator++() {
    if (m_current == nullptr)
        return *this;
    m_current = m_current->next;
    if (m_current == nullptr)
        m_item.reset();
    else
        m_item->PointAt(m_current);
    return *this;
}

// ---- live walk -----------------------------------------------------------------------------------------

ZXB_MountPoint::iterator::iterator(const ZXB_MountPoint* mp) {
    xmlNodePtr node = mp->m_user.xmlNode;
    if (node == nullptr || node->doc == nullptr)
        return;
    m_db = mp->m_db;
    m_node = node;
    // Locked before the first child is read: another thread may be changing the list.
    m_db->LockDb();
    // From here on a non-null m_item also means that the lock is held; Release relies on it.
    m_item = std::make_unique<ZXB_MountPoint>(*mp);
    m_current = node->children;
    m_item->PointAt(m_current);
    if (m_current == nullptr)
        m_item->PointAt(nullptr); // an empty list: the lock is released at destruction
}

ZXB_MountPoint::iterator::iterator(iterator&& other) noexcept
    : m_current(std::exchange(other.m_current, nullptr)), m_node(std::exchange(other.m_node, nullptr)),
      m_db(std::exchange(other.m_db, nullptr)), m_item(std::move(other.m_item)) {}

ZXB_MountPoint::iterator::~iterator() {
    Release();
}

void ZXB_MountPoint::iterator::Release() {
    // After the last item the lock has already been given back, and this test keeps the destructor
    // from unlocking a second time. A loop left early still holds it until destruction.
    if (!m_item)
        return;
    m_item.reset();
    m_db->UnlockDb();
}

ZXB_MountPoint::iterator& ZXB_MountPoint::iterator::operator++() {
    if (m_current == nullptr)
        return *this;
    // Reads the link from the current node, so the loop body must not free that node before
    // stepping.
    m_current = m_current->next;
    if (m_current == nullptr)
        Release();
    else
        m_item->PointAt(m_current);
    return *this;
}

} // namespace ZXBMod
