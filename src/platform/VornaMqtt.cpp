// MQTT publishing of a server's pending data and alarms: the data store writes them as out files,
// and each file's whole content goes out as one message, over the strategy's temporary connection
// or over the server's permanent service (alarms always over the permanent service).
//
// A file leaves the disk, and its alarms are marked sent, only once the broker acknowledged its
// publish; one sent whose removal fails is said once and skipped from then on, so that it goes
// once and holds back nothing. A file that cannot be sent at all (beyond the read limit, or
// refused as malformed) would hold back every later file for ever: it is deleted with a warning
// that its content is lost, is not reported as sent, and the next file is tried. Any other
// failure keeps the file and every file after it for the next call.
//
// Runs on the connection thread of the server, under the remote link's exclusive connection lock;
// nothing here keeps state or locks.
#include "platform/SentFileStays.h"
#include "platform/Vorna.h"

#include "data/AlarmsManager.h"
#include "data/DataManager.h"
#include "data/DataOut.h"
#include "data/DataOutAlarms.h"
#include "data/MqttDocument.h"
#include "foundation/base/Assert.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/File.h"
#include "foundation/base/Log.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/FileStream.h"
#include "settings/ConfigManager.h"
#include "settings/ConnectionStatusManagement.h"
#include "settings/ServerConfig.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>

namespace platform {

namespace {

// Largest out file read into memory for one message (50 MiB); the store makes none larger.
constexpr unsigned FileMaxSz = sidata::MQTT_OUT_FILE_MAX;
constexpr int kNotice = 5;

enum class PublishOutcome {
    // Acknowledged by the broker.
    Published,
    // Can never be sent; to be deleted without being reported as sent.
    Discarded,
    // Failed for now; stays for a later attempt.
    Kept,
};

bool ExactlyOne(const MqttWrapper* mqttWrapper, const PermanentMqttService* mqttWebService) {
    U_ASSERT(mqttWrapper != nullptr || mqttWebService != nullptr);
    U_ASSERT(mqttWrapper == nullptr || mqttWebService == nullptr);
    return (mqttWrapper != nullptr) != (mqttWebService != nullptr);
}

// A file beyond the limit becomes a MalformedDataException (empty message), as a message that can
// never be sent; a failed allocation a NoMemException.
std::string ReadPayload(const std::string& path) {
    try {
        return UtilsCpp::TextFileReadAll(path, FileMaxSz);
    } catch (const UtilsCpp::InvalidStateException&) {
        throw UtilsCpp::MalformedDataException(std::string_view());
    } catch (const std::bad_alloc&) {
        throw UtilsCpp::NoMemException(std::string_view());
    }
}

void Publish(MqttWrapper* mqttWrapper, PermanentMqttService* mqttWebService, const std::string& payload, bool alarm) {
    if (mqttWrapper != nullptr) {
        // A temporary connection has no alarm topic.
        U_ASSERT(!alarm);
        if (alarm)
            throw UtilsCpp::InvalidArgumentException("Alarms are published over the permanent connection only");
        mqttWrapper->publishData(payload);
        return;
    }
    mqttWebService->publishToDataOrAlarmTopic(payload, alarm);
}

PublishOutcome doPublishFile(MqttWrapper* mqttWrapper, PermanentMqttService* mqttWebService, const std::string& path,
                             bool alarm, Tolm2_RSI2Mod::ConnectionStatusManagement& status) {
    if (!ExactlyOne(mqttWrapper, mqttWebService))
        return PublishOutcome::Kept;
    const int logModule = status.getLogModule();
    try {
        Publish(mqttWrapper, mqttWebService, ReadPayload(path), alarm);
        return PublishOutcome::Published;
    } catch (const UtilsCpp::NoMemException&) {
        // Memory comes back: the file waits for the next call rather than being lost.
    } catch (const std::bad_alloc&) {
    } catch (const UtilsCpp::MalformedDataException&) {
        status.log("Too many data in this file -> discarded", kNotice);
        if (alarm)
            U_LogWarning(logModule, "Too many data in %s -> discarded: its alarms stay pending\n", path.c_str());
        else
            U_LogWarning(logModule, "Too many data in %s -> discarded: the data of this file are lost\n", path.c_str());
        return PublishOutcome::Discarded;
    } catch (const std::exception& e) {
        status.log(std::string("Error sending file : ") + UtilsCpp::GetWebMsg(e), kNotice);
        U_LogWarning(logModule, "Error sending file %s : %s\n", path.c_str(), e.what());
        return PublishOutcome::Kept;
    }
    status.log("Not enough memory to handle data in this file -> kept for a later attempt", kNotice);
    U_LogWarning(logModule, "Not enough memory to handle data in %s -> kept for a later attempt\n", path.c_str());
    return PublishOutcome::Kept;
}

// True when the file is gone; a file that stays would be handed out again at once.
bool RemoveDiscarded(const std::string& path, int logModule) {
    if (U_FileRemoveEx(path.c_str(), false) == 0)
        return true;
    U_LogWarning(logModule, "Cannot delete %s: the files after it wait for the next call\n", path.c_str());
    return false;
}

// False when a file could not be published and stays, with the files after it, for a later call.
bool doMqttData(const std::shared_ptr<rsi::ServerConfig>& conf, MqttWrapper* mqttWrapper,
                PermanentMqttService* mqttWebService, Tolm2_RSI2Mod::ConnectionStatusManagement& status) {
    if (!ExactlyOne(mqttWrapper, mqttWebService))
        return false;
    const int logModule = status.getLogModule();
    status.log("Data acquisition management...", kNotice);
    const int serverIndex = mqttWrapper ? mqttWrapper->getServerIndex() : mqttWebService->getServerIndex();
    sidata::DataManager* store = sidata::DataManager::getConcreteInstance();
    // This exchange's file may not be made (a full disk): its lines stay in their datasets, and
    // the files that wait still go, which frees the space they hold.
    bool allPublished = true;
    try {
        store->createMqttFile(conf, serverIndex);
    } catch (const std::exception& e) {
        allPublished = false;
        status.log(std::string("Data file not made : ") + UtilsCpp::GetWebMsg(e), kNotice);
        U_LogWarning(logModule, "MQTT data file of server %d not made, the files that wait still go : %s\n",
                     serverIndex + 1, e.what());
    }
    std::shared_ptr<sidata::DataOutMqtt> out = store->getMqttOut(serverIndex);
    while (out) {
        const std::string path = out->getFileFullName();
        status.log("Sending " + out->m_fileName, kNotice);
        const PublishOutcome outcome = doPublishFile(mqttWrapper, mqttWebService, path, false, status);
        if (outcome == PublishOutcome::Kept) {
            store->mqttTransferred(false, serverIndex, out);
            allPublished = false;
            break;
        }
        if (outcome == PublishOutcome::Published) {
            out = store->mqttTransferred(true, serverIndex, out);
            SayIfSentFileStays(&status, path, logModule);
        } else {
            out = RemoveDiscarded(path, logModule) ? store->getMqttOut(serverIndex) : nullptr;
        }
        // A file the store could not delete comes back first: sending it again would never end.
        if (out && out->getFileFullName() == path) {
            U_LogWarning(logModule, "Cannot delete %s: the files after it wait for the next call\n", path.c_str());
            break;
        }
    }
    U_LogNotice(logModule, "Data acquisition management -> done\n");
    return allPublished;
}

} // namespace

bool Vorna::mqttData(std::shared_ptr<rsi::ServerConfig> conf, MqttWrapper* mqttWrapper) {
    U_ASSERT(mqttWrapper != nullptr);
    if (mqttWrapper == nullptr)
        return false;
    return doMqttData(conf, mqttWrapper, nullptr, mqttWrapper->getConnectionStatus());
}

bool Vorna::mqttData(std::shared_ptr<rsi::ServerConfig> conf, PermanentMqttService* mqttWebService,
                     Tolm2_RSI2Mod::ConnectionStatusManagement& status) {
    return doMqttData(conf, nullptr, mqttWebService, status);
}

bool Vorna::mqttAlarms(PermanentMqttService* mqttWebService, Tolm2_RSI2Mod::ConnectionStatusManagement& status) {
    U_ASSERT(mqttWebService != nullptr);
    if (mqttWebService == nullptr)
        return false;
    const int logModule = status.getLogModule();
    status.log("Alarms management...", kNotice);
    const int serverIndex = mqttWebService->getServerIndex();
    U_ASSERT(serverIndex == 0 || serverIndex == 1);
    if (serverIndex != 0 && serverIndex != 1)
        return false;
    const std::string directory = U_BoardPath(serverIndex == 0 ? "/tmp/tmpMqttOut1" : "/tmp/tmpMqttOut2");
    std::error_code ec;
    std::filesystem::create_directories(directory, ec); // a failure shows when the file is written
    // The document also stays within what one publish reads, so an alarm file is never too big to go.
    const std::shared_ptr<rsi::ServerConfig> conf = ConfigManager::getConcreteInstance()->getServerConfig(serverIndex);
    const size_t limit = conf ? sidata::MqttOutFileLimit(*conf) : sidata::MQTT_OUT_FILE_MAX;
    sidata::AlarmsManager* alarms = sidata::AlarmsManager::getConcreteInstance();
    std::shared_ptr<sidata::DataOutAlarms> out =
        alarms->getAlarmsOut(serverIndex, sidata::AlarmsManager::OutFormat::MQTT, false, directory, "", limit);
    bool published = true;
    if (out) {
        status.log("Sending " + out->m_fileName, kNotice);
        const PublishOutcome outcome = doPublishFile(nullptr, mqttWebService, out->getFullLocalName(), true, status);
        // The file goes in every case; its alarms are marked only when the broker took them.
        alarms->alarmsTransferred(outcome == PublishOutcome::Published, serverIndex, out);
        published = outcome != PublishOutcome::Kept;
    }
    U_LogNotice(logModule, "Alarms management -> done\n");
    return published;
}

} // namespace platform
