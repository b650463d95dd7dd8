#include "settings/ConfigFile.h"

#include "foundation/base/File.h"
#include "foundation/base/Status.h"
#include "foundation/json/JsonFileWriter.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "settings/ConfigHeader.h"
#include "settings/ConfigManager.h"

#include <sys/stat.h>

#include <cstdio>

namespace platform {

namespace {

std::shared_ptr<ConfigHeader> FreshHeader() {
    auto header = std::make_shared<ConfigHeader>();
    header->m_configs = std::make_shared<UtilsCpp::JsonVal>();
    return header;
}

// Loads the file into the header: true when it was read whole with every known member of the
// right kind ("configs" an object or null).
bool LoadHeader(ConfigHeader& header, const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (header.load(path) != 0)
        return false;
    return !header.m_configs || header.m_configs->m_type == UtilsCpp::JsonVal::TYPE_OBJECT ||
           header.m_configs->m_type == UtilsCpp::JsonVal::TYPE_NULL;
}

} // namespace

// What the atomic replacement's writer needs: the header's tree, the part written piece by piece
// (if any), and the exception that stopped the writing, which must not cross the base library.
struct ConfigFile::FileText {
    ConfigFile& file;
    const UtilsCpp::JsonVal& tree;
    const UtilsCpp::JsonVal* streamed;
    std::exception_ptr failure;
};

int ConfigFile::writeText(int fd, void* context) {
    auto& text = *static_cast<ConfigFile::FileText*>(context);
    try {
        UtilsCpp::JsonFileWriter out(fd);
        if (text.streamed)
            out.write(text.tree, text.streamed,
                      [&](UtilsCpp::JsonFileWriter& part) { text.file.writeStreamedPart(part); });
        else
            out.write(text.tree);
        return out.flush();
    } catch (...) {
        text.failure = std::current_exception();
        return EWWRITE;
    }
}

ConfigFile::ConfigFile(std::string path) : m_configHeader(FreshHeader()), m_path(std::move(path)) {}

ConfigFile::ConfigFile() : ConfigFile("to_be_changed") {}

void ConfigFile::readConfig() {
    auto header = std::make_shared<ConfigHeader>();
    m_keepAsideOnSave = false;
    if (LoadHeader(*header, m_path)) {
        m_configHeader = header;
    } else {
        m_configHeader = FreshHeader();
        const bool exists = U_FileExists(m_path.c_str());
        if (exists) {
            printf("ConfigFile::readConfig failed: %s\n", m_path.c_str());
            U_LogWarning(CONFIG_LOG_MODULE, "Configuration file %s unreadable: defaults used\n", m_path.c_str());
        } else {
            // A file that was never saved: on a first start, nothing is wrong.
            printf("ConfigFile::readConfig: %s not written yet, defaults used\n", m_path.c_str());
            U_LogInfo(CONFIG_LOG_MODULE, "Configuration file %s not written yet: defaults used\n", m_path.c_str());
        }
        fflush(stdout);
        m_keepAsideOnSave = exists;
    }
    postLoadConfig();
}

void ConfigFile::saveConfig(bool incrementModified) {
    preSaveConfig();
    const int64_t before = m_configHeader->m_cptModified;
    if (incrementModified)
        m_configHeader->m_cptModified = before + 1;
    if (m_keepAsideOnSave) {
        // The content that could not be read stays for whoever wants to look at it.
        const std::string bad = m_path + ".bad";
        struct stat st {};
        if (stat(m_path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            (void)U_FileRemoveEx(bad.c_str(), false); // an older copy may be absent
            int err = U_FileCopyEx(m_path.c_str(), bad.c_str(), true);
            if (err != 0)
                U_LogWarning(CONFIG_LOG_MODULE, "Keeping %s aside failed (%d)\n", m_path.c_str(), err);
        }
        m_keepAsideOnSave = false;
    }
    std::shared_ptr<UtilsCpp::JsonVal> tree;
    try {
        tree = m_configHeader->toJsonVal();
    } catch (const std::exception&) {
        m_configHeader->m_cptModified = before;
        throw;
    }
    // Written straight into the temporary file: the whole text of a large file (the devices) is
    // never held at once.
    FileText text{*this, *tree, streamedPart(), nullptr};
    int err = U_FileReplaceAtomicWith(m_path.c_str(), 0600, writeText, &text);
    tree.reset();
    if (text.failure) {
        m_configHeader->m_cptModified = before;
        std::rethrow_exception(text.failure);
    }
    if (err != 0) {
        m_configHeader->m_cptModified = before;
        U_LogWarning(CONFIG_LOG_MODULE, "Saving configuration file %s failed (%d)\n", m_path.c_str(), err);
        throw UtilsCpp::FileSystemException("Saving configuration file " + m_path + " failed", err);
    }
    // A crash restore must not undo it, unless a server sent it.
    ConfigManager::keepLocalSave(m_path);
    postSaveConfig();
}

} // namespace platform
