#include "web/pages/ServerData.h"

#include "devices/config/RemoteLinkService.h"
#include "foundation/base/Log.h"
#include "foundation/json/JsonFields.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "platform/CertificateText.h"
#include "platform/Vorna.h"
#include "remote/ServerUrl.h"
#include "settings/ConfigManager.h"

#include <exception>
#include <utility>
#include <vector>

namespace server {

namespace {

constexpr int kOnRequestWeb = 10; // the remote link's reason "on request (web)"

std::string PathOf(const char* kind, int serverNumber) {
    return std::string(kind) + (serverNumber == 1 ? "server1" : "server2");
}

// The certificate and key fields of the record, in the order they are handled.
std::vector<std::string*> CertificateFields(rsi::ServerConfig& config) {
    return {&config.m_mqtt.m_caCertFile, &config.m_mqtt.m_certFile, &config.m_mqtt.m_keyFile};
}

// A field carrying a new file ("<name>/<content>") rather than the name of a file already there.
bool CarriesFile(const std::string& field) {
    return field.find('/') != std::string::npos;
}

} // namespace

ServerStatus::ServerStatus() {
    m_fields["last_connection"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_lastConnection);
}

ServerData::ServerData(int logModule, int serverNumber)
    : Pages::GuardedSettingRw<ShownServerConfig>(PathOf("config.servers.", serverNumber)), m_logModule(logModule),
      m_serverNumber(serverNumber), m_status(PathOf("status.servers.", serverNumber)) {
    UpdateStatus();
    apply(platform::ConfigManager::getConcreteInstance()->getServerConfig(serverNumber - 1));
}

std::string ServerData::publicJson(rsi::ServerConfig& config) {
    auto json = config.toJsonVal();
    for (const char* part : {"ftp", "mqtt"})
        if (auto member = json->getValue(part))
            member->removeAttrib("password");
    return json->toJson(0);
}

void ServerData::apply(std::shared_ptr<rsi::ServerConfig> config) {
    if (!config)
        return;
    LockScope lock(m_mutex);
    try {
        m_settings.copyFrom(*config);
    } catch (const std::exception& e) {
        U_LogNotice(static_cast<unsigned>(m_logModule), "%s", e.what());
    }
    updated(publicJson(m_settings));
}

void ServerData::UpdateStatus() {
    try {
        m_status.m_settings.m_lastConnection = "obsolete";
        m_status.updated(&m_status.m_settings);
    } catch (const std::exception& e) {
        U_LogNotice(static_cast<unsigned>(m_logModule), "%s", e.what());
    }
}

std::string ServerData::setRequest(std::shared_ptr<jsonCtrl::IfWebValueWritable> value, jsonCtrl::JsonPtr data) {
    // The parts are nested records: what their reading refuses is looked at by set.
    const UtilsCpp::ReadProblems problems;
    const std::string error = Pages::GuardedSettingRw<ShownServerConfig>::setRequest(std::move(value), data);
    if (!error.empty() || !data)
        return error;
    // The operator's way to let a reinstalled SFTP server's new key in: its address saved again.
    const auto part = data->getValue("ftp");
    if (part && part->getValue("address"))
        Tolm2_RSI2Mod::ForgetSftpHostKeyOfSavedAddress(
            *platform::ConfigManager::getConcreteInstance()->getServerConfig(m_serverNumber - 1), m_logModule);
    return error;
}

std::string ServerData::set(ShownServerConfig* merged) {
    U_ASSERT(merged != nullptr);
    if (merged == nullptr)
        return "error:no settings";
    // A value a part's reading refused (a number outside its bounds, a text with a NUL or not
    // UTF-8) refuses the save, as by REST, rather than saving the record without it.
    if (const UtilsCpp::ReadProblems* problems = UtilsCpp::ReadProblems::active()) {
        for (const auto& problem : problems->list())
            if (UtilsCpp::IsRefusedValueProblem(problem.text))
                throw UtilsCpp::InvalidArgumentException(problem.text);
    }
    // The files the fields carry, checked whole before anything is written; each field then names
    // its file, and the files go with the record, which thus never holds a file's content.
    std::vector<platform::CertificateText> files;
    for (std::string* field : CertificateFields(*merged)) {
        if (!CarriesFile(*field)) {
            // The name of a file already there: a plain name or none.
            if (!rsi::ServerConfig::isCertificateFileName(*field))
                return "error:invalid certificate " + *field;
            continue;
        }
        platform::CertificateText cert;
        if (!platform::ParseCertificateText(*field, cert) || cert.content.size() > kMaxCertificateBytes)
            return "error:invalid certificate " + std::string(platform::CertificateTextName(*field));
        *field = cert.name;
        files.push_back(std::move(cert));
    }
    auto record = std::make_shared<rsi::ServerConfig>(m_serverNumber - 1);
    record->copyFrom(*merged);
    record->m_serverNumber = m_serverNumber - 1;
    platform::Vorna::getConcreteInstance()->setServerConfigWithCertificates(m_serverNumber - 1, record, files,
                                                                          m_logModule);
    return "";
}

std::string ServerData::action(jsonCtrl::JsonPtr, std::string name, jsonCtrl::JsonPtr) {
    const auto link = platform::RemoteLinkService::getInstance();
    if (name == "##connect##") {
        link->ApplyStrategy(static_cast<unsigned>(m_serverNumber), kOnRequestWeb);
        return "";
    }
    if (name == "##abort##")
        return link->stopService(static_cast<unsigned>(m_serverNumber));
    return "";
}

} // namespace server
