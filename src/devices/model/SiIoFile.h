// The file of the I/O template, "./data/config/vorna_io.json" (its record "vorna"), and the bridge
// between that template and the V1 I/O definition file that a V1-layout server keeps in its
// definition directory under the name the device acquisition configuration gives.
//
// The V1 I/O definition file: an information line, written "io;ZumlexVorna;Zumlex;ioVorna" and
// not examined when read, then one ";"-separated row per input or output (see io::IoConfig).
// Lines are trimmed of white space at both ends and empty ones skipped. A file that is empty or
// whose first line is blank is refused: it is what a broken transfer leaves, and taking it would
// erase every input and output. A file of the information line alone is an empty I/O list.
//
// Ownership: the template manager owns the one current file. The current template is replaced
// whole, never changed in place; a reader keeps the template it took.
//
// Threads: the current template is swapped whole under a lock of its own, so any thread may take it while the
// connection run that drives a V1 exchange, or the template manager, installs another.
// createV1FtpOutFile holds the file's mutex while it writes the out file; loading and saving are
// serialised by the owner, as for every configuration file.
#pragma once

#include "settings/ConfigFile.h"

#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>

namespace UtilsCpp {
class JsonVal;
}

namespace platform {
class SiTemplateVorna;
}

namespace si {

class SiIoFile : public platform::ConfigFile {
public:
    using TemplatePtr = std::shared_ptr<platform::SiTemplateVorna>;

    // On "./data/config/vorna_io.json", without a template. Nothing is read.
    SiIoFile();
    ~SiIoFile() override;

    // ---- the V1 exchange -------------------------------------------------------------------------
    // The server's definition directory ("dir_def" of its settings; "/DEF" without settings).
    std::string getV1FtpPath(ConnectionPtr ftpConnection) override;
    // "ioFileName" of the connection's pending acquisition configuration.
    std::string getV1FtpFileName(ConnectionPtr ftpConnection) override;
    // There is a current template and its I/O file name is not empty.
    bool isValid() const override;
    bool isValidToSendLocal() const override { return isValid(); }
    // 2, the type of the template and definition files.
    int getConfigFileType() override { return 2; }
    // Writes the current template as the V1 file into the connection's temporary outbound
    // directory, its change counter the file's "cptModified". An empty pointer, with a warning in
    // the status log, when there is no template, the name is not a plain file name or the file
    // cannot be written.
    std::shared_ptr<platform::FtpOutFile> createV1FtpOutFile(ConnectionPtr ftpConnection) override;
    // Turns the fetched V1 file into a new current template, read over a copy of the current one
    // (what a row leaves out or refuses keeps its value in force): true when the file is
    // accepted. False, the current template kept, when the name is not a plain file name, the
    // file cannot be opened or is refused (see above and platform::SiTemplateVorna::loadV1Config).
    // The file is not saved here: the synchronisation's final step does it. The date is not used.
    bool getFutureConfigFromV1File(ConnectionPtr ftpConnection, unsigned int remoteDate) override;
    // Nothing: the template is the pending configuration.
    void getFutureConfigFromLocal(ConnectionPtr) override {}
    // Stores the current template, when there is one, as the record "vorna" of the header.
    void preSaveConfig() override;

    // ---- the local file ------------------------------------------------------------------------
    // Reads the file and makes a new template, with an empty I/O file name, read from its record
    // "vorna", the current one; without the record (or the file) the template keeps its eight
    // default records. Never throws.
    void loadConfig();
    // Makes the template the current one and saves the file with its change counter raised.
    // Throws UtilsCpp::FileSystemException when the file cannot be written; the previous
    // template is then current again (unless another one was installed meanwhile).
    void setLocalConfig(TemplatePtr ioTemplate);
    // The current template; empty before the first load or set.
    TemplatePtr getTemplate() const {
        std::lock_guard<std::mutex> lock(m_templateMutex);
        return m_template;
    }

    // ---- the V1 text -------------------------------------------------------------------------------
    // Reads the fetched file (the connection's temporary inbound directory, "/" and the name)
    // into {"info": [fields], "variables": [[fields], ...]}. A value without member, with the
    // reason in the status log, when the name is not plain, the file cannot be opened ("Cannot
    // open input file <path>") or it has no first line.
    std::shared_ptr<UtilsCpp::JsonVal> confV1ToJsonVal(ConnectionPtr ftpConnection);
    // The same reading of a text; a value without member when it has no first line.
    static std::shared_ptr<UtilsCpp::JsonVal> confV1StreamToJsonVal(std::istream& in);
    // Writes the V1 file dir + "/" + fileName from the rows, replaced atomically: true when
    // written. False for a name that is not plain or a file that cannot be written.
    static bool jonValToConfV1(ConnectionPtr ftpConnection, std::shared_ptr<UtilsCpp::JsonVal> rows,
                               const std::string& dir, const std::string& fileName);

private:
    // The pending I/O file name when it is a plain file name; otherwise "" and a warning.
    std::string plainV1FileName(const ConnectionPtr& ftpConnection);

    // Swaps the current template whole (a plain lock rather than std::atomic<std::shared_ptr>,
    // whose lock bit the thread checker cannot see). Held for the pointer only.
    void storeTemplate(TemplatePtr ioTemplate) {
        std::lock_guard<std::mutex> lock(m_templateMutex);
        m_template.swap(ioTemplate);
    }

    mutable std::mutex m_templateMutex;
    TemplatePtr m_template;
};

} // namespace si
