#include "scripting/ScriptNames.h"

#include "foundation/base/FilePath.h"
#include "foundation/base/Status.h"
#include "foundation/utils/Exceptions.h"

namespace LuaMod {

namespace {

// Position of the suffix's "." in the file-name part, or npos.
size_t suffixDot(std::string_view fileName) {
    size_t slash = fileName.rfind('/');
    size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos || dot <= start)
        return std::string_view::npos;
    return dot;
}

} // namespace

std::string scriptIndexForFileName(std::string_view fileName) {
    if (fileName.empty())
        throw UtilsCpp::InvalidArgumentException("empty script file name");
    if (fileName.size() >= SCRIPT_NAME_BUFFER)
        throw UtilsCpp::SystemException("script file name too long", EWBUF2SHORT);
    return std::string(fileName.substr(0, suffixDot(fileName)));
}

std::string scriptFileSuffix(std::string_view fileName) {
    size_t dot = suffixDot(fileName);
    return dot == std::string_view::npos ? "" : std::string(fileName.substr(dot));
}

bool isScriptFileName(std::string_view fileName) {
    if (!U_FileNameIsPlain(fileName))
        return false;
    std::string suffix = scriptFileSuffix(fileName);
    return suffix == ".lua" || isEncipheredScript(fileName);
}

std::string scriptCodeFolder(std::string_view scriptPath) {
    size_t slash = scriptPath.rfind('/');
    std::string_view folder = slash == std::string_view::npos ? "." : scriptPath.substr(0, slash);
    slash = folder.rfind('/');
    std::string_view last = slash == std::string_view::npos ? folder : folder.substr(slash + 1);
    if (last == SCRIPT_STAGING_FOLDER)
        folder = slash == std::string_view::npos ? "." : folder.substr(0, slash);
    return std::string(folder.empty() ? "/" : folder);
}

bool isEncipheredScript(std::string_view fileName) {
    std::string suffix = scriptFileSuffix(fileName);
    return suffix == ".luax" || suffix == ".luaw";
}

} // namespace LuaMod
