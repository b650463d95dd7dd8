// The file of one TIC template: "./data/config/template_tic/<name>.json" in the layout of every
// configuration file, whose record "ticonf" is the template, and the template's V1 TIC definition
// file, the semicolon-separated text of the previous generation, exchanged with file servers and
// served to the web for download:
//
//     tic;tic;zumlex;tic
//     0;PAPP;;;;;;1;0;;4            index;label;;;;name;tag;coefA;coefB;unit;ticAction
//
// A file object may hold no template: it then stands for a template known by name only, before
// the V1 synchronisation fetched it, and offers nothing to send.
//
// Ownership and threads: the installed template is shared through std::shared_ptr and never
// changed in place; installing one swaps the pointer under a lock of its own, held only for the
// swap or the copy, so the TIC acquisition thread may copy it while a web handler or the remote
// link installs a new one. setTemplateConfig, setLocalConfig and loadConfig also hold the file's
// mutex (ConfigFile::m_mutex) around the header, as the synchronisation's steps do; the template
// manager's mutex may be held when they are called, never taken under them.
#pragma once

#include "settings/ConfigFile.h"

#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>

namespace UtilsCpp {
class JsonVal;
}

namespace si {

class SiDefTicConfig;

class SiDefTicFile : public platform::ConfigFile {
public:
    static constexpr const char* TEMPLATE_TIC_DIR = "./data/config/template_tic";
    // The first line of every V1 TIC definition file: protocol, category, manufacturer, model.
    static constexpr const char* V1_FIRST_LINE = "tic;tic;zumlex;tic";

    // The file "./data/config/template_tic/<name>.json", with no template installed; nothing is
    // read. The name comes from servers and settings: one that is not plain (U_FileNameIsPlain)
    // throws UtilsCpp::InvalidArgumentException before any path is built.
    explicit SiDefTicFile(std::string name);

    // Reads the JSON file (a missing or unreadable one gives an empty template) and installs a
    // new template named after the file, read from the record "ticonf". A template is always
    // installed afterwards.
    void loadConfig();
    // Reads the file at `path` (later saves go there) and takes the stored template's name as
    // the file's name when it is plain; otherwise the name stays, with a warning. For an object
    // just made, before it is shared: the name is read without a lock.
    void loadFromFile(const std::string& path);

    // The installed template; empty when none is.
    std::shared_ptr<SiDefTicConfig> getTemplateConfig() const;
    // Installs the template and saves the file with its change counter raised. When the save
    // fails the previous template is put back and UtilsCpp::FileSystemException is thrown. An
    // empty pointer is refused (asserted) and changes nothing.
    void setTemplateConfig(std::shared_ptr<SiDefTicConfig> model);
    // The same; the entry of a template changed from the web.
    void setLocalConfig(std::shared_ptr<SiDefTicConfig> model);

    const std::string& getName() const { return m_name; }
    // The web index of the name.
    std::string getWebIndex() const;

    // Writes the V1 TIC definition file of the installed template for the web's download as a
    // private temporary file (si::createDefinitionTempFile) and returns its path. "" when no
    // template is installed (asserted: the caller checks isValid) or its name is not plain; a
    // file that cannot be written gives a warning and the path all the same.
    std::string createTempFile();

    // ---- V1 exchange -----------------------------------------------------------------------------
    // A template is installed.
    bool isValid() const override;
    bool isValidToSendLocal() const override;
    int getConfigFileType() override { return 2; }
    // The server's definition-file directory, "dir_def" (default "/DEF").
    std::string getV1FtpPath(ConnectionPtr ftpConnection) override;
    // The name.
    std::string getV1FtpFileName(ConnectionPtr ftpConnection) override;
    // The V1 file of the installed template in the connection's temporary outbound directory,
    // with the file's change counter (si::writeDefinitionOutFile). Empty, with a warning on the
    // connection's status log, when the file cannot be written: nothing is then sent. A template
    // must be installed (asserted).
    std::shared_ptr<platform::FtpOutFile> createV1FtpOutFile(ConnectionPtr ftpConnection) override;
    // Reads the server's copy from the connection's temporary inbound directory over a copy of
    // the installed template (a label line left short or a cell refused keeps the value in force:
    // SiDefTicConfig::loadV1Config) and installs it (unsaved: the synchronisation saves
    // afterwards). False, with the installed template kept, when the file cannot be opened
    // ("Cannot open input file <path>"), is empty or lacks its first line ("Invalid first line.
    // Aborting.").
    bool getFutureConfigFromV1File(ConnectionPtr ftpConnection, unsigned int remoteDate) override;
    // Nothing: the local template is the pending one.
    void getFutureConfigFromLocal(ConnectionPtr ftpConnection) override;
    // Stores the installed template as the record "ticonf" of the header.
    void preSaveConfig() override;

    // ---- the V1 text -----------------------------------------------------------------------------
    // The V1 TIC definition file of the template. A ";" or line break inside a text would cut the
    // line into other columns: each is written as a blank.
    static std::string toV1Text(SiDefTicConfig& model);
    // The label lines of a V1 TIC definition file as a JSON array of lines, each an array of its
    // first eleven fields (index, coefA, coefB and ticAction as JSON integers when the column is
    // a whole decimal number, else as the column's text); lines are trimmed, blank ones and
    // lines of fewer than two fields skipped (a shorter line holds only the columns it
    // reaches). An empty pointer when the text has no first line: empty, blank, or beginning
    // with a line that is not that of a TIC file.
    static std::shared_ptr<UtilsCpp::JsonVal> readV1Lines(std::istream& in);

private:
    // Swaps the template in; returns the previous one.
    std::shared_ptr<SiDefTicConfig> install(std::shared_ptr<SiDefTicConfig> model);

    std::string m_name;
    mutable std::mutex m_templateMutex;
    // Guarded by m_templateMutex.
    std::shared_ptr<SiDefTicConfig> m_template;
};

} // namespace si
