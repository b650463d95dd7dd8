#include "web/model/ObjectRegistry.h"

#include "foundation/base/Assert.h"

#include <sstream>

namespace repos {

int64_t objectCounter = 1;
constinit Mutex mutexObjectCounter{Mutex::MUTEX_TYPE_PLAIN};

namespace {

std::string NextCounterName(std::string prefix) {
    LockScope lock(mutexObjectCounter);
    return prefix + std::to_string(objectCounter++);
}

std::string ObjectName(std::string name) {
    if (!name.empty() && name.back() != '.')
        return name;
    return NextCounterName(std::move(name));
}

} // namespace

// ---- ZxNode ---------------------------------------------------------------------------------

ZxNode::ZxNode(std::string name) : m_name(std::move(name)) {
    registerCapability(ZxCapContainer::ID, this, true);
}

ZxNode::~ZxNode() = default;

void ZxNode::registerCapability(int id, ZxCapability* capability, bool shared) {
    LockScope lock(m_mutex);
    m_capabilities[id] = {capability, shared};
}

ZxCapability* ZxNode::findCapability(int id, bool& shared) {
    LockScope lock(m_mutex);
    auto found = m_capabilities.find(id);
    if (found == m_capabilities.end()) {
        shared = false;
        return nullptr;
    }
    shared = found->second.second;
    return found->second.first;
}

ZxCapability* ZxNode::getCapability(int id, bool sharedOnly) {
    bool shared = false;
    ZxCapability* capability = findCapability(id, shared);
    if (capability != nullptr && (!sharedOnly || shared))
        return capability;
    ZxNode* parent = getParent();
    return parent == nullptr ? nullptr : parent->getCapability(id, true);
}

void ZxNode::unRegisterCapabilities(ZxObject* object) {
    ZxCapability* part = object;
    LockScope lock(m_mutex);
    for (auto it = m_capabilities.begin(); it != m_capabilities.end();) {
        if (it->second.first == part)
            it = m_capabilities.erase(it);
        else
            ++it;
    }
}

std::vector<std::string> ZxNode::split(const std::string& text, char separator) {
    std::vector<std::string> elements;
    std::istringstream stream(text);
    std::string element;
    while (std::getline(stream, element, separator))
        elements.push_back(element);
    return elements;
}

ZxNode* ZxNode::getNode(std::string path, bool create) {
    std::vector<std::string> names = split(path, '.');
    return getNode(names, 0, create);
}

ZxNode* ZxNode::getNode(std::vector<std::string>& names, int index, bool create) {
    if (names.empty() || index < 0 || static_cast<size_t>(index) >= names.size())
        return nullptr;
    ZxNode* child = findNode(names[static_cast<size_t>(index)], create);
    if (child == nullptr || static_cast<size_t>(index) + 1 == names.size())
        return child;
    auto* container = dynamic_cast<ZxCapContainer*>(child->getCapability(ZxCapContainer::ID));
    return container == nullptr ? nullptr : container->getNode(names, index + 1, create);
}

ZxNode* ZxNode::findNode(std::string name, bool create) {
    LockScope lock(m_mutex);
    auto found = m_children.find(name);
    if (found != m_children.end())
        return found->second;
    if (!create)
        return nullptr;
    m_created.push_back(std::make_unique<ZxNode>(name));
    ZxNode* child = m_created.back().get();
    child->m_parent.store(this);
    m_children[name] = child;
    return child;
}

void ZxNode::addNode(std::string name, ZxNode* node) {
    LockScope lock(m_mutex);
    m_children[name] = node;
    if (node != nullptr)
        node->m_parent.store(this);
}

std::vector<ZxNode*> ZxNode::children() {
    LockScope lock(m_mutex);
    std::vector<ZxNode*> list;
    list.reserve(m_children.size());
    for (const auto& [name, child] : m_children) {
        if (child != nullptr)
            list.push_back(child);
    }
    return list;
}

void ZxNode::listSharedObjects(std::vector<std::string>& names) {
    for (ZxNode* child : children()) {
        if (auto* object = dynamic_cast<ZxObject*>(child->getCapability(ZxObject::ID)))
            names.push_back(object->getName());
        if (auto* container = dynamic_cast<ZxCapContainer*>(child->getCapability(ZxCapContainer::ID)))
            container->listSharedObjects(names);
    }
}

void ZxNode::listCapabilities(int id, std::vector<ZxCapability*>& found) {
    for (ZxNode* child : children()) {
        ZxCapability* capability = child->getCapability(id);
        if (dynamic_cast<ZxObject*>(capability) != nullptr)
            found.push_back(capability);
        if (auto* container = dynamic_cast<ZxCapContainer*>(child->getCapability(ZxCapContainer::ID)))
            container->listCapabilities(id, found);
    }
}

// ---- ZxObject -------------------------------------------------------------------------------

ZxObject::ZxObject() : m_name(NextCounterName({})) {}

ZxObject::ZxObject(std::string name) : m_name(ObjectName(std::move(name))) {}

ZxObject::~ZxObject() {
    unRegister();
}

void ZxObject::setNode(ZxNode* node) {
    m_node.store(node);
    if (node != nullptr)
        node->registerCapability(ZxObject::ID, this, false);
}

void ZxObject::unRegister() {
    ZxNode* node = m_node.exchange(nullptr);
    if (node != nullptr)
        node->unRegisterCapabilities(this);
}

// ---- ObjectRegistry -------------------------------------------------------------------------

ObjectRegistry::ObjectRegistry() = default;

void ObjectRegistry::registerSharedObject(ZxObject* object) {
    if (object == nullptr)
        return;
    ZxNode* node = m_root.getNode(object->getName(), true);
    U_ASSERT(node != NULL);
    if (node != nullptr)
        object->setNode(node);
}

ZxCapability* ObjectRegistry::getCapability(int id, const std::string& path) {
    ZxNode* node = m_root.getNode(path, false);
    return node == nullptr ? nullptr : node->getCapability(id);
}

std::shared_ptr<ZxCapability> ObjectRegistry::getCapability(const std::string& path, int id) {
    ZxCapability* capability = getCapability(id, path);
    if (capability == nullptr)
        return nullptr;
    // Registered objects outlive their registration; the pointer is lent, not shared.
    return std::shared_ptr<ZxCapability>(capability, [](ZxCapability*) {});
}

void ObjectRegistry::listSharedObjects(std::vector<std::string>& names) {
    m_root.listSharedObjects(names);
}

void ObjectRegistry::listCapabilities(int id, std::vector<ZxCapability*>& found) {
    m_root.listCapabilities(id, found);
}

void ObjectRegistry::listSharedObjects(std::string path, std::vector<std::string>& names) {
    if (ZxNode* node = m_root.getNode(path, false))
        node->listSharedObjects(names);
}

void ObjectRegistry::listCapabilities(int id, std::string path, std::vector<ZxCapability*>& found) {
    if (ZxNode* node = m_root.getNode(path, false))
        node->listCapabilities(id, found);
}

void registerWebContextOnNode(ZxNode* node, ZxCapWebServiceContext* context) {
    if (node == nullptr)
        return;
    ZxCapability* part = context;
    node->registerCapability(ZxCapWebContext::ID, part, false);
    node->registerCapability(ZxCapWebServiceContext::ID, part, false);
}

} // namespace repos
