// The V1 form of a remote server record: a server section ("Interface", "Type", "Address") and
// one protocol section whose name follows the type. Every value in the tree is text.
#include "settings/ServerConfig.h"

#include "foundation/base/Assert.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "settings/ConfigManager.h"
#include "settings/RecordFields.h"

#include <string>
#include <vector>

namespace rsi {

namespace {

using JsonValPtr = std::shared_ptr<UtilsCpp::JsonVal>;

// What the V1 form says of a certificate or key field: the file it names, never the contents a
// record written by an earlier build may hold after a first "/".
std::string CertificateFileOf(const std::string& field) {
    return field.substr(0, field.find('/'));
}

std::string Numbered(const char* base, int serverNumber) {
    return serverNumber == 1 ? std::string(base) + "2" : std::string(base);
}

// The readers of one section, bound to its name, value and the connection.
class SectionReader {
public:
    SectionReader(std::string name, JsonValPtr value, std::shared_ptr<platform::FtpConnection> connection)
        : m_name(std::move(name)), m_value(std::move(value)), m_connection(std::move(connection)),
          m_manager(*platform::ConfigManager::getConcreteInstance()) {}

    std::string text(const char* key, const std::string& def, bool strict, bool emptyAllowed) const {
        return m_manager.getStringFromIdentifier(m_name, m_value, key, def, m_connection, strict, emptyAllowed);
    }
    // A secret: missing or empty keeps the one the record holds (the one in force).
    std::string secret(const char* key, const std::string& inForce, bool strict) const {
        return m_manager.getSecretFromIdentifier(m_name, m_value, key, inForce, m_connection, strict);
    }
    std::string oneOf(const char* key, const std::vector<std::string>& list) const {
        return m_manager.getStringFromIdentifierByList(m_name, m_value, key, list, list.front(), m_connection, true,
                                                       false);
    }
    int64_t number(const char* key, int64_t def) const {
        return m_manager.getNumberFromIdentifier(m_name, m_value, key, def, m_connection, false, false);
    }
    bool flag(const char* key) const {
        return m_manager.getNumberFromIdentifierByList(m_name, m_value, key, platform::ConfigManagerLists::boolValues,
                                                       0, m_connection, false, false) == 1;
    }

private:
    std::string m_name;
    JsonValPtr m_value;
    std::shared_ptr<platform::FtpConnection> m_connection;
    platform::ConfigManager& m_manager;
};

void PutText(UtilsCpp::JsonVal& section, const char* key, const std::string& value) {
    section.setAttribString(key, value);
}
void PutNumber(UtilsCpp::JsonVal& section, const char* key, int64_t value) {
    section.setAttribString(key, std::to_string(static_cast<long long>(value)));
}
void PutFlag(UtilsCpp::JsonVal& section, const char* key, bool value) {
    section.setAttribString(key, value ? "1" : "0");
}

} // namespace

std::string ServerConfig::getServerConfigNameV1() const {
    U_ASSERT(m_serverNumber == 0 || m_serverNumber == 1);
    return Numbered("SERVER", m_serverNumber);
}
std::string ServerConfig::getFtpConfigNameV1() const {
    U_ASSERT(m_serverNumber == 0 || m_serverNumber == 1);
    return Numbered("FTP", m_serverNumber);
}
std::string ServerConfig::getHttpConfigNameV1() const {
    U_ASSERT(m_serverNumber == 0 || m_serverNumber == 1);
    return Numbered("HTTP", m_serverNumber);
}
std::string ServerConfig::getMqttConfigNameV1() const {
    U_ASSERT(m_serverNumber == 0 || m_serverNumber == 1);
    return Numbered("MQTT", m_serverNumber);
}
std::string ServerConfig::getProtocolConfigNameV1() const {
    if (isMqttBasedType())
        return getMqttConfigNameV1();
    if (isWebDavType())
        return getHttpConfigNameV1();
    return getFtpConfigNameV1();
}

bool ServerConfig::loadV1Config(std::shared_ptr<platform::FtpConnection> ftpConnection, JsonValPtr configV1) {
    U_ASSERT(ftpConnection && configV1);
    const std::string serverName = getServerConfigNameV1();
    const std::vector<std::string> interfaces{SERVER_CONFIG_INTERFACE_ETHERNET, SERVER_CONFIG_INTERFACE_MODEM,
                                              SERVER_CONFIG_INTERFACE_SDCARD};
    std::vector<std::string> types{"ftp", "sftp", SERVER_CONFIG_TYPE_WEBDAV};
    if (m_serverNumber == 1) {
        types.insert(types.end(), {"mqtt", "mqtts", SERVER_CONFIG_TYPE_MQTTS_FOR_AWS,
                                   SERVER_CONFIG_TYPE_MQTTS_FOR_GCLOUD, SERVER_CONFIG_TYPE_MQTTS_FOR_AZURE});
    }
    const std::vector<std::string> tlsVersions{MQTTS_TLS_1_2, "tlsv1.1"};
    const std::vector<std::string> algorithms{GCLOUD_ALGO_RS256, GCLOUD_ALGO_ES256};

    try {
        JsonValPtr serverSection = configV1 ? configV1->getValue(serverName) : nullptr;
        if (!serverSection)
            platform::RefuseV1Value(ftpConnection, serverName + "_Enabled is missing");
        SectionReader server(serverName, serverSection, ftpConnection);
        m_interface = server.oneOf("Interface", interfaces);
        m_serverType = server.oneOf("Type", types);

        const std::string protocolName = getProtocolConfigNameV1();
        JsonValPtr protocolSection = configV1->getValue(protocolName);
        if (!protocolSection)
            platform::RefuseV1Value(ftpConnection, protocolName + "_Address is missing");
        SectionReader p(protocolName, protocolSection, ftpConnection);

        if (!isMqttBasedType()) {
            U_ASSERT(isFileBasedType());
            FtpServerConfig& f = m_ftp;
            f.m_dir_alarm = p.text("DirAlarm", "/ALARM", false, false);
            f.m_dir_bin = p.text("DirBin", "/BIN", false, false);
            f.m_dir_cmd = p.text("DirCmd", "/CMD", false, false);
            f.m_dir_config = p.text("DirConfig", "/CONFIG", false, false);
            f.m_dir_data = p.text("DirData", "/DATA", false, false);
            f.m_dir_def = p.text("DirDef", "/DEF", false, false);
            f.m_dir_log = p.text("DirLog", "/LOG", false, false);
            f.m_dir_script = p.text("DirScript", "/SCRIPT", false, false);
            f.m_dir_cert = p.text("DirCert", "/CERT", false, false);
            f.m_dump_logs = p.flag("UploadLog");
            f.m_header_option = p.flag("HeaderOption");
            f.m_enableAdvancedData = p.flag("EnableAdvancedData");
            if (!isWebDavType())
                f.m_two_steps_disabled = p.flag("TwoStepsSendingDisabled");
            f.m_login = p.text("Login", "", false, true);
            f.m_password = p.secret("Password", f.m_password, false);
            f.m_port = p.number("Port", getDefaultPort());
            f.m_address = server.text("Address", "", false, true);
            f.m_synchronise_certificates = p.flag("SynchroniseCertificates");
            f.m_euro_date_format = p.flag("EuroDateFormat");
            f.m_web_services_enable = p.flag("WebServicesEnable");
            f.m_web_services_url = p.text("WebServicesUrl", "", false, true);
        } else {
            MqttServerConfig& m = m_mqtt;
            const bool tls = isMqttsType();
            const bool mqtts = m_serverType == "mqtts";
            const bool gcloudOrAzure = isMqttsForGcloud() || isMqttsForAzure();
            m.m_address = server.text("Address", "", false, true);
            m.m_login = p.text("Login", "", false, true);
            m.m_password = p.secret("Password", m.m_password, false);
            m.m_port = p.number("Port", getDefaultPort());
            m.m_timeout = p.number("Timeout", 30);
            m.m_clientId = p.text("ClientId", "", false, true);
            m.m_keepAlive = p.number("KeepAlive", 10);
            m.m_data_topic = p.text("Topic", MQTT_DEFAULT_DATA_TOPIC, false, gcloudOrAzure);
            m.m_data_qos = p.number("QoS", 1);
            m.m_ctrl_topic = p.text("ControlTopic", "", false, true);
            m.m_result_topic = p.text("ResultTopic", "", false, true);
            m.m_alarm_topic = p.text("AlarmTopic", "", false, true);
            if (isMqttEnableSubServicesMeaningfull()) {
                m.m_enableInvokeMethod = p.flag("EnableInvokeMethod");
                m.m_enableAlarmPost = p.flag("EnableAlarmPost");
            }
            m.m_enableAdvancedData = p.flag("EnableAdvancedData");
            if (tls) {
                if (isMqttTlsVersionMeaningful())
                    m.m_tlsVersion = p.oneOf("TlsVersion", tlsVersions);
                if (isMqttInsecureMeaningful())
                    m.m_insecure = p.flag("Insecure");
                if (isMqttCaCertFileMeaningful())
                    m.m_caCertFile = p.text("CaCertFile", "", !mqtts, mqtts);
                if (isMqttCertFileMeaningful())
                    m.m_certFile = p.text("CertFile", "", isMqttsForAws(), !isMqttsForAws());
                if (isMqttKeyFileMeaningful())
                    m.m_keyFile = p.secret("KeyFile", m.m_keyFile, !mqtts);
                if (isMqttCloudSigningAlgoMeaningfull())
                    m.m_cloudSigningAlgo = p.oneOf("CloudSigningAlgo", algorithms);
                if (isMqttCloudProjectIdMeaningfull())
                    m.m_cloudProjectId = p.text("CloudProjectId", "", true, false);
                if (isMqttCloudRegistryMeaningfull())
                    m.m_cloudRegistry = p.text("CloudRegistry", "", true, false);
                if (isMqttCloudRegionMeaningfull())
                    m.m_cloudRegion = p.text("CloudRegion", "", true, false);
                if (isMqttCloudDeviceMeaningfull())
                    m.m_cloudDevice = p.text("CloudDevice", "", true, false);
                // Certificate fields name files of our certificate folder: a path ("/" or "..")
                // could reach any file of the board.
                if (!isCertificateFileName(m.m_caCertFile) || !isCertificateFileName(m.m_certFile) ||
                    !isCertificateFileName(m.m_keyFile))
                    platform::RefuseV1Value(ftpConnection, "Invalid format for certificate field");
            }
        }
        // A server's section reaches the control channel as the web settings do.
        try {
            checkFields();
        } catch (const UtilsCpp::InvalidArgumentException& e) {
            platform::RefuseV1Value(ftpConnection, e.GetMessage());
        }
    } catch (const std::exception& e) {
        U_ASSERT_MSG("%s", e.what());
        return false;
    }
    setCoherentConfig();
    return true;
}

void ServerConfig::saveV1Config(std::shared_ptr<platform::FtpConnection> ftpConnection, JsonValPtr configV1) {
    U_ASSERT(ftpConnection && configV1);
    U_ASSERT(checkParamsValid());
    if (!configV1)
        return;
    auto protocol = std::make_shared<UtilsCpp::JsonVal>();
    if (isMqttBasedType()) {
        const MqttServerConfig& m = m_mqtt;
        if (isMqttLoginAndPasswordMeaningful()) {
            PutText(*protocol, "Login", m.m_login);
            PutText(*protocol, "Password", m.m_password);
        }
        PutNumber(*protocol, "Port", m.m_port);
        PutNumber(*protocol, "Timeout", m.m_timeout);
        if (isMqttClientIdMeaningful())
            PutText(*protocol, "ClientId", m.m_clientId);
        PutNumber(*protocol, "KeepAlive", m.m_keepAlive);
        PutNumber(*protocol, "QoS", m.m_data_qos);
        if (isMqttTopicsMeaningfull()) {
            PutText(*protocol, "Topic", m.m_data_topic);
            PutText(*protocol, "ControlTopic", m.m_ctrl_topic);
            PutText(*protocol, "ResultTopic", m.m_result_topic);
            PutText(*protocol, "AlarmTopic", m.m_alarm_topic);
        }
        if (isMqttEnableSubServicesMeaningfull()) {
            PutFlag(*protocol, "EnableInvokeMethod", m.m_enableInvokeMethod);
            PutFlag(*protocol, "EnableAlarmPost", m.m_enableAlarmPost);
        }
        if (isMqttTlsVersionMeaningful())
            PutText(*protocol, "TlsVersion", m.m_tlsVersion);
        if (isMqttInsecureMeaningful())
            PutFlag(*protocol, "Insecure", m.m_insecure);
        if (isMqttCaCertFileMeaningful())
            PutText(*protocol, "CaCertFile", CertificateFileOf(m.m_caCertFile));
        if (isMqttCertFileMeaningful())
            PutText(*protocol, "CertFile", CertificateFileOf(m.m_certFile));
        if (isMqttKeyFileMeaningful())
            PutText(*protocol, "KeyFile", CertificateFileOf(m.m_keyFile));
        if (isMqttCloudSigningAlgoMeaningfull())
            PutText(*protocol, "CloudSigningAlgo", m.m_cloudSigningAlgo);
        if (isMqttCloudProjectIdMeaningfull())
            PutText(*protocol, "CloudProjectId", m.m_cloudProjectId);
        if (isMqttCloudRegistryMeaningfull())
            PutText(*protocol, "CloudRegistry", m.m_cloudRegistry);
        if (isMqttCloudRegionMeaningfull())
            PutText(*protocol, "CloudRegion", m.m_cloudRegion);
        if (isMqttCloudDeviceMeaningfull())
            PutText(*protocol, "CloudDevice", m.m_cloudDevice);
        PutFlag(*protocol, "EnableAdvancedData", m.m_enableAdvancedData);
    } else {
        const FtpServerConfig& f = m_ftp;
        PutText(*protocol, "DirAlarm", f.m_dir_alarm);
        PutText(*protocol, "DirBin", f.m_dir_bin);
        PutText(*protocol, "DirCmd", f.m_dir_cmd);
        PutText(*protocol, "DirConfig", f.m_dir_config);
        PutText(*protocol, "DirData", f.m_dir_data);
        PutText(*protocol, "DirDef", f.m_dir_def);
        PutText(*protocol, "DirLog", f.m_dir_log);
        PutText(*protocol, "DirScript", f.m_dir_script);
        PutText(*protocol, "DirCert", f.m_dir_cert);
        PutFlag(*protocol, "HeaderOption", f.m_header_option);
        PutFlag(*protocol, "EnableAdvancedData", f.m_enableAdvancedData);
        PutFlag(*protocol, "UploadLog", f.m_dump_logs);
        PutText(*protocol, "Login", f.m_login);
        PutText(*protocol, "Password", f.m_password);
        PutNumber(*protocol, "Port", f.m_port);
        if (!isWebDavType())
            PutFlag(*protocol, "TwoStepsSendingDisabled", f.m_two_steps_disabled);
        PutFlag(*protocol, "SynchroniseCertificates", f.m_synchronise_certificates);
        PutFlag(*protocol, "EuroDateFormat", f.m_euro_date_format);
        PutFlag(*protocol, "WebServicesEnable", f.m_web_services_enable);
        PutText(*protocol, "WebServicesUrl", f.m_web_services_url);
    }
    configV1->setAttribObject(getProtocolConfigNameV1(), protocol);

    auto server = std::make_shared<UtilsCpp::JsonVal>();
    PutText(*server, "Interface", m_interface);
    PutText(*server, "Type", m_serverType);
    PutText(*server, "Address", getServerAddress());
    configV1->setAttribObject(getServerConfigNameV1(), server);
}

} // namespace rsi
