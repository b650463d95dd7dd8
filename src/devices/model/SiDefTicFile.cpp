#include "devices/model/SiDefTicFile.h"

#include "devices/model/SiDefTicConfig.h"
#include "devices/model/Tools.h"
#include "devices/model/V1DefinitionFile.h"
#include "foundation/base/Convert.h"
#include "foundation/base/File.h"
#include "foundation/base/FilePath.h"
#include "foundation/base/Log.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Strings.h"
#include "settings/ConfigHeader.h"
#include "settings/ConnectionStatusManagement.h"
#include "settings/FtpConnection.h"
#include "settings/ServerConfig.h"

#include <algorithm>
#include <fstream>
#include <istream>
#include <utility>
#include <vector>

namespace si {

namespace {

constexpr int kNotice = 5;

// The columns of a label line that hold integers.
bool IsNumberColumn(size_t column) {
    return column == 0 || column == 7 || column == 8 || column == 10;
}

bool HasSpaceOrNul(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return c == '\0' || c == ' ' || (c >= '\t' && c <= '\r'); });
}

// A column that is a whole decimal number, blanks around it allowed, becomes a JSON integer;
// anything else ("12x", "1 2", "", "0x10", "NaN") stays text, which the label record refuses.
void AddNumberColumn(UtilsCpp::JsonVal& row, const std::string& column) {
    const std::string trimmed = UtilsCpp::TrimLeft(UtilsCpp::TrimRight(std::string(column)));
    int err = 0;
    const int64_t value = U_StrToInt64Radix(trimmed.c_str(), 10, &err);
    if (err == 0 && !HasSpaceOrNul(trimmed))
        row.addItemNumber(value);
    else
        row.addItemString(column);
}

// The first line of a TIC file: protocol "tic" and the few fields of a definition file's first
// line (a label line has eleven).
bool IsFirstLine(const std::vector<std::string>& fields) {
    return !fields.empty() && fields.size() < TicDefConf::V1_FIELD_COUNT &&
           UtilsCpp::CompareNoCase(fields[0], "tic") == 0;
}

// A text as one V1 column: no separator, no line break.
std::string Column(std::string text) {
    return UtilsCpp::BlankFieldSeparators(std::move(text));
}

std::string ColumnOf(const UtilsCpp::JsonVal& line, size_t column) {
    if (column >= line.m_items.size() || !line.m_items[column])
        return {};
    return Column(line.m_items[column]->m_text);
}

} // namespace

SiDefTicFile::SiDefTicFile(std::string name) : m_name(std::move(name)) {
    if (!U_FileNameIsPlain(m_name))
        throw UtilsCpp::InvalidArgumentException("Invalid definition file name " + m_name);
    m_path = std::string(TEMPLATE_TIC_DIR) + "/" + m_name + ".json";
}

std::shared_ptr<SiDefTicConfig> SiDefTicFile::install(std::shared_ptr<SiDefTicConfig> model) {
    std::lock_guard<std::mutex> lock(m_templateMutex);
    std::swap(m_template, model);
    return model;
}

std::shared_ptr<SiDefTicConfig> SiDefTicFile::getTemplateConfig() const {
    std::lock_guard<std::mutex> lock(m_templateMutex);
    return m_template;
}

// ---- the JSON file ---------------------------------------------------------------------------

void SiDefTicFile::loadConfig() {
    auto model = std::make_shared<SiDefTicConfig>(m_name);
    {
        LockScope lock(m_mutex);
        readConfig();
        model->loadConfig(m_configHeader);
    }
    (void)install(std::move(model)); // the previous template lives on with its holders
}

void SiDefTicFile::loadFromFile(const std::string& path) {
    m_path = path;
    loadConfig();
    const std::string stored = getTemplateConfig()->getDefinitionFileName();
    if (U_FileNameIsPlain(stored)) {
        m_name = stored;
        return;
    }
    U_LogWarning(platform::CONFIG_LOG_MODULE, "Definition file name '%s' of %s is not a plain name: %s kept\n",
                 stored.c_str(), path.c_str(), m_name.c_str());
}

void SiDefTicFile::setTemplateConfig(std::shared_ptr<SiDefTicConfig> model) {
    U_ASSERT(model);
    if (!model)
        return;
    LockScope lock(m_mutex);
    std::shared_ptr<SiDefTicConfig> previous = install(std::move(model));
    try {
        saveConfig(true);
    } catch (...) {
        // The file on disk still holds the previous template: so must the object.
        (void)install(std::move(previous));
        throw;
    }
}

void SiDefTicFile::setLocalConfig(std::shared_ptr<SiDefTicConfig> model) {
    setTemplateConfig(std::move(model));
}

void SiDefTicFile::preSaveConfig() {
    if (std::shared_ptr<SiDefTicConfig> model = getTemplateConfig())
        model->saveConfig(m_configHeader);
}

std::string SiDefTicFile::getWebIndex() const {
    std::string name = m_name;
    return Tools::stringToIndex(name);
}

std::string SiDefTicFile::createTempFile() {
    std::shared_ptr<SiDefTicConfig> model = getTemplateConfig();
    U_ASSERT(model);
    if (!model)
        return {};
    return createDefinitionTempFile(model->getDefinitionFileName(), toV1Text(*model));
}

// ---- V1 exchange -----------------------------------------------------------------------------

bool SiDefTicFile::isValid() const {
    return getTemplateConfig() != nullptr;
}

bool SiDefTicFile::isValidToSendLocal() const {
    return isValid();
}

std::string SiDefTicFile::getV1FtpPath(ConnectionPtr ftpConnection) {
    if (ftpConnection && ftpConnection->m_serverConfig)
        return ftpConnection->m_serverConfig->m_ftp.m_dir_def;
    return rsi::FtpServerConfig().m_dir_def;
}

std::string SiDefTicFile::getV1FtpFileName(ConnectionPtr) {
    return m_name;
}

std::shared_ptr<platform::FtpOutFile> SiDefTicFile::createV1FtpOutFile(ConnectionPtr ftpConnection) {
    // Held throughout: no local change can come between the counter and the content written.
    LockScope lock(m_mutex);
    std::shared_ptr<SiDefTicConfig> model = getTemplateConfig();
    U_ASSERT(model);
    if (!model)
        return nullptr;
    return writeDefinitionOutFile(ftpConnection, getV1FtpFileName(ftpConnection), toV1Text(*model),
                                  static_cast<int32_t>(m_configHeader->m_cptModified));
}

bool SiDefTicFile::getFutureConfigFromV1File(ConnectionPtr ftpConnection, unsigned int) {
    U_ASSERT(ftpConnection);
    if (!ftpConnection)
        return false;
    auto report = [&](const std::string& text) {
        if (ftpConnection->m_statusManagement)
            ftpConnection->m_statusManagement->log(text, kNotice);
    };
    const std::string path = ftpConnection->getTmpInDir() + "/" + m_name;
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        report("Cannot open input file " + path);
        return false;
    }
    std::shared_ptr<UtilsCpp::JsonVal> lines = readV1Lines(in);
    if (!lines) {
        // An empty or truncated download must not replace a template by one without labels.
        report("Invalid first line. Aborting.");
        return false;
    }
    auto model = std::make_shared<SiDefTicConfig>(m_name);
    // Read over the template in force: what the file leaves out or refuses keeps its values.
    if (std::shared_ptr<SiDefTicConfig> current = getTemplateConfig())
        model->copyInForce(*current);
    if (!model->loadV1Config(ftpConnection, lines))
        return false;
    (void)install(std::move(model)); // saved by the synchronisation once it is recorded
    return true;
}

void SiDefTicFile::getFutureConfigFromLocal(ConnectionPtr) {}

// ---- the V1 text -----------------------------------------------------------------------------

std::string SiDefTicFile::toV1Text(SiDefTicConfig& model) {
    auto rows = std::make_shared<UtilsCpp::JsonVal>();
    model.saveV1Config(nullptr, rows);
    std::string text = std::string(V1_FIRST_LINE) + "\n";
    for (const auto& line : rows->m_items) {
        if (!line)
            continue;
        // Columns 2 to 4 are always empty: they are not taken from the line.
        text += ColumnOf(*line, 0) + ";" + ColumnOf(*line, 1) + ";;;;";
        for (size_t column = 5; column <= 9; ++column)
            text += ColumnOf(*line, column) + ";";
        text += ColumnOf(*line, 10) + "\n";
    }
    return text;
}

std::shared_ptr<UtilsCpp::JsonVal> SiDefTicFile::readV1Lines(std::istream& in) {
    auto lines = std::make_shared<UtilsCpp::JsonVal>();
    lines->resize(0); // an array, also when no label follows the first line
    bool firstLine = true;
    std::string text;
    while (std::getline(in, text)) {
        // Also removes the carriage return of a line ended by CR LF.
        UtilsCpp::TrimRight(text);
        UtilsCpp::TrimLeft(text);
        if (text.empty())
            continue;
        // No label or name holds a NUL: such a file is refused whole, as a bad first line is.
        if (text.find('\0') != std::string::npos)
            return nullptr;
        std::vector<std::string> fields = UtilsCpp::Tokenize(text, ';');
        if (firstLine) {
            if (!IsFirstLine(fields))
                return nullptr;
            firstLine = false;
            continue;
        }
        // A line that stops short still names its label: the label's reader decides what it
        // keeps.
        if (fields.size() < 2)
            continue;
        std::shared_ptr<UtilsCpp::JsonVal> row = lines->addItemArray();
        const size_t columns = std::min<size_t>(fields.size(), TicDefConf::V1_FIELD_COUNT);
        for (size_t column = 0; column < columns; ++column) {
            if (IsNumberColumn(column))
                AddNumberColumn(*row, fields[column]);
            else
                row->addItemString(std::move(fields[column]));
        }
    }
    return firstLine ? nullptr : lines;
}

} // namespace si
