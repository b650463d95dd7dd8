// The settings record of one of the two remote servers ("server1" for server 0, "server2" for
// server 1 in "configs" of the system settings file): the interface it is reached over, its
// type, and two complete parameter sets, an FTP part for the file-based types (FTP, SFTP,
// WebDAV, SD card) and an MQTT part for the MQTT flavours. The type decides which part is in
// force; both are always stored.
//
// A record has no lock: it is changed only before it is published, then replaced whole by its
// owner. Passwords are held here and in the settings file only; nothing here logs.
#pragma once

#include "foundation/json/JsonFields.h"
#include "settings/JsonConfig.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rsi {

constexpr const char* SERVER_CONFIG_TYPE_WEBDAV = "webdav";
constexpr const char* SERVER_CONFIG_TYPE_MQTTS_FOR_AWS = "mqtts_aws";
constexpr const char* SERVER_CONFIG_TYPE_MQTTS_FOR_GCLOUD = "mqtts_gcloud";
constexpr const char* SERVER_CONFIG_TYPE_MQTTS_FOR_AZURE = "mqtts_azure";
constexpr const char* SERVER_CONFIG_INTERFACE_MODEM = "modem";
constexpr const char* SERVER_CONFIG_INTERFACE_ETHERNET = "ethernet";
constexpr const char* SERVER_CONFIG_INTERFACE_SDCARD = "sdcard";
constexpr const char* MQTTS_TLS_1_2 = "tlsv1.2";
constexpr const char* MQTT_DEFAULT_DATA_TOPIC = "data";
constexpr const char* GCLOUD_ALGO_RS256 = "RS256";
constexpr const char* GCLOUD_ALGO_ES256 = "ES256";

// The two remote servers, numbered 0 and 1 here and named "server1" and "server2" in the files.
constexpr int NB_SERVERS = 2;

// The fields both parts share.
class BaseServerConfig : public UtilsCpp::JsonFieldsNG {
public:
    explicit BaseServerConfig(int64_t defaultPort);

    // The bounds of "port"; every reader and checkFields take them from here.
    const UtilsCpp::FieldRange* rangeOf(std::string_view key) const override;

    // While true, rangeOf gives no bounds: the part is filled by a copy of the record
    // (ServerConfig::copyFrom passes the parts through their JSON form), not read, and a value
    // out of bounds is the copy's to keep for checkFields to see. Not copied, not saved.
    bool m_copying = false;

    std::string m_address;
    int64_t m_port;
    std::string m_login;
    std::string m_password;
    bool m_enableAdvancedData = false;
};

class FtpServerConfig : public BaseServerConfig {
public:
    FtpServerConfig();

    bool m_two_steps_disabled = false;
    std::string m_dir_config = "/CONFIG";
    std::string m_dir_data = "/DATA";
    std::string m_dir_alarm = "/ALARM";
    std::string m_dir_cmd = "/CMD";
    std::string m_dir_log = "/LOG";
    std::string m_dir_def = "/DEF";
    std::string m_dir_bin = "/BIN";
    std::string m_dir_script = "/SCRIPT";
    std::string m_dir_cert = "/CERT";
    bool m_header_option = true;
    bool m_dump_logs = false;
    bool m_synchronise_certificates = false;
    bool m_euro_date_format = false;
    bool m_web_services_enable = false;
    std::string m_web_services_url;
};

class MqttServerConfig : public BaseServerConfig {
public:
    MqttServerConfig();

    // The defaults of "timeout" and "keepAlive", in seconds.
    static constexpr int64_t kDefaultTimeoutS = 30;
    static constexpr int64_t kDefaultKeepAliveS = 10;

    // The bounds of "port", "timeout", "keepAlive" and "data_qos": the one table of the part's
    // numbers, which every reader and checkFields take.
    const UtilsCpp::FieldRange* rangeOf(std::string_view key) const override;

    std::string m_clientId;
    int64_t m_timeout = kDefaultTimeoutS;
    int64_t m_keepAlive = kDefaultKeepAliveS;
    std::string m_tlsVersion = MQTTS_TLS_1_2;
    std::string m_caCertFile;
    std::string m_certFile;
    std::string m_keyFile;
    std::string m_cloudSigningAlgo;
    bool m_insecure = false;
    std::string m_cloudProjectId;
    std::string m_cloudRegistry;
    std::string m_cloudRegion;
    std::string m_cloudDevice;
    std::string m_data_topic = MQTT_DEFAULT_DATA_TOPIC;
    int64_t m_data_qos = 1;
    std::string m_ctrl_topic;
    std::string m_result_topic;
    std::string m_alarm_topic;
    bool m_enableInvokeMethod = false;
    bool m_enableAlarmPost = false;
};

// Whether an MQTT topic holds a wildcard ("+" or "#"): a filter, which as a control topic would
// take what is published on every topic it matches for a command.
bool HasTopicWildcard(const std::string& topic);

class ServerConfig : public platform::JsonConfig {
public:
    // Server number 0 or 1; the record is named "server1" or "server2".
    explicit ServerConfig(int serverNumber);
    // A copy would carry no bindings: copy with copyFrom into a new record.
    ServerConfig(const ServerConfig&) = delete;
    ServerConfig& operator=(const ServerConfig&) = delete;
    ~ServerConfig() override = default;

    // Every member, as JsonFields reads; a part's number outside its bounds is refused and keeps
    // its value. Reading the board's own file (UtilsCpp::StoredTextsAsUsed), a stored port of the
    // part in force outside its bounds takes the type's default port (getDefaultPort), said as
    // any other such value: an "mqtts" server goes on at 8883, never at the MQTT part's 1883.
    std::string fromJsonVal(const std::shared_ptr<UtilsCpp::JsonVal>& value) override;

    using UtilsCpp::JsonFields::copyFrom;
    // Every registered field, both parts included; then the server number when `other` is a
    // ServerConfig (asserted otherwise).
    void copyFrom(const UtilsCpp::JsonFields& other) override;
    std::string getConfigName() const override;

    virtual bool isFileBasedType() const;
    // "ftp://", "sftp://", "https://", "mqtt://" or "mqtts://"; "mqtts://" after an assertion for
    // an unknown type.
    virtual std::string getSchemePrefix() const;

    bool isFtpType() const { return m_serverType == "ftp"; }
    bool isSftpType() const { return m_serverType == "sftp"; }
    bool isWebDavType() const { return m_serverType == SERVER_CONFIG_TYPE_WEBDAV; }
    bool isMqttType() const { return m_serverType == "mqtt"; }
    bool isMqttsType() const;
    bool isMqttBasedType() const { return isMqttType() || isMqttsType(); }
    bool isMqttsForAws() const { return m_serverType == SERVER_CONFIG_TYPE_MQTTS_FOR_AWS; }
    bool isMqttsForGcloud() const { return m_serverType == SERVER_CONFIG_TYPE_MQTTS_FOR_GCLOUD; }
    bool isMqttsForAzure() const { return m_serverType == SERVER_CONFIG_TYPE_MQTTS_FOR_AZURE; }
    bool isSDCardInterface() const { return m_interface == SERVER_CONFIG_INTERFACE_SDCARD; }

    // Whether an MQTT field applies to the MQTT flavour.
    bool isMqttLoginAndPasswordMeaningful() const { return isMqttType() || m_serverType == "mqtts"; }
    bool isMqttTlsVersionMeaningful() const { return m_serverType == "mqtts"; }
    bool isMqttInsecureMeaningful() const { return m_serverType == "mqtts"; }
    bool isMqttCaCertFileMeaningful() const { return isMqttsType(); }
    bool isMqttCertFileMeaningful() const { return m_serverType == "mqtts" || isMqttsForAws() || isMqttsForAzure(); }
    bool isMqttKeyFileMeaningful() const { return isMqttsType(); }
    bool isMqttClientIdMeaningful() const { return isMqttType() || m_serverType == "mqtts" || isMqttsForAws(); }
    bool isMqttTopicsMeaningfull() const { return isMqttBasedType() && !isMqttsForAzure(); }
    bool isMqttEnableSubServicesMeaningfull() const { return !isMqttTopicsMeaningfull(); }
    bool isMqttCloudSigningAlgoMeaningfull() const { return isMqttsForGcloud(); }
    bool isMqttCloudProjectIdMeaningfull() const { return isMqttsForGcloud() || isMqttsForAzure(); }
    bool isMqttCloudRegistryMeaningfull() const { return isMqttsForGcloud(); }
    bool isMqttCloudRegionMeaningfull() const { return isMqttsForGcloud(); }
    bool isMqttCloudDeviceMeaningfull() const { return isMqttsForGcloud() || isMqttsForAzure(); }

    // A certificate or key field names a file of our certificate folder, never a path: empty or a
    // plain file name.
    static bool isCertificateFileName(const std::string& name);

    int64_t getDefaultPort() const;
    std::string getServerAddress() const;
    std::string getLogin() const;
    bool isEnabled() const;
    bool isLogUseful() const { return isFileBasedType(); }
    bool isMqttWebServiceEnabled() const;
    bool hasCertificates() const;
    std::vector<std::string> getCertificateFiles() const;
    // Transfer files, logs, datasets, acknowledgements: "./data/ftp<n>", "./data/log<n>",
    // "./data/acq<n>", "./data/ack<n>" with n = server number + 1.
    std::vector<std::string> getLocalWorkingDirs() const;
    std::string getLocalLogDir() const;

    // Whether the type is known and every MQTT field that does not apply holds its neutral
    // value; the certificate and key fields must also be plain file names.
    bool checkParamsValid() const;
    // Refuses, with UtilsCpp::InvalidArgumentException naming the key (never the value) and what
    // it takes, a value the server link cannot use or that could change what is said to the
    // server rather than what is sent: a control character in "interface", "serverType" or any
    // text of the part in force (the FTP part for the file-based types and the SD card, the MQTT
    // part otherwise; the certificate fields name files of the board and have checks of their
    // own); an interface or a type outside its set; in that part, a port outside 1 to 65535 and
    // an address other than empty, a host name, an IPv4 address or an IPv6 address (bare or
    // within brackets); in the FTP part, a folder that is not an absolute path or holds a ".."
    // step, and a web-services URL other than empty or http:// or https:// and a host; in the
    // MQTT part, a topic with a wildcard, a time-out outside 1 to kMaxTimeoutS, a keep-alive
    // outside kMinKeepAliveS to 65535, a QoS outside 0 to 2, and, for the flavours that use them,
    // a TLS version or a signing algorithm outside its set. The defaults pass. The part not in
    // force is checked when a type puts it in force.
    //
    // The numbers' bounds are those of the parts' tables (rangeOf), which the readers take too.
    //
    // Every writer passes it; a stored record is read without it (what the last release stored
    // still loads; a stored number outside its bounds takes its default, see fromJsonVal), and
    // what it refuses is refused where it is used.
    void checkFields() const;
    // checkFields for a save over `inForce`, the record in force of the same server (null: none,
    // everything judged): only what the save brings is judged. A field of the part in force that
    // the save leaves as it stands in force (a value stored by the last release that a check of
    // this one refuses, a wildcard topic held back where it is used) stays as it is, and the save
    // is taken; so does the interface. A save that changes the type puts fields in use under the
    // rules of another type: it is judged whole. Every door that saves the record passes here
    // (ConfigManager::setServerConfig).
    void checkFieldsOver(const ServerConfig* inForce) const;
    // The longest "timeout" and the shortest "keepAlive", in seconds.
    static constexpr int64_t kMaxTimeoutS = 3600;
    static constexpr int64_t kMinKeepAliveS = 5;
    // The key a refusal of checkFields names; "" for any other exception.
    static std::string refusedKey(const std::exception& refusal);
    // Forces the MQTT fields into agreement with the flavour, then checks (asserted only).
    void setCoherentConfig();

    // ---- V1 form (ServerConfigV1.cpp) ------------------------------------------------------------
    // Reads the server section and the protocol section of the type read over the record's own
    // values: a key left out keeps its field (a type the file changes gives its default port to a
    // file without "Port"); a value refused by its key's rule, by checkFields or as a certificate
    // name that is not a plain file name keeps the field as it was (or the type's default when
    // that one does not suit the type), named in the connection's status log. False, the record
    // unchanged, without a server section; false too when a key was refused (the others taken).
    // Never an assertion.
    bool loadV1Config(std::shared_ptr<platform::FtpConnection> ftpConnection,
                      std::shared_ptr<UtilsCpp::JsonVal> configV1) override;
    // Writes both sections, replacing those of the same names. Never fails.
    void saveV1Config(std::shared_ptr<platform::FtpConnection> ftpConnection,
                      std::shared_ptr<UtilsCpp::JsonVal> configV1) override;
    // The keys read for the record's type, in the order of the reader.
    std::vector<platform::V1Key> v1Keys() const override;
    // "SERVER"/"SERVER2", "FTP"/"FTP2", "HTTP"/"HTTP2", "MQTT"/"MQTT2"; the protocol section of
    // the current type.
    std::string getServerConfigNameV1() const;
    std::string getFtpConfigNameV1() const;
    std::string getHttpConfigNameV1() const;
    std::string getMqttConfigNameV1() const;
    std::string getProtocolConfigNameV1() const;

    int m_serverNumber;
    std::string m_interface = SERVER_CONFIG_INTERFACE_MODEM;
    std::string m_serverType = "ftp";
    FtpServerConfig m_ftp;
    MqttServerConfig m_mqtt;
};

} // namespace rsi
