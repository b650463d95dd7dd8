// A stand-in for the previous generation's XML configuration database, read with libxml2 from
// one XML text (the database's base file): a mount is the element at parentPath + "/" + name,
// keys walk child elements by name, a list's items are the element children of its node, and a
// record picked by XPath is read from the first node the expression (from the view's path)
// selects. A missing path throws, as the database does, so that the record framework keeps the
// member's default. The text is parsed at the first mount, as the database is loaded on first
// use; a text with no root element makes every mount throw. Records every mount and every
// destruction of the instance. Read only; header only, for programs that link libxml2.
#pragma once

#include "app/ZxbDatabase.h"
#include "foundation/base/Log.h"
#include "foundation/utils/Exceptions.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tolmtest {

class FakeZxbMountPoint : public Tolm2Fw::ZxbMountPoint {
public:
    using Record = UtilsCpp::DtObject<UtilsCpp::StringExDtSource>;

    FakeZxbMountPoint(xmlDocPtr doc, xmlNodePtr node, int logId)
        : ZxbMountPoint(logId, "ZXB2"), m_doc(doc), m_node(node) {}

    void _GetString(std::string& value, const std::string& key) override { value = Value(Walk(key)); }
    void _GetStringList(std::vector<std::string>& values, const std::string& key) override {
        std::vector<std::string> out;
        for (xmlNodePtr item : Items(Walk(key))) {
            std::string text = Value(item);
            if (!text.empty())
                out.push_back(std::move(text));
        }
        values = std::move(out);
    }
    void _GetDtObject(Record& record, const std::string& key) override {
        FakeZxbMountPoint view(m_doc, Walk(key), m_logModule);
        record.LoadFrom(view);
    }
    void _GetDtObjectList(UtilsCpp::AnonymousContainer<Record>& container, const std::string& key) override {
        std::vector<std::unique_ptr<FakeZxbMountPoint>> views;
        std::vector<FakeZxbMountPoint*> elements;
        for (xmlNodePtr item : Items(Walk(key))) {
            views.push_back(std::make_unique<FakeZxbMountPoint>(m_doc, item, m_logModule));
            elements.push_back(views.back().get());
        }
        UtilsCpp::LoadDtObjectList(container, elements);
    }
    void _SetString(const std::string&, const std::string&) override { ReadOnly(); }
    void _SetStringList(const std::vector<std::string>&, const std::string&) override { ReadOnly(); }
    void _SetDtObject(Record&, const std::string&) override { ReadOnly(); }
    void _SetDtObjectList(std::vector<Record*>&, const std::string&) override { ReadOnly(); }

    void GetDtObjectXPath(Tolm2Fw::ZxbObject& record, const std::string& xpath) noexcept override {
        xmlNodePtr node = nullptr;
        xmlChar* path = xmlGetNodePath(m_node);
        const std::string expression = std::string(reinterpret_cast<const char*>(path)) + "/" + xpath;
        xmlFree(path);
        xmlXPathContextPtr context = xmlXPathNewContext(m_doc);
        xmlXPathObjectPtr result =
            context != nullptr ? xmlXPathEvalExpression(BAD_CAST expression.c_str(), context) : nullptr;
        if (result != nullptr && result->nodesetval != nullptr && result->nodesetval->nodeNr > 0)
            node = result->nodesetval->nodeTab[0];
        xmlXPathFreeObject(result);
        xmlXPathFreeContext(context);
        if (node == nullptr) {
            U_LogWarning(m_logModule, "%s : cannot get %s\n", m_name, xpath.c_str());
            return;
        }
        FakeZxbMountPoint view(m_doc, node, m_logModule);
        record.LoadFrom(view);
    }

    // The element at the slash-separated path below `from`; throws when a component is missing.
    static xmlNodePtr WalkFrom(xmlNodePtr from, const std::string& path) {
        xmlNodePtr node = from;
        size_t begin = path.empty() || path[0] != '/' ? 0 : 1;
        while (begin < path.size()) {
            size_t end = path.find('/', begin);
            const std::string name = path.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
            xmlNodePtr child = node->children;
            while (child != nullptr &&
                   !(child->type == XML_ELEMENT_NODE && name == reinterpret_cast<const char*>(child->name)))
                child = child->next;
            if (child == nullptr)
                throw std::runtime_error("Path not found : " + path);
            node = child;
            if (end == std::string::npos)
                break;
            begin = end + 1;
        }
        return node;
    }

private:
    xmlNodePtr Walk(const std::string& key) const { return WalkFrom(m_node, key); }
    // The text of the element's first child when that is text, else "".
    static std::string Value(xmlNodePtr node) {
        xmlNodePtr first = node->children;
        if (first == nullptr || first->type != XML_TEXT_NODE || first->content == nullptr)
            return {};
        return reinterpret_cast<const char*>(first->content);
    }
    static std::vector<xmlNodePtr> Items(xmlNodePtr list) {
        std::vector<xmlNodePtr> items;
        for (xmlNodePtr child = list->children; child != nullptr; child = child->next)
            if (child->type == XML_ELEMENT_NODE)
                items.push_back(child);
        return items;
    }
    [[noreturn]] static void ReadOnly() { throw UtilsCpp::NotImplementedException("read-only legacy database"); }

    xmlDocPtr m_doc;
    xmlNodePtr m_node;
};

class FakeZxbDatabase : public Tolm2Fw::ZxbDatabase {
public:
    struct Mount {
        std::string parentPath, name, file;
    };

    explicit FakeZxbDatabase(std::string xml) : m_xml(std::move(xml)) {}
    ~FakeZxbDatabase() override { Free(); }

    std::unique_ptr<Tolm2Fw::ZxbMountPoint> MountPointEx2(const std::string& parentPath, const std::string& name,
                                                          const std::string& file, int logId) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_mounts.push_back({parentPath, name, file});
        if (m_doc == nullptr)
            m_doc = xmlReadMemory(m_xml.data(), static_cast<int>(m_xml.size()), "VM.xml", nullptr,
                                  XML_PARSE_RECOVER | XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_NOERROR |
                                      XML_PARSE_NOWARNING);
        xmlNodePtr root = m_doc != nullptr ? xmlDocGetRootElement(m_doc) : nullptr;
        if (root == nullptr || std::strcmp(reinterpret_cast<const char*>(root->name), "VM") != 0)
            throw std::runtime_error("Cannot load base file");
        const std::string path = parentPath + "/" + name;
        const std::string prefix = "/VM";
        if (path.compare(0, prefix.size(), prefix) != 0)
            throw UtilsCpp::InvalidArgumentException("Cannot mount " + path);
        try {
            return std::make_unique<FakeZxbMountPoint>(m_doc, FakeZxbMountPoint::WalkFrom(root, path.substr(3)), logId);
        } catch (const std::runtime_error&) {
            throw UtilsCpp::InvalidArgumentException("Cannot mount " + path);
        }
    }
    void DestroyInstance() noexcept override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_destroyed;
        Free();
    }

    std::vector<Mount> mounts() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_mounts;
    }
    int destroyed() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_destroyed;
    }

private:
    void Free() {
        if (m_doc != nullptr)
            xmlFreeDoc(m_doc);
        m_doc = nullptr;
    }

    mutable std::mutex m_mutex;
    std::string m_xml;
    xmlDocPtr m_doc = nullptr;
    std::vector<Mount> m_mounts;
    int m_destroyed = 0;
};

} // namespace tolmtest
