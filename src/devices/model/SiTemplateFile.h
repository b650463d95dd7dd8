// The file of one template of a register-described device model (Modbus or SunSpec device,
// inverter of a maker's protocol, script virtual device, the logger's own Modbus slave): a JSON
// configuration file "<dir>/<definition-file name>.json" whose record "model" is the template,
// and the conversions of that template to and from its V1 definition file for the exchange with
// file servers, the web's import and download, the reference library and definitions in code.
//
// Ownership: the file object owns its template through a shared pointer; a template once
// installed is never changed, every change installs a new one, so a copy from getTemplateConfig
// stays consistent while others replace it. File objects are shared between threads (template
// manager, web handlers, remote link, central module, protocol layers).
//
// Locking: a recursive timed lock guards the installed template; every operation that takes it
// waits at most TEMPLATE_LOCK_TIMEOUT_MS and throws UtilsCpp::LockException "TimedLockable::Lock
// failed" (30027) otherwise, having changed nothing. The base's mutex (over the header counters)
// is only ever taken before the template lock, never while holding it: saves run under the base's
// mutex and take the template lock inside (preSaveConfig), and createV1FtpOutFile reads the change
// counter under the base's mutex before it takes the template lock. loadFromFile installs without
// the lock: it is meant for an object just made.
//
// Definition-file names come from servers, the web and REST: the constructors refuse a name that
// is not plain (U_FileNameIsPlain) before any path is built from it; a name of blanks alone, which
// an earlier release took and stored, is still taken (the outside doors refuse it themselves).
#pragma once

#include "settings/ConfigFile.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class SiTemplateConfig;
}

namespace si {

// Directory of the template files of devices, and of the template of the built-in Modbus slave.
inline constexpr const char* TEMPLATE_DEV_DIR = "./data/config/template_dev";
inline constexpr const char* MODBUS_SLAVE_DIR = "./data/config/modbus_slave";

class SiTemplateFile : public platform::ConfigFile {
public:
    static constexpr uint32_t TEMPLATE_LOCK_TIMEOUT_MS = 30000;

    // The file dir + "/" + name + ".json", without template; nothing is read or written. Throws
    // UtilsCpp::InvalidArgumentException when the name is not plain.
    SiTemplateFile(std::string definitionFileName, const char* dir);
    explicit SiTemplateFile(std::string definitionFileName);
    ~SiTemplateFile() override;
    // The file of the Modbus slave's template, in MODBUS_SLAVE_DIR.
    static std::shared_ptr<SiTemplateFile> makeSiTemplateFileForModbusSlave(std::string definitionFileName);

    // ---- the template ------------------------------------------------------------------------
    // The installed template, shared; empty when none is installed.
    std::shared_ptr<platform::SiTemplateConfig> getTemplateConfig() const;
    // How many templates were installed so far, without the lock: a holder of a copy read after
    // this count still holds the installed template while the count stays the same.
    uint64_t installCount() const { return m_installs.load(std::memory_order_acquire); }
    // A template is installed (both: a file without one never offers anything to a server).
    bool isValid() const override;
    bool isValidToSendLocal() const override;
    // The installed template is a script virtual device's (both: such a template is never fetched
    // from a server).
    bool isVirtual() const;
    bool neverGetRemote() const override;
    // Installs the template in place of the previous one and saves the file with "cptModified"
    // raised. The template should carry this file's definition-file name (asserted; the name is
    // not changed). Throws UtilsCpp::FileSystemException when the file cannot be written: the
    // template stays installed, the counter as before.
    void setLocalConfig(std::shared_ptr<platform::SiTemplateConfig> modelTemplate);
    // Saves the installed template (asserted to exist) with "cptModified" raised.
    void setLocalConfig();
    // Reads a stored template file from the path (later saves go there) and installs the template
    // of its "model" record, whose "defFileName" becomes this file's name. A missing or unreadable
    // file, an unknown or missing "protocolName", or a stored name that is not plain installs
    // nothing and keeps the name. A text holding a NUL (stored by an earlier release) reads as the
    // text before the NUL (UtilsCpp::StoredTextsAsUsed).
    void loadFromFile(std::string path);
    const std::string& getDefinitionFileName() const { return m_definitionFileName; }
    // Tools::stringToIndex of the definition-file name: the template manager's key.
    std::string getWebIndex() const;

    // ---- V1 definition files -----------------------------------------------------------------
    // Writes the installed template's V1 definition file (a template must be installed) for the
    // web's download as a temporary file (see createDefinitionTempFile) and returns its path.
    std::string createTempFile();
    // Reads a V1 definition file into a new template for this file's name and installs it
    // (without saving). Throws UtilsCpp::FileNotFoundException when the file cannot be opened,
    // UtilsCpp::InvalidStateException for a bad first line (its message) or "Definition file
    // problem." when the template refused the content, UtilsCpp::InvalidArgumentException for a
    // protocol the template reader does not know. The installed template is then unchanged. A
    // template that gives no read request (hasNoReadRequest) is reported by assertion, not refused.
    void loadFromV1File(const std::string& path, bool hexAddresses);
    void loadFromV1File(const std::string& path);
    // Builds the V1 text from definition lines written in code (each line's index column is added
    // here, numbering the non-empty lines from 0), writes it to a temporary file, loads it as
    // loadFromV1File does and removes the file, also when the load throws. Throws
    // UtilsCpp::FileSystemException when the temporary file cannot be made.
    void loadFromV1Def(std::string_view protocol, std::string_view category, std::string_view manufacturer,
                       std::string_view model, bool forceWriteFunctionCode, const std::vector<std::string_view>& lines,
                       bool hexAddresses);

    // ---- the V1 exchange (see platform::ConfigFile) ------------------------------------------
    // The server's "dir_def".
    std::string getV1FtpPath(ConnectionPtr ftpConnection) override;
    std::string getV1FtpFileName(ConnectionPtr ftpConnection) override;
    int getConfigFileType() override { return 2; }
    // Writes the V1 file of the installed template into the connection's outbound directory, with
    // the change counter read before the template (the counter sent is never newer than the
    // content). An empty pointer, with a warning, when it cannot be written.
    std::shared_ptr<platform::FtpOutFile> createV1FtpOutFile(ConnectionPtr ftpConnection) override;
    // Reads the server's copy from the connection's temporary inbound directory into a new template,
    // over the variables of the installed one when its protocol is the same (a line left short or
    // refused keeps the variable in force of its index: SiTemplateConfig::loadV1Config), and
    // installs it without saving (the synchronisation saves). False, with the reason on the
    // connection's status log and the installed template unchanged, when the copy is missing or
    // refused.
    bool getFutureConfigFromV1File(ConnectionPtr ftpConnection, unsigned int remoteDate) override;
    // The same read from a directory of the caller's own (a private one made for an upload), the
    // connection serving only as the status log.
    bool getFutureConfigFromV1File(ConnectionPtr ftpConnection, const std::string& directory);
    void getFutureConfigFromLocal(ConnectionPtr) override {}
    // Stores the installed template's record "model" into the header; without one the header stays.
    void preSaveConfig() override;

private:
    // Installs under the template lock.
    void install(std::shared_ptr<platform::SiTemplateConfig> modelTemplate);
    // Saves under the base's mutex, which orders the save with the exchange's bookkeeping.
    void saveLocked(bool incrementModified);

    mutable std::recursive_timed_mutex m_templateMutex;
    std::shared_ptr<platform::SiTemplateConfig> m_modelTemplate;
    std::atomic<uint64_t> m_installs{0};
    std::string m_definitionFileName;
};

} // namespace si
