#include "devices/model/ZumlexDefFileRepository.h"

#include "foundation/base/Assert.h"
#include "foundation/base/File.h"
#include "foundation/base/FilePath.h"
#include "foundation/base/Log.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/File.h"
#include "foundation/utils/Transform.h"

#include <exception>
#include <utility>

namespace DefLibrary {

namespace {

// One element of a path of at most 255 characters, as the board's file system takes it.
constexpr size_t FULL_PATH_SIZE = 256;

template <class Out> void requireOut(Out* out, const char* function) {
    if (out == nullptr)
        throw UtilsCpp::InvalidArgumentException(UtilsCpp::GetStdExceptionMsg(function, __FILE__, __LINE__));
}

} // namespace

ZumlexDefFileRepository::ZumlexDefFileRepository(std::string rootDir, int logId)
    : m_logId(logId), m_rootDir(std::move(rootDir)) {
    if (m_rootDir.empty())
        throw UtilsCpp::InvalidArgumentException("ZumlexDefFileRepository", __FILE__, __LINE__);
    _getFullDefFileList();
    DefFileInfo::Sort(m_defFiles, 0);
    warnSameNames();
}

void ZumlexDefFileRepository::_getFullDefFileList() {
    for (const std::string& entry : UtilsCpp::File::DirListThroughSubdirs(m_rootDir.c_str(), 1)) {
        char path[FULL_PATH_SIZE];
        path[0] = '\0';
        int err = U_PathConcat2(path, sizeof path, m_rootDir.c_str(), entry.c_str());
        U_ASSERT(err == 0);
        if (err != 0 || U_DirExists(path))
            continue;
        try {
            m_defFiles.emplace_back(std::string(path), true);
        } catch (const std::exception& e) {
            U_ASSERT_MSG("%s : %s", entry.c_str(), e.what());
        }
    }
}

void ZumlexDefFileRepository::warnSameNames() const {
    // The list is sorted by name: a name already taken sits right before.
    size_t sameNames = 0;
    for (size_t i = 1; i < m_defFiles.size(); ++i) {
        if (m_defFiles[i].m_name == m_defFiles[i - 1].m_name)
            ++sameNames;
    }
    if (sameNames != 0)
        U_LogWarning(m_logId, "*** %zu Zumlex files have same names ***\n", sameNames);
}

std::optional<DefFileInfo> ZumlexDefFileRepository::getDefFile(std::string_view name) const {
    if (name.empty())
        throw UtilsCpp::InvalidArgumentException(UtilsCpp::GetStdExceptionMsg("getDefFile", __FILE__, __LINE__));
    for (const DefFileInfo& info : m_defFiles) {
        if (info.m_name == name)
            return info;
    }
    return std::nullopt;
}

std::vector<DefFileInfo> ZumlexDefFileRepository::getDefFileList() const {
    return m_defFiles;
}

void ZumlexDefFileRepository::getDefFileList(std::vector<DefFileInfo>* out) const {
    requireOut(out, "getDefFileList");
    out->insert(out->end(), m_defFiles.begin(), m_defFiles.end());
}

void ZumlexDefFileRepository::getDefFileList(std::vector<std::shared_ptr<DefFileInfo>>* out) const {
    requireOut(out, "getDefFileList");
    UtilsCpp::TransformToSharedPtrs(m_defFiles, *out);
}

std::vector<DefFileInfo> ZumlexDefFileRepository::getDefFileListByProtocol(std::string_view protocol) const {
    std::vector<DefFileInfo> list;
    getDefFileListByProtocol(protocol, &list);
    return list;
}

void ZumlexDefFileRepository::getDefFileListByProtocol(std::string_view protocol, std::vector<DefFileInfo>* out) const {
    requireOut(out, "getDefFileListByProtocol");
    for (const DefFileInfo& info : m_defFiles) {
        if (info.m_protocol == protocol)
            out->push_back(info);
    }
}

void ZumlexDefFileRepository::getDefFileListByProtocol(std::string_view protocol,
                                                       std::vector<std::shared_ptr<DefFileInfo>>* out) const {
    requireOut(out, "getDefFileListByProtocol");
    std::vector<DefFileInfo> matching = getDefFileListByProtocol(protocol);
    UtilsCpp::TransformToSharedPtrs(matching, *out);
}

} // namespace DefLibrary
