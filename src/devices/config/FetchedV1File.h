// The reading of a V1 ini file that an exchange fetched into the connection's temporary inbound
// directory. The ini reader gives an empty tree for a file it cannot open, which reads like a
// file without any entry: taken from the server, it would empty the local lists. Here a file that
// cannot be read is an error of its own. No state; used by the thread that runs the connection.
#pragma once

#include <memory>
#include <string>

namespace UtilsCpp {
class JsonVal;
}

namespace platform {

class FtpConnection;

// The tree of getTmpInDir() + "/" + fileName; an empty pointer, after "Cannot open input file
// <path>" on the connection's status log, when that is not a regular file that can be opened.
std::shared_ptr<UtilsCpp::JsonVal> ReadFetchedV1IniFile(const std::shared_ptr<FtpConnection>& ftpConnection,
                                                        const std::string& fileName);

} // namespace platform
