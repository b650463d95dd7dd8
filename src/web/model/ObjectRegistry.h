// The object and capability registry of the web model: one process-wide tree of named nodes, in
// which the objects that serve the web pages and the scripts (the model controller and context,
// the native web contexts, the script registry) publish what they can do under small integer
// ids. The legacy endpoints of the web server find them by dotted path ("model", "scripts",
// "contexts.eth0") and capability id through repos::Objects, which ObjectRegistry implements.
//
// Ids: 1 the object living at the node (ZxObject), 2 the node itself as container of its
// children (ZxCapContainer, shared), 4 web controller, 5 web context, 6 web-service context,
// 7 Lua interpreter (web/http/Repository.h). A node sees its own capabilities and, from its
// ancestors, only the shared ones.
//
// Ownership: the registry stores plain pointers; it owns neither the objects nor their
// capabilities, and an object removes its own entries when it is destroyed (objects with threads
// or owners that may call them do so first thing in their own destructors). Nodes are created by
// registration and live as long as the tree: the tree only grows.
//
// Locking: each node guards its two maps with its own recursive mutex, held for one map access at
// a time; a lookup climbing to a parent or descending to a child holds one node's mutex at a time.
// Listing walks copy a node's children under its mutex and walk the copy, so two walks never hold
// each other's nodes. The naming counter has its own plain mutex.
#pragma once

#include "gateway/Mutex.h"
#include "gateway/Singleton.h"
#include "web/http/Repository.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace repos {

class ZxNode;
class ZxObject;

// Process-wide counter naming the objects built without a name (or with one ending in "."):
// starts at 1, taken and increased under mutexObjectCounter.
extern int64_t objectCounter;
extern Mutex mutexObjectCounter;

class ZxCapContainer : public virtual ZxCapability {
public:
    static constexpr int ID = 2;
    virtual void addNode(std::string name, ZxNode* node) = 0;
    // The node of names[index..] below this one (created on the way when `create`); null when
    // there is none.
    virtual ZxNode* getNode(std::vector<std::string>& names, int index, bool create) = 0;
    // Appends the names of the objects of every node below this one, depth first.
    virtual void listSharedObjects(std::vector<std::string>& names) = 0;
    // Appends the capability `id` of every node below this one that belongs to a ZxObject.
    virtual void listCapabilities(int id, std::vector<ZxCapability*>& found) = 0;
};

class ZxNode : public ZxCapContainer {
public:
    // Empty maps, no parent; the node registers itself as its capability 2, shared.
    explicit ZxNode(std::string name);
    ~ZxNode() override;
    ZxNode(const ZxNode&) = delete;
    ZxNode& operator=(const ZxNode&) = delete;

    const std::string& getName() const { return m_name; }
    ZxNode* getParent() const { return m_parent.load(); }

    // Sets the entry of `id`, replacing an earlier one.
    void registerCapability(int id, ZxCapability* capability, bool shared);
    // The entry of `id` and its shared flag; null (and false) when none.
    ZxCapability* findCapability(int id, bool& shared);
    // The node's own entry of `id` (only a shared one when `sharedOnly`), else the nearest
    // ancestor's shared entry; null when none.
    ZxCapability* getCapability(int id, bool sharedOnly);
    ZxCapability* getCapability(int id) { return getCapability(id, false); }
    // Removes every entry, of any id, that is the object's ZxCapability part.
    void unRegisterCapabilities(ZxObject* object);

    // The elements of the text cut at every separator: two separators in a row give an empty
    // element, a leading one a leading empty element, a trailing one nothing; "" gives none.
    static std::vector<std::string> split(const std::string& text, char separator);

    // The node at the dotted path below this one; null when there is none (or the path is empty).
    ZxNode* getNode(std::string path, bool create);
    ZxNode* getNode(std::vector<std::string>& names, int index, bool create) override;
    // The child of that name, created when missing and `create`; null otherwise.
    ZxNode* findNode(std::string name, bool create);
    // Puts the node under that name (replacing an earlier child) and makes this node its parent.
    void addNode(std::string name, ZxNode* node) override;

    void listSharedObjects(std::vector<std::string>& names) override;
    void listCapabilities(int id, std::vector<ZxCapability*>& found) override;

private:
    // The children, copied under the mutex.
    std::vector<ZxNode*> children();

    const std::string m_name;
    std::atomic<ZxNode*> m_parent{nullptr};
    Mutex m_mutex{Mutex::MUTEX_TYPE_RECURSIVE};
    std::map<int, std::pair<ZxCapability*, bool>> m_capabilities;
    std::map<std::string, ZxNode*> m_children;
    // The children this node created, destroyed with it.
    std::vector<std::unique_ptr<ZxNode>> m_created;
};

// The object that lives at a node (capability 1). Classes that offer more capabilities override
// setNode, call this one first and register their further ids with the same ZxCapability part.
class ZxObject : public virtual ZxCapability {
public:
    static constexpr int ID = 1;

    // Named by the counter alone.
    ZxObject();
    // The name as given, completed by the counter when it is empty or ends in ".".
    explicit ZxObject(std::string name);
    // Removes the object's entries from its node.
    ~ZxObject() override;
    ZxObject(const ZxObject&) = delete;
    ZxObject& operator=(const ZxObject&) = delete;

    // Records the node and registers the object there as capability 1, not shared.
    virtual void setNode(ZxNode* node);
    ZxNode* getNode() const { return m_node.load(); }
    // The object's path in the registry.
    const std::string& getName() const { return m_name; }

protected:
    // Removes the object's entries from its node now (idempotent): for destructors that must not
    // be reached through the registry once they begin.
    void unRegister();

    std::atomic<ZxNode*> m_node{nullptr};
    std::string m_name;
};

// The registry: the root node (empty name) and the walks and lookups from it.
class ObjectRegistry : public Objects, public Singleton<ObjectRegistry, ObjectRegistry> {
public:
    ObjectRegistry();
    ObjectRegistry(const ObjectRegistry&) = delete;
    ObjectRegistry& operator=(const ObjectRegistry&) = delete;

    // Creates the nodes of the object's name and calls its setNode with the last one. A name
    // that yields no node fails the precondition "node != NULL" and registers nothing.
    void registerSharedObject(ZxObject* object);
    // The capability `id` seen from the node at the path; null when the path names no node.
    ZxCapability* getCapability(int id, const std::string& path);
    // repos::Objects: the same as a shared pointer that does not own the capability.
    std::shared_ptr<ZxCapability> getCapability(const std::string& path, int id) override;

    void listSharedObjects(std::vector<std::string>& names);
    void listCapabilities(int id, std::vector<ZxCapability*>& found);
    // The walks from the node at the path; nothing is appended when there is none.
    void listSharedObjects(std::string path, std::vector<std::string>& names);
    void listCapabilities(int id, std::string path, std::vector<ZxCapability*>& found);

    ZxNode& root() { return m_root; }

private:
    ZxNode m_root{""};
};

// A web context placed on a node answers both as a web context and as a web-service context;
// nothing is registered for a null node.
void registerWebContextOnNode(ZxNode* node, ZxCapWebServiceContext* context);

} // namespace repos
