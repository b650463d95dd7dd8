// The tree functions of the configuration database: the path walk, the inherited attributes,
// the merge of a file into the tree, leaf and fragment additions, list emptying and the in-use
// checks of the nodes below a list.
//
// Paths are texts of element names separated by "/": one leading "/" is dropped, an empty
// component (from "//" or a final "/") ends the walk where it stands, and only the first element
// of a name is followed at each level. Names are compared exactly.
//
// Every read of XML text goes through ZXBHelper_ReadFile or ZXBHelper_ReadMemory: never with
// entity substitution or DTD loading, never with a network fetch (XML_PARSE_NONET), and with
// libxml2's own size limits (no XML_PARSE_HUGE); a file above kMaxFileSize is refused unread.
//
// None of these functions locks: the caller holds the database lock. The in-use checks ask the
// database that owns the document of the node (the document's _private field), so that they also
// work on a database still under construction; a node of a document without owner is never in
// use.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstddef>
#include <list>
#include <string>
#include <vector>

namespace ZXBMod {

class ZXB;

// The read options: the base file is read with recovery, a merged file and a fragment without.
constexpr int kBaseFileOptions = XML_PARSE_RECOVER | XML_PARSE_NOBLANKS | XML_PARSE_NONET;
constexpr int kMergeFileOptions = XML_PARSE_NOBLANKS | XML_PARSE_NONET;
constexpr int kFragmentOptions = XML_PARSE_NOBLANKS | XML_PARSE_NONET;
// The largest file read: the files of the previous generation hold a few kilobytes.
constexpr size_t kMaxFileSize = 8u * 1024u * 1024u;

// The document of a file, read with the options (NONET always added; NOENT, DTDLOAD and HUGE
// always removed); null when it cannot be read, is larger than kMaxFileSize or does not parse.
xmlDocPtr ZXBHelper_ReadFile(const std::string& path, int options);
// The same for a text in memory.
xmlDocPtr ZXBHelper_ReadMemory(const std::string& text, int options);

// The components of a path: one leading "/" dropped, split at every "/".
std::vector<std::string> ZXBHelper_SplitPath(const std::string& path);

// The path walk from node (see the header). An empty path returns node; a null node logs and
// returns null. Without creation a missing component throws ZXB_PathNotFound with the whole
// path. With creation missing elements are made; a path with an empty component followed by a
// non-empty one, or a component that is not an XML name, throws ZXB_Exception before anything
// is made.
xmlNodePtr ZXBHelper_GetXmlNodePtr(xmlNodePtr node, const std::string& path, bool create);
// Appends a new empty element named name as the last child of parent. ZXB_Exception "Cannot
// create node" when libxml2 refuses, "Invalid node name : " + name for a text that is not an XML
// name.
xmlNodePtr ZXBHelper_CreateNode(xmlNodePtr parent, const std::string& name);

// The node's own "type" is "slist", "list", "iselect" or "iradio".
bool ZXBHelper_IsAList(xmlNodePtr node);
// The node or one of its ancestors is a list.
bool ZXBHelper_IsAListHerit(xmlNodePtr node);
// The node's own attribute; "" when absent.
std::string ZXBHelper_OwnAttr(xmlNodePtr node, const std::string& name);
// The attribute of node or of its nearest ancestor that carries it; "" when none does.
std::string ZXBHelper_FindHeritAttr(xmlNodePtr node, const std::string& name);
// The inherited "backup" is exactly "1".
bool ZXBHelper_BackupRequired(xmlNodePtr node);
// "/" and the names of the element ancestors-or-self from the top ("/VM/config/com"); "" for null.
std::string ZXBHelper_GetPath(xmlNodePtr node);
// The text of the node's first child when that is a text or CDATA node; "" otherwise.
std::string ZXBHelper_FirstText(xmlNodePtr node);
// True when the text is UTF-8 holding only characters XML 1.0 allows (no control characters but
// tab, line feed and carriage return): anything else could never be written back to a file.
bool ZXBHelper_IsXmlText(const std::string& text);

// Merges the file into the tree at node. ZXB_Exception "File not found : " + file when it is not
// a regular file, "Cannot load file " + file when it cannot be read, "Cannot get node ptr"
// without root element, "merge nodes do not exist" for a null node; ZXB_NodeInUse when a list
// to replace has an item in use. What was merged before a failure stays.
void ZXBHelper_Merge(xmlNodePtr node, const std::string& file);
void ZXBHelper_MergeRecursive(xmlNodePtr dst, xmlNodePtr src, bool replaceLists, bool dropText);
void ZXBHelper_MergeAttributs(xmlNodePtr dst, xmlNodePtr src);
// Copies an element (name and first text, no attributes) or a text below parent; null for other
// node kinds, for a text of exactly "\n" and for a parent that is not an element.
xmlNodePtr ZXBHelper_AddChild(xmlNodePtr parent, xmlNodePtr src);

// libxml2's generic error handler: "Libxml2: " and the message, at trace level 2.
void ZXBHelper_XmlErrorFunc(void* context, const char* format, ...);
// Installs it for the calling thread (libxml2 keeps its handler per thread).
void ZXBHelper_InstallErrorFunc();

// Appends a leaf holding value below userNode (one component) or below the element the leading
// components name (walked with creation from the user's first child); returns the element that
// received the leaf. With an empty value the leaf gets an empty text child unless force is false
// and the receiving element has no children yet.
xmlNodePtr ZXBHelper_AddNode(xmlNodePtr userNode, const std::string& path, const std::string& value, bool force);
// Parses the fragment and appends a deep copy of its root element as node's last child; returns
// the copy. ZXB_Exception "xml parsing error" / "cannot get root node".
xmlNodePtr ZXBHelper_AddXml(xmlNodePtr node, const std::string& path, const std::string& xml);

// Removes every child of the list unless one (or a node below one) is in use: ZXB_NodeInUse
// with the node's libxml2 path then. The nodes removed are withdrawn from the owner's pending
// saves before they are freed.
void ZXBHelper_DeleteList(xmlNodePtr list);
bool ZXBHelper_CheckTreeUsage(xmlNodePtr node);
bool ZXBHelper_CheckTreeListUsage(xmlNodePtr first);
// Appends first, the nodes below it and its following siblings with theirs, in document order.
void ZXBHelper_GetNodeList(xmlNodePtr first, std::list<xmlNodePtr>& out);

// The database whose document holds the node; null for a node of another document.
ZXB* ZXBHelper_OwnerOf(xmlNodePtr node);

} // namespace ZXBMod
