// The directory of the maker's reference files that the firmware image carries, one directory per
// firmware version: reference definition files under "./files/def_<version>", reference scripts
// under "./files/scripts_<version>".
//
// The running version's directory is used when it exists, else the newest version present. The
// versions of the directories are compared by their dot-separated numbers (4.10.0 is newer than
// 4.9.0), and the name in front of the version is matched as it is written, byte for byte.
//
// Nothing here throws for a missing directory: the caller gets a path that may not exist (after
// an assertion message) and copes with the missing files itself. A directory that cannot be
// listed throws the listing's FileSystemException. No state: callable from any thread once the
// frame has set the firmware version.
#pragma once

#include <string>
#include <string_view>

namespace Tolm2Fw {

// The directory for basePath ("./files/def_") and the firmware version of the running process
// (UtilsZXB::FwBase_GetInfos). basePath must be followed by a NUL byte ("IsNullTerminated"
// assertion otherwise; the text is used all the same). logId is the log module of the warning
// written when another version's directory is used.
std::string GetDirForZumlexReferenceFiles(std::string_view basePath, int logId);

// The same for the firmware version given; its last blank-separated word is the version.
std::string GetDirForZumlexReferenceFiles(std::string_view basePath, int logId, std::string_view firmwareVersion);

// Whether version text a is older than b: dot-separated fields compared one by one, as numbers
// when both are all digits, else byte by byte; a version that is a prefix of the other is older
// (4.6 before 4.6.0). Versions equal by those rules are ordered by their bytes ("4.06" before
// "4.6"), so the order is total.
bool IsOlderReferenceVersion(std::string_view a, std::string_view b);

} // namespace Tolm2Fw
