#include "devices/model/SiIoFile.h"

#include "devices/model/IoFileNameSource.h"
#include "devices/model/SiTemplateVorna.h"
#include "devices/model/V1DefinitionFile.h"
#include "foundation/base/Assert.h"
#include "foundation/base/FilePath.h"
#include "foundation/base/Log.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "settings/ConfigHeader.h"
#include "settings/ConnectionStatusManagement.h"
#include "settings/FtpConnection.h"
#include "settings/JsonConfig.h"
#include "settings/ServerConfig.h"

#include <fstream>

namespace si {

namespace {

using UtilsCpp::JsonVal;

constexpr int kWarning = 4;
constexpr int kNotice = 5;

// The information line of every V1 I/O definition file written.
constexpr const char* kInfoLine[] = {"io", "ZumlexVorna", "Zumlex", "ioVorna"};

void Log(const platform::ConfigFile::ConnectionPtr& ftpConnection, const std::string& text, int level) {
    if (ftpConnection && ftpConnection->m_statusManagement) {
        ftpConnection->m_statusManagement->log(text, level);
        return;
    }
    if (level <= kWarning)
        U_LogWarning(platform::CONFIG_LOG_MODULE, "%s\n", text.c_str());
}

// The tree of a V1 I/O definition file: the information line and the rows.
std::shared_ptr<JsonVal> V1Tree(std::shared_ptr<JsonVal> rows) {
    auto tree = std::make_shared<JsonVal>();
    auto info = tree->setAttribArray("info");
    for (const char* field : kInfoLine)
        info->addItemString(field);
    tree->setAttribObject("variables", rows ? std::move(rows) : std::make_shared<JsonVal>());
    return tree;
}

} // namespace

SiIoFile::SiIoFile() : platform::ConfigFile("./data/config/vorna_io.json") {}

SiIoFile::~SiIoFile() = default;

// ---- the V1 exchange -------------------------------------------------------------------------------

std::string SiIoFile::getV1FtpPath(ConnectionPtr ftpConnection) {
    if (!ftpConnection || !ftpConnection->m_serverConfig)
        return "/DEF";
    return ftpConnection->m_serverConfig->m_ftp.m_dir_def;
}

std::string SiIoFile::getV1FtpFileName(ConnectionPtr ftpConnection) {
    if (!ftpConnection)
        return {};
    return platform::IoFileNameSource::getInstance()->getPendingIoFileName(*ftpConnection);
}

std::string SiIoFile::plainV1FileName(const ConnectionPtr& ftpConnection) {
    std::string name = getV1FtpFileName(ftpConnection);
    if (U_FileNameIsPlain(name))
        return name;
    Log(ftpConnection, "Refused definition file name " + name, kWarning);
    return {};
}

bool SiIoFile::isValid() const {
    TemplatePtr current = getTemplate();
    return current && !current->m_ioFileName.empty();
}

std::shared_ptr<platform::FtpOutFile> SiIoFile::createV1FtpOutFile(ConnectionPtr ftpConnection) {
    LockScope lock(m_mutex);
    TemplatePtr current = getTemplate();
    U_ASSERT(current);
    if (!current)
        return nullptr;
    auto rows = std::make_shared<JsonVal>();
    rows->resize(0);
    current->saveV1Config(ftpConnection, rows);
    // The writer refuses a name that is not plain and warns when the file cannot be written.
    return writeDefinitionOutFile(ftpConnection, getV1FtpFileName(ftpConnection), v1DefinitionText(V1Tree(rows)),
                                  static_cast<int32_t>(m_configHeader->m_cptModified));
}

bool SiIoFile::getFutureConfigFromV1File(ConnectionPtr ftpConnection, unsigned int) {
    const std::string name = plainV1FileName(ftpConnection);
    if (name.empty())
        return false;
    std::shared_ptr<JsonVal> tree = confV1ToJsonVal(ftpConnection);
    if (!tree->getValue("variables"))
        return false; // not read: the current template stays
    auto fresh = std::make_shared<platform::SiTemplateVorna>(name);
    // Read over the template in force: what the file leaves out or refuses keeps its values.
    if (TemplatePtr current = getTemplate())
        fresh->copyInForce(*current);
    if (!fresh->loadV1Config(ftpConnection, tree))
        return false;
    storeTemplate(fresh);
    return true;
}

void SiIoFile::preSaveConfig() {
    TemplatePtr current = getTemplate();
    if (current)
        current->saveConfig(m_configHeader);
}

// ---- the local file --------------------------------------------------------------------------------

void SiIoFile::loadConfig() {
    auto fresh = std::make_shared<platform::SiTemplateVorna>("");
    {
        // The board's own file: a value an earlier release stored that a check of this one
        // refuses costs itself alone, said once by its setting's name.
        platform::StoredFileReading reading(static_cast<int>(platform::CONFIG_LOG_MODULE));
        readConfig();
        // Filled before it is published: readers never see a template being read.
        fresh->loadConfig(m_configHeader);
    }
    storeTemplate(fresh);
}

void SiIoFile::setLocalConfig(TemplatePtr ioTemplate) {
    U_ASSERT(ioTemplate);
    TemplatePtr previous;
    {
        std::lock_guard<std::mutex> lock(m_templateMutex);
        previous = m_template;
        m_template = ioTemplate;
    }
    try {
        saveConfig(true);
    } catch (...) {
        // The file still holds the previous template: so must the slot, unless a newer one came.
        std::lock_guard<std::mutex> lock(m_templateMutex);
        if (m_template == ioTemplate)
            m_template = previous;
        throw;
    }
}

// ---- the V1 text -----------------------------------------------------------------------------------

std::shared_ptr<JsonVal> SiIoFile::confV1StreamToJsonVal(std::istream& in) {
    std::shared_ptr<JsonVal> tree = convertV1CsvStreamToJsonVal(in, false);
    std::shared_ptr<JsonVal> info = tree->getValue("info");
    if (!info || info->m_items.empty())
        return std::make_shared<JsonVal>(); // no first line: nothing read
    return tree;
}

std::shared_ptr<JsonVal> SiIoFile::confV1ToJsonVal(ConnectionPtr ftpConnection) {
    const std::string name = plainV1FileName(ftpConnection);
    if (name.empty())
        return std::make_shared<JsonVal>();
    const std::string path = (ftpConnection ? ftpConnection->getTmpInDir() : std::string()) + "/" + name;
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        Log(ftpConnection, "Cannot open input file " + path, kNotice);
        return std::make_shared<JsonVal>();
    }
    std::shared_ptr<JsonVal> tree = confV1StreamToJsonVal(in);
    if (!tree->getValue("info"))
        Log(ftpConnection, "Missing first line in IO definition file " + name + ". Aborting.", kNotice);
    return tree;
}

bool SiIoFile::jonValToConfV1(ConnectionPtr, std::shared_ptr<JsonVal> rows, const std::string& dir,
                              const std::string& fileName) {
    if (!U_FileNameIsPlain(fileName))
        return false;
    try {
        platform::ConfigFile::convertJonValToV1CsvFile(V1Tree(std::move(rows)), dir, fileName);
    } catch (const UtilsCpp::ExceptionRoot&) {
        return false;
    }
    return true;
}

} // namespace si
