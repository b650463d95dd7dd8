// Script names and script file names. A script's name is its file name without the last suffix;
// it keys the registry, the web values, the configuration file and the logs of the script. Script
// files are the ".lua" (clear), ".luax" and ".luaw" (enciphered) files of the scripts directory.
// Pure functions, reentrant.
#pragma once

#include <string>
#include <string_view>

namespace LuaMod {

constexpr size_t SCRIPT_NAME_BUFFER = 256;
// The hidden folder of the scripts directory where an import loads a file before installing it.
constexpr const char* SCRIPT_STAGING_FOLDER = ".import";

// The name of a file name: the text from the last "." of the file-name part on is cut, a leading
// "." being no suffix; a directory part stays. Throws UtilsCpp::InvalidArgumentException (30003)
// for an empty name and UtilsCpp::SystemException with code 30070 for one of 256 bytes or more.
std::string scriptIndexForFileName(std::string_view fileName);
// The suffix of the file-name part (from its last "." on); "" for none or a leading "." only.
std::string scriptFileSuffix(std::string_view fileName);
// Whether a file name from outside may be a script file: a plain name (no "/", no "..", no leading
// "." or "-", no control character) with the suffix ".lua", ".luax" or ".luaw" exactly.
bool isScriptFileName(std::string_view fileName);
// The scripts folder of a script file: the folder holding it, or the scripts folder above the
// staging folder when the file is staged there.
std::string scriptCodeFolder(std::string_view scriptPath);
// Whether the suffix is one of the enciphered forms.
bool isEncipheredScript(std::string_view fileName);

} // namespace LuaMod
