#include "gateway/Update.h"

#include "foundation/base/BoardRoot.h"
#include "foundation/base/Process.h"
#include "foundation/base/Status.h"
#include "gateway/Logger.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <system_error>
#include <vector>

namespace UtilsMod {

namespace {

namespace fs = std::filesystem;

constexpr const char* kTarProgram = "/bin/tar";
constexpr const char* kExtractError = Update::EXTRACT_ERROR;
constexpr const char* kApplyError = "Cannot apply update";
constexpr const char* kVersionFile = "/update/version.txt";
// The running firmware's version numbers, compared as texts.
constexpr const char* kVersionKeys[3][3] = {
    {"base_major", "4", "major version ko"},
    {"base_minor", "6", "minor version ko"},
    {"base_micro", "5", "micro version ko"},
};

using Elements = std::vector<std::string>;

// ---- the listing -------------------------------------------------------------------------------

// Reads a C-style quoted text starting at the quote at pos; pos ends after the closing quote.
bool ReadQuoted(const std::string& line, size_t& pos, std::string& out) {
    if (pos >= line.size() || line[pos] != '"')
        return false;
    static const std::map<char, char> kEscapes = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'},  {'n', '\n'}, {'r', '\r'},
                                                  {'t', '\t'}, {'v', '\v'}, {'\\', '\\'}, {'"', '"'},  {'?', '?'}};
    for (++pos; pos < line.size(); ++pos) {
        char c = line[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++pos >= line.size())
            return false;
        c = line[pos];
        if (c >= '0' && c <= '7') {
            int value = 0;
            for (int digits = 0; digits < 3 && pos < line.size() && line[pos] >= '0' && line[pos] <= '7'; ++digits)
                value = value * 8 + (line[pos++] - '0');
            --pos;
            out += static_cast<char>(value);
            continue;
        }
        auto escape = kEscapes.find(c);
        if (escape == kEscapes.end())
            return false;
        out += escape->second;
    }
    return false;
}

struct Member {
    char type;
    std::string name;
    std::string target; // of a link
};

bool ParseLine(const std::string& line, Member& member) {
    size_t quote = line.find('"');
    if (line.empty() || quote == std::string::npos)
        return false;
    member.type = line[0];
    size_t pos = quote;
    if (!ReadQuoted(line, pos, member.name))
        return false;
    std::string rest = line.substr(pos);
    for (const char* arrow : {" -> ", " link to "}) {
        if (rest.rfind(arrow, 0) == 0) {
            pos += strlen(arrow);
            return ReadQuoted(line, pos, member.target) && pos == line.size();
        }
    }
    return rest.empty();
}

// The elements of a member name, "." and empty ones left out; false for an absolute name or one
// holding "..".
bool NameElements(const std::string& name, Elements& elements) {
    if (name.empty() || name[0] == '/')
        return false;
    std::istringstream in(name);
    for (std::string element; std::getline(in, element, '/');) {
        if (element == "..")
            return false;
        if (!element.empty() && element != ".")
            elements.push_back(element);
    }
    return true;
}

std::string Join(const Elements& elements, size_t count) {
    std::string path;
    for (size_t i = 0; i < count; ++i)
        path += (i == 0 ? "" : "/") + elements[i];
    return path;
}

// True when a proper prefix of the path (the path itself too, with `whole`) is a link member.
bool GoesThroughLink(const Elements& elements, const std::set<std::string>& links, bool whole) {
    size_t last = whole ? elements.size() : elements.size() - std::min<size_t>(elements.size(), 1);
    for (size_t count = 1; count <= last; ++count)
        if (links.count(Join(elements, count)) != 0)
            return true;
    return false;
}

// A symbolic link's target, read from the link's folder, must stay inside the work directory,
// and may not pass through another link, whose own target the listing cannot vouch for.
bool SymlinkTargetInside(const Elements& link, const std::string& target, const std::set<std::string>& links) {
    if (target.empty() || target[0] == '/')
        return false;
    Elements resolved(link.begin(), link.end() - 1);
    std::istringstream in(target);
    for (std::string element; std::getline(in, element, '/');) {
        if (element.empty() || element == ".")
            continue;
        if (!resolved.empty() && links.count(Join(resolved, resolved.size())) != 0)
            return false;
        if (element == "..") {
            if (resolved.empty())
                return false;
            resolved.pop_back();
        } else {
            resolved.push_back(element);
        }
    }
    return true;
}

bool MemberIsSafe(const Member& member, const std::set<std::string>& links) {
    Elements elements;
    if (!NameElements(member.name, elements) || GoesThroughLink(elements, links, false))
        return false;
    // Only a directory may name the work directory itself ("./").
    if (elements.empty() && member.type != 'd')
        return false;
    switch (member.type) {
    case '-':
    case 'd':
        return true;
    case 'l':
        return SymlinkTargetInside(elements, member.target, links);
    case 'h': {
        Elements target;
        return NameElements(member.target, target) && !GoesThroughLink(target, links, true);
    }
    default:
        return false; // devices, FIFOs, sockets and whatever else tar may list
    }
}

// ---- running tar -------------------------------------------------------------------------------

std::string CommandText(const std::vector<std::string>& args) {
    std::string text;
    for (const auto& arg : args)
        text += (text.empty() ? "" : " ") + arg;
    return text;
}

// Runs tar, its standard output into the board path `stdoutFile` when one is given; 0 with the
// exit status, or the process layer's status.
int RunTar(const std::vector<std::string>& args, const char* workDir, const char* stdoutFile, int& exitStatus) {
    std::vector<const char*> argv;
    for (const auto& arg : args)
        argv.push_back(arg.c_str());
    exitStatus = -1;
    uint32_t flags = stdoutFile != nullptr ? U_PROCESS_REDIRECT_STDOUT : 0;
    return U_ProcessRunAndWaitEx(static_cast<unsigned>(argv.size()), argv.data(), workDir, flags, &exitStatus,
                                 stdoutFile, nullptr);
}

[[noreturn]] void ExtractFailed(const std::string& why) {
    TRI_LOG(LOG_MODULE_UPDATE, LOG_LEVEL_DEBUG, kExtractError << " " << why);
    throw InvalideFile(kExtractError);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// ---- installing --------------------------------------------------------------------------------

[[noreturn]] void ApplyFailed(const std::string& why) {
    TRI_LOG(LOG_MODULE_UPDATE, LOG_LEVEL_ERROR, kApplyError << " " << why);
    throw std::runtime_error(kApplyError);
}

std::vector<fs::path> EntriesOf(const fs::path& dir, std::error_code& ec) {
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Flushes the file system that holds the path, so that the staged copy is on the medium before
// the old content goes.
void SyncFileSystem(const fs::path& path) {
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd == -1)
        return;
    (void)syncfs(fd); // a failure here shows no better at the next step
    close(fd);
}

// ---- the version file --------------------------------------------------------------------------

const char* const kBlanks = " \f\t\v";
const char* const kSpace = " \f\t\v\r\n";

std::map<std::string, std::string> ReadVersionPairs(std::istream& in) {
    std::map<std::string, std::string> pairs;
    for (std::string line; std::getline(in, line);) {
        TRI_LOG(LOG_MODULE_UPDATE, LOG_LEVEL_DEBUG, "Handle line " << line);
        size_t first = line.find_first_not_of(kBlanks);
        if (first == std::string::npos || line[first] == '#' || line[first] == ';')
            continue;
        size_t equal = line.find('=', first);
        if (equal == std::string::npos)
            continue;
        std::string key = line.substr(first, equal - first);
        key.erase(key.find_last_not_of(kBlanks) + 1);
        std::string value = line.substr(equal + 1);
        size_t start = value.find_first_not_of(kSpace);
        value = start == std::string::npos ? std::string() : value.substr(start);
        value.erase(value.find_last_not_of(kSpace) + 1);
        if (key.empty() || value.empty())
            continue;
        TRI_LOG(LOG_MODULE_UPDATE, LOG_LEVEL_DEBUG, "key: >>" << key << "<< value: >>" << value << "<<");
        pairs[key] = value;
    }
    return pairs;
}

} // namespace

bool UpdateListingIsSafe(const std::string& listing, std::string& refused) {
    std::vector<Member> members;
    std::set<std::string> links;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        Member member;
        if (!ParseLine(line, member)) {
            refused = line;
            return false;
        }
        Elements elements;
        if (member.type == 'l' && NameElements(member.name, elements))
            links.insert(Join(elements, elements.size()));
        members.push_back(std::move(member));
    }
    for (const Member& member : members) {
        if (!MemberIsSafe(member, links)) {
            refused = member.name;
            return false;
        }
    }
    return true;
}

Update::Update(const std::string& file, const std::string& directory) : m_file(file), m_directory(directory) {
    Extract();
}

void Update::Extract() {
    const std::string hostFile = U_BoardPath(m_file);
    const std::string hostDir = U_BoardPath(m_directory);

    // The listing goes to a file beside the work directory, never into it.
    std::string listPath = hostDir + ".members.XXXXXX";
    int listFd = mkostemp(listPath.data(), O_CLOEXEC);
    if (listFd == -1)
        ExtractFailed("no listing file beside " + m_directory);
    close(listFd);
    std::vector<std::string> list = {
        kTarProgram, "-t", "-v", "-j", "-f", hostFile, "--force-local", "--numeric-owner", "--quoting-style=c"};
    TRI_LOG(LOG_MODULE_UPDATE, LOG_LEVEL_DEBUG, "execute: " << CommandText(list));
    int exitStatus = -1;
    int status = RunTar(list, nullptr, U_BoardPathOfHostPath(listPath).c_str(), exitStatus);
    std::string listing = ReadFile(listPath);
    (void)unlink(listPath.c_str()); // a leftover in /tmp harms nothing
    if (status != 0 || exitStatus != 0)
        ExtractFailed(std::to_string(status) + " and " + std::to_string(exitStatus));
    std::string refused;
    if (!UpdateListingIsSafe(listing, refused))
        ExtractFailed("member refused: " + refused);

    std::vector<std::string> extract = {
        kTarProgram, "-x", "-j", "-f", hostFile, "--force-local", "--no-same-owner", "--no-same-permissions"};
    TRI_LOG(LOG_MODULE_UPDATE, LOG_LEVEL_DEBUG, "execute: " << CommandText(extract) << " (in " << hostDir << ")");
    status = RunTar(extract, hostDir.c_str(), nullptr, exitStatus);
    if (status != 0 || exitStatus != 0)
        ExtractFailed(std::to_string(status) + " and " + std::to_string(exitStatus));
}

Update::~Update() {
    const std::string hostDir = U_BoardPath(m_directory);
    const std::string hostFile = U_BoardPath(m_file);
    TRI_LOG(LOG_MODULE_UPDATE, LOG_LEVEL_DEBUG, "remove update files: " << hostDir << " " << hostFile);
    std::error_code dirError;
    std::error_code fileError;
    fs::remove_all(hostDir, dirError);
    fs::remove(hostFile, fileError);
    if (dirError || fileError)
        TRI_LOG(LOG_MODULE_UPDATE, LOG_LEVEL_ERROR, "Cannot delete temporary files");
}

void Update::Apply() {
    TRI_LOG(LOG_MODULE_UPDATE, LOG_LEVEL_DEBUG, "Apply");
    const fs::path work = U_BoardPath(m_directory);
    const fs::path target = U_BoardPath(UPDATE_DIR);
    std::error_code ec;
    std::vector<fs::path> entries = EntriesOf(work, ec);
    if (ec)
        ApplyFailed("cannot read " + m_directory + ": " + ec.message());
    if (entries.empty())
        ApplyFailed("nothing to install in " + m_directory);
    if (!fs::is_directory(fs::symlink_status(target, ec)))
        ApplyFailed(std::string(UPDATE_DIR) + " is missing");

    std::string staging = (target.parent_path() / ".UPDATE.XXXXXX").string();
    if (mkdtemp(staging.data()) == nullptr)
        ApplyFailed("no staging folder beside " + std::string(UPDATE_DIR));
    TRI_LOG(LOG_MODULE_UPDATE, LOG_LEVEL_DEBUG, "stage into " << staging);
    auto fail = [&](const std::string& why) {
        std::error_code ignored;
        fs::remove_all(staging, ignored); // the failure is what is reported
        ApplyFailed(why);
    };
    for (const fs::path& entry : entries) {
        fs::copy(entry, fs::path(staging) / entry.filename(),
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        if (ec)
            fail("copy of " + entry.filename().string() + ": " + ec.message());
    }
    SyncFileSystem(staging);

    std::vector<fs::path> old = EntriesOf(target, ec);
    for (const fs::path& entry : old) {
        if (!ec)
            fs::remove_all(entry, ec);
    }
    if (ec)
        fail("emptying " + std::string(UPDATE_DIR) + ": " + ec.message());
    for (const fs::path& entry : entries) {
        fs::rename(fs::path(staging) / entry.filename(), target / entry.filename(), ec);
        if (ec)
            fail("rename of " + entry.filename().string() + ": " + ec.message());
    }
    fs::remove(staging, ec);
    SyncFileSystem(target);
    TRI_LOG(LOG_MODULE_UPDATE, LOG_LEVEL_DEBUG, "Apply -> done");
}

void Update::CheckVersion() {
    TRI_LOG(LOG_MODULE_UPDATE, LOG_LEVEL_DEBUG, "CheckUpdateVersion");
    std::ifstream in(U_BoardPath(m_directory + kVersionFile));
    if (!in) {
        TRI_LOG(LOG_MODULE_UPDATE, LOG_LEVEL_ERROR, "Update version file not found");
        throw std::runtime_error("Update version file not found");
    }
    std::map<std::string, std::string> pairs = ReadVersionPairs(in);
    for (const auto& [key, expected, error] : kVersionKeys) {
        auto found = pairs.find(key);
        if (found == pairs.end() || found->second == expected)
            continue;
        TRI_LOG(LOG_MODULE_UPDATE, LOG_LEVEL_ERROR, error << " " << found->second << " " << expected);
        throw std::runtime_error(error);
    }
}

} // namespace UtilsMod
