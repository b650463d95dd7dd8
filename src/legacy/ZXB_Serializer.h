// Writes a node of the configuration tree and its sub-tree as tab-indented XML text, one element
// per line, wrapped in the elements of the node's ancestors when asked. With SERIALIZE_BACKUP
// only the elements whose inherited "backup" is "1" (and "VM") are written; a mount node below
// the written node is written as an empty element, its content living in its own file. Texts,
// attribute values and ancestor names are escaped (the five XML special characters); comments
// and processing instructions are not written.
//
// Reads the tree: the caller holds the database lock for the whole Serialize.
#pragma once

#include "legacy/ZXB.h"

#include <libxml/tree.h>

#include <list>
#include <ostream>
#include <string>

namespace ZXBMod {

class ZXB_Serializer {
public:
    static constexpr int SERIALIZE_BACKUP = 0x20;
    using PathType = std::list<std::string>;
    enum PrintNameParamEnum { PRINT_NAME_OPEN = 0, PRINT_NAME_CLOSE = 1, PRINT_NAME_EMPTY = 2 };

    // None owned; the user's node must not be null when withPath is set.
    ZXB_Serializer(std::ostream* out, const ZXBUser* user, const ZXB_MountPoints* mountPoints, bool withPath);
    virtual ~ZXB_Serializer() = default;

    void SetOptions(int options) { m_options = options; }
    // Nothing is written for a null user node.
    void Serialize();

    // The text with the five special characters as entity references.
    static std::string Encode(const std::string& text);

private:
    void CalcPath(PathType& path);
    void Serial(bool siblings);
    void SerialOne(bool siblings);
    bool CheckPrintIt();
    void AddName(PrintNameParamEnum kind);
    void AddAttr();
    void AddIndent();
    void AddNewLine();

    std::ostream* m_out;
    const ZXBUser* m_user;
    const ZXB_MountPoints* m_mountPoints;
    bool m_withPath;
    int m_options = 0;
    int m_level = 0;
    PathType m_path;
    xmlNodePtr m_node = nullptr;
};

} // namespace ZXBMod
