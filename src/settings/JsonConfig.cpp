#include "settings/JsonConfig.h"

#include "foundation/base/Log.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "settings/ConfigHeader.h"
#include "settings/ConnectionStatusManagement.h"
#include "settings/FtpConnection.h"
#include "settings/RecordFields.h"

#include <algorithm>
#include <string_view>

namespace platform {

void JsonConfig::loadConfig(std::shared_ptr<ConfigHeader> header) {
    std::shared_ptr<UtilsCpp::JsonVal> configs = header ? header->m_configs : nullptr;
    std::shared_ptr<UtilsCpp::JsonVal> member;
    if (configs && configs->m_type == UtilsCpp::JsonVal::TYPE_OBJECT)
        member = configs->getValue(m_configName);
    if (!member || member->m_type == UtilsCpp::JsonVal::TYPE_NULL) {
        postLoadFromJson();
        return;
    }
    // fromJsonVal runs postLoadFromJson itself after a clean read; after a faulty one the hook
    // still owes the record its run. Each problem costs its member alone and goes, under the
    // record's name, to the thread's collector (the loader of the file says them).
    UtilsCpp::ReadProblems::Within record(m_configName);
    if (!fromJsonVal(member).empty())
        postLoadFromJson();
}

namespace {

// What became of a stored value: the problem said without the setting's name (given beside it),
// with what the setting holds now.
std::string StoredValueOutcome(const std::string& problem) {
    std::string said = problem.substr(UtilsCpp::ProblemKey(problem).size());
    if (!said.empty() && said.front() == ' ')
        said.erase(0, 1);
    if (said.find(": ") == std::string::npos)
        said += ": the setting keeps its value";
    return said;
}

} // namespace

StoredFileReading::~StoredFileReading() {
    const std::string file = m_file.empty() ? std::string() : " (" + m_file + ")";
    for (const UtilsCpp::ReadProblems::Problem& problem : m_problems.list())
        U_LogWarning(static_cast<unsigned>(m_logId), "Stored setting %s -> %s%s\n", problem.key.c_str(),
                     StoredValueOutcome(problem.text).c_str(), file.c_str());
}

void JsonConfig::saveConfig(std::shared_ptr<ConfigHeader> header) {
    if (!header)
        return;
    if (!header->m_configs)
        header->m_configs = std::make_shared<UtilsCpp::JsonVal>();
    header->m_configs->setAttribObject(m_configName, toJsonVal());
}

bool JsonConfig::loadV1Config(std::shared_ptr<FtpConnection>, std::shared_ptr<UtilsCpp::JsonVal>) {
    return false;
}

void JsonConfig::saveV1Config(std::shared_ptr<FtpConnection>, std::shared_ptr<UtilsCpp::JsonVal>) {}

void RefuseV1Value(const std::shared_ptr<FtpConnection>& connection, const std::string& text) {
    constexpr int kNotice = 5;
    if (connection && connection->m_statusManagement)
        connection->m_statusManagement->log(text, kNotice);
    throw UtilsCpp::InvalidArgumentException(text);
}

bool HasControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

namespace {

std::string RefusalPrefix(const char* record) {
    return std::string("Invalid value for ") + record + " ";
}

} // namespace

void RefuseField(const char* record, const std::string& key, const std::string& rule) {
    throw UtilsCpp::InvalidArgumentException(RefusalPrefix(record) + key + ": " + rule);
}

std::string RefusedFieldKey(const std::exception& refusal, const char* record) {
    const std::string_view text = refusal.what();
    const std::string prefix = RefusalPrefix(record);
    const size_t start = text.find(prefix);
    if (start == std::string_view::npos)
        return "";
    const std::string_view rest = text.substr(start + prefix.size());
    const size_t colon = rest.find(':');
    return colon == std::string_view::npos ? "" : std::string(rest.substr(0, colon));
}

} // namespace platform
