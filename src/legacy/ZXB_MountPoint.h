// The handle through which the rest of the system works on one node of the configuration
// database. Making a handle mounts its node: the node counts as in use until the handle is
// destroyed, and a file-backed handle fills it from its shipped and saved files first (ZXB.h).
//
// Four kinds: file-backed (parent path, name and file), by path or XPath (no file), child of
// another handle (the relative path walked with creation) and copies (no mount of their own;
// the item handles of the iterators are copies pointed at each item).
//
// Two walks over the node's children: begin()/end() over a snapshot copy, without lock; and
// beginLocked()/endLocked() over the live tree, holding the database lock from the iterator's
// construction (before it reads the first child) until it passes its last item or is destroyed.
//
// A handle is used by one thread at a time; each operation takes the database lock.
#pragma once

#include "legacy/ZXB.h"

#include <libxml/tree.h>

#include <cstddef>
#include <iterator>
#include <memory>
#include <string>

namespace ZXBMod {

// True when both characters are "/": the predicate of the collapse of slash runs.
bool both_slashes(char a, char b);

class ZXB_MountPoint {
public:
    // Mounts parentPath + "/" + name, backed by "init/<file>.xml" and "data/backup/<file>.xml"
    // when file is not empty.
    ZXB_MountPoint(const std::string& parentPath, const std::string& name, const std::string& file);
    // Mounts the node of the path ("/" for an empty one) or of the XPath expression.
    ZXB_MountPoint(const std::string& path, bool byXPath);
    // Mounts the node at relPath below the parent's node, missing elements created.
    ZXB_MountPoint(ZXB_MountPoint& parent, const std::string& relPath);
    // The same node, mounting nothing.
    ZXB_MountPoint(const ZXB_MountPoint& other);
    ZXB_MountPoint& operator=(const ZXB_MountPoint&) = delete;
    // Unmounts what it mounted; failures are logged, never thrown.
    virtual ~ZXB_MountPoint();

    std::string GetValue() const;
    void AddXml(const std::string& xml, const std::string& path);
    std::string GetAttribute(const std::string& name, const std::string& path) const;
    void DeleteList(const std::string& path);
    // The handle's path, or the node's path from the root.
    std::string Path() const;

    const ZXBUser& User() const { return m_user; }
    ZXB& Db() const { return *m_db; }

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = ZXB_MountPoint;
        using difference_type = std::ptrdiff_t;
        using pointer = const ZXB_MountPoint*;
        using reference = const ZXB_MountPoint&;

        const_iterator() = default;
        // ZXB_Exception "xml copy node list failed" when the copy cannot be made.
        explicit const_iterator(const ZXB_MountPoint* mp);
        const_iterator(const const_iterator&) = delete;
        const_iterator& operator=(const const_iterator&) = delete;
        const_iterator(const_iterator&& other) noexcept;
        virtual ~const_iterator();

        const_iterator& operator++();
        bool operator==(const const_iterator& other) const { return m_current == other.m_current; }
        bool operator!=(const const_iterator& other) const { return !(*this == other); }
        reference operator*() const { return *m_item; }
        pointer operator->() const { return m_item.get(); }

    private:
        xmlNodePtr m_current = nullptr;
        xmlNodePtr m_copy = nullptr;
        std::unique_ptr<ZXB_MountPoint> m_item;
    };

    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = ZXB_MountPoint;
        using difference_type = std::ptrdiff_t;
        using pointer = ZXB_MountPoint*;
        using reference = ZXB_MountPoint&;

        iterator() = default;
        explicit iterator(const ZXB_MountPoint* mp);
        iterator(const iterator&) = delete;
        iterator& operator=(const iterator&) = delete;
        iterator(iterator&& other) noexcept;
        virtual ~iterator();

        iterator& operator++();
        bool operator==(const iterator& other) const { return m_current == other.m_current; }
        bool operator!=(const iterator& other) const { return !(*this == other); }
        reference operator*() const { return *m_item; }
        pointer operator->() const { return m_item.get(); }

    private:
        void Release();

        xmlNodePtr m_current = nullptr;
        xmlNodePtr m_node = nullptr;
        ZXB* m_db = nullptr;
        std::unique_ptr<ZXB_MountPoint> m_item;
    };

    const_iterator begin() const { return const_iterator(this); }
    const_iterator end() const { return const_iterator(); }
    iterator beginLocked() { return iterator(this); }
    iterator endLocked() { return iterator(); }

private:
    void Init(bool byXPath);
    void PointAt(xmlNodePtr node) { m_user.xmlNode = node; }

    std::string m_path;
    std::string m_name;
    std::string m_file;
    ZXB* m_db = nullptr;
    ZXBUser m_user;
    bool m_mounted = false;
};

} // namespace ZXBMod
