// The MQTT data file of one server: the datasets of every configured device read into JSON
// documents, each below the server's message limit and the publisher's file limit, saved as MQTT out files.
#include "data/DataClock.h"
#include "data/DataManager.h"
#include "data/DataOut.h"
#include "data/DatasetCommit.h"
#include "data/DatasetExport.h"
#include "data/MqttDocument.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "settings/ConfigManager.h"
#include "settings/ServerConfig.h"

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <unistd.h>

namespace sidata {

namespace {

// The files saved by one creation, in the out directory's work folder until the commit; removed
// again unless the creation completes, so that a failure leaves no half export beside the
// datasets put back.
class SavedMqttFiles {
public:
    explicit SavedMqttFiles(std::string workDirectory) : m_workDirectory(std::move(workDirectory)) {}
    SavedMqttFiles(const SavedMqttFiles&) = delete;
    SavedMqttFiles& operator=(const SavedMqttFiles&) = delete;
    ~SavedMqttFiles() {
        std::error_code ec;
        if (!m_kept)
            for (const auto& [work, file] : m_files)
                std::filesystem::remove(work, ec);
        // The out directory holds only out files between two creations (a folder left not empty
        // stays for the next creation to clear).
        std::filesystem::remove(m_workDirectory, ec);
    }
    void add(std::string workPath, std::shared_ptr<DataOutMqtt> file) {
        m_names.insert(file->m_fileName);
        m_files.emplace_back(std::move(workPath), std::move(file));
    }
    bool holds(const std::string& name) const { return m_names.count(name) != 0; }
    void keep() { m_kept = true; }
    const std::vector<std::pair<std::string, std::shared_ptr<DataOutMqtt>>>& files() const { return m_files; }

private:
    std::string m_workDirectory;
    std::vector<std::pair<std::string, std::shared_ptr<DataOutMqtt>>> m_files;
    std::set<std::string> m_names;
    bool m_kept = false;
};

} // namespace

std::shared_ptr<DataOutMqtt> DataManager::createMqttFile(std::shared_ptr<rsi::ServerConfig> conf, int serverIndex) {
    auto running = makeCreateFileRunningGuard(serverIndex);
    U_ASSERT(conf);
    // The commit of this creation would have to write over the marker of the export that still
    // waits, whose datasets are gone already: the lines stay in their datasets.
    if (!prepareOutDirectory(serverIndex))
        throw UtilsCpp::IOException("MQTT files of server " + std::to_string(serverIndex + 1) +
                                        " not made: the export before still waits to be finished",
                                    EWIO);
    const size_t limit = conf ? MqttOutFileLimit(*conf) : MQTT_OUT_FILE_MAX;
    const std::string id = platform::ConfigManager::getConcreteInstance()->getConcentratorId();
    const std::string workDirectory = OutDirectoryForServer(serverIndex) + "/.work";

    SavedMqttFiles saved(workDirectory);
    auto save = [this, serverIndex, &saved, &workDirectory](const std::shared_ptr<UtilsCpp::JsonVal>& document) {
        auto file = std::make_shared<DataOutMqtt>(serverIndex);
        // The names of this creation reach the directory only at the commit: a later document of
        // the same second moves on by a second as well.
        const auto now = static_cast<std::time_t>(DataNowMs() / 1000);
        for (std::time_t step = 1; saved.holds(file->m_fileName); ++step)
            file->m_fileName =
                LocalDataOut::makeUniqueFileName(file->m_localDirectory, MQTT_DATA_FILE_NAME, ".json", now + step);
        if (U_LogGetMaxLevel(m_logModule) >= 7) // the indented text of a big document costs
            U_LogDebug(m_logModule, "MQTT file : %s\n", document->toJson(1).c_str());
        std::error_code ec;
        std::filesystem::create_directories(workDirectory, ec); // a failure shows in the save
        const std::string work = workDirectory + "/" + std::to_string(getpid()) + "_" + file->m_fileName;
        if (document->save(work, 0) != 0)
            throw UtilsCpp::IOException("Failed to save MQTT file " + file->getFileFullName(), EWIO);
        saved.add(work, std::move(file));
    };
    MqttDocumentSplitter documents(id, limit, save);
    // The order of the lines of a device in its array: snapshots, standard lines, parameters.
    const DatasetType types[] = {FOR_VARIABLES_67, STANDARD, FOR_PARAMETERS};
    std::vector<std::unique_ptr<DatasetExport>> exports;
    for (DatasetType type : types)
        exports.push_back(std::make_unique<DatasetExport>(serverIndex, type, m_logModule));
    for (const auto& device : getRealDataDevices()) {
        U_ASSERT(device);
        if (!device)
            continue;
        if (device->getDeviceName() == MQTT_METADATA_KEY) {
            // Its member would take the identifier's place: its datasets wait, within their size limit.
            U_LogErr(m_logModule, "Device %s is not sent over MQTT: its name is taken by the document\n",
                     MQTT_METADATA_KEY);
            continue;
        }
        for (size_t i = 0; i < exports.size(); ++i) {
            const std::vector<std::string> files = exports[i]->take(device);
            device->appendToMqttValue(documents, types[i], conf, serverIndex, files, *exports[i], m_logModule);
        }
    }
    documents.finish();
    if (documents.oversized() != 0)
        U_LogErr(m_logModule, "%u MQTT file(s) hold a line longer than the message limit (%zu bytes)\n",
                 documents.oversized(), limit);
    // Every document is whole in the work folder: they go into place and the datasets go, together.
    DatasetCommit commit(serverIndex, m_logModule);
    for (const auto& [work, file] : saved.files())
        commit.addOutFile(work, file->getFileFullName());
    for (auto& datasets : exports)
        commit.addExport(*datasets);
    if (!commit.run())
        throw UtilsCpp::IOException("Failed to commit the MQTT files of server " + std::to_string(serverIndex + 1),
                                    EWIO);
    saved.keep();
    return saved.files().front().second;
}

} // namespace sidata
