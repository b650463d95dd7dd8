#include "gateway/System.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Binary.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/FilePath.h"
#include "foundation/base/NetworkControl.h"
#include "foundation/base/Process.h"
#include "foundation/base/SystemClock.h"
#include "foundation/base/Thread.h"
#include "foundation/base/Time.h"
#include "foundation/base/ToolCommand.h"
#include "foundation/transfer/Crypt.h"
#include "foundation/utils/Strings.h"
#include "gateway/Logger.h"
#include "gateway/StopFlag.h"
#include "gateway/ZxMonitor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>
#include <utility>

#ifndef TOLM_ROOT_PASSWD_INFIX
#error "TOLM_ROOT_PASSWD_INFIX (two characters) comes from the build settings"
#endif

namespace {

// The product's two characters inserted into the MAC text from which the root password is
// derived: a build setting, so that no product value sits in the code.
constexpr std::string_view kRootPasswdInfix = TOLM_ROOT_PASSWD_INFIX;
static_assert(kRootPasswdInfix.size() == 2, "the root password setting is two characters");
// The password is the start of the digest.
constexpr size_t kRootPasswdLen = 12;

constexpr const char* kSoftwareRebootMarker = "/APP/data/software_reboot";
constexpr const char* kFactoryMarker = "/APP/data/factory";
constexpr const char* kRebootProgram = "/sbin/reboot";
constexpr const char* kPasswdProgram = "/usr/bin/passwd";
constexpr const char* kRebootChannel = "reboot";

// How long a restart may take before the process ends itself.
constexpr uint64_t kRestartGuardMs = 30000;

// Where a program named without "/" is looked for, in this order.
constexpr const char* kProgramDirs[] = {"/bin/", "/sbin/", "/usr/bin/", "/usr/sbin/"};

constexpr const char* kDisplayTimeFormat = "%Y-%m-%dT%T";
constexpr const char* kFileTimeFormat = "%Y%m%d-%H%M%S";
constexpr size_t kTimeBufferSize = 80;

constexpr const char* kMacFilePrefix = "/etc/mac_addr_";
// Bytes of a MAC address, and the length of its text.
constexpr size_t kMacBytes = 6;
constexpr size_t kMacTextLen = 17;

// The first line of a file, without its line feed; "" for a missing or empty file.
std::string ReadMacLine(const std::string& boardPath) {
    std::ifstream in(U_BoardPath(boardPath));
    std::string line;
    if (in)
        std::getline(in, line);
    return line;
}

// The 12 digits of a factory line as pairs joined by ":"; "" unless the line is exactly 6 bytes
// of hexadecimal digits.
std::string MacTextFromDigits(const std::string& line) {
    // The converter stops at a NUL; the text is built from the whole line.
    if (line.size() != 2 * kMacBytes)
        return {};
    uint8_t bytes[kMacBytes];
    size_t converted = 0;
    if (U_HexaStrToBinBuffer(line.c_str(), bytes, sizeof bytes, &converted) != 0 || converted != kMacBytes)
        return {};
    std::string text;
    for (size_t i = 0; i < line.size(); i += 2) {
        if (i != 0)
            text += ':';
        text += line.substr(i, 2);
    }
    return UtilsCpp::Upper(std::move(text));
}

// The kernel's hardware address of the interface (the first Ethernet interface for an empty
// name); "" when the query fails or the address is all zero.
std::string KernelMacAddr(const std::string& interface) {
    U_NetIfInfos infos{};
    int err = interface.empty() ? U_NetIfGetInfosByTypeEx(U_NETIF_TYPE_ETHERNET, 0, U_NETIF_INFOS_MAC, &infos)
                                : U_NetIfGetInfosEx(interface.c_str(), U_NETIF_INFOS_MAC, &infos);
    if (err != 0)
        return {};
    std::string addr = infos.mac;
    U_ASSERT(!addr.empty());
    return addr;
}

// ---- restart, reboot, factory reset -----------------------------------------------------------

void Major(const char* what, const std::string& reason) {
    TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_MAJOR, what << reason << " ===");
}

// Creates the marker empty, truncating an earlier one; the boot scripts only test that it exists,
// so a marker that cannot be written is not worth more than the attempt.
void CreateMarker(const char* boardPath) {
    int fd = open(U_BoardPath(boardPath).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0)
        close(fd);
}

// Sleeps until `ms` have passed on the monotonic clock, whatever interrupts the sleep.
void SleepMonotonic(uint64_t ms) {
    uint64_t deadline = U_GetTickCount64() + ms;
    for (uint64_t now = U_GetTickCount64(); now < deadline; now = U_GetTickCount64())
        U_Sleep(static_cast<uint32_t>(deadline - now));
}

// The steps both restarts share. Blocking, the thread then stands guard: an ordered stop that has
// not ended the process in time is reported and cut short.
void RestartAppLegacy(const std::string& reason, bool blocking) {
    Major("=== RestartApp ", reason);
    AskAppStop();
    if (!blocking)
        return;
    SleepMonotonic(kRestartGuardMs);
    U_ASSERT(false);
    // The ordered stop is stuck: no exit handlers or destructors that could wait on it.
    _exit(1);
}

enum class Delayed { Restart, Reboot, FactoryReset };

struct DelayedOperation {
    Delayed operation;
    unsigned delayMs;
    std::string reason;
};

const char* DelayedText(Delayed operation) {
    switch (operation) {
    case Delayed::Restart:
        return "=== RestartApp ";
    case Delayed::Reboot:
        return "=== RebootSystem ";
    case Delayed::FactoryReset:
        break;
    }
    return "=== FactoryReset ";
}

void RunDelayed(const DelayedOperation& op) {
    TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_MAJOR,
            DelayedText(op.operation) << op.reason << " (delayed for " << op.delayMs << " ms) ===");
    if (op.delayMs != 0)
        U_Sleep(op.delayMs);
    switch (op.operation) {
    case Delayed::Restart:
        RestartAppLegacy(op.reason, true);
        break;
    case Delayed::Reboot:
        RebootSystem(op.reason);
        break;
    case Delayed::FactoryReset:
        FactoryReset(op.reason);
        break;
    }
}

void* DelayedThread(void* arg) {
    std::unique_ptr<DelayedOperation> op(static_cast<DelayedOperation*>(arg));
    try {
        RunDelayed(*op);
    } catch (const std::exception& e) {
        TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_CRIT, DelayedText(op->operation) << op->reason << " failed: " << e.what());
    }
    return nullptr;
}

void StartDelayed(Delayed operation, unsigned delayMs, const std::string& reason, const char* threadName) {
    auto op = std::make_unique<DelayedOperation>(DelayedOperation{operation, delayMs, reason});
    int err = U_ThreadCreateDetached(DelayedThread, op.get(), 0, threadName);
    if (err != 0) {
        TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_CRIT, DelayedText(operation) << reason << " not started: " << err);
        return;
    }
    (void)op.release(); // the thread owns it now
}

// ---- commands -------------------------------------------------------------------------------

// The board path of a program: as given with a "/", else the first of the program folders where
// it is executable; "" when there is none.
std::string ResolveProgram(const std::string& program) {
    if (program.find('/') != std::string::npos)
        return program;
    for (const char* dir : kProgramDirs) {
        std::string path = dir + program;
        if (access(U_BoardPath(path).c_str(), X_OK) == 0)
            return path;
    }
    return {};
}

std::string ReadWhole(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A temporary file under the board's "/tmp" that takes a program's output; removed on the way out.
class OutputFile {
public:
    OutputFile() : m_path(U_BoardPath("/tmp/exec_cmd_XXXXXX")) {
        int fd = mkostemp(m_path.data(), O_CLOEXEC);
        if (fd < 0) {
            m_path.clear();
            return;
        }
        close(fd);
    }
    ~OutputFile() {
        if (!m_path.empty())
            unlink(m_path.c_str());
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

std::vector<std::string> SplitAtBlanks(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

} // namespace

std::string GetMacAddrFromFile(const std::string& interface) {
    if (interface.empty())
        return {};
    std::string path = kMacFilePrefix + interface;
    try {
        std::string line = ReadMacLine(path);
        std::string mac = MacTextFromDigits(line);
        if (mac.empty())
            TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_WARNING, "Invalid hardware address : " << line);
        return mac;
    } catch (const std::exception&) {
        TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_WARNING, "Error opening " << path);
        return {};
    }
}

std::string GetMacAddr(const std::string& interface) {
    std::string mac = interface.empty() ? std::string() : GetMacAddrFromFile(interface);
    if (mac.empty())
        mac = KernelMacAddr(interface);
    return UtilsCpp::Upper(std::move(mac));
}

std::string GetUidFromMac(const std::string& interface) {
    std::string mac = GetMacAddr(interface);
    if (mac.size() != kMacTextLen)
        return {};
    // "AA:BB:CC:DD:EE:FF": the last three pairs start at 9, 12 and 15.
    return mac.substr(9, 2) + mac.substr(12, 2) + mac.substr(15, 2);
}

// ---- restart, reboot, factory reset -----------------------------------------------------------

void RestartAppNotBlocking(const std::string& reason) {
    RestartAppLegacy(reason, false);
}

void RestartAppAsync(unsigned delayMs, const std::string& reason) {
    StartDelayed(Delayed::Restart, delayMs, reason, "RestartApp");
}

void RebootSystem(const std::string& reason) {
    Major("=== RebootSystem ", reason);
    CreateMarker(kSoftwareRebootMarker);
    sync();
    int status = U_ToolCommand(kRebootProgram, U_TOOL_COMMAND_MAX).Run(0, 0);
    if (status != 0)
        TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_ERROR, "reboot failed: " << status);
    // Created and dropped at once: the FIFO itself tells the watchdog daemon that a reboot is on.
    ZxMonitor channel(kRebootChannel);
}

void RebootSystemAsync(unsigned delayMs, const std::string& reason) {
    StartDelayed(Delayed::Reboot, delayMs, reason, "RebootSystem");
}

void FactoryReset(const std::string& reason) {
    Major("=== FactoryReset ", reason);
    CreateMarker(kFactoryMarker);
    RebootSystem("requested by FactoryReset()");
}

void FactoryResetAsync(unsigned delayMs, const std::string& reason) {
    StartDelayed(Delayed::FactoryReset, delayMs, reason, "FactoryReset");
}

// ---- passwords ------------------------------------------------------------------------------

void ChangePasswd(const std::string& user, const std::string& password) {
    TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_MAJOR, "Update password for user: " << user);
    if (!U_FileNameIsPlain(user)) {
        TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_ERROR, "Password not updated: invalid user name");
        return;
    }
    // The new password and its confirmation.
    std::string input = password + "\n" + password + "\n";
    const char* argv[] = {kPasswdProgram, user.c_str()};
    int exitStatus = -1;
    int err =
        U_ProcessRunWithInputAndWaitEx(2, argv, nullptr, U_PROCESS_STDOUT_TO_NULL | U_PROCESS_STDERR_TO_NULL,
                                       input.data(), input.size(), &exitStatus, nullptr, nullptr, U_TOOL_RUN_TIMEOUT);
    if (err != 0 || exitStatus != 0)
        TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_ERROR,
                "Password update failed for user: " << user << " (" << err << ", exit status " << exitStatus << ")");
}

void UpdateRootPasswd(const std::string& interface) {
    std::string mac_addr = GetMacAddr(interface);
    U_ASSERT(!mac_addr.empty());
    if (mac_addr.size() != kMacTextLen) {
        TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_WARNING,
                "No hardware address for " << interface << ": root password not updated");
        return;
    }
    std::string seed = mac_addr.substr(0, 9) + std::string(kRootPasswdInfix) + mac_addr.substr(9);
    char digest[U_MD5_HEXA_LEN + 1];
    if (U_Md5sumAsHexaStr(seed.data(), seed.size(), digest, sizeof digest) != 0) {
        TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_ERROR, "No digest: root password not updated");
        return;
    }
    ChangePasswd("root", std::string(digest, kRootPasswdLen));
}

// ---- commands and files ---------------------------------------------------------------------

std::string exec_argv(const std::vector<std::string>& argv) {
    if (argv.empty() || argv.size() > U_PROCESS_MAX_ARGS)
        return "ERROR";
    std::string program = ResolveProgram(argv[0]);
    if (program.empty() || access(U_BoardPath(program).c_str(), X_OK) != 0)
        return "ERROR";
    OutputFile out;
    if (out.path().empty())
        return "ERROR";
    std::vector<const char*> args;
    args.push_back(program.c_str());
    for (size_t i = 1; i < argv.size(); ++i)
        args.push_back(argv[i].c_str());
    // The process layer forms the host path of its redirection file itself.
    const std::string boardOut = U_BoardPathOfHostPath(out.path());
    int exitStatus = -1;
    int err = U_ProcessRunAndWaitEx(static_cast<unsigned>(args.size()), args.data(), nullptr, U_PROCESS_REDIRECT_STDOUT,
                                    &exitStatus, boardOut.c_str(), nullptr);
    if (err != 0)
        return "ERROR";
    return ReadWhole(out.path());
}

std::string exec_cmd(const std::string& commandLine) {
    return exec_argv(SplitAtBlanks(commandLine));
}

std::string GetMd5Sum(const std::string& path) {
    char digest[U_MD5_HEXA_LEN + 1];
    if (U_Md5sumAsHexaStrForFile(U_BoardPath(path).c_str(), digest, sizeof digest) != 0)
        return {};
    return std::string(digest, U_MD5_HEXA_LEN);
}

long GetPppUptime(const std::string& interface) {
    struct stat st {};
    if (stat(U_BoardPath("/var/run/" + interface + ".pid").c_str(), &st) != 0)
        return 0;
    long uptime = static_cast<long>(U_Time() - st.st_mtime);
    // A clock stepped back behind the file gives no uptime rather than a negative one.
    return uptime > 0 ? uptime : 0;
}

void FsyncFile(const std::string& path) {
    int fd = open(U_BoardPath(path).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_CRIT, "Cannot open: " << path);
        return;
    }
    if (fsync(fd) != 0)
        TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_CRIT, "Cannot fsync file: " << path);
    if (close(fd) != 0)
        TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_CRIT, "Cannot close file: " << path);
}

std::string GetFirstLine(const std::string& path) {
    FILE* f = fopen(U_BoardPath(path).c_str(), "re");
    if (f == nullptr) {
        U_ASSERT_MSG("Open failed %d", errno);
        return {};
    }
    char* buf = nullptr;
    size_t size = 0;
    ssize_t n = getline(&buf, &size, f);
    fclose(f);
    std::string line;
    if (n > 0)
        line.assign(buf, static_cast<size_t>(buf[n - 1] == '\n' ? n - 1 : n));
    free(buf);
    if (n <= 0)
        TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_ERROR, "Can't read file: " << path);
    return line;
}

std::vector<std::string> GetFilesInDir(const std::string& directory, std::filesystem::file_type type) {
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    fs::path dir = U_BoardPath(directory);
    std::error_code ec;
    if (!fs::is_directory(fs::status(dir, ec)) || ec)
        return names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        std::error_code entryEc;
        if (entry.status(entryEc).type() == type)
            names.push_back(entry.path().filename().string());
    }
    return names;
}

std::string GetDirectory(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string GetFilename(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---- time stamps ----------------------------------------------------------------------------

std::string __CurrentTime(const std::string& format, time_t time) {
    struct tm local {};
    if (localtime_r(&time, &local) == nullptr)
        return {};
    char buf[kTimeBufferSize];
    size_t n = strftime(buf, sizeof buf, format.c_str(), &local);
    return std::string(buf, n);
}

std::string GetCurrentTime() {
    return __CurrentTime(kDisplayTimeFormat, U_Time());
}

std::string GetCurrentTime(const std::string& format) {
    return __CurrentTime(format, U_Time());
}

std::string GetTimeString(time_t time) {
    return __CurrentTime(kDisplayTimeFormat, time);
}

std::string GetTimeString(time_t time, const std::string& format) {
    return __CurrentTime(format, time);
}

std::string FileGetCurrentTime() {
    return __CurrentTime(kFileTimeFormat, U_Time());
}
