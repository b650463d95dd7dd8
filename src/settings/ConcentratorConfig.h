// The concentrator identifier that names the logger towards its servers (the "concentrator"
// record, "Concentrator" section in the V1 form). Until somebody sets it, it is "ZVN" followed by
// the unique identifier of the first Ethernet interface's MAC address.
//
// The identifier heads file names on the servers and in local folders: it is always 1 to 32
// letters, digits, "_" or "-". A refused one, from JSON or V1, leaves the identifier as it was.
// No lock: see JsonConfig.
#pragma once

#include "settings/JsonConfig.h"

#include <string>

namespace platform {

class ConcentratorConfig : public JsonConfig {
public:
    ConcentratorConfig();

    // "ZVN" and GetUidFromMac(""), read anew at each call; "ZVN" alone without a MAC address.
    static std::string getDefaultId();
    // What the web page and the REST interface take from an installer: 1 to 32 letters, digits,
    // "_" or "-".
    static bool isValidIdentifier(const std::string& identifier);
    // What a stored settings file or a server's may hold, as it gives it: any text that can name
    // a file (1 to 192 bytes, neither "." nor "..", without "/" or a control character). Every
    // identifier the installer may type is one.
    static bool namesAFile(const std::string& identifier);

    // As the base; an identifier that cannot name a file keeps the former one, is logged and
    // gives "identifier non valide".
    std::string fromJsonVal(const std::shared_ptr<UtilsCpp::JsonVal>& value) override;
    // The keys of the V1 form, for the reader, the writer and their tests.
    std::vector<V1Key> v1Keys() const override;
    // Reads "Concentrator"."Identifier"; an empty or missing value keeps the identifier in force.
    // True; false for a refused identifier (logged to the connection's status), the identifier
    // kept.
    bool loadV1Config(std::shared_ptr<FtpConnection> ftpConnection,
                      std::shared_ptr<UtilsCpp::JsonVal> configV1) override;
    void saveV1Config(std::shared_ptr<FtpConnection> ftpConnection,
                      std::shared_ptr<UtilsCpp::JsonVal> configV1) override;

    std::string m_identifier;
};

} // namespace platform
