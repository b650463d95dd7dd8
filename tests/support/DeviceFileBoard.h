// A device acquisition file on a sandbox board, for the tests of the file, its setters and its
// editing operations: the template manager board (working directory, user templates "rtu",
// "tcp" and "sma" of the protocols modbusRTU, modbusTCP and SMANET, the TIC template "T1"), a
// reference files "Acme_M1.csv" (modbusRTU) and "Acme_T1.csv" (modbusTCP), a sandbox board root with the file-exchange
// directories, a recording data store, recording Ethernet checks, and listeners that record what they get and refuse
// what they are told to. Header only.
#pragma once

#include "devices/config/DaqFileConfig.h"
#include "devices/config/DeviceConfigFile.h"
#include "settings/ConfigHeader.h"
#include "settings/ConfigListener.h"
#include "settings/NetworkConfig.h"
#include "support/LogCapture.h"
#include "support/RecordingDeviceDataStore.h"
#include "support/RecordingNetworkConfigChecker.h"
#include "support/SandboxRoot.h"
#include "support/TemplateManagerBoard.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolmtest {

// Records every record it is given; throws std::runtime_error(`reason`) for the records listed
// in `refuse`, or for every record while `refuseAll` is set.
template <class T> class RecordingConfigListener : public platform::ConfigListener<T> {
public:
    void apply(std::shared_ptr<T> config) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        received.push_back(config);
        if (refuseAll)
            throw std::runtime_error(reason);
        for (const auto& refused : refuse)
            if (refused == config)
                throw std::runtime_error(reason);
    }
    std::vector<std::shared_ptr<T>> received;
    std::vector<std::shared_ptr<T>> refuse;
    bool refuseAll = false;
    std::string reason = "refused by listener";

private:
    std::mutex m_mutex;
};

// The writable file with its header in reach, for reading back what was saved.
class DeviceFileReader : public platform::DeviceConfigFileWritable {
public:
    std::shared_ptr<platform::ConfigHeader> header() {
        readConfig();
        return m_configHeader;
    }
    // The acquisition record as stored in the file.
    std::shared_ptr<platform::DaqFileConfig> stored() {
        auto config = std::make_shared<platform::DaqFileConfig>();
        config->loadConfig(header());
        return config;
    }
    std::shared_ptr<platform::ConfigHeader> currentHeader() { return m_configHeader; }
};

class DeviceFileBoard : public TemplateManagerBoard {
protected:
    static constexpr int kChannel = 23;

    DeviceFileBoard() {
        ref("Acme_M1.csv", "modbusRTU", "M1");
        ref("Acme_T1.csv", "modbusTCP", "T1");
        load();
        user("rtu", "modbusRTU");
        user("tcp", "modbusTCP");
        user("sma", "SMANET");
        manager().updateTemplate(ticFile("T1"));
        board.layOutFileExchange();
        std::filesystem::create_directories("data/config");
        platform::NetworkConfig::setConfigChecker(checker);
    }
    ~DeviceFileBoard() override { platform::NetworkConfig::setConfigChecker(nullptr); }

    // A record of the current one with one change made by `change`.
    template <class F> std::shared_ptr<platform::DaqFileConfig> changed(F change) {
        auto copy = std::make_shared<platform::DaqFileConfig>();
        copy->copyFrom(*file->getDaqConfig());
        change(*copy);
        return copy;
    }

    int64_t counter() { return file->currentHeader()->m_cptModified; }

    SandboxRoot board;
    ScopedDeviceDataStore store;
    std::shared_ptr<RecordingNetworkConfigChecker> checker = std::make_shared<RecordingNetworkConfigChecker>();
    std::unique_ptr<DeviceFileReader> file = std::make_unique<DeviceFileReader>();
};

} // namespace tolmtest
