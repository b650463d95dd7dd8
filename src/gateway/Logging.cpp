#include "gateway/Logging.h"

#include "foundation/base/BoardRoot.h"
#include "gateway/Logger.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace LoggingMod {

namespace {

using trivial_logger::tri_logger;
using trivial_logger::tri_logger_t;

constexpr int kHighestLevel = tri_logger_t::LOG_LEVEL_CRIT;
constexpr int kLevelOnError = tri_logger_t::LOG_LEVEL_NOTICE;
constexpr auto kIdleWait = std::chrono::seconds(60);
constexpr long kSelectSeconds = 1;
constexpr const char* kDroppedPrefix = "> PASS ";
constexpr const char* kMask = "****";

bool IsBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Reads a decimal integer at pos as a stream extraction would: white space, an optional sign,
// digits. The value saturates instead of failing, then is clamped to 0 to 7. False when no digit
// is there; pos then stays where the reading stopped.
bool ReadLevel(const std::string& text, size_t& pos, int& level) {
    while (pos < text.size() && IsBlank(text[pos]))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        negative = text[pos++] == '-';
    int64_t value = 0;
    size_t digits = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, ++digits)
        value = std::min<int64_t>(value * 10 + (text[pos] - '0'), INT_MAX);
    if (digits == 0)
        return false;
    level = negative ? 0 : static_cast<int>(std::min<int64_t>(value, kHighestLevel));
    return true;
}

std::string ErrnoText(int err) {
    char buf[128];
    return strerror_r(err, buf, sizeof buf);
}

} // namespace

const Logging::LogFile Logging::m_logFiles[4] = {
    {"/tmp/log_fifo", O_RDWR | O_CLOEXEC, false, "[def stdout] "},
    {"/tmp/log_fifo_fw", O_RDWR | O_CLOEXEC, false, "[FW  stdout] "},
    {"/var/log/boa/login_log", O_RDONLY | O_CLOEXEC, true, "[Httpd] "},
    {"/var/log/vsftpd.log", O_RDONLY | O_CLOEXEC, true, "[Ftpd] "},
};

LogLevelText ParseLogLevel(const std::string& text) {
    LogLevelText parsed;
    size_t pos = 0;
    parsed.globalRead = ReadLevel(text, pos, parsed.globalLevel);
    if (!parsed.globalRead)
        return parsed;
    while (pos < text.size()) {
        ++pos; // the separator, whatever it is
        size_t colon = text.find(':', pos);
        std::string name = text.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
        pos = colon == std::string::npos ? text.size() : colon + 1;
        int level = 0;
        if (!ReadLevel(text, pos, level)) {
            parsed.entryError = true;
            return parsed;
        }
        parsed.modules.emplace_back(std::move(name), level);
    }
    return parsed;
}

std::string MaskPassword(const std::string& line) {
    for (size_t i = 0; i + 5 < line.size(); ++i) {
        if (i > 0 && std::isalnum(static_cast<unsigned char>(line[i - 1])) != 0)
            continue;
        if (strncasecmp(line.c_str() + i, "PASS", 4) != 0 || (line[i + 4] != ' ' && line[i + 4] != '\t'))
            continue;
        // The argument runs to the end of the line: a password may hold blanks and quotes.
        return line.substr(0, i + 5) + kMask;
    }
    return line;
}

Logging::Logging() : Module("Logging") {
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    OpenSources();
}

Logging::~Logging() {
    for (const auto& [watched, source] : m_sources) {
        if (source.readFd != watched)
            close(source.readFd);
        close(watched);
    }
    if (m_wakeFd != -1)
        close(m_wakeFd);
}

void Logging::OpenSources() {
    for (const LogFile& file : m_logFiles)
        OpenSource(file.path, file.flags, file.watched, file.prefix);
}

void Logging::OpenSource(const char* path, int flags, bool watched, const char* prefix) {
    TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_DEBUG, "Logging open: " << path);
    std::string hostPath = U_BoardPath(path);
    int fd = open(hostPath.c_str(), flags);
    const int openError = fd == -1 ? errno : 0;
    struct stat st = {};
    // Only a FIFO can be read as it comes: any other file would always read as ready and spin
    // the thread on its end.
    if (fd != -1 && !watched && (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))) {
        close(fd);
        TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_ERROR, "Logging Cannot open " << path << ": not a FIFO");
        return;
    }
    if (fd == -1 && openError == ENOENT) {
        // Each source is made by a program of the board (its scripts, its web and FTP daemons);
        // a board without that program has no lines of it to follow, which is no fault.
        TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_NOTICE, "Logging: no " << path << " on this board, not followed");
        return;
    }
    if (fd == -1) {
        TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_ERROR, "Logging Cannot open " << path << ": " << ErrnoText(openError));
        return;
    }
    if (!watched) {
        m_sources[fd] = Source{fd, prefix};
        return;
    }
    int notifyFd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (notifyFd == -1) {
        TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_ERROR, "No kernel support for inotify?");
        close(fd);
        return;
    }
    if (inotify_add_watch(notifyFd, hostPath.c_str(), IN_MODIFY) == -1) {
        TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_DEBUG, "Add watch failed");
        close(notifyFd);
        close(fd);
        return;
    }
    // Only what is appended from now on is copied.
    (void)lseek(fd, 0, SEEK_END); // a file that cannot seek is read from where it stands
    m_sources[notifyFd] = Source{fd, prefix};
}

void Logging::StartModule() {
    TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_DEBUG, "Logging StartModule");
    Start();
}

void Logging::StopModule() {
    SetToStop();
    Wake();
    Module::Stop();
}

void Logging::apply(const std::string& logLevel) {
    {
        LockScope lock(m_mutex);
        if (logLevel == m_logLevel)
            return;
        m_logLevel = logLevel;
    }
    SignalEvent(EVENT_NEW_LEVEL);
    Wake();
}

void Logging::ApplySysConfig() {
    TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_DEBUG, "ApplySysConfig");
    std::string text;
    {
        LockScope lock(m_mutex);
        text = m_logLevel;
    }
    LogLevelText parsed = ParseLogLevel(text);
    if (!parsed.globalRead) {
        // An absent setting is no error: the default level holds. Only a text that says something
        // unreadable is worth a warning.
        if (text.find_first_not_of(" \t\r\n") == std::string::npos)
            TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_DEBUG, "No global log level set: the default level applies");
        else
            TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_WARNING, "Error while reading global log level");
        tri_logger().set_log_level(static_cast<tri_logger_t::LOG_LEVEL_ENUM>(kLevelOnError));
        return;
    }
    tri_logger().set_log_level(static_cast<tri_logger_t::LOG_LEVEL_ENUM>(parsed.globalLevel));
    for (const auto& [name, level] : parsed.modules) {
        TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_DEBUG, "Change log level module:" << name << " level:" << level);
        tri_logger().set_module_log_level(name, static_cast<tri_logger_t::LOG_LEVEL_ENUM>(level));
    }
    if (parsed.entryError)
        TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_WARNING, "Error while reading log level");
}

void Logging::EntryPoint() {
    TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_DEBUG, "Logging EntryPoint");
    ApplySysConfig();
    std::unique_lock<std::timed_mutex> lock(m_condition.GetLockerObj());
    while (!Stopping()) {
        if (m_sources.empty()) {
            if (!IsEventPending())
                m_condition.m_cond.wait_for(lock, kIdleWait);
        } else {
            lock.unlock();
            ServeSources();
            lock.lock();
        }
        if (GetEventCount(EVENT_NEW_LEVEL) > 0) {
            SetEventCount(EVENT_NEW_LEVEL, 0);
            lock.unlock();
            ApplySysConfig();
            lock.lock();
        }
    }
}

void Logging::ServeSources() {
    fd_set ready;
    FD_ZERO(&ready);
    int highest = -1;
    for (const auto& entry : m_sources) {
        FD_SET(entry.first, &ready);
        highest = std::max(highest, entry.first);
    }
    if (m_wakeFd != -1) {
        FD_SET(m_wakeFd, &ready);
        highest = std::max(highest, m_wakeFd);
    }
    struct timeval timeout = {kSelectSeconds, 0};
    int count = select(highest + 1, &ready, nullptr, nullptr, &timeout);
    if (count == 0 || (count < 0 && errno == EINTR)) {
        TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_DEBUG, "Logging select timeout");
        return;
    }
    if (count < 0) {
        TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_ERROR, "Logging select error: " << ErrnoText(errno));
        return;
    }
    if (m_wakeFd != -1 && FD_ISSET(m_wakeFd, &ready))
        DrainWake();
    for (const auto& [watched, source] : m_sources) {
        if (FD_ISSET(watched, &ready))
            ReadSource(watched, source);
    }
}

void Logging::ReadSource(int watchedFd, const Source& source) {
    char buf[READ_SIZE + 1];
    ssize_t n;
    do {
        n = read(source.readFd, buf, READ_SIZE);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_ERROR,
                "Logging error while read ret: " << n << " error: " << ErrnoText(errno));
    } else {
        buf[n] = '\0';
        HandleText(buf, static_cast<size_t>(n), source.prefix);
        TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_DEBUG, "Logging read finished ");
    }
    if (source.readFd != watchedFd) {
        char events[READ_SIZE];
        (void)!read(watchedFd, events, sizeof events); // the events only say that text was appended
    }
}

void Logging::HandleText(const char* text, size_t size, const std::string& prefix) {
    size = strnlen(text, size);
    size_t start = 0;
    while (start < size) {
        const char* end = static_cast<const char*>(memchr(text + start, '\n', size - start));
        size_t length = end != nullptr ? static_cast<size_t>(end - (text + start)) : size - start;
        std::string line(text + start, length);
        start += length + 1;
        if (line.rfind(kDroppedPrefix, 0) == 0)
            continue;
        TRI_LOG(LOG_MODULE_SYSTEM, LOG_LEVEL_MAJOR, prefix << MaskPassword(line));
    }
}

void Logging::Wake() {
    if (m_wakeFd == -1)
        return;
    uint64_t one = 1;
    (void)!write(m_wakeFd, &one, sizeof one); // a counter already at its limit is awake anyway
}

void Logging::DrainWake() {
    uint64_t count = 0;
    (void)!read(m_wakeFd, &count, sizeof count); // only the wake-up matters
}

} // namespace LoggingMod
