// The records of a previous generation's configuration that the migration carries over: the
// Ethernet interfaces, the modem's data connection, a remote-server connection, its FTP server
// and its file-exchange strategy, each read from the legacy database by the keys below (paths
// relative to the node the record is read from). A member whose key is missing or unreadable
// keeps its default.
//
// The modem record holds the PIN and the password: never log it as a whole.
#pragma once

#include "app/ZxbDatabase.h"
#include "foundation/utils/EnumStringConverter.h"

#include <string>
#include <vector>

namespace Tolm2Fw {

// The authentication types of the modem's data connection, in the order of their codes;
// AuthTypeNotSet means none is set.
enum class AuthType { AuthTypeNone, AuthTypePap, AuthTypeChap, AuthTypeBoth, AuthTypeNotSet };

// "none", "pap", "chap", "both": compared exactly (case matters).
extern const std::vector<std::string> s_authTypeCodes;
using AuthTypeStringConverter = UtilsCpp::PureListEnumStringConverter<AuthType, &s_authTypeCodes>;
// Checks at its construction, as a logged assertion, that there is one code per value.
const AuthTypeStringConverter& s_authTypeStringConverter();

// One Ethernet interface ("id" is "eth0" or "eth1").
struct InterfaceConfigDto : UtilsZXB::ZxbObject {
    std::string id;
    std::string ip;
    std::string netmask;
    std::string gateway;
    std::vector<std::string> dns;

    void GetMetaData(Metadata& meta) override;
};

// The modem's data connection.
struct ConnectionSettingsDto : UtilsZXB::ZxbObject {
    // Sets the dial string, the PIN mode and the mode.
    ConnectionSettingsDto();

    std::string apn;
    std::string callNumber;
    std::string login;
    std::string password;
    AuthType authType = AuthType::AuthTypeNotSet;
    bool debugConn = false;
    bool debugAt = false;
    unsigned short delay = 60;
    unsigned short autoconnectInterval = 300;
    std::string pinMode;
    std::string pinCode;
    // The modem's mode ("off", "alwaysoff", ...).
    std::string strMode;
    // No key: a migrated modem is the main connection.
    bool useAsMainConnection = true;

    void GetMetaData(Metadata& meta) override;
};

// One connection to a remote server.
struct ConnectionConfDto : UtilsZXB::ZxbObject {
    unsigned int id = 0;
    bool enabled = false;
    std::string name;
    std::string interface;
    std::string typeServer;
    unsigned int idServer = 0;
    std::string typeStrategy;
    unsigned int idStrategy = 0;
    std::vector<unsigned int> idSchedulers;
    unsigned int nbRetries = 0;
    unsigned int retryInterval = 60;

    void GetMetaData(Metadata& meta) override;
};

// An FTP or SFTP server of the connections.
struct FtpServerConfDto : UtilsZXB::ZxbObject {
    unsigned int id = 0;
    std::string address;
    unsigned int port = 21;
    std::string login;
    std::string password;
    std::string mode;
    bool twoStepsSendingDisabled = false;
    unsigned int disconnectDelay = 10;

    void GetMetaData(Metadata& meta) override;
};

// The file-exchange strategy of the previous generation: the server's directories and options.
struct Tolm1CompliantStrategyConfDto : UtilsZXB::ZxbObject {
    unsigned int id = 0;
    std::string dirData = "/DATA";
    std::string dirCmd = "/CMD";
    std::string dirConfig = "/CONFIG";
    std::string dirDef = "/DEF";
    std::string dirLog = "/LOG";
    std::string dirBin = "/BIN";
    std::string dirAlarm = "/ALARM";
    std::string dirScript = "/SCRIPT";
    bool headerOption = false;
    bool dumpLogs = false;
    bool localChangeUploadDisabled = false;

    void GetMetaData(Metadata& meta) override;
    // The "strategy" element of a new list item, one empty element per key, each on its own line.
    const std::string& GetEntryForListRef() const override;
};

} // namespace Tolm2Fw
