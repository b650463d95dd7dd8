// V1 transfer files: before a V1 exchange the datasets of a server become one compressed
// semicolon-separated file per data kind and dataset type in "./data/ftp1" or "./data/ftp2".
//
// A file is written in the out directory's work folder ".work" under a name of this process, then
// compressed there; the complete compressed file is moved to its pick-up name and the datasets it
// holds are removed behind the commit marker (DatasetCommit). A process stopped before the marker
// leaves a work file, which the next creation clears, and its datasets, which it exports; one
// stopped after it leaves a commit that the next creation finishes first.
#include "data/DataClock.h"
#include "data/DataManager.h"
#include "data/DataOut.h"
#include "data/DatasetCommit.h"
#include "data/DatasetExport.h"

#include "foundation/base/Assert.h"
#include "foundation/base/File.h"
#include "foundation/base/Log.h"
#include "foundation/utils/Cleaner.h"
#include "settings/ServerConfig.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace sidata {

namespace {

// The creation turn of one server.
struct CreateTurn {
    std::mutex mutex;
    std::atomic<bool> running{false};
};
CreateTurn g_createTurns[2];

CreateTurn& turnOf(int serverIndex) {
    return g_createTurns[serverIndex == 0 ? 0 : 1];
}

const char* const kWorkFolder = "/.work";

std::string workDirectoryOf(const DataOut& out) {
    return out.m_localDirectory + kWorkFolder;
}

// Work files of this process are named after its pid, so that a gzip left running by a stopped
// process can never touch them.
std::string workFileNameOf(const DataOut& out) {
    return std::to_string(getpid()) + "_" + out.m_fileName;
}

void removeQuietly(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

// Work files left by a process that was stopped while it wrote them.
void clearWorkDirectory(const std::string& localDirectory) {
    std::error_code ec;
    std::filesystem::remove_all(localDirectory + kWorkFolder, ec);
}

} // namespace

std::shared_ptr<void> DataManager::makeCreateFileRunningGuard(int serverIndex) {
    CreateTurn& turn = turnOf(serverIndex);
    turn.mutex.lock();
    turn.running = true;
    auto release = [&turn] {
        turn.running = false;
        turn.mutex.unlock();
    };
    try {
        return UtilsCpp::MakeCleanerFromQuietFunction(release);
    } catch (...) {
        release();
        throw;
    }
}

bool DataManager::isCreateFileRunning(int serverIndex) {
    return turnOf(serverIndex).running;
}

bool DataManager::finishInterruptedExport(int serverIndex, bool onlyIfFree) {
    CreateTurn& turn = turnOf(serverIndex);
    std::unique_lock<std::mutex> lock(turn.mutex, std::defer_lock);
    if (onlyIfFree) {
        if (!lock.try_lock())
            return true; // the creation that holds the turn finished it first
    } else {
        lock.lock();
    }
    return DatasetCommit::finishInterrupted(serverIndex, m_logModule);
}

bool DataManager::prepareOutDirectory(int serverIndex) {
    // The interrupted commit first: its out files may still be in the work folder.
    if (!DatasetCommit::finishInterrupted(serverIndex, m_logModule))
        return false;
    clearWorkDirectory(OutDirectoryForServer(serverIndex));
    return true;
}

void DataManager::createTransferFiles(std::shared_ptr<rsi::ServerConfig> conf,
                                      const std::vector<std::string>& scriptNames) {
    U_ASSERT(conf);
    auto running = makeCreateFileRunningGuard(conf ? conf->m_serverNumber : 0);
    const uint32_t start = DataTickMs();
    auto timing = UtilsCpp::MakeCleanerFromQuietFunction(
        [this, start] { U_LogNotice(m_logModule, ">>> Create transfer files in %u\n", DataTickMs() - start); });
    // A commit of its own would replace the marker of the one still waiting, whose datasets are
    // gone already: its out files would never be sent. The lines stay in their datasets.
    const int serverIndex = conf ? conf->m_serverNumber : 0;
    if (!prepareOutDirectory(serverIndex)) {
        U_LogWarning(m_logModule, "Transfer files of server %d not made: the export before still waits to be finished\n",
                     serverIndex + 1);
        return;
    }
    createAllModbusFiles(conf, scriptNames);
    (void)createIoFile(conf);
    createAllTicFiles(conf);
    createLogFiles(conf);
}

void DataManager::createAllModbusFiles(std::shared_ptr<rsi::ServerConfig> conf,
                                       const std::vector<std::string>& scriptNames) {
    for (DatasetType type : {STANDARD, FOR_PARAMETERS, FOR_VARIABLES_67})
        createDataFile(std::make_shared<DataOutModbus>(conf, type), V1_DATA_MODBUS, type, conf, scriptNames);
}

std::shared_ptr<DataOutIo> DataManager::createIoFile(std::shared_ptr<rsi::ServerConfig> conf) {
    auto out = std::make_shared<DataOutIo>(conf);
    createDataFile(out, V1_DATA_IO, STANDARD, conf, {});
    return out;
}

void DataManager::createAllTicFiles(std::shared_ptr<rsi::ServerConfig> conf) {
    for (DatasetType type : {STANDARD, FOR_PARAMETERS, FOR_VARIABLES_67})
        createDataFile(std::make_shared<DataOutTic>(conf, type), V1_DATA_TIC, type, conf, {});
}

void DataManager::createDataFile(std::shared_ptr<DataOut> out, V1DataType kind, DatasetType type,
                                 std::shared_ptr<rsi::ServerConfig> conf, std::vector<std::string> scriptNames) {
    U_ASSERT(out);
    if (!out)
        return;
    const std::string fullName = out->getFileFullName();
    const std::string workDirectory = workDirectoryOf(*out);
    const std::string workPath = workDirectory + "/" + workFileNameOf(*out);
    // On every way out without commit() the datasets taken are put back for the next connection.
    DatasetExport datasets(conf ? conf->m_serverNumber : 0, type, m_logModule);
    std::vector<std::shared_ptr<DataDevice>> devices = getRealDataDevices();
    for (auto& device : getVirtualDataDevices())
        devices.push_back(std::move(device));
    // The work file is made for the first device with a dataset to read: most kinds and types
    // have none in a minute, and a file made and removed again for nothing costs the file system
    // an inode each time.
    std::ofstream os;
    for (const auto& device : devices) {
        try {
            const std::vector<std::string> files = datasets.take(device);
            if (files.empty())
                continue;
            if (!os.is_open()) {
                std::error_code ec;
                std::filesystem::create_directories(workDirectory, ec);
                os.open(workPath, std::ios::binary | std::ios::trunc);
                if (!os) {
                    fprintf(stderr, "Failed to open output file (%s)\n", fullName.c_str());
                    return; // the datasets taken are put back
                }
            }
            device->appendToFile(os, kind, type, conf, out, scriptNames, m_logModule, files, datasets);
        } catch (const std::exception& e) {
            U_LogWarning(m_logModule, "Failure to create data file : %s\n", e.what());
        }
    }
    if (!os.is_open()) {
        datasets.commit(); // no dataset of this type to read
        return;
    }
    os.flush();
    const bool written = static_cast<bool>(os);
    os.close();
    if (!written || os.fail()) {
        fprintf(stderr, "Failed to write output file (%s)\n", fullName.c_str());
        removeQuietly(workPath);
        return; // the datasets stay for the next connection
    }
    if (out->m_nbOfLines == 0) {
        removeQuietly(workPath);
        datasets.commit(); // datasets without lines, or unreadable ones
        return;
    }
    DataOut work(workDirectory, workFileNameOf(*out), out->m_remoteDirectory);
    bool zipped = false;
    try {
        zipped = work.gzip();
    } catch (...) {
        removeQuietly(workPath);
        throw;
    }
    out->m_fileName += ".gz";
    const std::string compressed = workPath + ".gz";
    if (!zipped) {
        fprintf(stderr, "Failed to zip output file (%s)\n", fullName.c_str());
        removeQuietly(workPath);
        removeQuietly(compressed);
        return;
    }
    DatasetCommit commit(conf ? conf->m_serverNumber : 0, m_logModule);
    commit.addOutFile(compressed, out->getFileFullName());
    commit.addExport(datasets);
    if (!commit.run())
        removeQuietly(compressed); // the datasets stay for the next connection
}

} // namespace sidata
