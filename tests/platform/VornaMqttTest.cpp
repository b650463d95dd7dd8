// MQTT publishing of the central module: the data and alarm out files of a server go out one
// message each over a fake broker link, as the remote link's MQTT strategy calls it on its
// connection thread. The data store and the alarms manager are the process's own, on the sandbox
// board of VornaBoard.
#include "data/AlarmsManager.h"
#include "data/DataOutAlarms.h"
#include "data/MqttDocument.h"
#include "foundation/json/JsonVal.h"
#include "platform/Vorna.h"
#include "settings/ConfigManager.h"
#include "settings/ServerConfig.h"
#include "settings/VornaConfigGroup.h"

#include "support/AssertCapture.h"
#include "support/FakeMqttConnections.h"
#include "support/ImmutableFile.h"
#include "support/LogCapture.h"
#include "support/NetNamespace.h"
#include "support/RecordingStatusLog.h"
#include "support/ScopedConcentratorId.h"
#include "support/VornaBoard.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace vorna_mqtt_test {

namespace {

namespace fs = std::filesystem;
using Answer = tolmtest::MqttPublishScript::Answer;

constexpr int kLogModule = 21;
constexpr const char* ID = "TOLM7";

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// The names in the directory, in byte order (the order of the store's pick-up).
std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The transports a data exchange can take: the strategy's temporary connection, or the
// server's permanent service.
enum class Transport { Wrapper, Service };

// One of the two transports to one server, with its script and the status it logs to.
class DataLink {
public:
    DataLink(Transport transport, int server)
        : m_transport(transport), m_wrapper(server, kLogModule), m_service(server) {}

    tolmtest::MqttPublishScript& script() {
        return m_transport == Transport::Wrapper ? m_wrapper.script : m_service.script;
    }
    tolmtest::RecordingStatusLog& status() {
        return m_transport == Transport::Wrapper ? m_wrapper.status : m_serviceStatus;
    }
    // True when every file went (or was discarded as never sendable).
    bool mqttData(platform::Vorna& vorna, std::shared_ptr<rsi::ServerConfig> conf) {
        if (m_transport == Transport::Wrapper)
            return vorna.mqttData(std::move(conf), &m_wrapper);
        return vorna.mqttData(std::move(conf), &m_service, m_serviceStatus);
    }

private:
    Transport m_transport;
    tolmtest::FakeMqttWrapper m_wrapper;
    tolmtest::ScriptedMqttService m_service;
    tolmtest::RecordingStatusLog m_serviceStatus{kLogModule};
};

class VornaMqttTest : public tolmtest::VornaBoard {
protected:
    static std::shared_ptr<rsi::ServerConfig> server(int index) {
        auto conf = std::make_shared<rsi::ServerConfig>(index);
        conf->m_serverType = "mqtt";
        conf->m_mqtt.m_address = "127.0.0.1";
        return conf;
    }
    static std::string outDir(int server) { return server == 0 ? "data/ftp1" : "data/ftp2"; }

    // Pending data files of earlier exchanges, named as the store names them (older than any
    // file it makes now), each with a payload of its own. Returns their names.
    static std::vector<std::string> pendingDataFiles(int server, int count) {
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) {
            const std::string name = std::string(ID) + "_MQTT_260310_11000" + std::to_string(i) + ".json";
            writeFile(outDir(server) + "/" + name, "{\"file\":" + std::to_string(i) + "}");
            names.push_back(name);
        }
        return names;
    }

    // The alarms a server has not received yet.
    static size_t pendingAlarms(int server) {
        std::ostringstream ignored;
        return sidata::AlarmsManager::getConcreteInstance()->writeAlarmsToFileMqtt(ignored, server, false).size();
    }

    tolmtest::ScopedConcentratorId id{ID};
    tolmtest::LogCapture log{kLogModule};
};

// Every pending file goes in name order, one message each with the file's content as payload, on
// the data topic of the transport of that server; each is deleted once acknowledged.
TEST_F(VornaMqttTest, DataFilesArePublishedInOrderAndDeletedOnceAcknowledged) {
    for (auto [transport, serverIndex] :
         {std::pair{Transport::Wrapper, 0}, std::pair{Transport::Service, 1}, std::pair{Transport::Wrapper, 1}}) {
        SCOPED_TRACE(std::string(transport == Transport::Wrapper ? "wrapper" : "service") + " of server " +
                     std::to_string(serverIndex));
        DataLink link(transport, serverIndex);
        const std::string dir = outDir(serverIndex);
        pendingDataFiles(serverIndex, 3);
        // Each publish sees its own file still on disk, and only the files not yet acknowledged.
        std::vector<std::string> expected;
        link.script().onPublish([&](const tolmtest::MqttPublishScript::Message& m) {
            const std::vector<std::string> names = namesIn(dir);
            ASSERT_FALSE(names.empty());
            EXPECT_EQ(readFile(dir + "/" + names.front()), m.payload);
            expected.push_back(m.payload);
        });
        log.clear();

        link.mqttData(vorna(), server(serverIndex));

        // The three pending files and the one the store made for this exchange, in name order.
        ASSERT_EQ(4u, link.script().attempts());
        EXPECT_EQ(expected, link.script().acknowledgedPayloads());
        EXPECT_EQ("{\"file\":0}", expected[0]);
        EXPECT_EQ("{\"file\":2}", expected[2]);
        EXPECT_NE(std::string::npos, expected[3].find("\"__MetaData__\"")) << expected[3];
        for (const auto& m : link.script().acknowledged())
            EXPECT_EQ("data", m.topic);
        EXPECT_TRUE(namesIn(dir).empty());
        EXPECT_TRUE(namesIn(outDir(1 - serverIndex)).empty());

        const std::vector<std::string> texts = link.status().texts();
        ASSERT_EQ(5u, texts.size());
        EXPECT_EQ("Data acquisition management...", texts[0]);
        EXPECT_EQ(std::string("Sending ") + ID + "_MQTT_260310_110000.json", texts[1]);
        for (const auto& line : link.status().lines())
            EXPECT_EQ(5, line.level);
        EXPECT_TRUE(log.contains("Data acquisition management -> done"));
    }
}

// A publish that fails keeps its file and every file after it (nothing more is tried in that
// call); the next exchange sends them, the kept file first.
TEST_F(VornaMqttTest, FailedPublishKeepsTheFileForTheNextExchange) {
    struct Case {
        Answer answer;
        Transport transport;
        std::string statusLine;
    };
    const Case cases[] = {
        {Answer::NotConnected, Transport::Service,
         "Error sending file : Permanent connexion not available for the moment"},
        {Answer::Timeout, Transport::Wrapper, "Error sending file : Publish not acknowledged in time"},
        {Answer::Refused, Transport::Service, "Error sending file : Connection refused by the broker"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statusLine);
        DataLink link(c.transport, 0);
        const std::vector<std::string> names = pendingDataFiles(0, 3);
        link.script().answer(2, c.answer);
        log.clear();

        EXPECT_FALSE(link.mqttData(vorna(), server(0))) << "a kept file is reported";

        EXPECT_EQ(2u, link.script().attempts());
        EXPECT_EQ(std::vector<std::string>{"{\"file\":0}"}, link.script().acknowledgedPayloads());
        std::vector<std::string> left = namesIn(outDir(0));
        ASSERT_EQ(3u, left.size()); // the second, the third and the store's new one
        EXPECT_EQ(names[1], left[0]);
        EXPECT_EQ(names[2], left[1]);
        EXPECT_EQ(1u, link.status().count("Sending " + names[0]));
        EXPECT_EQ(1u, link.status().count("Sending " + names[1]));
        EXPECT_EQ(2u, link.status().count("Sending "));
        EXPECT_TRUE(link.status().contains(c.statusLine));
        EXPECT_TRUE(log.contains("Error sending file "));
        EXPECT_TRUE(log.contains("Data acquisition management -> done"));

        // The link is back: the kept files go first, then the store's files of this exchange.
        EXPECT_TRUE(link.mqttData(vorna(), server(0)));
        const std::vector<std::string> sent = link.script().acknowledgedPayloads();
        ASSERT_EQ(5u, sent.size());
        EXPECT_EQ("{\"file\":1}", sent[1]);
        EXPECT_EQ("{\"file\":2}", sent[2]);
        EXPECT_TRUE(namesIn(outDir(0)).empty());
    }
}

// A published file that cannot be removed goes once: its failure is said once, with the path and
// the reason, as a warning of the connection's status, the files after it go in the same exchange
// and in the later ones, and it is neither sent nor said again.
TEST_F(VornaMqttTest, ASentFileThatCannotBeRemovedIsSaidOnceAndHoldsBackNothing) {
    for (Transport transport : {Transport::Wrapper, Transport::Service}) {
        SCOPED_TRACE(transport == Transport::Wrapper ? "wrapper" : "service");
        DataLink link(transport, 0);
        const std::vector<std::string> names = pendingDataFiles(0, 2);
        const std::string stuck = "./" + outDir(0) + "/" + names[0];
        const std::string said = "Sent file " + stuck + " cannot be removed (Operation not permitted, 1)";
        {
            tolmtest::ImmutableFile immutable(stuck);
            ASSERT_EQ(immutable.error(), "");

            EXPECT_TRUE(link.mqttData(vorna(), server(0)));

            // The two pending files and the store's new one, each once.
            const std::vector<std::string> sent = link.script().acknowledgedPayloads();
            ASSERT_EQ(3u, sent.size());
            EXPECT_EQ("{\"file\":0}", sent[0]);
            EXPECT_EQ("{\"file\":1}", sent[1]);
            EXPECT_EQ(1u, link.status().count(said)) << testing::PrintToString(link.status().texts());
            for (const auto& line : link.status().lines()) {
                if (line.text.rfind(said, 0) == 0) {
                    EXPECT_EQ(4, line.level);
                }
            }
            EXPECT_EQ(namesIn(outDir(0)), std::vector<std::string>{names[0]});

            // The next exchange: only the store's new file goes, and nothing more is said of it.
            EXPECT_TRUE(link.mqttData(vorna(), server(0)));
            EXPECT_EQ(4u, link.script().acknowledgedPayloads().size());
            EXPECT_EQ(1u, link.status().count(said));
            EXPECT_EQ(1u, link.status().count("Sending " + names[0]));
        }
        // Removable again: it goes without being sent a second time.
        EXPECT_TRUE(link.mqttData(vorna(), server(0)));
        EXPECT_EQ(5u, link.script().acknowledgedPayloads().size());
        EXPECT_TRUE(namesIn(outDir(0)).empty());
    }
}

// This exchange's file cannot be made (its work folder is on a file system that takes nothing,
// as a full disk): the files that waited still go and are deleted, the reason is told, and the
// call reports that not everything went, so the lines left in their datasets go with a later
// exchange. The read-only file system is mounted in a mount namespace of the test's own.
TEST_F(VornaMqttTest, AFileThatCannotBeMadeStillLetsTheWaitingFilesGo) {
    if (!tolmtest::NetNamespaceAllowed())
        GTEST_SKIP() << "no namespace may be made here";
    for (Transport transport : {Transport::Wrapper, Transport::Service}) {
        SCOPED_TRACE(transport == Transport::Wrapper ? "wrapper" : "service");
        DataLink link(transport, 1);
        pendingDataFiles(1, 2);
        const std::string work = outDir(1) + "/.work";
        tolmtest::RunInNetNamespace(
            [&](const std::string&) {
                fs::create_directories(work);
                ASSERT_EQ(mount("tmpfs", work.c_str(), "tmpfs", MS_RDONLY, "size=64k"), 0) << std::strerror(errno);
                log.clear();

                EXPECT_FALSE(link.mqttData(vorna(), server(1)));

                EXPECT_EQ((std::vector<std::string>{"{\"file\":0}", "{\"file\":1}"}),
                          link.script().acknowledgedPayloads());
                EXPECT_TRUE(link.status().contains("Data file not made : "));
                EXPECT_TRUE(log.contains("MQTT data file of server 2 not made, the files that wait still go : "));
                EXPECT_TRUE(log.contains("Data acquisition management -> done"));
                (void)umount2(work.c_str(), MNT_DETACH);
            },
            true);
        std::error_code ec;
        fs::remove(work, ec);
        EXPECT_TRUE(namesIn(outDir(1)).empty());
    }
}

// A permanent service that is not connected sends nothing: the one attempt fails and every file
// stays, also the one the store made for this exchange.
TEST_F(VornaMqttTest, NotConnectedServiceKeepsEveryFile) {
    tolmtest::ScriptedMqttService service(1);
    tolmtest::RecordingStatusLog status(kLogModule);
    service.script.answerAll(Answer::NotConnected);
    const std::vector<std::string> names = pendingDataFiles(1, 2);

    EXPECT_FALSE(vorna().mqttData(server(1), &service, status));

    EXPECT_EQ(1u, service.script.attempts());
    EXPECT_TRUE(service.script.acknowledged().empty());
    const std::vector<std::string> left = namesIn(outDir(1));
    ASSERT_EQ(3u, left.size());
    EXPECT_EQ(names[0], left[0]);
    EXPECT_TRUE(status.contains("Permanent connexion not available for the moment"));
}

// A file too big to be read into one message can never go: it is deleted with a warning that its
// data are lost, is not among the published messages, and the next file goes in the same call.
TEST_F(VornaMqttTest, OversizeFileIsDroppedAsLostAndTheNextFileGoes) {
    DataLink link(Transport::Service, 0);
    const std::vector<std::string> names = pendingDataFiles(0, 3);
    // 60 MiB, sparse: beyond the 50 MiB a publish reads.
    fs::resize_file(outDir(0) + "/" + names[1], 60u * 1024 * 1024);

    // Nothing waits any more: the discarded file is no failure of this call.
    EXPECT_TRUE(link.mqttData(vorna(), server(0)));

    const std::vector<std::string> sent = link.script().acknowledgedPayloads();
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ("{\"file\":0}", sent[0]);
    EXPECT_EQ("{\"file\":2}", sent[1]);
    EXPECT_EQ(3u, link.script().attempts()) << "the over-size file was offered to the broker";
    EXPECT_TRUE(namesIn(outDir(0)).empty());
    EXPECT_TRUE(link.status().contains("Too many data in this file -> discarded"));
    EXPECT_EQ(4u, link.status().count("Sending ")); // four files looked at, three sent
    EXPECT_TRUE(log.contains("Too many data in"));
    EXPECT_TRUE(log.contains(names[1]));
    EXPECT_TRUE(log.contains("are lost"));
}

// Alarms go over the permanent service of their server, on its alarm topic, from a file formed
// under the board root; a publish the broker acknowledged marks them for that server only.
TEST_F(VornaMqttTest, AlarmsAreMarkedOnlyForTheServerThatReceivedThem) {
    auto* alarms = sidata::AlarmsManager::getConcreteInstance();
    alarms->addSystemAlarm("GATEWAY", "Power OFF", false);
    alarms->addSystemAlarm("SCRIPT", "level high", false);
    for (int serverIndex : {1, 0}) {
        SCOPED_TRACE("server " + std::to_string(serverIndex));
        const std::string dir = board.host(serverIndex == 0 ? "/tmp/tmpMqttOut1" : "/tmp/tmpMqttOut2");
        tolmtest::ScriptedMqttService service(serverIndex);
        tolmtest::RecordingStatusLog status(kLogModule);
        std::string fileSeen;
        service.script.onPublish([&](const tolmtest::MqttPublishScript::Message& m) {
            const std::vector<std::string> names = namesIn(dir);
            ASSERT_EQ(1u, names.size());
            fileSeen = names[0];
            EXPECT_EQ(readFile(dir + "/" + names[0]), m.payload);
        });
        log.clear();

        EXPECT_TRUE(vorna().mqttAlarms(&service, status));

        const auto sent = service.script.acknowledged();
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ("alarm", sent[0].topic);
        UtilsCpp::JsonVal document;
        EXPECT_NO_THROW(document.parse(sent[0].payload)) << sent[0].payload;
        EXPECT_TRUE(document.getValue("alarmsDevice")) << sent[0].payload;
        EXPECT_NE(std::string::npos, sent[0].payload.find("Power OFF")) << sent[0].payload;
        EXPECT_NE(std::string::npos, sent[0].payload.find("level high")) << sent[0].payload;
        EXPECT_NE(std::string::npos, fileSeen.find("_AL_")) << fileSeen;
        EXPECT_TRUE(namesIn(dir).empty());
        EXPECT_EQ(0u, pendingAlarms(serverIndex));
        EXPECT_EQ(serverIndex == 1 ? 2u : 0u, pendingAlarms(1 - serverIndex));
        const std::vector<std::string> texts = status.texts();
        ASSERT_EQ(2u, texts.size());
        EXPECT_EQ("Alarms management...", texts[0]);
        EXPECT_EQ("Sending " + fileSeen, texts[1]);
        EXPECT_TRUE(log.contains("Alarms management -> done"));
    }
    // Nothing left to send: no file, no message.
    tolmtest::ScriptedMqttService service(1);
    tolmtest::RecordingStatusLog status(kLogModule);
    vorna().mqttAlarms(&service, status);
    EXPECT_EQ(0u, service.script.attempts());
}

// A failed alarm publish marks nothing: the file goes, the alarms stay pending for that server and
// go, with the ones raised meanwhile, at the next call.
TEST_F(VornaMqttTest, FailedAlarmPublishKeepsTheAlarmsPending) {
    auto* alarms = sidata::AlarmsManager::getConcreteInstance();
    alarms->addSystemAlarm("GATEWAY", "Power OFF", false);
    for (Answer failure : {Answer::NotConnected, Answer::Timeout}) {
        tolmtest::ScriptedMqttService service(1);
        tolmtest::RecordingStatusLog status(kLogModule);
        service.script.answerAll(failure);

        EXPECT_FALSE(vorna().mqttAlarms(&service, status));

        EXPECT_EQ(1u, service.script.attempts());
        EXPECT_TRUE(namesIn(board.host("/tmp/tmpMqttOut2")).empty());
        EXPECT_TRUE(status.contains("Error sending file : "));
        EXPECT_EQ(1u, pendingAlarms(1));
    }
    alarms->addSystemAlarm("GATEWAY", "Power ON", false);
    tolmtest::ScriptedMqttService service(1);
    tolmtest::RecordingStatusLog status(kLogModule);
    vorna().mqttAlarms(&service, status);
    ASSERT_EQ(1u, service.script.acknowledged().size());
    const std::string payload = service.script.acknowledged()[0].payload;
    EXPECT_NE(std::string::npos, payload.find("Power OFF")) << payload;
    EXPECT_NE(std::string::npos, payload.find("Power ON")) << payload;
    EXPECT_EQ(0u, pendingAlarms(1));
    EXPECT_EQ(2u, pendingAlarms(0));
}

// An alarm document stays below the message limit of its server's broker: one call sends the
// oldest alarms that fit, and the others follow, one file per call, until none is left.
TEST_F(VornaMqttTest, AlarmsBeyondTheBrokerLimitGoOverSeveralCalls) {
    auto group = std::make_shared<platform::VornaConfigGroup>();
    group->m_concentratorConfig->m_identifier = ID;
    group->m_serverConfigs[1] = server(1);
    group->m_serverConfigs[1]->m_serverType = rsi::SERVER_CONFIG_TYPE_MQTTS_FOR_AWS;
    platform::ConfigManager::getConcreteInstance()->setRemoteConfigs(group);
    auto* alarms = sidata::AlarmsManager::getConcreteInstance();
    constexpr int kAlarms = 1500;
    for (int i = 0; i < kAlarms; ++i)
        alarms->addSystemAlarm("SCRIPT", "alarm " + std::to_string(i) + " " + std::string(200, 'x'), false);

    tolmtest::ScriptedMqttService service(1);
    tolmtest::RecordingStatusLog status(kLogModule);
    for (int call = 0; call < 10 && pendingAlarms(1) != 0; ++call)
        vorna().mqttAlarms(&service, status);

    const std::vector<std::string> sent = service.script.acknowledgedPayloads();
    ASSERT_GE(sent.size(), 3u);
    size_t received = 0;
    for (const std::string& payload : sent) {
        EXPECT_LT(payload.size(), sidata::MQTT_LIMIT_AWS_FLAVOUR);
        for (size_t at = payload.find("alarm "); at != std::string::npos; at = payload.find("alarm ", at + 1))
            ++received;
    }
    // The store keeps the newest of them within its bound, and those all go.
    constexpr size_t kKept = sidata::AlarmsManager::MAX_SYSTEM_ALARMS;
    static_assert(kKept < kAlarms);
    EXPECT_EQ(kKept, received);
    EXPECT_EQ(0u, pendingAlarms(1));
    EXPECT_EQ(kKept, pendingAlarms(0));
}

// Without a connection to publish over, nothing is made, sent or deleted; the misuse is reported.
TEST_F(VornaMqttTest, MissingConnectionIsReportedAndTouchesNothing) {
    const std::vector<std::string> names = pendingDataFiles(0, 1);
    sidata::AlarmsManager::getConcreteInstance()->addSystemAlarm("GATEWAY", "Power OFF", false);
    tolmtest::RecordingStatusLog status(kLogModule);
    tolmtest::AssertCapture asserts;

    vorna().mqttData(server(0), static_cast<platform::MqttWrapper*>(nullptr));
    vorna().mqttData(server(0), static_cast<platform::PermanentMqttService*>(nullptr), status);
    vorna().mqttAlarms(nullptr, status);

    EXPECT_TRUE(asserts.contains("mqttWrapper != nullptr || mqttWebService != nullptr"));
    EXPECT_TRUE(asserts.contains("mqttWebService != nullptr"));
    EXPECT_EQ(names, namesIn(outDir(0)));
    EXPECT_TRUE(status.lines().empty());
    EXPECT_EQ(1u, pendingAlarms(0));
}

} // namespace

} // namespace vorna_mqtt_test
