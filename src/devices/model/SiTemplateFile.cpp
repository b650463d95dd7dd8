#include "devices/model/SiTemplateFile.h"

#include "devices/model/SiTemplateConfig.h"
#include "devices/model/Tools.h"
#include "devices/model/V1DefinitionFile.h"
#include "foundation/base/Assert.h"
#include "foundation/base/FilePath.h"
#include "foundation/base/Log.h"
#include "foundation/json/JsonFields.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Cleaner.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/File.h"
#include "foundation/utils/Mutex.h"
#include "settings/ConfigHeader.h"
#include "settings/ConnectionStatusManagement.h"
#include "settings/FtpConnection.h"
#include "settings/JsonConfig.h"
#include "settings/ServerConfig.h"

#include <exception>
#include <utility>

namespace si {

namespace {

using UtilsCpp::JsonVal;
using TemplateLock = UtilsCpp::TimedLockGuard<std::recursive_timed_mutex>;

constexpr int kNotice = 5;

void statusLog(const platform::ConfigFile::ConnectionPtr& connection, const std::string& text) {
    if (connection && connection->m_statusManagement)
        connection->m_statusManagement->log(text, kNotice);
}

// A name of blanks alone is no longer taken from outside (a V1 column would read it as empty),
// but an earlier release took it: its stored template and the devices that name it still load.
// Such a name is still a plain element of the template folder.
bool isStoredName(std::string_view name) {
    return U_FileNameIsPlain(name) ||
           (!name.empty() && name.size() <= U_PLAIN_NAME_MAX && name.find_first_not_of(' ') == std::string_view::npos);
}

std::string checkedName(std::string name) {
    if (!isStoredName(name))
        throw UtilsCpp::InvalidArgumentException("Invalid definition file name " + name);
    return name;
}

// The "protocolName" of configs/model, "" when any level is missing.
std::string storedProtocol(const platform::ConfigHeader& header) {
    std::shared_ptr<JsonVal> model = header.m_configs ? header.m_configs->getValue("model") : nullptr;
    return model ? model->getString("protocolName") : std::string();
}

std::string definitionText(std::string_view protocol, std::string_view category, std::string_view manufacturer,
                           std::string_view model, bool forceWriteFunctionCode,
                           const std::vector<std::string_view>& lines) {
    std::string text;
    text.append(protocol).append(";").append(category).append(";").append(manufacturer).append(";").append(model);
    text.append(forceWriteFunctionCode ? ";1\n" : "\n");
    unsigned index = 0;
    for (std::string_view line : lines) {
        if (line.empty()) {
            U_ASSERT(false);
            continue;
        }
        text.append(std::to_string(index++));
        if (line.front() != ';')
            text.append(";");
        text.append(line);
        if (line.back() != '\n')
            text.append("\n");
    }
    return text;
}

} // namespace

SiTemplateFile::SiTemplateFile(std::string definitionFileName, const char* dir)
    : m_definitionFileName(checkedName(std::move(definitionFileName))) {
    U_ASSERT(dir && *dir);
    m_path = std::string(dir ? dir : "") + "/" + m_definitionFileName + ".json";
}

SiTemplateFile::SiTemplateFile(std::string definitionFileName)
    : SiTemplateFile(std::move(definitionFileName), TEMPLATE_DEV_DIR) {}

SiTemplateFile::~SiTemplateFile() = default;

std::shared_ptr<SiTemplateFile> SiTemplateFile::makeSiTemplateFileForModbusSlave(std::string definitionFileName) {
    return std::make_shared<SiTemplateFile>(std::move(definitionFileName), MODBUS_SLAVE_DIR);
}

// ---- the template --------------------------------------------------------------------------------

std::shared_ptr<platform::SiTemplateConfig> SiTemplateFile::getTemplateConfig() const {
    TemplateLock lock(m_templateMutex, TEMPLATE_LOCK_TIMEOUT_MS);
    return m_modelTemplate;
}

bool SiTemplateFile::isValid() const {
    return getTemplateConfig() != nullptr;
}

bool SiTemplateFile::isValidToSendLocal() const {
    return isValid();
}

bool SiTemplateFile::isVirtual() const {
    std::shared_ptr<platform::SiTemplateConfig> current = getTemplateConfig();
    return current && current->isVirtual();
}

bool SiTemplateFile::neverGetRemote() const {
    return isVirtual();
}

void SiTemplateFile::install(std::shared_ptr<platform::SiTemplateConfig> modelTemplate) {
    std::shared_ptr<platform::SiTemplateConfig> previous;
    TemplateLock lock(m_templateMutex, TEMPLATE_LOCK_TIMEOUT_MS);
    // The old template is released after the lock: its holders may still use it.
    previous = std::exchange(m_modelTemplate, std::move(modelTemplate));
    m_installs.fetch_add(1, std::memory_order_release);
}

void SiTemplateFile::saveLocked(bool incrementModified) {
    LockScope lock(m_mutex);
    saveConfig(incrementModified);
}

void SiTemplateFile::setLocalConfig(std::shared_ptr<platform::SiTemplateConfig> modelTemplate) {
    U_ASSERT(modelTemplate);
    U_ASSERT(!modelTemplate || modelTemplate->getDefinitionFileName() == m_definitionFileName);
    install(std::move(modelTemplate));
    saveLocked(true);
}

void SiTemplateFile::setLocalConfig() {
    U_ASSERT(getTemplateConfig());
    saveLocked(true);
}

void SiTemplateFile::loadFromFile(std::string path) {
    m_path = std::move(path);
    // The board's own file: a text an earlier release stored with a NUL reads as that release
    // used it, and a number outside the bounds this release sets costs itself alone, so that no
    // variable loses its other members; each is said once by its setting's name and this file,
    // beside the template's own refusal too.
    platform::StoredFileReading reading(static_cast<int>(platform::CONFIG_LOG_MODULE), m_path);
    readConfig();
    std::shared_ptr<platform::SiTemplateConfig> made =
        platform::SiTemplateConfig::createTemplate("", storedProtocol(*m_configHeader));
    if (!made)
        return;
    made->loadConfig(m_configHeader);
    if (!isStoredName(made->m_defFileName)) {
        U_LogWarning(platform::CONFIG_LOG_MODULE, "Invalid definition file name %s in %s\n",
                     made->m_defFileName.c_str(), m_path.c_str());
        return;
    }
    m_definitionFileName = made->m_defFileName;
    m_modelTemplate = std::move(made);
    m_installs.fetch_add(1, std::memory_order_release);
}

std::string SiTemplateFile::getWebIndex() const {
    std::string name = m_definitionFileName;
    return Tools::stringToIndex(name);
}

void SiTemplateFile::preSaveConfig() {
    std::shared_ptr<platform::SiTemplateConfig> current = getTemplateConfig();
    if (current)
        current->saveConfig(m_configHeader);
}

// ---- V1 definition files -------------------------------------------------------------------------

std::string SiTemplateFile::createTempFile() {
    std::shared_ptr<platform::SiTemplateConfig> current = getTemplateConfig();
    U_ASSERT(current);
    if (!current)
        return {};
    auto tree = std::make_shared<JsonVal>();
    current->saveV1Config(nullptr, tree);
    return createDefinitionTempFile(current->getDefinitionFileName(), v1DefinitionText(tree));
}

void SiTemplateFile::loadFromV1File(const std::string& path, bool hexAddresses) {
    std::shared_ptr<JsonVal> tree = convertV1CsvFileToJsonVal(path, hexAddresses);
    std::shared_ptr<platform::SiTemplateConfig> made = validateV1JsonValAndCreateTemplate(tree, m_definitionFileName);
    const bool loaded = made->loadV1Config(nullptr, tree);
    if (made->hasNoReadRequest())
        U_ASSERT_MSG("%s", m_definitionFileName.c_str()); // its devices would be polled for nothing
    if (!loaded)
        throw UtilsCpp::InvalidStateException("Definition file problem.");
    install(std::move(made));
}

void SiTemplateFile::loadFromV1File(const std::string& path) {
    loadFromV1File(path, false);
}

void SiTemplateFile::loadFromV1Def(std::string_view protocol, std::string_view category, std::string_view manufacturer,
                                   std::string_view model, bool forceWriteFunctionCode,
                                   const std::vector<std::string_view>& lines, bool hexAddresses) {
    U_ASSERT(!protocol.empty());
    U_ASSERT(!category.empty());
    U_ASSERT(!manufacturer.empty());
    U_ASSERT(!model.empty());
    U_ASSERT(!lines.empty());
    const std::string text = definitionText(protocol, category, manufacturer, model, forceWriteFunctionCode, lines);
    const std::string path = UtilsCpp::File::FileTmpCreateWithContent(".csv", text.data(), text.size());
    std::shared_ptr<void> remover = UtilsCpp::MakeFileRemover(path, false);
    loadFromV1File(path, hexAddresses);
}

// ---- the V1 exchange -----------------------------------------------------------------------------

std::string SiTemplateFile::getV1FtpPath(ConnectionPtr ftpConnection) {
    U_ASSERT(ftpConnection && ftpConnection->m_serverConfig);
    if (!ftpConnection || !ftpConnection->m_serverConfig)
        return rsi::FtpServerConfig().m_dir_def;
    return ftpConnection->m_serverConfig->m_ftp.m_dir_def;
}

std::string SiTemplateFile::getV1FtpFileName(ConnectionPtr) {
    return m_definitionFileName;
}

std::shared_ptr<platform::FtpOutFile> SiTemplateFile::createV1FtpOutFile(ConnectionPtr ftpConnection) {
    // Read before the template: an install always comes before the save that raises the
    // counter, so the content written is at least as new as the counter recorded as sent.
    int32_t counter = 0;
    {
        LockScope lock(m_mutex);
        counter = static_cast<int32_t>(m_configHeader->m_cptModified);
    }
    std::shared_ptr<platform::SiTemplateConfig> current = getTemplateConfig();
    U_ASSERT(current);
    if (!current)
        return nullptr;
    auto tree = std::make_shared<JsonVal>();
    current->saveV1Config(ftpConnection, tree);
    return writeDefinitionOutFile(ftpConnection, getV1FtpFileName(ftpConnection), v1DefinitionText(tree), counter);
}

bool SiTemplateFile::getFutureConfigFromV1File(ConnectionPtr ftpConnection, unsigned int) {
    U_ASSERT(ftpConnection);
    if (!ftpConnection)
        return false;
    return getFutureConfigFromV1File(ftpConnection, ftpConnection->getTmpInDir());
}

bool SiTemplateFile::getFutureConfigFromV1File(ConnectionPtr ftpConnection, const std::string& directory) {
    U_ASSERT(ftpConnection);
    if (!ftpConnection)
        return false;
    std::shared_ptr<JsonVal> tree;
    try {
        tree = convertV1CsvFileToJsonVal(directory + "/" + m_definitionFileName, false);
    } catch (const UtilsCpp::FileNotFoundException&) {
        statusLog(ftpConnection, "Cannot open input file " + m_definitionFileName);
        return false;
    }
    std::shared_ptr<platform::SiTemplateConfig> made;
    try {
        made = validateV1JsonValAndCreateTemplate(tree, m_definitionFileName);
    } catch (const UtilsCpp::InvalidStateException& e) {
        statusLog(ftpConnection, e.GetMessage());
        return false;
    }
    // Read over the template in force: what the file leaves out or refuses keeps its values.
    if (std::shared_ptr<platform::SiTemplateConfig> current = getTemplateConfig())
        made->copyInForce(*current);
    try {
        if (!made->loadV1Config(ftpConnection, tree))
            return false;
    } catch (const UtilsCpp::ExceptionRoot& e) {
        // A server's file must not end the exchange: it is refused like any other bad content.
        if (ftpConnection->m_statusManagement)
            ftpConnection->m_statusManagement->logErrorCode("Error loading file " + m_definitionFileName, e, 4);
        return false;
    }
    install(std::move(made));
    return true;
}

} // namespace si
