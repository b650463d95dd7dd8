#include "web/pages/DefFileImport.h"

#include "devices/model/SiTemplate.h"
#include "devices/model/SiTemplateConfig.h"
#include "devices/model/SiTemplateFile.h"
#include "devices/model/TemplateManager.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/File.h"
#include "foundation/base/FilePath.h"
#include "foundation/base/Log.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "platform/CertificateText.h"
#include "remote/ConnectionStatusManagementImpl.h"
#include "settings/FtpConnection.h"
#include "settings/ServerConfig.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace WebContext {

namespace {

// A directory of this import alone, removed with everything in it when the import ends.
class PrivateDir {
public:
    PrivateDir() {
        std::string pattern = U_BoardPath("/tmp") + "/defImportXXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            throw UtilsCpp::FileSystemException("Cannot create an import directory", errno);
        m_path = pattern; // mkdtemp makes it 0700
    }
    ~PrivateDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    PrivateDir(const PrivateDir&) = delete;
    PrivateDir& operator=(const PrivateDir&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// The first of protocol, category, manufacturer and model that differs, as the refusal; "" when
// none does.
std::string ChangedIdentity(si::SiTemplate& stored, si::SiTemplate& read) {
    if (stored.getProtocolName() != read.getProtocolName())
        return "Cannot change protocol";
    if (stored.getCategoryName() != read.getCategoryName())
        return "Cannot change category";
    if (stored.getManufacturerName() != read.getManufacturerName())
        return "Cannot change manufacturer";
    if (stored.getModelName() != read.getModelName())
        return "Cannot change model";
    return "";
}

} // namespace

void ImportLogger::logWeb(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_text << text << '\n';
}

std::string ImportLogger::text() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_text.str();
}

DefFileImportContext::DefFileImportContext(int logModule) : m_logModule(logModule) {}

std::string DefFileImportContext::set(DefFileSettings*) {
    return "notImplemented";
}

std::string DefFileImportContext::action(jsonCtrl::JsonPtr, std::string name, jsonCtrl::JsonPtr data) {
    if (name != "##file##")
        return "error:unknown action";
    const std::string fileName = data ? data->getString("fileName") : std::string();
    const std::string fileContents = data ? data->getString("fileContents") : std::string();
    if (fileName.empty())
        return "error: no file name";
    if (fileContents.empty())
        return "error: no file contents";
    return import(fileName, fileContents);
}

std::string DefFileImportContext::import(const std::string& fileName, const std::string& fileContents) {
    if (!U_FileNameIsPlain(fileName))
        return "error:invalid file name";
    // The name and the content together are what a certificate hand-over checks too.
    platform::CertificateText file;
    if (!platform::ParseCertificateText(fileName + "/" + fileContents, file))
        return "error:invalid file contents";
    if (file.content.size() > kMaxFileBytes)
        return "error:file too large";

    auto* manager = platform::TemplateManager::getConcreteInstance();
    if (const std::string refusal = manager->userDefFileNameRefusal(fileName); !refusal.empty())
        return "error:" + refusal;

    PrivateDir dir;
    const std::string path = dir.path() + "/" + fileName;
    const int written = U_FileReplaceAtomic(path.c_str(), file.content.data(), file.content.size(), 0600);
    if (written != 0)
        return "Error opening firmware file " + path + ". Error code=" + std::to_string(written);

    auto logger = std::make_shared<ImportLogger>();
    auto status = std::make_shared<Tolm2_RSI2Mod::ConnectionStatusManagementImpl>(logger, 0);
    // Read through a connection only for its status log: nothing is transferred.
    auto connection = std::make_shared<platform::NoTransferConnection>(
        0, status, std::make_shared<rsi::ServerConfig>(-1), "no transfer during an import");
    auto read = std::make_shared<si::SiTemplateFile>(fileName);
    if (!read->getFutureConfigFromV1File(connection, dir.path()))
        return logger->text();
    auto readTemplate = read->getTemplateConfig();
    if (!read->isValid() || !readTemplate)
        return logger->text().empty() ? "Not a valid def file" : logger->text();

    if (const auto known = manager->checkTemplateFromDefFile(fileName)) {
        auto knownTemplate = known->getTemplateConfig();
        if (!knownTemplate)
            return "Not a valid def file";
        std::string refusal = ChangedIdentity(*knownTemplate, *readTemplate);
        if (!refusal.empty())
            return refusal;
    }
    read->setLocalConfig(readTemplate);
    manager->updateTemplate(read);
    U_LogNotice(static_cast<unsigned>(m_logModule), "Definition file %s imported\n", fileName.c_str());
    return "";
}

} // namespace WebContext
