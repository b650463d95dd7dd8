// The log module: one thread that applies the log-level text of the settings to the trace
// logger's thresholds, and copies into the trace log every line that outside programs write to
// two FIFOs and two daemon log files, each with its own prefix:
//
//     "/tmp/log_fifo"            "[def stdout] "
//     "/tmp/log_fifo_fw"         "[FW  stdout] "
//     "/var/log/boa/login_log"   "[Httpd] "   (text appended after the module was built)
//     "/var/log/vsftpd.log"      "[Ftpd] "    (text appended after the module was built)
//
// Copied lines go to module System at level 5. A line that begins with "> PASS " is dropped, and
// in every other line a "PASS" command's argument is masked, so that a password a daemon logs
// never reaches the trace.
//
// The level text is a global level, then any number of entries made of one separator character,
// a module name, ":" and a level ("3;Modem:1;RSI:2"). A module name selects the first module whose
// printed name contains it; levels are clamped by the logger to 0 to 7.
//
// The module takes its settings as a plain text (apply); the settings listener that feeds it lives
// with the settings records. apply runs on the caller's thread and only stores the text and wakes
// the module's thread, which alone changes the thresholds. m_mutex guards m_logLevel alone.
#pragma once

#include "gateway/Module.h"
#include "gateway/Mutex.h"
#include "gateway/Singleton.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace LoggingMod {

// The parsed form of a level text.
struct LogLevelText {
    bool globalRead = false;                          // false: the text does not begin with a number
    int globalLevel = 0;                              // clamped to 0 to 7
    std::vector<std::pair<std::string, int>> modules; // entries read before any error, levels clamped
    bool entryError = false;                          // an entry could not be read; the entries before it stand
};

// Parses a level text. Never fails: what cannot be read is marked in the result. A number is
// read as the stream extraction of a decimal integer would (leading white space, an optional
// sign, digits); a value outside 0 to 7 is taken as the nearest bound.
LogLevelText ParseLogLevel(const std::string& text);

// Masks the argument of every "PASS" command word in the line (case ignored, at the start or
// after a character that is not a letter or digit, followed by a blank): all that follows the
// blank becomes "****". A line without one is returned unchanged.
std::string MaskPassword(const std::string& line);

class Logging : public Module, public Singleton<Logging, Logging> {
public:
    // The module event that carries a new level text.
    static constexpr int EVENT_NEW_LEVEL = 1;
    // The most bytes one read takes from a source.
    static constexpr size_t READ_SIZE = 8191;

    // Builds the module "Logging" and opens the sources; a source that cannot be opened or
    // watched is logged and skipped for the whole run.
    Logging();
    // Closes every descriptor of the sources. The thread must have been stopped.
    ~Logging() override;

    // Starts the thread.
    void StartModule();
    // Asks the thread to stop and waits for it (at once: the wait of the thread is woken).
    void StopModule();

    // Takes a new level text. The same text as the last one changes nothing; another is stored
    // and applied on the module's thread at once.
    void apply(const std::string& logLevel);

    // Applies the stored level text to the logger. Run on the module's thread only.
    void ApplySysConfig();

protected:
    void EntryPoint() override;

private:
    // One outside source: its board path, its open flags, whether it is a file watched for
    // appended text (else a FIFO read as it comes) and the prefix of its lines.
    struct LogFile {
        const char* path;
        int flags;
        bool watched;
        const char* prefix;
    };
    static const LogFile m_logFiles[4];

    struct Source {
        int readFd;
        std::string prefix;
    };

    void OpenSources();
    void OpenSource(const char* path, int flags, bool watched, const char* prefix);
    // One select over the sources and the wake descriptor, and the reads it allows.
    void ServeSources();
    void ReadSource(int watchedFd, const Source& source);
    void HandleText(const char* text, size_t size, const std::string& prefix);
    void Wake();
    void DrainWake();

    Mutex m_mutex{Mutex::MUTEX_TYPE_PLAIN};
    std::string m_logLevel;
    // Watched descriptor (the FIFO itself, or an inotify descriptor) -> the descriptor to read
    // and the prefix.
    std::map<int, Source> m_sources;
    // An eventfd that apply and StopModule write, so that a new level or a stop request does not
    // wait for the end of a select.
    int m_wakeFd = -1;
};

} // namespace LoggingMod
