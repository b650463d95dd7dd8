// The process-wide registry of the device model: the user templates of Modbus and inverter
// devices, the templates of script virtual devices, the TIC templates, the one I/O template, the
// library of the maker's reference definition files, and the catalogue of the categories and
// manufacturers that the templates name. A device refers to its template by the template's
// definition-file name; templates are kept under the web index of that name
// (Tools::stringToIndex), categories and manufacturers under the web index of their names.
//
// Registering a template under a key already taken replaces the entry. Every registration but a
// virtual device's is announced to the web pages (Devices::WebdevicesUpdater) and brings its own
// row of the web table of definition files (DefLibrary::DefFileInfoArray) up to date, and the row
// of a name it displaced; the other rows are left as they are. Catalogue records are never
// removed; at most one per web index, the first name kept.
//
// Locking: one plain mutex guards the maps and the I/O template pointer. Look-ups and the storing
// steps hold it for their duration only; announcements and the table's updates (which take the
// mutex itself to read the maps) always run after it is released. The mutex is taken before a
// template file's own lock, never after. The list builders that read the maps do not lock: their
// callers hold getMutex() around them. The reference library and the log module are set once by
// loadConfig at start-up, before other users run, and read without the lock afterwards.
#pragma once

#include "devices/model/PtrMap.h"
#include "devices/model/SiCatalogue.h"
#include "gateway/Mutex.h"
#include "gateway/Singleton.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace si {
class SiDefTicFile;
class SiIoFile;
class SiTemplate;
class SiTemplateFile;
} // namespace si

namespace DefLibrary {
class DefFileInfo;
class ZumlexDefFileRepository;
enum class DefFileBlock : unsigned char;
} // namespace DefLibrary

namespace Devices {
class RestIoConfig;
}

namespace platform {

class IoFileNameSource;
class ModelFields;
class SiTemplateConfig;

class TemplateManager : public Singleton<TemplateManager, TemplateManager> {
public:
    using TemplateMap = Common::PtrMap<std::string, std::shared_ptr<si::SiTemplateFile>>;
    using TicTemplateMap = Common::PtrMap<std::string, std::shared_ptr<si::SiDefTicFile>>;

    TemplateManager() = default;
    virtual ~TemplateManager() = default;
    TemplateManager(const TemplateManager&) = delete;
    TemplateManager& operator=(const TemplateManager&) = delete;

    // ---- loading -------------------------------------------------------------------------------
    // Once at start-up: the I/O template, the reference library of refDir, then every user and
    // TIC template file of their directories (in directory order, names ending in ".json"). A
    // template file that cannot be read is logged with its path and skipped; a missing directory
    // is passed over. Each template is announced to the web pages; the definition-file table is
    // rebuilt once at the end. Throws what building the reference library throws (a missing
    // reference directory), having loaded the I/O template only.
    void loadConfig(std::string_view refDir, int logId);

    // ---- registering ---------------------------------------------------------------------------
    // Stores the file under its web index (a virtual device's apart), replacing what was there,
    // and announces its template and brings its table row up to date unless it is a virtual
    // device's. An empty pointer is asserted; a file without template is ignored.
    void updateTemplate(std::shared_ptr<si::SiTemplateFile> modelTemplate);
    void updateTemplate(std::shared_ptr<si::SiDefTicFile> ticTemplate);
    // Makes the file the I/O template; ignored without template or with an empty "ioFileName".
    void updateTemplate(std::shared_ptr<si::SiIoFile> ioTemplate);

    // ---- finding -------------------------------------------------------------------------------
    // The user template file stored under exactly that web index, or empty; inserts nothing.
    std::shared_ptr<si::SiTemplateFile> getTemplate(std::string webIndex);
    // The user template file of exactly that name; else the placeholder of that name (a file
    // without template, neither read nor written, not announced, never listed) while a device
    // record or a transfer still holds it, else a new one. A placeholder enters the user
    // templates only once a template is installed in it (updateTemplate); one whose transfer
    // failed or was cancelled goes with its last holder. Throws
    // UtilsCpp::InvalidArgumentException for a name that is not plain.
    std::shared_ptr<si::SiTemplateFile> getTemplateFromDefFile(std::string defFileName);
    // True while a placeholder of exactly that name is held (its name is taken for new files).
    bool isPlaceholderHeld(std::string_view defFileName) const;
    // The file of exactly that name (case-sensitive) among the user, virtual-device or TIC
    // templates; empty when none.
    std::shared_ptr<si::SiTemplateFile> checkTemplateFromDefFile(std::string_view defFileName) const;
    std::shared_ptr<si::SiTemplateFile> checkVirtualDeviceTemplateFromDefFile(std::string_view defFileName) const;
    std::shared_ptr<si::SiDefTicFile> checkTicTemplateFromDefFile(std::string_view defFileName) const;

    // ---- the I/O template ----------------------------------------------------------------------
    // The I/O template file when its "ioFileName" is exactly `ioFileName`; otherwise a new default
    // I/O template of that name is stored, registered and returned. An empty name never installs
    // anything: the current file is returned (empty when there is none). Throws
    // UtilsCpp::FileSystemException when the new file cannot be written.
    std::shared_ptr<si::SiIoFile> getTemplateVorna(const std::string& ioFileName);
    // Renames the current I/O template (same inputs and outputs), stores and registers it;
    // nothing when there is none or it has that name already.
    void changeTemplateVornaFileName(const std::string& ioFileName);
    // The current I/O template file; empty when none.
    std::shared_ptr<si::SiIoFile> getTemplateVornaFile() const;

    // ---- the catalogue -------------------------------------------------------------------------
    // The web index of the category (manufacturer) of that name, created and announced when
    // new. The name is stored without its outer white space.
    std::string getOrCreateCategory(std::string name);
    std::string getOrCreateManufacturer(std::string name);
    // The web index of the category of that name when it exists, else ""; creates nothing.
    std::string getCategory(std::string name);
    // The name of the category stored under exactly that web index, else "".
    std::string getCategoryName(std::string webIndex);
    // The names of all categories, in ascending order of their web indexes.
    std::vector<std::string> getCategoryList();

    // ---- default and free definition-file names -----------------------------------------------
    // Every default name begins with the concentrator identifier and ends in ".csv"; it is cleaned
    // (Tools::removeInvalidChars, Tools::fixFileName). A free name is the first of the name
    // without number, then with "__1" ... "__9999" before ".csv", that getDefFile of the
    // process-wide manager does not know; it is reserved for nobody. All 10000 taken: asserted,
    // and the name without number. Empty arguments are asserted.
    static std::string getDefaultDefFileNameForScriptVirtualDevice(std::string_view scriptName);
    static std::string getNonExistingDefaultDefFileNameForSunspec(std::string_view protocol, std::string_view category,
                                                                  std::string_view manufacturer, std::string_view model,
                                                                  std::string_view version);
    static std::string getNonExistingDefaultDefFileNameForModbus(std::string_view protocol, std::string_view category,
                                                                 std::string_view manufacturer, std::string_view model,
                                                                 std::string_view version);
    static std::string getNonExistingDefaultDefFileNameForInv(std::string_view manufacturer, std::string_view model);
    // By the protocol's family (the version is used for SunSpec only). Throws
    // UtilsCpp::InvalidArgumentException for an empty protocol, UtilsCpp::NotImplementedException
    // ("protocol = <protocol>") for one of neither the Modbus nor the inverter family.
    static std::string getNonExistingDefaultDefFileName(std::string_view protocol, std::string_view category,
                                                        std::string_view manufacturer, std::string_view model,
                                                        std::string_view version, bool isSunspec);
    // The same from the template's protocol, category, manufacturer and model names.
    static std::string updateWithNonExistingDefaultDefFileNameForSunspec(const SiTemplateConfig& config,
                                                                         std::string_view version);
    static std::string updateWithNonExistingDefaultDefFileNameForModbus(const SiTemplateConfig& config,
                                                                        std::string_view version);
    static std::string updateWithNonExistingDefaultDefFileName(const SiTemplateConfig& config, std::string_view version,
                                                               bool isSunspec);

    // ---- look-ups across every kind of definition file -----------------------------------------
    // The first of: the reference file, the user template, the virtual-device template, the TIC
    // template, the I/O template of exactly that name; empty when none. Throws
    // UtilsCpp::InvalidArgumentException for an empty name, UtilsCpp::FileNotFoundException for
    // a user template known by name only whose file is missing. Not under getMutex().
    std::optional<DefLibrary::DefFileInfo> getDefFile(std::string_view defFileName) const;
    // The template of a Modbus or inverter entry: a reference file is read afresh (never stored),
    // a user template is the stored one. Throws UtilsCpp::FileNotFoundException for a missing
    // reference file or an unknown user template, and what the V1 reader throws.
    std::shared_ptr<SiTemplateConfig> getSiTemplateConfigForDefFile(const DefLibrary::DefFileInfo& info) const;
    // The entry the definition-file table holds for the user or TIC template of exactly that
    // name, or for the I/O template whatever its name; empty for a reference block, when there is
    // none, and when none can be built (a file without template). Reads no file; takes
    // getMutex() itself.
    std::optional<DefLibrary::DefFileInfo> getDefFileEntry(DefLibrary::DefFileBlock block, std::string_view name) const;

    // ---- lists: each appends to the caller's vector, never touching what was there ------------
    // Every reference file (of that protocol), in the library's order; no lock needed.
    void appendZumlexDefFiles(std::vector<DefLibrary::DefFileInfo>& list) const;
    void appendZumlexDefFiles(std::vector<std::shared_ptr<DefLibrary::DefFileInfo>>& list) const;
    void appendZumlexDefFiles(std::vector<DefLibrary::DefFileInfo>& list, std::string_view protocol) const;
    void appendZumlexDefFiles(std::vector<std::shared_ptr<DefLibrary::DefFileInfo>>& list,
                              std::string_view protocol) const;
    // One entry per template file of the map, as a block sorted by name then path. A file
    // without template is left out; one whose entry cannot be built is asserted and left out.
    // The caller holds getMutex() when the map is the manager's.
    static void appendStdDefFiles(const TemplateMap& templates, std::vector<DefLibrary::DefFileInfo>& list);
    static void appendStdDefFiles(const TemplateMap& templates,
                                  std::vector<std::shared_ptr<DefLibrary::DefFileInfo>>& list);
    // The user templates of exactly that protocol, sorted; under getMutex().
    void appendStdDefFiles(std::vector<DefLibrary::DefFileInfo>& list, std::string_view protocol) const;
    void appendStdDefFiles(std::vector<std::shared_ptr<DefLibrary::DefFileInfo>>& list,
                           std::string_view protocol) const;
    // The definition files a device found by a full scan may use: the I/O entry for "io", the TIC
    // entries for "tic", else the reference files of that protocol followed by the user files of
    // it. Takes getMutex() itself while it copies the I/O, TIC or user entries. Throws
    // UtilsCpp::InvalidArgumentException for an empty protocol. Used by the device discovery and
    // the inverter layers' bus search.
    std::vector<std::shared_ptr<DefLibrary::DefFileInfo>>
    getCompatibleDefFileListForFullScanImpl(std::string_view protocol) const;
    // The I/O template, when there is one; under getMutex().
    void appendIoDefFile(std::vector<DefLibrary::DefFileInfo>& list) const;
    void appendIoDefFile(std::vector<std::shared_ptr<DefLibrary::DefFileInfo>>& list) const;
    // Every TIC template, sorted; under getMutex().
    void appendTicDefFiles(std::vector<DefLibrary::DefFileInfo>& list) const;
    void appendTicDefFiles(std::vector<std::shared_ptr<DefLibrary::DefFileInfo>>& list) const;

    // ---- names a user definition file may take --------------------------------------------------
    // Why a Modbus or inverter definition file (an import from the web or REST, a file a server's
    // acquisition file names) may not take that name; "" when it may. Names are compared as web
    // indexes, so that case and signs make no other name: the names of the board's own templates
    // (the installed I/O template, the I/O and Modbus slave file names of the acquisition file in
    // force and those of an acquisition file being received, every installed TIC and script
    // virtual-device template, and the default names the board gives them) are refused, and so
    // is another user template of the same index. A user template of exactly that name is no
    // refusal: a file may come again.
    std::string userDefFileNameRefusal(std::string_view defFileName, std::string_view pendingIoFileName = {},
                                       std::string_view pendingSlaveFileName = {}) const;

    // ---- changes -------------------------------------------------------------------------------
    // Removes the user template of exactly that name and its file, announces its web index gone
    // to the web pages (WebdevicesUpdater::delTemplate, without the manager's lock), then removes
    // its row of the definition-file table. Throws UtilsCpp::FileNotFoundException when there is none.
    void deleteUserDefFile(std::string_view defFileName);
    // Removes the stored file of that virtual-device template, and the entry under the name's web
    // index when it is that name's; nothing else when there is none.
    void deleteVirtualDeviceDefFileQuietly(std::string_view defFileName);
    // The user template a new device is to use: the user template of srcDefFileName itself, or a
    // new user copy, named deviceDefFileName, of the reference file srcDefFileName, written and
    // registered. Throws UtilsCpp::InvalidArgumentException for an empty or not plain name,
    // UtilsCpp::FileNotFoundException when the source is neither, and what the V1 reader throws.
    std::shared_ptr<si::SiTemplateFile>
    manageSiTemplateFileCreatingDeviceFromDefFile(std::string_view srcDefFileName, std::string_view deviceDefFileName);
    // Creates, writes and registers an empty local model "<id><categoryId><manufacturerId><web
    // index of the model>.ini": "" when done, else "Unknown category", "Unknown manufacturer",
    // "Invalid name", "Template already exists" or "Unknown protocol", with nothing stored.
    std::string getCreateEmptyTemplate(std::string model, std::string categoryId, std::string manufacturerId,
                                       std::string protocol);

    // ---- changes from the web and REST ---------------------------------------------------------
    // Only a local model may change, never its protocol nor its name; the change is built on a
    // fresh template and installed (written, registered) only when it succeeded, then the device
    // acquisition file refreshes its devices' templates. The results: "" when installed, else
    // "Unknown template", "Generic templates only", "can't change Protocol", "can't change
    // defFileName", "can't change ticFileName", "can't change ioFileName", "unknown protocol", or
    // the template's own refusal. The dispatcher answers "unknown protocol <protocol>" for a
    // protocol of no family that can change, and otherwise has the file refresh once more. What
    // the template's update or the file write throws reaches the caller, with nothing installed
    // by the update. Not under getMutex(); the caller holds the lent writable file.
    std::string updateTemplateFromWeb(ModelFields& fields, IoFileNameSource& writable);
    std::string updateModbusTemplateFromWeb(ModelFields& fields, IoFileNameSource& writable);
    std::string updateTICTemplateFromWeb(ModelFields& fields, IoFileNameSource& writable);
    std::string updateIOTemplateFromWeb(ModelFields& fields, IoFileNameSource& writable);
    // Applies a REST channel change to the I/O template of the file's I/O file name. Throws
    // UtilsCpp::RestException "Unknown template" (404) or "Generic templates only" (500), and
    // what the template's change throws, with nothing installed.
    void createRestIo(std::shared_ptr<Devices::RestIoConfig> restIo, IoFileNameSource& writable);

    // ---- for the list builders -----------------------------------------------------------------
    // The manager's mutex, for callers that combine several lists; never held by such a caller
    // while it calls an operation above.
    Mutex& getMutex() const { return m_mutex; }
    // The user templates; read only while getMutex() is held.
    const TemplateMap& getTemplates() const { return m_templates; }
    // The templates of script virtual devices; read only while getMutex() is held.
    const TemplateMap& getVirtualDeviceTemplates() const { return m_virtualDeviceTemplates; }
    // The reference library; empty before loadConfig.
    std::shared_ptr<const DefLibrary::ZumlexDefFileRepository> getZumlexDefFileRepository() const {
        return m_zumlexDefFileRepository;
    }
    int getLogId() const { return m_logId; }

private:
    // Removes the template of exactly that name from the map and its file; throws
    // UtilsCpp::FileNotFoundException when there is none. Under the mutex.
    static void deleteStdDefFile(TemplateMap& templates, std::string_view defFileName);

    // Stores under the mutex; returns the template to announce (empty for none). *displaced, when
    // given, is set to the name of another file the new one replaced under its web index ("" for
    // none).
    std::shared_ptr<si::SiTemplate> storeTemplate(const std::shared_ptr<si::SiTemplateFile>& file,
                                                  std::string* displaced = nullptr);
    std::shared_ptr<si::SiTemplate> storeTemplate(const std::shared_ptr<si::SiDefTicFile>& file,
                                                  std::string* displaced = nullptr);
    std::shared_ptr<si::SiTemplate> storeTemplate(const std::shared_ptr<si::SiIoFile>& file);
    // Reads every "*.json" of the directory with the loader and stores what it gives; returns the
    // templates to announce.
    void loadTemplateDir(const char* dir, bool tic, std::vector<std::shared_ptr<si::SiTemplate>>& announced);
    // Tells the web pages; never under the mutex.
    static void announce(const std::shared_ptr<si::SiTemplate>& modelTemplate);
    // Brings the table rows of the name, and of the name it displaced, up to date; never under
    // the mutex.
    void refreshRows(DefLibrary::DefFileBlock block, const std::string& name, const std::string& displaced = {});

    int m_logId = 0;
    mutable Mutex m_mutex{Mutex::MUTEX_TYPE_PLAIN};
    TemplateMap m_templates;
    Common::PtrMap<std::string, std::shared_ptr<si::SiCategory>> m_categories;
    Common::PtrMap<std::string, std::shared_ptr<si::SiManufacturer>> m_manufacturers;
    TicTemplateMap m_ticTemplates;
    std::shared_ptr<si::SiIoFile> m_templateVorna;
    TemplateMap m_virtualDeviceTemplates;
    // The placeholders handed out by name, held by their users only (see getTemplateFromDefFile).
    std::map<std::string, std::weak_ptr<si::SiTemplateFile>> m_placeholders;
    std::shared_ptr<const DefLibrary::ZumlexDefFileRepository> m_zumlexDefFileRepository;
};

} // namespace platform
