#include "settings/ConcentratorConfig.h"

#include "foundation/base/Log.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "gateway/System.h"
#include "settings/ConfigManager.h"
#include "settings/RecordFields.h"

namespace platform {

namespace {
// What an installer types: short, and one plain name element.
constexpr size_t kMaxIdentifier = 32;
// The identifier heads file names here and on the servers, so it must be able to name one: the
// longest name made from it (a data file with its date, extensions and compression) stays within
// the file-name length of 255 bytes.
constexpr size_t kMaxFileIdentifier = 192;
} // namespace

ConcentratorConfig::ConcentratorConfig() : JsonConfig("concentrator"), m_identifier(getDefaultId()) {
    BindField(m_fields, "identifier", UtilsCpp::FIELD_STRING, &m_identifier);
}

std::string ConcentratorConfig::getDefaultId() {
    return "ZVN" + GetUidFromMac("");
}

bool ConcentratorConfig::isValidIdentifier(const std::string& identifier) {
    if (identifier.empty() || identifier.size() > kMaxIdentifier)
        return false;
    for (char c : identifier) {
        if (!IsAsciiAlnum(c) && c != '_' && c != '-')
            return false;
    }
    return true;
}

bool ConcentratorConfig::namesAFile(const std::string& identifier) {
    if (identifier.empty() || identifier.size() > kMaxFileIdentifier || identifier == "." || identifier == "..")
        return false;
    for (char c : identifier) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || byte < 0x20 || byte == 0x7F)
            return false;
    }
    return true;
}

std::string ConcentratorConfig::fromJsonVal(const std::shared_ptr<UtilsCpp::JsonVal>& value) {
    std::string before = m_identifier;
    std::string problem = JsonConfig::fromJsonVal(value);
    if (!namesAFile(m_identifier)) {
        // Every file name would change with the identifier: say so, never in silence.
        U_LogErr(CONFIG_LOG_MODULE, "Concentrator identifier \"%s\" cannot name a file: \"%s\" kept\n",
                 m_identifier.c_str(), before.c_str());
        m_identifier = before;
        if (problem.empty())
            problem = "identifier non valide";
    }
    return problem;
}

std::vector<V1Key> ConcentratorConfig::v1Keys() const {
    return {{"Concentrator", "Identifier", V1Kind::Text}};
}

bool ConcentratorConfig::loadV1Config(std::shared_ptr<FtpConnection> ftpConnection,
                                      std::shared_ptr<UtilsCpp::JsonVal> configV1) {
    V1Section section(ftpConnection, "Concentrator", configV1 ? configV1->getValue("Concentrator") : nullptr);
    for (const V1Key& key : v1Keys()) {
        // Left out or empty, the identifier in force stays: it names the plant on its servers.
        std::string identifier;
        if (!section.text(key.key, identifier, true) || identifier.empty())
            continue;
        if (namesAFile(identifier))
            m_identifier = identifier;
        else
            section.refuse(key.key, "a name that can head a file name expected");
    }
    return section.refused().empty();
}

void ConcentratorConfig::saveV1Config(std::shared_ptr<FtpConnection>, std::shared_ptr<UtilsCpp::JsonVal> configV1) {
    if (!configV1)
        return;
    auto section = std::make_shared<UtilsCpp::JsonVal>();
    for (const V1Key& key : v1Keys())
        section->setAttribString(key.key, m_identifier);
    configV1->setAttribObject("Concentrator", section);
}

} // namespace platform
