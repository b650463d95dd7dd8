// The V1 definition file of a device model (the semicolon-separated text of the previous product
// generation) as the template files read and write it, and the two places such a file is written:
// a temporary copy for the web's download and the outbound file of a V1 exchange.
//
// Text form: lines end with a line feed; read lines are trimmed of white space at both ends (a
// carriage return before the line feed goes) and empty ones are skipped; fields are split at every
// ";" with empty fields kept. In memory the file is a JSON object with "info", the fields of the
// first line, and "variables", one array of fields per following line, all strings.
//
// Definition-file names come from servers, the web and REST: each writer takes a name only when
// it is plain (U_FileNameIsPlain) and builds no path otherwise.
//
// Free functions without state; any thread may call them. Temporary copies of two threads for one
// name replace each other: the last writer's copy stays.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

namespace UtilsCpp {
class JsonVal;
}

namespace platform {
class FtpConnection;
class FtpOutFile;
class SiTemplateConfig;
} // namespace platform

namespace si {

// Board directory of the temporary copies: private to the process's user (0700).
inline constexpr const char* DEF_TEMP_DIR = "/tmp/defFiles";

// The tree of a V1 definition file read from the stream. With hexAddresses, column 2 of every
// variable line of at least three fields is read as a bare hexadecimal register address and
// replaced by its decimal form; a column that is not one is kept after an assertion line. Never
// throws for the content.
std::shared_ptr<UtilsCpp::JsonVal> convertV1CsvStreamToJsonVal(std::istream& in, bool hexAddresses);
// The same from a file. Throws UtilsCpp::FileNotFoundException for the path when it cannot be
// opened.
std::shared_ptr<UtilsCpp::JsonVal> convertV1CsvFileToJsonVal(const std::string& path, bool hexAddresses);

// Checks the first line of the tree and builds the empty template of its protocol for the
// definition-file name. Throws UtilsCpp::InvalidStateException (30020) "Invalid first line.
// Aborting.", "Protocol missing. Aborting." or "Unknown protocol (<protocol>). Aborting.".
std::shared_ptr<platform::SiTemplateConfig> validateV1JsonValAndCreateTemplate(std::shared_ptr<UtilsCpp::JsonVal> tree,
                                                                               const std::string& definitionFileName);

// The text of the tree: the "info" fields joined by ";" and a line feed, then each element of
// "variables" the same way (the CSV writer's row form).
std::string v1DefinitionText(const std::shared_ptr<UtilsCpp::JsonVal>& tree);

// Writes the text as DEF_TEMP_DIR/<defFileName> (under the board root) for a download and returns
// that path. An earlier file of that name is removed first and the new one is created exclusively,
// never through a link, mode 0600. When the file cannot be written a warning is logged, nothing is
// left and the path is still returned; a name that is not plain gives "" and a warning.
std::string createDefinitionTempFile(const std::string& defFileName, std::string_view text);

// Writes the text as the outbound file of the exchange (the connection's temporary outbound
// directory, the file name of platform::FtpOutFile) replaced atomically, and returns its record
// with cptModified stored. An empty pointer, with a warning on the connection's status log and in
// the system log, when the name is not plain or the file cannot be written: the exchange then
// sends nothing.
std::shared_ptr<platform::FtpOutFile> writeDefinitionOutFile(std::shared_ptr<platform::FtpConnection> connection,
                                                             const std::string& fileName, std::string_view text,
                                                             int32_t cptModified);

} // namespace si
