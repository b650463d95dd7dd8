#include "devices/model/V1DefinitionFile.h"

#include "devices/model/SiTemplateConfig.h"
#include "foundation/base/Assert.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/Convert.h"
#include "foundation/base/File.h"
#include "foundation/base/FilePath.h"
#include "foundation/base/Log.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Strings.h"
#include "settings/ConfigFile.h"
#include "settings/ConnectionStatusManagement.h"
#include "settings/FtpConnection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace si {

namespace {

using UtilsCpp::JsonVal;

constexpr int kWarning = 4;

std::string trimmed(std::string text) {
    UtilsCpp::TrimRight(text);
    UtilsCpp::TrimLeft(text);
    return text;
}

std::shared_ptr<JsonVal> fieldsOf(const std::string& line) {
    auto fields = std::make_shared<JsonVal>();
    fields->m_type = JsonVal::TYPE_ARRAY;
    for (std::string& field : UtilsCpp::Tokenize(line, ';'))
        fields->addItemString(std::move(field));
    return fields;
}

// Column 2 given in hexadecimal becomes its decimal form; anything else (an extension, a sign)
// stays as it is.
void convertRegAddrInHexaQuietly(JsonVal& fields) {
    std::shared_ptr<JsonVal> field = fields.m_items[2];
    const std::string text = field ? field->m_text : std::string();
    int err = 0;
    const uint32_t address = U_StrToUInt32Radix(text.c_str(), 16, &err);
    if (err != 0) {
        U_ASSERT_MSG("Error %d for regAddr %s", err, text.c_str());
        return;
    }
    field->setString(std::to_string(address));
}

void convertV1CsvFileToJsonVal(JsonVal& variables, std::string line, bool hexAddresses) {
    line = trimmed(std::move(line));
    if (line.empty())
        return;
    std::shared_ptr<JsonVal> fields = fieldsOf(line);
    if (hexAddresses) {
        if (fields->m_items.size() >= 3)
            convertRegAddrInHexaQuietly(*fields);
        else
            U_ASSERT_MSG("line %s", line.c_str());
    }
    variables.addItem(std::move(fields));
}

// The directory of the temporary copies, made when missing. Refused when something else stands
// there: a link, a file, or a directory another user owns or others may enter.
bool privateTempDir(const std::string& dir) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return false;
    return (st.st_mode & 077) == 0 || chmod(dir.c_str(), 0700) == 0;
}

bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool writeExclusive(const std::string& path, std::string_view text) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        return false;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, text);
    ok = close(fd) == 0 && ok;
    if (!ok)
        (void)unlink(path.c_str()); // nothing half-written is served
    return ok;
}

void warn(const std::shared_ptr<platform::FtpConnection>& connection, const std::string& text) {
    if (connection && connection->m_statusManagement) {
        connection->m_statusManagement->log(text, kWarning);
        return;
    }
    U_LogWarning(platform::CONFIG_LOG_MODULE, "%s\n", text.c_str());
}

} // namespace

std::shared_ptr<JsonVal> convertV1CsvStreamToJsonVal(std::istream& in, bool hexAddresses) {
    auto tree = std::make_shared<JsonVal>();
    std::shared_ptr<JsonVal> info = tree->setAttribArray("info");
    std::shared_ptr<JsonVal> variables = tree->setAttribArray("variables");
    std::string line;
    if (std::getline(in, line)) {
        line = trimmed(std::move(line));
        if (!line.empty())
            tree->setAttribObject("info", fieldsOf(line));
    }
    while (std::getline(in, line)) {
        // No field of a definition holds a NUL: the file is refused whole (no first line left), so
        // that no record ever takes a text its own readers refuse.
        if (line.find('\0') != std::string::npos) {
            warn(nullptr, "A line of the definition file holds a NUL character: file refused");
            if (std::shared_ptr<JsonVal> first = tree->getValue("info"))
                first->m_items.clear();
            variables->m_items.clear();
            return tree;
        }
        convertV1CsvFileToJsonVal(*variables, std::move(line), hexAddresses);
    }
    return tree;
}

std::shared_ptr<JsonVal> convertV1CsvFileToJsonVal(const std::string& path, bool hexAddresses) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw UtilsCpp::FileNotFoundException(path);
    return convertV1CsvStreamToJsonVal(in, hexAddresses);
}

std::shared_ptr<platform::SiTemplateConfig> validateV1JsonValAndCreateTemplate(std::shared_ptr<JsonVal> defFileJson,
                                                                               const std::string& definitionFileName) {
    U_ASSERT(defFileJson);
    std::shared_ptr<JsonVal> info = defFileJson ? defFileJson->getValue("info") : nullptr;
    if (!info || info->m_items.empty())
        throw UtilsCpp::InvalidStateException("Invalid first line. Aborting.");
    std::shared_ptr<JsonVal> first = info->m_items[0];
    const std::string protocol = trimmed(first ? first->m_text : std::string());
    if (protocol.empty())
        throw UtilsCpp::InvalidStateException("Protocol missing. Aborting.");
    if (UtilsCpp::CompareNoCase(protocol, platform::PROTOCOL_MODBUS_SLAVE) != 0 && info->m_items.size() < 4)
        throw UtilsCpp::InvalidStateException("Invalid first line. Aborting.");
    std::shared_ptr<platform::SiTemplateConfig> made =
        platform::SiTemplateConfig::createTemplate(definitionFileName, protocol);
    if (!made)
        throw UtilsCpp::InvalidStateException("Unknown protocol (" + protocol + "). Aborting.");
    return made;
}

std::string v1DefinitionText(const std::shared_ptr<JsonVal>& tree) {
    // The first line is one more row for the CSV writer, which keeps one form for every line.
    auto firstLine = std::make_shared<JsonVal>();
    firstLine->m_type = JsonVal::TYPE_ARRAY;
    firstLine->addItem(tree ? tree->getValue("info") : nullptr);
    std::ostringstream out;
    platform::ConfigFile::serializeTable(firstLine, out);
    platform::ConfigFile::serializeTable(tree ? tree->getValue("variables") : nullptr, out);
    return out.str();
}

std::string createDefinitionTempFile(const std::string& defFileName, std::string_view text) {
    if (!U_FileNameIsPlain(defFileName)) {
        warn(nullptr, "Refused definition file name " + defFileName);
        return {};
    }
    const std::string dir = U_BoardPath(DEF_TEMP_DIR);
    const std::string path = dir + "/" + defFileName;
    if (!privateTempDir(dir) || !writeExclusive(path, text))
        warn(nullptr, "Cannot write temporary file " + path);
    return path;
}

std::shared_ptr<platform::FtpOutFile> writeDefinitionOutFile(std::shared_ptr<platform::FtpConnection> connection,
                                                             const std::string& fileName, std::string_view text,
                                                             int32_t cptModified) {
    if (!connection || !U_FileNameIsPlain(fileName)) {
        warn(connection, "Refused definition file name " + fileName);
        return nullptr;
    }
    auto outFile = std::make_shared<platform::FtpOutFile>(connection, fileName);
    outFile->cptModified = cptModified;
    const std::string path = outFile->m_dir + "/" + outFile->m_fileName;
    int err = U_FileReplaceAtomic(path.c_str(), text.data(), text.size(), 0600);
    if (err != 0) {
        warn(connection, "Cannot write file " + path + " (" + std::to_string(err) + ")");
        return nullptr;
    }
    return outFile;
}

} // namespace si
