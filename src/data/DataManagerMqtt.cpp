// The MQTT data file of one server: the datasets of every configured device read into JSON
// documents, each below the server's message limit and the publisher's file limit, saved as MQTT out files.
#include "data/DataManager.h"
#include "data/DataOut.h"
#include "data/DatasetExport.h"
#include "data/MqttDocument.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "settings/ConfigManager.h"
#include "settings/ServerConfig.h"

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace sidata {

namespace {

// The files saved by one creation; removed again unless the creation completes, so that a
// failure leaves no half export beside the datasets put back.
class SavedMqttFiles {
public:
    SavedMqttFiles() = default;
    SavedMqttFiles(const SavedMqttFiles&) = delete;
    SavedMqttFiles& operator=(const SavedMqttFiles&) = delete;
    ~SavedMqttFiles() {
        if (m_kept)
            return;
        for (const auto& file : m_files) {
            std::error_code ec;
            std::filesystem::remove(file->getFileFullName(), ec);
        }
    }
    void add(std::shared_ptr<DataOutMqtt> file) { m_files.push_back(std::move(file)); }
    void keep() { m_kept = true; }
    const std::vector<std::shared_ptr<DataOutMqtt>>& files() const { return m_files; }

private:
    std::vector<std::shared_ptr<DataOutMqtt>> m_files;
    bool m_kept = false;
};

} // namespace

std::shared_ptr<DataOutMqtt> DataManager::createMqttFile(std::shared_ptr<rsi::ServerConfig> conf, int serverIndex) {
    auto running = makeCreateFileRunningGuard();
    U_ASSERT(conf);
    const size_t limit = conf ? MqttOutFileLimit(*conf) : MQTT_OUT_FILE_MAX;
    const std::string id = platform::ConfigManager::getConcreteInstance()->getConcentratorId();

    SavedMqttFiles saved;
    auto save = [this, serverIndex, &saved](const std::shared_ptr<UtilsCpp::JsonVal>& document) {
        auto file = std::make_shared<DataOutMqtt>(serverIndex);
        if (U_LogGetMaxLevel(m_logModule) >= 7) // the indented text of a big document costs
            U_LogDebug(m_logModule, "MQTT file : %s\n", document->toJson(1).c_str());
        std::error_code ec;
        std::filesystem::create_directories(file->m_localDirectory, ec); // a failure shows in the save
        if (document->save(file->getFileFullName(), 0) != 0)
            throw UtilsCpp::IOException("Failed to save MQTT file " + file->getFileFullName(), EWIO);
        saved.add(std::move(file));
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
    // Every document is in place (written, synced, renamed): the datasets can go.
    saved.keep();
    for (auto& datasets : exports)
        datasets->commit();
    return saved.files().front();
}

} // namespace sidata
