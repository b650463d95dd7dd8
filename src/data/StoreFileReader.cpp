/*
 * Loads a JSON file and reports one of three outcomes in StoreFile: missing, a problem text, or
 * the parsed tree. Callers can thus tell an absent file from an unusable one, which
 * MoveAsideStoreFile renames.
 */
#include "data/StoreFileReader.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <limits>
#include <sys/stat.h>

namespace sidata {

StoreFile ReadStoreFile(const std::string& path) {
    StoreFile file;
    struct stat st {};
    // lstat does not follow links, so a link whose target is gone is reported as a file that
    // cannot be opened, not as missing.
    if (lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
        file.missing = true;
        return file;
    }
    std::ifstream stream(path, std::ios::in | std::ios::binary);
    if (!stream.is_open()) {
        file.problem = std::string("cannot be opened: ") + std::strerror(errno);
        return file;
    }
    auto tree = std::make_shared<UtilsCpp::JsonVal>();
    try {
        tree->parse(stream);
    } catch (const std::exception& e) {
        file.problem = std::string("not JSON: ") + e.what();
        return file;
    }
    if (tree->m_type != UtilsCpp::JsonVal::TYPE_OBJECT) {
        file.problem = "not a JSON object";
        return file;
    }
    file.tree = std::move(tree);
    return file;
}

bool IsIndexNumberText(const std::string& text) {
    // 21 characters are "_" and the 20 digits of the largest uint64_t, a value refused below.
    // "_42" passes; "_" and "_4x" do not.
    if (text.size() < 2 || text.size() > 21 || text[0] != '_')
        return false;
    uint64_t id = 0;
    const char* first = text.data() + 1;
    const char* last = text.data() + text.size();
    // Digits only: from_chars of an unsigned number takes no sign and no blank either.
    auto [end, error] = std::from_chars(first, last, id);
    return error == std::errc() && end == last && id != std::numeric_limits<uint64_t>::max();
}

std::string MoveAsideStoreFile(const std::string& path, const std::string& badPath) {
    // rename replaces a file that already stands at badPath.
    if (std::rename(path.c_str(), badPath.c_str()) != 0)
        return "cannot move it to " + badPath + ": " + std::strerror(errno);
    return "moved to " + badPath;
}

} // namespace sidata
