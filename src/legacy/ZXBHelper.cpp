#include "legacy/ZXBHelper.h"

#include "foundation/base/File.h"
#include "foundation/utils/Strings.h"
#include "gateway/Logger.h"
#include "legacy/ZXB.h"
#include "legacy/ZXB_Exceptions.h"

#include <libxml/xmlstring.h>

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>

namespace ZXBMod {

namespace {

const char* Name(xmlNodePtr node) {
    return node->name != nullptr ? reinterpret_cast<const char*>(node->name) : "";
}

bool IsElement(xmlNodePtr node) {
    return node != nullptr && node->type == XML_ELEMENT_NODE;
}

bool IsText(xmlNodePtr node) {
    return node != nullptr && (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE);
}

bool HasTextContent(xmlNodePtr node) {
    return IsText(node) && node->content != nullptr && node->content[0] != '\0';
}

std::string TextOf(xmlNodePtr node) {
    return node->content != nullptr ? reinterpret_cast<const char*>(node->content) : "";
}

// What no read may do, whatever the caller asked: substitute entities, load a DTD, lift the
// parser's size limits or fetch anything from the network.
int SafeOptions(int options) {
    return (options & ~(XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR | XML_PARSE_DTDVALID | XML_PARSE_HUGE |
                        XML_PARSE_XINCLUDE)) |
           XML_PARSE_NONET;
}

// Frees the children of a node one by one, first child first.
void FreeChildren(xmlNodePtr node) {
    while (node->children != nullptr) {
        xmlNodePtr child = node->children;
        xmlUnlinkNode(child);
        xmlFreeNode(child);
    }
}

void AppendText(xmlNodePtr parent, const std::string& text) {
    xmlNodePtr node = xmlNewDocTextLen(parent->doc, BAD_CAST text.data(), static_cast<int>(text.size()));
    if (node == nullptr || xmlAddChild(parent, node) == nullptr) {
        xmlFreeNode(node);
        throw ZXB_Exception("Cannot create node");
    }
}

bool IsXmlName(const std::string& name) {
    return !name.empty() && xmlValidateNameValue(BAD_CAST name.c_str()) == 1 && name.find(':') == std::string::npos;
}

// Entity references and the document type go once a text is parsed: nothing of the tree can then
// ever be expanded from a declaration, whatever reads it later (content, XPath string values).
void DropEntities(xmlNodePtr first) {
    xmlNodePtr node = first;
    while (node != nullptr) {
        xmlNodePtr next = node->next;
        if (node->type == XML_ENTITY_REF_NODE || node->type == XML_DTD_NODE || node->type == XML_ENTITY_DECL) {
            xmlUnlinkNode(node);
            xmlFreeNode(node);
        } else {
            if (node->type == XML_ELEMENT_NODE) {
                for (xmlAttrPtr attr = node->properties; attr != nullptr; attr = attr->next)
                    DropEntities(attr->children);
            }
            DropEntities(node->children);
        }
        node = next;
    }
}

xmlDocPtr Sanitized(xmlDocPtr doc) {
    if (doc == nullptr)
        return nullptr;
    if (xmlDtdPtr dtd = xmlGetIntSubset(doc)) {
        xmlUnlinkNode(reinterpret_cast<xmlNodePtr>(dtd));
        xmlFreeDtd(dtd);
    }
    DropEntities(doc->children);
    return doc;
}

} // namespace

// ---- reading ---------------------------------------------------------------------------------------

xmlDocPtr ZXBHelper_ReadFile(const std::string& path, int options) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return nullptr;
    if (static_cast<unsigned long long>(st.st_size) > kMaxFileSize) {
        TRI_LOG(LOG_MODULE_ZXB, LOG_LEVEL_ERROR, "File too large " << path << " : " << st.st_size << " bytes");
        return nullptr;
    }
    ZXBHelper_InstallErrorFunc();
    return Sanitized(xmlReadFile(path.c_str(), nullptr, SafeOptions(options)));
}

xmlDocPtr ZXBHelper_ReadMemory(const std::string& text, int options) {
    if (text.size() > kMaxFileSize)
        return nullptr;
    ZXBHelper_InstallErrorFunc();
    return Sanitized(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, SafeOptions(options)));
}

void ZXBHelper_XmlErrorFunc(void*, const char* format, ...) {
    char message[1024];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (n < 0)
        return;
    size_t len = strnlen(message, sizeof message);
    if (len > 0 && message[len - 1] == '\n')
        message[len - 1] = '\0';
    TRI_LOG(LOG_MODULE_ZXB, LOG_LEVEL_INFO, "Libxml2: " << message);
}

void ZXBHelper_InstallErrorFunc() {
    xmlSetGenericErrorFunc(nullptr, ZXBHelper_XmlErrorFunc);
}

// ---- paths -------------------------------------------------------------------------------------------

std::vector<std::string> ZXBHelper_SplitPath(const std::string& path) {
    std::string rest = !path.empty() && path[0] == '/' ? path.substr(1) : path;
    return UtilsCpp::Tokenize(rest, '/');
}

namespace {

// Every component up to the first empty one must be an XML name, and nothing may follow an
// empty one: a path that creates must say exactly what it creates.
void CheckPathToCreate(const std::string& path, const std::vector<std::string>& parts) {
    for (size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].empty()) {
            for (size_t j = i + 1; j < parts.size(); ++j)
                if (!parts[j].empty())
                    throw ZXB_Exception("Invalid path : " + path);
            return;
        }
        if (!IsXmlName(parts[i]))
            throw ZXB_Exception("Invalid node name : " + parts[i]);
    }
}

} // namespace

xmlNodePtr ZXBHelper_GetXmlNodePtr(xmlNodePtr node, const std::string& path, bool create) {
    if (path.empty())
        return node;
    if (node == nullptr) {
        TRI_LOG(LOG_MODULE_ZXB, LOG_LEVEL_WARNING, "Invalid parameter GetXmlNodePtr without node!");
        return nullptr;
    }
    const std::vector<std::string> parts = ZXBHelper_SplitPath(path);
    if (parts.empty())
        return node;
    if (create)
        CheckPathToCreate(path, parts);
    xmlNodePtr current = node;
    size_t i = 0;
    for (;;) {
        if (current->type == XML_ELEMENT_NODE && current->name != nullptr &&
            std::strcmp(reinterpret_cast<const char*>(current->name), parts[i].c_str()) == 0) {
            if (i + 1 == parts.size() || parts[i + 1].empty())
                return current;
            if (current->children != nullptr) {
                current = current->children;
                ++i;
                continue;
            }
            if (!create)
                return current;
            for (size_t j = i + 1; j < parts.size() && !parts[j].empty(); ++j)
                current = ZXBHelper_CreateNode(current, parts[j]);
            return current;
        }
        if (current->next != nullptr) {
            current = current->next;
            continue;
        }
        if (!create || current->parent == nullptr || !IsElement(current->parent))
            throw ZXB_PathNotFound(path);
        current = ZXBHelper_CreateNode(current->parent, parts[i]);
    }
}

xmlNodePtr ZXBHelper_CreateNode(xmlNodePtr parent, const std::string& name) {
    if (!IsXmlName(name))
        throw ZXB_Exception("Invalid node name : " + name);
    xmlNodePtr node = parent != nullptr ? xmlNewChild(parent, nullptr, BAD_CAST name.c_str(), nullptr) : nullptr;
    if (node == nullptr)
        throw ZXB_Exception("Cannot create node");
    return node;
}

std::string ZXBHelper_GetPath(xmlNodePtr node) {
    std::list<std::string> names;
    for (xmlNodePtr n = node; n != nullptr; n = n->parent)
        if (IsElement(n))
            names.push_front(Name(n));
    std::string path;
    for (const auto& name : names)
        path += "/" + name;
    return path;
}

std::string ZXBHelper_FirstText(xmlNodePtr node) {
    if (node == nullptr || !HasTextContent(node->children))
        return {};
    return TextOf(node->children);
}

bool ZXBHelper_IsXmlText(const std::string& text) {
    if (xmlCheckUTF8(BAD_CAST text.c_str()) == 0 || strlen(text.c_str()) != text.size())
        return false;
    for (unsigned char c : text)
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return false;
    // U+FFFE and U+FFFF are not XML characters either.
    return text.find("\xEF\xBF\xBE") == std::string::npos && text.find("\xEF\xBF\xBF") == std::string::npos;
}

// ---- attributes ----------------------------------------------------------------------------------

bool ZXBHelper_IsAList(xmlNodePtr node) {
    const std::string type = ZXBHelper_OwnAttr(node, "type");
    return type == "slist" || type == "list" || type == "iselect" || type == "iradio";
}

bool ZXBHelper_IsAListHerit(xmlNodePtr node) {
    for (xmlNodePtr n = node; n != nullptr; n = n->parent)
        if (IsElement(n) && ZXBHelper_IsAList(n))
            return true;
    return false;
}

std::string ZXBHelper_OwnAttr(xmlNodePtr node, const std::string& name) {
    if (!IsElement(node))
        return {};
    for (xmlAttrPtr attr = node->properties; attr != nullptr; attr = attr->next) {
        if (attr->name == nullptr || name != reinterpret_cast<const char*>(attr->name))
            continue;
        xmlChar* value = xmlNodeListGetString(node->doc, attr->children, 1);
        std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
        xmlFree(value);
        return text;
    }
    return {};
}

namespace {

bool HasOwnAttr(xmlNodePtr node, const std::string& name) {
    if (!IsElement(node))
        return false;
    for (xmlAttrPtr attr = node->properties; attr != nullptr; attr = attr->next)
        if (attr->name != nullptr && name == reinterpret_cast<const char*>(attr->name))
            return true;
    return false;
}

} // namespace

std::string ZXBHelper_FindHeritAttr(xmlNodePtr node, const std::string& name) {
    for (xmlNodePtr n = node; n != nullptr; n = n->parent)
        if (HasOwnAttr(n, name))
            return ZXBHelper_OwnAttr(n, name);
    return {};
}

bool ZXBHelper_BackupRequired(xmlNodePtr node) {
    return ZXBHelper_FindHeritAttr(node, "backup") == "1";
}

// ---- merge -----------------------------------------------------------------------------------------

void ZXBHelper_Merge(xmlNodePtr node, const std::string& file) {
    if (!U_RegFileExists(file.c_str()))
        throw ZXB_Exception("File not found : " + file);
    xmlDocPtr doc = ZXBHelper_ReadFile(file, kMergeFileOptions);
    if (doc == nullptr) {
        TRI_LOG(LOG_MODULE_ZXB, LOG_LEVEL_CRIT, "Load base file failed " << file);
        throw ZXB_Exception("Cannot load file " + file);
    }
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> owned(doc, xmlFreeDoc);
    xmlNodePtr root = xmlDocGetRootElement(doc);
    if (root == nullptr) {
        TRI_LOG(LOG_MODULE_ZXB, LOG_LEVEL_CRIT, "Cannot get node ptr");
        throw ZXB_Exception("Cannot get node ptr");
    }
    if (node == nullptr)
        throw ZXB_Exception("merge nodes do not exist");
    ZXBHelper_MergeRecursive(node, root, true, false);
}

void ZXBHelper_MergeAttributs(xmlNodePtr dst, xmlNodePtr src) {
    if (dst->properties == nullptr) {
        xmlAttrPtr copy = xmlCopyPropList(dst, src->properties);
        for (xmlAttrPtr a = copy; a != nullptr; a = a->next)
            a->parent = dst;
        dst->properties = copy;
        return;
    }
    for (xmlAttrPtr attr = src->properties; attr != nullptr; attr = attr->next) {
        if (attr->name == nullptr)
            continue;
        const std::string name = reinterpret_cast<const char*>(attr->name);
        const std::string value = ZXBHelper_OwnAttr(src, name);
        if (!HasOwnAttr(dst, name) || ZXBHelper_OwnAttr(dst, name) != value)
            xmlSetProp(dst, attr->name, BAD_CAST value.c_str());
    }
}

xmlNodePtr ZXBHelper_AddChild(xmlNodePtr parent, xmlNodePtr src) {
    if (!IsElement(parent) || src == nullptr)
        return nullptr;
    if (IsText(src)) {
        const std::string text = TextOf(src);
        if (text == "\n")
            return nullptr;
        AppendText(parent, text);
        return parent->last;
    }
    if (!IsElement(src) || src->name == nullptr)
        return nullptr; // comments, processing instructions, entity references: not configuration
    xmlNodePtr node = ZXBHelper_CreateNode(parent, Name(src));
    if (HasTextContent(src->children))
        AppendText(node, TextOf(src->children));
    return node;
}

void ZXBHelper_MergeRecursive(xmlNodePtr dst, xmlNodePtr src, bool replaceLists, bool dropText) {
    xmlNodePtr current = dst;
    xmlNodePtr s = src;
    while (current != nullptr && s != nullptr) {
        xmlNodePtr partner = current;
        while (partner != nullptr && !(IsElement(partner) && IsElement(s) && std::strcmp(Name(partner), Name(s)) == 0))
            partner = partner->next;
        if (partner == nullptr)
            return; // the file's elements are expected in the tree's order
        if (s->properties != nullptr)
            ZXBHelper_MergeAttributs(partner, s);
        if (s->children != nullptr) {
            if (replaceLists && ZXBHelper_IsAList(partner))
                ZXBHelper_DeleteList(partner);
            if (partner->children == nullptr)
                ZXBHelper_AddChild(partner, s->children);
            else if (HasTextContent(partner->children) && HasTextContent(s->children) &&
                     TextOf(partner->children) != TextOf(s->children))
                xmlNodeSetContent(partner->children, s->children->content);
            ZXBHelper_MergeRecursive(partner->children, s->children, replaceLists, dropText);
        } else if (HasTextContent(partner->children)) {
            xmlNodePtr text = partner->children;
            xmlUnlinkNode(text);
            xmlFreeNode(text);
        } else if (ZXBHelper_IsAList(partner)) {
            ZXBHelper_DeleteList(partner);
        }
        // Only elements pair at this level: texts and comments between them are not configuration.
        s = s->next;
        while (s != nullptr && !IsElement(s))
            s = s->next;
        if (s == nullptr)
            return;
        if (partner->next != nullptr) {
            current = partner->next;
            continue;
        }
        current = ZXBHelper_AddChild(partner->parent, s);
    }
}

// ---- leaves, fragments, lists ------------------------------------------------------------------------

xmlNodePtr ZXBHelper_AddNode(xmlNodePtr userNode, const std::string& path, const std::string& value, bool force) {
    const std::vector<std::string> parts = ZXBHelper_SplitPath(path);
    if (parts.empty() || parts.back().empty())
        throw ZXB_PathNotFound(path);
    const std::string& name = parts.back();
    if (!IsXmlName(name))
        throw ZXB_Exception("Invalid node name : " + name);
    xmlNodePtr receiver = userNode;
    if (parts.size() > 1) {
        std::string leading;
        for (size_t i = 0; i + 1 < parts.size(); ++i)
            leading += (i != 0 ? "/" : "") + parts[i];
        // As a value is written: the first component names a child of the user's node.
        if (userNode->children == nullptr)
            ZXBHelper_CreateNode(userNode, parts[0]);
        xmlNodePtr start = userNode->children;
        receiver = ZXBHelper_GetXmlNodePtr(start, leading, true);
        if (receiver == nullptr || !IsElement(receiver))
            throw ZXB_PathNotFound(path);
    }
    const bool hadChildren = receiver->children != nullptr;
    xmlNodePtr leaf = ZXBHelper_CreateNode(receiver, name);
    if (!value.empty() || force || hadChildren) {
        try {
            AppendText(leaf, value);
        } catch (...) {
            xmlUnlinkNode(leaf);
            xmlFreeNode(leaf);
            throw;
        }
    }
    return receiver;
}

xmlNodePtr ZXBHelper_AddXml(xmlNodePtr node, const std::string&, const std::string& xml) {
    xmlDocPtr doc = ZXBHelper_ReadMemory(xml, kFragmentOptions);
    if (doc == nullptr)
        throw ZXB_Exception("xml parsing error");
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> owned(doc, xmlFreeDoc);
    xmlNodePtr root = xmlDocGetRootElement(doc);
    if (root == nullptr)
        throw ZXB_Exception("cannot get root node");
    // The copy takes the root alone (not what may follow it) and belongs to the tree's document.
    xmlNodePtr copy = xmlDocCopyNode(root, node->doc, 1);
    if (copy == nullptr)
        throw ZXB_Exception("xml parsing error");
    if (xmlAddChild(node, copy) == nullptr) {
        xmlFreeNode(copy);
        throw ZXB_Exception("Cannot create node");
    }
    return copy;
}

void ZXBHelper_GetNodeList(xmlNodePtr first, std::list<xmlNodePtr>& out) {
    for (xmlNodePtr n = first; n != nullptr; n = n->next) {
        out.push_back(n);
        if (n->type != XML_ENTITY_REF_NODE)
            ZXBHelper_GetNodeList(n->children, out);
    }
}

void ZXBHelper_DeleteList(xmlNodePtr list) {
    if (ZXBHelper_CheckTreeListUsage(list->children)) {
        xmlChar* raw = xmlGetNodePath(list);
        const std::string path = raw != nullptr ? reinterpret_cast<const char*>(raw) : "";
        xmlFree(raw);
        TRI_LOG(LOG_MODULE_ZXB, LOG_LEVEL_ERROR, "Node list in use");
        throw ZXB_NodeInUse(path);
    }
    if (ZXB* db = ZXBHelper_OwnerOf(list)) {
        std::list<xmlNodePtr> gone;
        ZXBHelper_GetNodeList(list->children, gone);
        db->SignalDeleted(gone);
    }
    FreeChildren(list);
}

bool ZXBHelper_CheckTreeUsage(xmlNodePtr node) {
    if (node == nullptr)
        return false;
    ZXB* db = ZXBHelper_OwnerOf(node);
    if (db != nullptr && db->InUse(node))
        return true;
    return ZXBHelper_CheckTreeListUsage(node->children);
}

bool ZXBHelper_CheckTreeListUsage(xmlNodePtr first) {
    ZXB* db = ZXBHelper_OwnerOf(first);
    if (db == nullptr)
        return false;
    for (xmlNodePtr n = first; n != nullptr; n = n->next) {
        if (db->InUse(n))
            return true;
        if (n->type != XML_ENTITY_REF_NODE && ZXBHelper_CheckTreeListUsage(n->children))
            return true;
    }
    return false;
}

ZXB* ZXBHelper_OwnerOf(xmlNodePtr node) {
    if (node == nullptr || node->doc == nullptr)
        return nullptr;
    return static_cast<ZXB*>(node->doc->_private);
}

} // namespace ZXBMod
