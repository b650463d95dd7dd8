#include "devices/config/FetchedV1File.h"

#include "foundation/base/File.h"
#include "settings/ConfigFile.h"
#include "settings/ConnectionStatusManagement.h"
#include "settings/FtpConnection.h"

#include <fstream>

namespace platform {

std::shared_ptr<UtilsCpp::JsonVal> ReadFetchedV1IniFile(const std::shared_ptr<FtpConnection>& ftpConnection,
                                                        const std::string& fileName) {
    if (!ftpConnection)
        return nullptr;
    const std::string dir = ftpConnection->getTmpInDir();
    const std::string path = dir + "/" + fileName;
    if (!U_RegFileExists(path.c_str()) || !std::ifstream(path).is_open()) {
        constexpr int kNotice = 5;
        if (ftpConnection->m_statusManagement)
            ftpConnection->m_statusManagement->log("Cannot open input file " + path, kNotice);
        return nullptr;
    }
    return ConfigFile::convertV1IniFileToJsonVal(ftpConnection, dir, fileName);
}

} // namespace platform
