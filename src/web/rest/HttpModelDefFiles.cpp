#include "web/rest/HttpModelDefFiles.h"

#include "devices/model/DefFileInfo.h"
#include "devices/model/SiDefTicFile.h"
#include "devices/model/SiTemplateConfig.h"
#include "devices/model/SiTemplateFile.h"
#include "devices/model/TemplateManager.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Base64.h"
#include "foundation/utils/Exceptions.h"
#include "gateway/Mutex.h"
#include "remote/ConnectionStatusManagementImpl.h"
#include "settings/FtpConnection.h"
#include "settings/ServerConfig.h"
#include "web/http/Request.h"
#include "web/rest/RestReplies.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

namespace {

platform::TemplateManager& manager() {
    return *platform::TemplateManager::getConcreteInstance();
}

// A directory of one import under the board's "/tmp", removed with what it holds when the
// import ends, so that no other request or transfer meets the uploaded file.
class PrivateDir {
public:
    PrivateDir() {
        std::string pattern = U_BoardPath("/tmp/defImportXXXXXX");
        if (mkdtemp(pattern.data()) == nullptr)
            throw UtilsCpp::RestException("Cannot create the import directory. Error code=" + std::to_string(errno),
                                          500, {});
        m_path = pattern;
    }
    ~PrivateDir() {
        if (!m_file.empty())
            (void)unlink((m_path + "/" + m_file).c_str());
        (void)rmdir(m_path.c_str());
    }
    PrivateDir(const PrivateDir&) = delete;
    PrivateDir& operator=(const PrivateDir&) = delete;

    // Writes the bytes as a new file of the directory.
    void write(const std::string& name, const std::string& bytes) {
        const std::string path = m_path + "/" + name;
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            throw UtilsCpp::RestException("Cannot open " + path + ". Error code=" + std::to_string(errno), 500, {});
        m_file = name;
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                const int err = errno;
                close(fd);
                throw UtilsCpp::RestException("Cannot write " + path + ". Error code=" + std::to_string(err), 500, {});
            }
            done += static_cast<size_t>(n);
        }
        close(fd);
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    std::string m_file;
};

// An import may not move an installed template to another protocol, category, maker or model.
void checkSameModel(const std::shared_ptr<platform::SiTemplateConfig>& installed,
                    const std::shared_ptr<platform::SiTemplateConfig>& imported) {
    if (!installed || !imported)
        throw UtilsCpp::RestException("Not a valid def file", 500, {});
    struct Part {
        std::string (platform::SiTemplateConfig::*get)();
        const char* refusal;
    };
    static const Part kParts[] = {
        {&platform::SiTemplateConfig::getProtocolName, "Cannot change protocol"},
        {&platform::SiTemplateConfig::getCategoryName, "Cannot change category"},
        {&platform::SiTemplateConfig::getManufacturerName, "Cannot change manufacturer"},
        {&platform::SiTemplateConfig::getModelName, "Cannot change model"},
    };
    for (const Part& part : kParts)
        if (((*installed).*part.get)() != ((*imported).*part.get)())
            throw UtilsCpp::RestException(part.refusal, 500, {});
}

} // namespace

void iHttpDefFilesForProtocol::doGet(iRequest& request) {
    const std::string protocol = request.getStringId();
    std::vector<std::shared_ptr<DefLibrary::DefFileInfo>> files;
    platform::TemplateManager& templates = manager();
    templates.appendZumlexDefFiles(files);
    {
        LockScope lock(templates.getMutex());
        platform::TemplateManager::appendStdDefFiles(templates.getTemplates(), files);
        templates.appendIoDefFile(files);
        templates.appendTicDefFiles(files);
    }
    auto names = std::make_shared<UtilsCpp::JsonVal>();
    names->setRaw("[]");
    for (const auto& file : files)
        if (file && file->m_protocol == protocol)
            names->addItemString(file->m_name);
    request.setResult(names);
}

bool iHttpContextDefFiles::sendDefFile(iRequest& request, std::string name) {
    std::string path;
    if (auto file = manager().checkTemplateFromDefFile(name)) {
        if (file->isValid())
            path = file->createTempFile();
    } else if (auto tic = manager().checkTicTemplateFromDefFile(name)) {
        if (tic->isValid())
            path = tic->createTempFile();
    }
    return !path.empty() && answerFile(request, path, name);
}

void iHttpContextDefFiles::doGet(iRequest& request) {
    if (!sendDefFile(request, request.getStringId()))
        answerDocumentNotFound(request);
}

void iHttpContextDefFiles::doPost(iRequest& request) {
    if (request.getStringId() != "defFiles") {
        doGet(request);
        return;
    }
    auto body = std::make_shared<FileImportFields>();
    request.updateFromBody(body);
    const std::string name = body->m_fileName;
    requirePlainFileName(name, "fileName");
    if (const std::string refusal = manager().userDefFileNameRefusal(name); !refusal.empty())
        throw UtilsCpp::RestException(refusal, 400, {"fileName"});
    auto file = std::make_shared<si::SiTemplateFile>(name);

    auto log = std::make_shared<ImportLogger>();
    auto status = std::make_shared<Tolm2_RSI2Mod::ConnectionStatusManagementImpl>(log, request.getLogModule());
    // The V1 reader's status log only: an import exchanges no file.
    auto connection = std::make_shared<platform::NoTransferConnection>(
        0, status, std::make_shared<rsi::ServerConfig>(-1), "An import exchanges no file");
    PrivateDir upload;
    upload.write(name, UtilsCpp::base64_decode(body->m_fileContents));
    if (!file->getFutureConfigFromV1File(connection, upload.path()))
        throw UtilsCpp::RestException(log->lastLine().empty() ? "Not a valid def file" : log->lastLine(), 400,
                                      {"fileContents"});
    if (auto installed = manager().checkTemplateFromDefFile(name))
        checkSameModel(installed->getTemplateConfig(), file->getTemplateConfig());
    file->setLocalConfig(file->getTemplateConfig());
    if (file->isValid())
        manager().updateTemplate(file);
    answerPlainOk(request);
}

} // namespace http
