#include "legacy/ZXB_Serializer.h"

#include "legacy/ZXBHelper.h"

#include <cstring>

namespace ZXBMod {

namespace {

const char* Name(xmlNodePtr node) {
    return node->name != nullptr ? reinterpret_cast<const char*>(node->name) : "";
}

// The first child that is configuration: comments and processing instructions are passed over.
xmlNodePtr FirstContent(xmlNodePtr node) {
    xmlNodePtr child = node->children;
    while (child != nullptr && (child->type == XML_COMMENT_NODE || child->type == XML_PI_NODE))
        child = child->next;
    return child;
}

} // namespace

ZXB_Serializer::ZXB_Serializer(std::ostream* out, const ZXBUser* user, const ZXB_MountPoints* mountPoints,
                               bool withPath)
    : m_out(out), m_user(user), m_mountPoints(mountPoints), m_withPath(withPath) {
    if (m_withPath && m_user != nullptr && m_user->xmlNode != nullptr)
        CalcPath(m_path);
}

std::string ZXB_Serializer::Encode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '"':
            out += "&quot;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '\'':
            out += "&apos;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
            break;
        }
    }
    return out;
}

void ZXB_Serializer::CalcPath(PathType& path) {
    for (xmlNodePtr n = m_user->xmlNode->parent; n != nullptr; n = n->parent) {
        if (n->type == XML_DOCUMENT_NODE || n->name == nullptr)
            break;
        path.push_back(Name(n));
    }
}

void ZXB_Serializer::Serialize() {
    if (m_user == nullptr || m_user->xmlNode == nullptr)
        return;
    for (auto it = m_path.rbegin(); it != m_path.rend(); ++it) {
        AddIndent();
        *m_out << "<" << Encode(*it) << ">";
        AddNewLine();
        ++m_level;
    }
    m_node = m_user->xmlNode;
    if (m_node->type == XML_DOCUMENT_NODE)
        m_node = xmlDocGetRootElement(reinterpret_cast<xmlDocPtr>(m_node));
    if (m_node != nullptr)
        Serial(false);
    for (const auto& name : m_path) {
        if (m_level > 0)
            --m_level;
        AddIndent();
        *m_out << "</" << Encode(name) << ">";
        AddNewLine();
    }
}

void ZXB_Serializer::Serial(bool siblings) {
    if (!siblings) {
        SerialOne(false);
        return;
    }
    for (; m_node != nullptr; m_node = m_node->next) {
        xmlNodePtr current = m_node;
        SerialOne(true);
        m_node = current;
    }
}

void ZXB_Serializer::SerialOne(bool siblings) {
    xmlNodePtr node = m_node;
    if (node->type != XML_ELEMENT_NODE || node->name == nullptr)
        return;
    const bool isVM = std::strcmp(Name(node), "VM") == 0;
    if ((m_options & SERIALIZE_BACKUP) != 0 && !isVM && !ZXBHelper_BackupRequired(node))
        return;
    if (siblings && m_mountPoints != nullptr && m_mountPoints->IsMounted(node)) {
        AddName(PRINT_NAME_EMPTY);
        return;
    }
    if (!CheckPrintIt())
        return;
    AddName(PRINT_NAME_OPEN);
    AddAttr();
    xmlNodePtr first = FirstContent(node);
    if (first == nullptr) {
        *m_out << " />";
        AddNewLine();
    } else if (first->type == XML_TEXT_NODE || first->type == XML_CDATA_SECTION_NODE) {
        *m_out << ">" << Encode(first->content != nullptr ? reinterpret_cast<const char*>(first->content) : "");
        AddName(PRINT_NAME_CLOSE);
        AddNewLine();
    } else if (first->type == XML_ELEMENT_NODE) {
        *m_out << ">";
        AddNewLine();
        ++m_level;
        m_node = first;
        Serial(true);
        m_node = node;
        --m_level;
        AddIndent();
        AddName(PRINT_NAME_CLOSE);
        AddNewLine();
    } else {
        *m_out << " />";
        AddNewLine();
    }
}

bool ZXB_Serializer::CheckPrintIt() {
    // The anonymous user of the backup writer has every right; "VM" is always written.
    return true;
}

void ZXB_Serializer::AddName(PrintNameParamEnum kind) {
    switch (kind) {
    case PRINT_NAME_OPEN:
        AddIndent();
        *m_out << "<" << Name(m_node);
        break;
    case PRINT_NAME_CLOSE:
        *m_out << "</" << Name(m_node) << ">";
        break;
    case PRINT_NAME_EMPTY:
        AddIndent();
        *m_out << "<" << Name(m_node) << " />";
        AddNewLine();
        break;
    }
}

void ZXB_Serializer::AddAttr() {
    for (xmlAttrPtr attr = m_node->properties; attr != nullptr; attr = attr->next) {
        if (attr->name == nullptr || attr->children == nullptr)
            continue;
        xmlChar* value = xmlNodeListGetString(m_node->doc, attr->children, 1);
        if (value == nullptr)
            continue;
        *m_out << " " << reinterpret_cast<const char*>(attr->name) << "=\""
               << Encode(reinterpret_cast<const char*>(value)) << "\"";
        xmlFree(value);
    }
}

void ZXB_Serializer::AddIndent() {
    for (int i = 0; i < m_level; ++i)
        *m_out << '\t';
}

void ZXB_Serializer::AddNewLine() {
    *m_out << "\n";
}

} // namespace ZXBMod
