#include "app/ReferenceFiles.h"

#include "app/FwBase.h"
#include "foundation/base/Assert.h"
#include "foundation/base/File.h"
#include "foundation/base/FilePath.h"
#include "foundation/base/Log.h"
#include "foundation/base/Strings.h"
#include "foundation/utils/File.h"
#include "foundation/utils/Strings.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace Tolm2Fw {

namespace {

using UtilsCpp::IsNullTerminated;

// The board's path buffers hold 2047 characters and the NUL.
constexpr size_t kPathSize = 2048;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The last blank-separated word of the firmware version text ("" for a blank text).
std::string_view LastWord(std::string_view text) {
    size_t end = text.size();
    while (end > 0 && IsBlank(text[end - 1])) {
        --end;
    }
    size_t begin = end;
    while (begin > 0 && !IsBlank(text[begin - 1])) {
        --begin;
    }
    return text.substr(begin, end - begin);
}

bool IsNumber(std::string_view field) {
    return !field.empty() && std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Compares two all-digit fields by value without converting them, so a field longer than any
// integer type still orders right: leading zeros are dropped, then the longer number is larger.
int CompareNumbers(std::string_view a, std::string_view b) {
    a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
    b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    return a.compare(b);
}

// The dot-separated fields of a version text; none for an empty text.
std::vector<std::string_view> VersionFields(std::string_view version) {
    std::vector<std::string_view> fields;
    if (version.empty()) {
        return fields;
    }
    for (size_t dot = version.find('.'); dot != std::string_view::npos; dot = version.find('.')) {
        fields.push_back(version.substr(0, dot));
        version.remove_prefix(dot + 1);
    }
    fields.push_back(version);
    return fields;
}

// <0, 0 or >0 as version a is older than, as old as or newer than b, by fields only.
int CompareVersionFields(std::string_view a, std::string_view b) {
    const std::vector<std::string_view> fa = VersionFields(a);
    const std::vector<std::string_view> fb = VersionFields(b);
    for (size_t i = 0; i < fa.size() && i < fb.size(); ++i) {
        const int diff = IsNumber(fa[i]) && IsNumber(fb[i]) ? CompareNumbers(fa[i], fb[i]) : fa[i].compare(fb[i]);
        if (diff != 0) {
            return diff;
        }
    }
    return fa.size() == fb.size() ? 0 : (fa.size() < fb.size() ? -1 : 1);
}

std::string JoinDir(const std::string& dir, const std::string& name) {
    if (dir.empty()) {
        return name;
    }
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The newest version's entry of `dir` whose name begins with `namePart` ("" when there is none).
std::string NewestEntry(const std::string& dir, std::string_view namePart) {
    std::string newest;
    for (const std::string& name : UtilsCpp::File::DirListAsVector(dir.empty() ? "." : dir.c_str(), nullptr, 0)) {
        if (!name.starts_with(namePart)) {
            continue;
        }
        if (newest.empty() || IsOlderReferenceVersion(std::string_view(newest).substr(namePart.size()),
                                                      std::string_view(name).substr(namePart.size()))) {
            newest = name;
        }
    }
    return newest;
}

// The directory of another version when the running version's one (`candidate`) is missing;
// the candidate itself when no other version is there.
std::string OtherVersionDir(const std::string& basePath, const std::string& candidate, int logId) {
    char tmpPath[kPathSize];
    const int tmp = U_StrCopy(tmpPath, sizeof tmpPath, basePath.c_str());
    U_ASSERT(tmp == 0);
    if (tmp != 0) {
        // A cut path would name another directory: rather no listing than a wrong one.
        return candidate;
    }
    const size_t slash = basePath.rfind('/');
    const std::string_view namePart =
        slash == std::string::npos ? std::string_view(basePath) : std::string_view(basePath).substr(slash + 1);
    // Without a "/" the entries sit in the working directory and the name alone is the path.
    std::string dir;
    if (slash != std::string::npos) {
        dir = U_PathTruncToDir(tmpPath);
    }

    const std::string newest = NewestEntry(dir, namePart);
    if (newest.empty()) {
        return candidate;
    }
    U_LogWarning(static_cast<unsigned>(logId), "Dir %s doesn't exist -> use %s instead", candidate.c_str(),
                 newest.c_str());
    return JoinDir(dir, newest);
}

} // namespace

bool IsOlderReferenceVersion(std::string_view a, std::string_view b) {
    const int diff = CompareVersionFields(a, b);
    return diff != 0 ? diff < 0 : a < b;
}

std::string GetDirForZumlexReferenceFiles(std::string_view basePath, int logId, std::string_view firmwareVersion) {
    U_ASSERT(IsNullTerminated(basePath));
    const std::string base(basePath);
    const std::string candidate = base + std::string(LastWord(firmwareVersion));

    const std::string theDir = U_DirExists(candidate.c_str()) ? candidate : OtherVersionDir(base, candidate, logId);
    if (!U_DirExists(theDir.c_str())) {
        U_ASSERT_MSG("File::IsDir(theDir) failed");
    }
    return theDir;
}

std::string GetDirForZumlexReferenceFiles(std::string_view basePath, int logId) {
    return GetDirForZumlexReferenceFiles(basePath, logId, UtilsZXB::FwBase_GetInfos().firmwareVersion);
}

} // namespace Tolm2Fw
