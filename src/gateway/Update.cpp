#include "gateway/Update.h"

#include "foundation/base/BoardRoot.h"
#include "foundation/base/Process.h"
#include "foundation/base/Status.h"
#include "gateway/Logger.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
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
    uint64_t size = 0;  // as listed; 0 when the column is no number (a device's numbers)
};

// The size column: the third blank-separated word before the name ("-rw-r--r-- 0/0 5 date time").
uint64_t ListedSize(const std::string& head) {
    std::istringstream in(head);
    std::string word;
    for (int i = 0; i < 3 && in >> word; ++i) {
    }
    uint64_t size = 0;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), size);
    return ec == std::errc() && end == word.data() + word.size() ? size : 0;
}

bool ParseLine(const std::string& line, Member& member) {
    size_t quote = line.find('"');
    if (line.empty() || quote == std::string::npos)
        return false;
    member.type = line[0];
    member.size = ListedSize(line.substr(0, quote));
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

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// tar reports on its standard error each time it has read this many records of the package's
// decompressed stream (records of 20 blocks of 512 bytes), so that a stream that unpacks past its
// bound is cut while tar reads it, whatever its members' headers say.
constexpr unsigned kCheckpointRecords = 128;
constexpr uint64_t kRecordBytes = 10240;
constexpr uint64_t kCheckpointBytes = kCheckpointRecords * kRecordBytes;
// A listing longer than this is no firmware package (some 200000 members).
constexpr uint64_t kMaxListingBytes = 16u << 20;
// How often a running tar is looked at.
constexpr uint32_t kTarPollMs = 100;

// What a run of tar may read of the decompressed stream and write to its standard output.
struct TarBounds {
    uint64_t streamBytes;
    uint64_t stdoutBytes;
};

// The bytes of the stream tar has read, from the checkpoints in its progress file.
uint64_t StreamRead(const std::string& progressHost) {
    std::ifstream in(progressHost, std::ios::binary);
    uint64_t records = 0;
    // "<program>: <records read>", the program as tar was started; tar's other lines hold no
    // number alone after their last colon.
    for (std::string line; std::getline(in, line);) {
        const size_t colon = line.rfind(": ");
        if (colon == std::string::npos)
            continue;
        uint64_t n = 0;
        auto [end, ec] = std::from_chars(line.data() + colon + 2, line.data() + line.size(), n);
        if (ec == std::errc() && end == line.data() + line.size() && n > records)
            records = n;
    }
    return records * kRecordBytes;
}

uint64_t FileBytes(const std::string& hostPath) {
    struct stat st {};
    return !hostPath.empty() && stat(hostPath.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// The outputs of tar beside the work directory: "<dir>.members.XXXXXX" (the listing, with its
// progress file "<listing>.progress.XXXXXX") and "<dir>.progress.XXXXXX" (the extraction's).
constexpr const char* kListingOutput = "members";
constexpr const char* kProgressOutput = "progress";

// A private file beside the work directory for one of tar's outputs, never inside it; "" when it
// cannot be made.
std::string OutputFileBeside(const std::string& hostDir, const char* what) {
    std::string path = hostDir + "." + what + ".XXXXXX";
    int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd == -1)
        return {};
    close(fd);
    return path;
}

// Runs tar, its standard output into the host file `stdoutHost` when one is given, within the
// bounds: past one, tar (and the decompressor it runs) is killed and `cut` set. 0 with the exit
// status, or the process layer's status.
int RunTar(std::vector<std::string> args, const char* workDir, const std::string& stdoutHost, const TarBounds& bounds,
           int& exitStatus, bool& cut) {
    exitStatus = -1;
    cut = false;
    const std::string progress =
        OutputFileBeside(stdoutHost.empty() ? std::string(workDir) : stdoutHost, kProgressOutput);
    if (progress.empty())
        return errno != 0 ? errno : EIO;
    args.push_back("--checkpoint=" + std::to_string(kCheckpointRecords));
    args.push_back("--checkpoint-action=echo=%u");
    std::vector<const char*> argv;
    for (const auto& arg : args)
        argv.push_back(arg.c_str());
    // A tar left to itself by a kill of this process would go on filling "/tmp" (RAM on the board).
    uint32_t flags =
        U_PROCESS_REDIRECT_STDERR | U_PROCESS_END_WITH_PARENT | (stdoutHost.empty() ? 0 : U_PROCESS_REDIRECT_STDOUT);
    U_Process tar{};
    int status = U_ProcessInitEx(&tar, static_cast<unsigned>(argv.size()), argv.data(), workDir, flags);
    if (status == 0)
        status = U_ProcessSetRedirectionStderr(&tar, U_BoardPathOfHostPath(progress).c_str());
    if (status == 0 && !stdoutHost.empty())
        status = U_ProcessSetRedirectionStdout(&tar, U_BoardPathOfHostPath(stdoutHost).c_str());
    if (status == 0)
        status = U_ProcessStart(&tar);
    while (status == 0) {
        int err = 0;
        if (U_ProcessWaitEx(&tar, kTarPollMs, &exitStatus, &err))
            break;
        if (err == EWTIMEDOUT && StreamRead(progress) <= bounds.streamBytes &&
            FileBytes(stdoutHost) <= bounds.stdoutBytes)
            continue;
        // The child leads a group of its own: the decompressor goes with it.
        (void)::kill(-U_ProcessGetPid(&tar), SIGKILL);
        (void)U_ProcessWaitEx(&tar, U_INFINITE_TIMEOUT, &exitStatus, nullptr);
        cut = err == EWTIMEDOUT;
        status = cut ? 0 : err;
        break;
    }
    (void)U_ProcessClean(&tar);     // the record only
    (void)unlink(progress.c_str()); // a leftover in /tmp harms nothing
    return status;
}

[[noreturn]] void ExtractFailed(const std::string& why) {
    TRI_LOG(LOG_MODULE_UPDATE, LOG_LEVEL_DEBUG, kExtractError << " " << why);
    throw InvalideFile(kExtractError);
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

bool UpdateListingIsSafe(const std::string& listing, std::string& refused, UpdateListingSize* size) {
    std::vector<Member> members;
    std::set<std::string> links;
    std::map<std::string, uint64_t> files;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        Member member;
        if (!ParseLine(line, member)) {
            refused = line;
            return false;
        }
        Elements elements;
        if (NameElements(member.name, elements)) {
            if (member.type == 'l')
                links.insert(Join(elements, elements.size()));
            if (member.type == '-')
                files[Join(elements, elements.size())] = member.size;
        }
        members.push_back(std::move(member));
    }
    UpdateListingSize total;
    for (const Member& member : members) {
        if (!MemberIsSafe(member, links)) {
            refused = member.name;
            return false;
        }
        uint64_t bytes = member.type == '-' ? member.size : 0;
        // A hard link unpacks for free, but the copy into "/UPDATE" writes its data once more.
        Elements target;
        if (member.type == 'h' && NameElements(member.target, target)) {
            const auto found = files.find(Join(target, target.size()));
            bytes = found != files.end() ? found->second : 0;
        }
        // Saturated: a listing of absurd sizes must not wrap round to a small total.
        total.bytes = bytes > UINT64_MAX - total.bytes ? UINT64_MAX : total.bytes + bytes;
        ++total.members;
    }
    if (size != nullptr)
        *size = total;
    return true;
}

bool UpdateListingIsSafe(const std::string& listing, std::string& refused) {
    return UpdateListingIsSafe(listing, refused, nullptr);
}

Update::Update(const std::string& file, const std::string& directory) : m_file(file), m_directory(directory) {
    Extract();
}

void Update::Extract() {
    const std::string hostFile = U_BoardPath(m_file);
    const std::string hostDir = U_BoardPath(m_directory);

    // The listing goes to a file beside the work directory, never into it.
    const std::string listPath = OutputFileBeside(hostDir, kListingOutput);
    if (listPath.empty())
        ExtractFailed("no listing file beside " + m_directory);
    std::vector<std::string> list = {
        kTarProgram, "-t", "-v", "-j", "-f", hostFile, "--force-local", "--numeric-owner", "--quoting-style=c"};
    TRI_LOG(LOG_MODULE_UPDATE, LOG_LEVEL_DEBUG, "execute: " << CommandText(list));
    int exitStatus = -1;
    bool cut = false;
    // The headers and padding of a package within the cap take a fraction of its size more.
    const TarBounds listing{MAX_UNPACKED_BYTES + MAX_UNPACKED_BYTES / 4, kMaxListingBytes};
    int status = RunTar(list, nullptr, listPath, listing, exitStatus, cut);
    std::string text = cut ? std::string() : ReadFile(listPath);
    (void)unlink(listPath.c_str()); // a leftover in /tmp harms nothing
    if (cut)
        Refuse("it unpacks past " + std::to_string(listing.streamBytes) + " bytes or lists more than " +
               std::to_string(listing.stdoutBytes));
    if (status != 0 || exitStatus != 0)
        ExtractFailed(std::to_string(status) + " and " + std::to_string(exitStatus));
    std::string refused;
    UpdateListingSize size;
    if (!UpdateListingIsSafe(text, refused, &size))
        ExtractFailed("member refused: " + refused);
    CheckRoom(size);

    std::vector<std::string> extract = {
        kTarProgram, "-x", "-j", "-f", hostFile, "--force-local", "--no-same-owner", "--no-same-permissions"};
    TRI_LOG(LOG_MODULE_UPDATE, LOG_LEVEL_DEBUG, "execute: " << CommandText(extract) << " (in " << hostDir << ")");
    // The same stream again: what the listing showed, with its headers, and nothing more.
    const TarBounds unpacking{size.bytes + (size.members + 2) * 2048 + 2 * kCheckpointBytes, 0};
    status = RunTar(extract, hostDir.c_str(), "", unpacking, exitStatus, cut);
    if (cut)
        Refuse("it unpacks past the " + std::to_string(size.bytes) + " bytes its listing shows");
    if (status != 0 || exitStatus != 0)
        ExtractFailed(std::to_string(status) + " and " + std::to_string(exitStatus));
}

void Update::Refuse(const std::string& why) {
    TRI_LOG(LOG_MODULE_UPDATE, LOG_LEVEL_ERROR, "Update package " << m_file << " refused: " << why);
    throw InvalideFile(kExtractError);
}

void Update::CheckRoom(const UpdateListingSize& size) {
    if (size.bytes > MAX_UNPACKED_BYTES)
        Refuse("it unpacks to " + std::to_string(size.bytes) + " bytes, over the cap of " +
               std::to_string(MAX_UNPACKED_BYTES));
    // Every file takes a block more at most.
    const uint64_t need = size.bytes + size.members * 4096;
    struct statvfs work {};
    struct statvfs update {};
    struct stat workDev {};
    struct stat updateDev {};
    const std::string hostDir = U_BoardPath(m_directory);
    const std::string hostUpdate = U_BoardPath(UPDATE_DIR);
    if (statvfs(hostDir.c_str(), &work) != 0 || stat(hostDir.c_str(), &workDev) != 0)
        return; // the extraction reports it
    const uint64_t workFree = static_cast<uint64_t>(work.f_bavail) * work.f_frsize;
    // "/UPDATE" missing is Apply's to report.
    const bool updateKnown = statvfs(hostUpdate.c_str(), &update) == 0 && stat(hostUpdate.c_str(), &updateDev) == 0;
    const uint64_t updateFree = updateKnown ? static_cast<uint64_t>(update.f_bavail) * update.f_frsize : UINT64_MAX;
    // Unpacked, then copied: on one file system the package takes its room twice.
    if (updateKnown && workDev.st_dev == updateDev.st_dev) {
        if (need > workFree / 2)
            Refuse("it needs " + std::to_string(2 * need) + " bytes twice over on the file system of " + m_directory +
                   " and " + UPDATE_DIR + ", which has " + std::to_string(workFree) + " free");
        return;
    }
    if (need > workFree)
        Refuse("it needs " + std::to_string(need) + " bytes in " + m_directory + ", which has " +
               std::to_string(workFree) + " free");
    if (need > updateFree)
        Refuse("it needs " + std::to_string(need) + " bytes in " + UPDATE_DIR + ", which has " +
               std::to_string(updateFree) + " free");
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

void Update::RemoveLeftovers(const std::string& directory) {
    const fs::path hostDir = U_BoardPath(directory);
    std::error_code ignored;
    fs::remove_all(hostDir, ignored); // what stays goes at the next start
    const std::string base = hostDir.filename().string();
    std::error_code listing;
    for (fs::directory_iterator it(hostDir.parent_path(), listing), end; !listing && it != end; it.increment(listing)) {
        const std::string name = it->path().filename().string();
        for (const char* what : {kListingOutput, kProgressOutput}) {
            const std::string prefix = base + "." + what + ".";
            if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0)
                fs::remove(it->path(), ignored);
        }
    }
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

    // Inside "/UPDATE", which may be a file system of its own: every rename below stays on it.
    std::string staging = (target / ".staging.XXXXXX").string();
    if (mkdtemp(staging.data()) == nullptr)
        ApplyFailed("no staging folder in " + std::string(UPDATE_DIR));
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
        if (!ec && entry != fs::path(staging))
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
        // A package made without one is taken as it stands.
        TRI_LOG(LOG_MODULE_UPDATE, LOG_LEVEL_WARNING, "Update version file not found: version not checked");
        return;
    }
    std::map<std::string, std::string> pairs = ReadVersionPairs(in);
    for (const auto& [key, expected, error] : kVersionKeys) {
        auto found = pairs.find(key);
        if (found == pairs.end() || found->second == expected)
            continue;
        TRI_LOG(LOG_MODULE_UPDATE, LOG_LEVEL_ERROR, error << " " << found->second << " " << expected);
        throw std::runtime_error(std::string(error) + " (expected " + expected + ", found " + found->second + ")");
    }
}

} // namespace UtilsMod
