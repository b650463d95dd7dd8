/*
 * Translates the reads and writes of the record framework into operations on one node of the
 * configuration tree. Single texts go straight to the database with the key as a path, while lists
 * and nested records get a handle of their own for the node at the key. For records a new view is
 * set on that handle and the record loads or saves itself through it, so nesting recurses through
 * the same methods.
 */
#include "legacy/MountPointEx2.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/utils/Exceptions.h"

#include <exception>

namespace UtilsZXB {

namespace {

constexpr const char* kSourceName = "ZXB2";

// The empty deleter lets m_mp hold owned and borrowed handles in the same way. A borrowed handle
// must outlive the view.
std::shared_ptr<ZXBMod::ZXB_MountPoint> Referring(ZXBMod::ZXB_MountPoint* mp) {
    return std::shared_ptr<ZXBMod::ZXB_MountPoint>(mp, [](ZXBMod::ZXB_MountPoint*) {});
}

} // namespace

// XPath 1.0 has no escape inside a literal, so text with both kinds of quotes has to be put
// together from pieces.
std::string XPathLiteral(const std::string& text) {
    if (text.find('\'') == std::string::npos)
        return "'" + text + "'";
    if (text.find('"') == std::string::npos)
        return "\"" + text + "\"";
    // Both kinds: pieces without apostrophe in apostrophes, each apostrophe in quotation marks.
    std::string out = "concat(";
    size_t start = 0;
    bool first = true;
    // The text a'b"c becomes concat('a',"'",'b"c'). When the text ends in an apostrophe, start
    // equals the size, the last piece is empty and the loop ends. As both kinds of quotes occur,
    // there are always the two arguments that concat() needs.
    while (start <= text.size()) {
        size_t quote = text.find('\'', start);
        const std::string piece = text.substr(start, quote == std::string::npos ? std::string::npos : quote - start);
        if (!piece.empty()) {
            out += (first ? "" : ",") + std::string("'") + piece + "'";
            first = false;
        }
        if (quote == std::string::npos)
            break;
        out += (first ? "" : ",") + std::string("\"'\"");
        first = false;
        start = quote + 1;
    }
    return out + ")";
}

MountPointEx2::MountPointEx2(ZXBMod::ZXB_MountPoint* mp, int logId) : StringExDtSource(logId, kSourceName) {
    if (mp == nullptr)
        throw UtilsCpp::InvalidArgumentException(UtilsCpp::GetStdExceptionMsg("MountPointEx2", __FILE__, __LINE__));
    m_mp = Referring(mp);
}

MountPointEx2::MountPointEx2(ZXBMod::ZXB_MountPoint& mp, int logId)
    : StringExDtSource(logId, kSourceName), m_mp(Referring(&mp)) {}

MountPointEx2::MountPointEx2(std::unique_ptr<ZXBMod::ZXB_MountPoint> mp, int logId)
    : StringExDtSource(logId, kSourceName) {
    if (!mp)
        throw UtilsCpp::InvalidArgumentException(UtilsCpp::GetStdExceptionMsg("MountPointEx2", __FILE__, __LINE__));
    m_mp = std::shared_ptr<ZXBMod::ZXB_MountPoint>(std::move(mp));
}

MountPointEx2::MountPointEx2(const std::string& parentPath, const std::string& name, const std::string& file, int logId)
    : StringExDtSource(logId, kSourceName), m_mp(std::make_shared<ZXBMod::ZXB_MountPoint>(parentPath, name, file)) {}

MountPointEx2::~MountPointEx2() = default;

void MountPointEx2::_GetString(std::string& value, const std::string& key) {
    U_ASSERT(m_mp);
    value = m_mp->Db().GetValue(key, m_mp->User());
}

void MountPointEx2::_SetString(const std::string& value, const std::string& key) {
    U_ASSERT(m_mp);
    m_mp->Db().SetValue(key, value, m_mp->User(), true);
}

void MountPointEx2::_GetStringList(std::vector<std::string>& values, const std::string& key) {
    ZXBMod::ZXB_MountPoint list(*m_mp, key);
    // Collected apart from the result, so a failure halfway leaves the caller's list as it was.
    // Empty items are dropped.
    std::vector<std::string> texts;
    for (auto it = list.begin(); it != list.end(); ++it) {
        std::string text = it->GetValue();
        if (!text.empty())
            texts.push_back(std::move(text));
    }
    values = std::move(texts);
}

void MountPointEx2::_SetStringList(const std::vector<std::string>& values, const std::string& key) {
    U_ASSERT(m_mp);
    // The item name comes from the list's own "iname" attribute and is read before anything is
    // deleted, so a list without it stays untouched.
    const std::string itemName = m_mp->GetAttribute("iname", key);
    if (itemName.empty())
        return;
    ZXBMod::ZXB_MountPoint list(*m_mp, key);
    list.DeleteList("");
    for (const std::string& value : values)
        list.Db().DoAddLeaf(itemName, value, list.User(), true, true);
}

void MountPointEx2::_GetDtObject(Record& record, const std::string& key) {
    U_ASSERT(m_mp);
    ZXBMod::ZXB_MountPoint child(*m_mp, key);
    // The view only refers to child, which is declared first and therefore destroyed after it.
    MountPointEx2 view(child, m_logModule);
    record.LoadFrom(view);
}

void MountPointEx2::_SetDtObject(Record& record, const std::string& key) {
    U_ASSERT(m_mp);
    ZXBMod::ZXB_MountPoint child(*m_mp, key);
    MountPointEx2 view(child, m_logModule);
    record.SaveTo(view);
}

void MountPointEx2::_GetDtObjectList(UtilsCpp::AnonymousContainer<Record>& container, const std::string& key) {
    U_ASSERT(m_mp);
    // One scratch record serves all items. It is reset after each one, because a getter that fails
    // keeps the member: a field missing in the next item would otherwise show the value of the
    // item before.
    std::unique_ptr<Record> scratch = container.CreateObject();
    U_ASSERT(scratch);
    if (!scratch)
        return;
    ZXBMod::ZXB_MountPoint list(*m_mp, key);
    for (auto it = list.begin(); it != list.end(); ++it) {
        MountPointEx2 view(const_cast<ZXBMod::ZXB_MountPoint&>(*it), m_logModule);
        scratch->LoadFrom(view);
        container.Add(*scratch);
        container.ResetObject(*scratch);
    }
}

void MountPointEx2::_SetDtObjectList(std::vector<Record*>& records, const std::string& key) {
    U_ASSERT(m_mp);
    ZXBMod::ZXB_MountPoint list(*m_mp, key);
    if (records.empty()) {
        list.DeleteList("");
        return;
    }
    // Only the first record is asked for the entry, and its XML is the template for all items, so
    // the records must be of one kind.
    auto* first = dynamic_cast<ZxbObject*>(records.front());
    if (first == nullptr)
        throw UtilsCpp::NotImplementedException("this DtObject is not a ZxbObject");
    const std::string entry =
        !first->GetEntryForListRef().empty() ? first->GetEntryForListRef() : first->GetEntryForList();
    if (entry.empty())
        throw UtilsCpp::NotImplementedException("GetEntryForList() empty for " + key);
    // Both refusals come before this point, so they leave the old list in place.
    list.DeleteList("");
    // One blank entry per record is added first. The loop below then fills them in order, record 0
    // into the first item.
    for (size_t i = 0; i < records.size(); ++i)
        list.AddXml(entry, "");
    size_t saved = 0;
    for (auto it = list.beginLocked(); it != list.endLocked() && saved < records.size(); ++it) {
        MountPointEx2 view(*it, m_logModule);
        records[saved++]->SaveTo(view);
    }
    U_ASSERT(saved == records.size());
}

void MountPointEx2::GetDtObjectXPath(ZxbObject& record, const std::string& xpath) noexcept {
    try {
        // Built inside the try block, as even a failure here must not leave a noexcept function:
        // that would end the process.
        const std::string expression = m_mp->Path() + "/" + xpath;
        ZXBMod::ZXB_MountPoint node(expression, true);
        MountPointEx2 view(node, m_logModule);
        record.LoadFrom(view);
    } catch (const std::exception& e) {
        U_LogWarning(m_logModule, "%s : cannot get %s\n", m_name, xpath.c_str());
        U_LogWarning(m_logModule, "%s : %s\n", m_name, e.what());
    } catch (...) {
        U_LogWarning(m_logModule, "%s : cannot get %s\n", m_name, xpath.c_str());
    }
}

void MountPointEx2::ForceBackup() {
    ZXBMod::ZXB::getConcreteInstance()->Backup();
}

} // namespace UtilsZXB
