// The base of every configuration file: one JSON file under "./data/config" holding a header of
// change counters and the settings records ("configs"), read and saved whole; the contract each
// concrete file fulfils for the exchange of its V1 form with a file server; and the static
// conversions between V1 ".ini" or semicolon-separated files and their JSON trees.
//
// Ownership: the file owns its header (never an empty pointer) and its mutex. Concrete files are
// long-lived owners (mostly singletons) holding their records in slots of their own.
//
// Locking: readConfig and saveConfig take no lock; the owner serialises its reads, saves and
// record updates (for example under the mutex it passes to setAndSaveAndApplyConfigSafely). The
// synchronisation steps take getMutex() while they read or update the header; saveConfig never
// takes it. It is the file's own plain mutex unless the owner gives its own (recursive) one, so
// that its saves and the synchronisation's records of the header exclude each other.
//
// Saving goes through one atomic replacement: a failed save leaves the previous file whole,
// logs a warning, puts the counter back and raises UtilsCpp::FileSystemException. A file that
// could not be read is copied to "<path>.bad" before the next save overwrites it.
#pragma once

#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/base/Status.h"
#include "gateway/Mutex.h"
#include "settings/ConfigListener.h"

#include <cstdint>
#include <exception>
#include <iosfwd>
#include <memory>
#include <string>

namespace UtilsCpp {
class JsonFileWriter;
class JsonVal;
} // namespace UtilsCpp

namespace Tolm2_RSI2Mod {
class ConnectionStatusManagement;
}

namespace platform {

class ConfigCheckResult;
class ConfigHeader;
class FtpConnection;
class FtpOutFile;

// Log module of the configuration layer's own messages.
constexpr unsigned CONFIG_LOG_MODULE = 23;

class ConfigFile {
public:
    using StatusPtr = std::shared_ptr<Tolm2_RSI2Mod::ConnectionStatusManagement>;
    using ConnectionPtr = std::shared_ptr<FtpConnection>;

    // Keeps the path and creates a fresh header whose "configs" is an empty (null) value. Nothing
    // is read.
    explicit ConfigFile(std::string path);
    ConfigFile();
    // Virtual, so that a file owned through a pointer to this base is destroyed whole.
    virtual ~ConfigFile() = default;
    ConfigFile(const ConfigFile&) = delete;
    ConfigFile& operator=(const ConfigFile&) = delete;

    // ---- what a concrete file supplies (the V1 exchange) ----------------------------------------
    virtual std::string getV1FtpPath(ConnectionPtr ftpConnection) = 0;
    virtual std::string getV1FtpFileName(ConnectionPtr ftpConnection) = 0;
    virtual std::shared_ptr<ConfigCheckResult> ftpSynchroV1(ConnectionPtr ftpConnection, bool reportMissingRemote);
    virtual bool isValid() const = 0;
    // 0 the system settings, status, schedules, script and certificate files; 1 the device
    // acquisition file; 2 the template files.
    virtual int getConfigFileType() { return 0; }
    virtual bool isValidToSendLocal() const = 0;
    virtual bool neverGetRemote() const { return false; }
    // Whether the server's copy is fetched as text (converted to UTF-8); a file that may not be
    // text is fetched as it is, and getFutureConfigFromV1File judges it.
    virtual bool isV1FileText() const { return true; }
    // Writes the V1 form into the connection's temporary outbound directory; an empty pointer
    // when there is nothing to send.
    virtual std::shared_ptr<FtpOutFile> createV1FtpOutFile(ConnectionPtr ftpConnection) = 0;
    // Reads the fetched V1 file into the pending configuration; false when it holds errors.
    virtual bool getFutureConfigFromV1File(ConnectionPtr ftpConnection, unsigned int remoteDate) = 0;
    // Makes the pending configuration a copy of the local one.
    virtual void getFutureConfigFromLocal(ConnectionPtr ftpConnection) = 0;
    // Whether a local change not sent yet can be merged into a server copy that changed too:
    // the copy is then fetched, mergeLocalIntoFutureConfig adds the local changes to the pending
    // configuration (true when it added any), and finalizeFtpSynchroV1 sends what is then in
    // force. A file that cannot merge keeps its local change and sends it. A file that merges
    // does so from its first exchange on.
    virtual bool mergesWithRemote() const { return false; }
    virtual bool mergeLocalIntoFutureConfig(ConnectionPtr) { return false; }
    // Whether every change the file counts is the operator's own (a script file: its import), so
    // that one made before the file's first exchange with the server is kept as a later one is.
    // The other files take the server's copy at their first exchange: their counters also count
    // the board's own writes at start and the settings it needs to reach the server at all.
    virtual bool countsOnlyOperatorChanges() const { return false; }
    // Run at the start of every save: the concrete file stores its records into the header.
    virtual void preSaveConfig() {}
    // Run once a save has replaced the file.
    virtual void postSaveConfig() {}
    // Run at the end of every read.
    virtual void postLoadConfig() {}
    // A part of the file that a save writes piece by piece rather than from the header's tree,
    // so that it is never held whole: the node that stands for it in the tree preSaveConfig left
    // (null: no such part, the tree is written as it is), and what writes that part's text in
    // its place. Asked once per save, after preSaveConfig; the bytes must be those the tree of
    // the whole part would give.
    virtual const UtilsCpp::JsonVal* streamedPart() { return nullptr; }
    virtual void writeStreamedPart(UtilsCpp::JsonFileWriter&) {}
    // The mutex that guards the header during the synchronisation steps.
    virtual Mutex& getMutex() { return m_mutex; }

    // ---- the JSON file -------------------------------------------------------------------------

    // Replaces the header by the file's content. A missing, unreadable or malformed file, or a
    // header member of the wrong type, leaves a fresh header, prints "ConfigFile::readConfig
    // failed: <path>" on the standard output and logs a warning. Never throws.
    void readConfig();
    // Stores the records (preSaveConfig), raises "cptModified" when asked, and replaces the file
    // atomically (a new file gets mode 0600: it may hold passwords), its compact text written
    // straight into the temporary file rather than first made whole in memory. Throws
    // UtilsCpp::FileSystemException when the file cannot be written; the counter is then as
    // before the call and the previous file is whole.
    void saveConfig(bool incrementModified);

    // Swaps the new record into the owner's slot and saves (counter raised) under the owner's
    // mutex, then applies it to the listeners with the previous record as fallback. When a
    // listener refuses it, the previous record goes back into the slot and is saved again
    // (counter raised) if the slot still holds the refused one (another writer's record stored
    // meanwhile stays), and the refusal is rethrown. When the first save fails, the slot keeps
    // the previous record, no listener is called and the save's exception is thrown.
    template <class T>
    void setAndSaveAndApplyConfigSafely(std::shared_ptr<T> newConf, Mutex& mutex, std::shared_ptr<T>& conf,
                                        ConfigListeners<T>& listeners, unsigned logModule);

    // ---- V1 synchronisation ----------------------------------------------------------------------

    // Whether "cptModified" differs from the connection's server's sent counter.
    bool hasLocalChange(const ConnectionPtr& ftpConnection);
    // The decision alone (see the table in ConfigFileSync.cpp), with the out file created for
    // SEND_LOCAL.
    std::shared_ptr<ConfigCheckResult> checkRemoteChange(ConnectionPtr ftpConnection, unsigned int remoteDate);
    // Deletes the temporary file and records the exchange in the header, which is saved.
    void finalizeFtpSynchroV1(ConnectionPtr ftpConnection, std::shared_ptr<ConfigCheckResult> result);

    // ---- V1 text forms ---------------------------------------------------------------------------

    // The V1 tree of the ".ini" file at the path; never an empty pointer. A file that cannot be
    // opened logs "Cannot open input file <path>" and gives an empty value.
    static std::shared_ptr<UtilsCpp::JsonVal> convertV1IniFileToJsonVal(StatusPtr status, const std::string& path);
    static std::shared_ptr<UtilsCpp::JsonVal>
    convertV1IniFileToJsonVal(ConnectionPtr ftpConnection, const std::string& dir, const std::string& fileName);
    // The V1 tree of ".ini" text read from a stream.
    static std::shared_ptr<UtilsCpp::JsonVal> convertV1IniStreamToJsonVal(StatusPtr status, std::istream& in);
    // The rows of one table, up to its closing "}" line; an empty pointer when the text ends
    // first.
    static std::shared_ptr<UtilsCpp::JsonVal> parseTable(StatusPtr status, std::istream& in);
    // One line per row, fields joined by ";".
    static void serializeTable(std::shared_ptr<UtilsCpp::JsonVal> table, std::ostream& out);
    // Write the tree as dir + "/" + fileName, replaced atomically (mode 0600 when new). Throw
    // UtilsCpp::FileSystemException when it cannot be written.
    static void convertJonValToV1IniFile(ConnectionPtr ftpConnection, std::shared_ptr<UtilsCpp::JsonVal> configV1,
                                         std::string dir, std::string fileName);
    static void convertJonValToV1CsvFile(std::shared_ptr<UtilsCpp::JsonVal> configV1, std::string dir,
                                         std::string fileName);
    // A new out file of this configuration, named `fileName` (see FtpOutFile for the identifier in
    // front), carrying the header's change counter. The caller holds the lock that guards the header.
    std::shared_ptr<FtpOutFile> newV1FtpOutFile(ConnectionPtr ftpConnection, const std::string& fileName) const;
    // The same, with the V1 tree written into it as ".ini" text; the file's place is logged.
    std::shared_ptr<FtpOutFile> writeV1IniOutFile(ConnectionPtr ftpConnection,
                                                  const std::shared_ptr<UtilsCpp::JsonVal>& configV1,
                                                  const std::string& fileName, unsigned logModule) const;

    const std::string& getPath() const { return m_path; }

protected:
    Mutex m_mutex{Mutex::MUTEX_TYPE_PLAIN};
    // The current header; never empty.
    std::shared_ptr<ConfigHeader> m_configHeader;
    std::string m_path;

private:
    // Sends the content in force after a merge and records it once the server holds it.
    void sendMerged(const ConnectionPtr& ftpConnection, const std::string& name);
    // Under the file's mutex: the server copy's stamp (first server only) and, when given, the
    // connection's sent counter, saved without a raise; a failed save puts both back and throws.
    void recordExchange(const ConnectionPtr& ftpConnection, uint32_t remoteDate, const int64_t* sentValue);

    struct FileText;
    // The atomic replacement's writer: the header's text into the temporary file.
    static int writeText(int fd, void* context);

    // Set by a failed read of an existing file: the next save keeps it aside first.
    bool m_keepAsideOnSave = false;
};

template <class T>
void ConfigFile::setAndSaveAndApplyConfigSafely(std::shared_ptr<T> newConf, Mutex& mutex, std::shared_ptr<T>& conf,
                                                ConfigListeners<T>& listeners, unsigned logModule) {
    U_ASSERT(newConf);
    std::shared_ptr<T> previous;
    {
        LockScope lock(mutex);
        // The slot is read only under its owner's mutex: another setter may be swapping it.
        U_ASSERT(conf);
        previous = conf;
        conf = newConf;
        try {
            saveConfig(true);
        } catch (...) {
            // Nothing was applied: the slot must agree with the file and the listeners.
            conf = previous;
            throw;
        }
    }
    try {
        listeners.apply(newConf, previous, logModule);
    } catch (...) {
        LockScope lock(mutex);
        // Another writer may have stored its own record meanwhile: that change stands, and only
        // the refused record is ever taken back.
        if (conf == newConf) {
            conf = previous;
            try {
                saveConfig(true);
            } catch (const std::exception& e) {
                // The refusal is what the caller must hear of; the failed save is only logged.
                U_LogErr(logModule, "Saving the previous configuration failed: %s\n", e.what());
            }
        }
        throw;
    }
}

} // namespace platform
