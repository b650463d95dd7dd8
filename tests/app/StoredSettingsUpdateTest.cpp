// The update a fleet goes through: a board of the last release stored its settings with values
// that this release's checks refuse (a text holding a NUL, a text that is not UTF-8), and the new
// build starts on those files (the board of `make run`, scripts/run-board, in a network namespace
// of its own). Each refused value costs itself alone, said once by its setting's name: the
// servers' links, the operator's password and the other settings stay; no assertion and no
// secret reaches tolmd's output or its trace.
#include "foundation/json/JsonVal.h"
#include "support/BoardDataLines.h"
#include "support/BoardOfItsOwn.h"
#include "support/MosquittoBroker.h"
#include "support/MqttFarEnd.h"
#include "support/RunBoardProcess.h"
#include "support/TempDir.h"
#include "support/TextLines.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace stored_settings_update_test {

namespace {

using tolmtest::CurlReply;
using tolmtest::RunBoardProcess;
using tolmtest::TempDir;
using tolmtest::WaitOnBoard;

const RunBoardProcess::Programs kPrograms = {RUN_BOARD_SCRIPT, TOLMD_PROGRAM, TOLM_SIM_PROGRAM};

// Marker secrets: none of them may show in any log.
constexpr const char* kMqttPassword = "MqttPassMarker7";
constexpr const char* kWebPassword = "WebPassMarker7";

std::string ConfigFile(const std::string& board) {
    return board + "/work/data/config/config.json";
}

// The settings file as the last release's writer laid it out (every record under "configs", its
// members in key order), with the values given; texts go in as JSON text, so a NUL is "\u0000".
std::string LastReleaseConfig(const std::string& ftpLogin, const std::string& ftpPassword, const std::string& dirLog,
                              const std::string& webPassword, const std::string& dataTopic,
                              const std::string& server2Type = "mqtt", const std::string& keyFile = "",
                              const std::string& logLevel = "6") {
    return std::string(R"({"configs":{)") + R"("access":{"password":")" + webPassword + R"("},)" +
           R"("concentrator":{"identifier":"PLANT7"},)" + R"("log":{"level":")" + logLevel + R"("},)" +
           R"("ntp":{"ntp1":"127.0.0.1","ntp2":""},)" + R"("server1":{"ftp":{"address":"127.0.0.1",)" +
           R"("dir_alarm":"/ALARM","dir_bin":"/BIN","dir_cert":"/CERT","dir_cmd":"/CMD","dir_config":"/CONFIG",)" +
           R"("dir_data":"/DATA","dir_def":"/DEF","dir_log":")" + dirLog + R"(","dir_script":"/SCRIPT",)" +
           R"("login":")" + ftpLogin + R"(","password":")" + ftpPassword + R"(","port":21},)" +
           R"("interface":"ethernet","serverType":"ftp"},)" + R"("server2":{"interface":"ethernet","mqtt":{)" +
           R"("address":"127.0.0.1","clientId":"tolm-board","data_qos":1,"data_topic":")" + dataTopic +
           R"(","keyFile":")" + keyFile + R"(","login":"plant7","password":")" + kMqttPassword +
           R"(","port":1883},"serverType":")" + server2Type + R"("}},)" + R"("cptModified":7})";
}

std::string Field(const std::shared_ptr<UtilsCpp::JsonVal>& record, const char* key) {
    return record ? record->getString(key) : std::string();
}

struct Board {
    TempDir tmp;
    std::string board = tmp.file("board");
    std::string caller = tmp.file("caller");
    std::string cookies = tmp.file("cookies");

    void layOut(const std::vector<std::string>& options) {
        std::filesystem::create_directories(caller);
        std::vector<std::string> args = {"--layout-only"};
        args.insert(args.end(), options.begin(), options.end());
        RunBoardProcess layout(kPrograms, caller, board, args);
        ASSERT_TRUE(layout.started());
        ASSERT_TRUE(tolmtest::WaitFor([&] { return !layout.running(); }, 60000)) << layout.output();
    }
    // A login into `jar` (the test's session by default).
    CurlReply login(const std::string& password, const std::string& jar = "") const {
        CurlReply reply;
        WaitOnBoard(
            [&] {
                reply = tolmtest::Curl({"-c", jar.empty() ? cookies : jar, "-d",
                                        R"({"user":"operator","password":")" + password + "\"}",
                                        std::string(tolmtest::kBoardUrl) + "/auth"});
                return reply.status != 503 && reply.exitStatus == 0;
            },
            tolmtest::kBoardStartMs);
        return reply;
    }
    std::shared_ptr<UtilsCpp::JsonVal> server(int number) const {
        const CurlReply reply = tolmtest::BoardCall(cookies, "GET", "/model/serverSettings/" + std::to_string(number));
        EXPECT_EQ(reply.status, 200) << reply.raw;
        auto value = std::make_shared<UtilsCpp::JsonVal>();
        try {
            value->parse(reply.body + "\n");
        } catch (const std::exception&) {
            return nullptr;
        }
        return value;
    }
    std::string trace() const { return TempDir::read(board + "/root/APP/data/log/trace.log"); }
    std::string output() const { return TempDir::read(board + ".out"); }

    // A line the start says exactly once. The device file is read by the acquisition's start,
    // which may still be under way when the web server answers, and the trace is written behind
    // the log call: wait for the line, then count it.
    void expectSaidOnce(const std::string& said) const {
        EXPECT_TRUE(tolmtest::WaitFor([&] { return tolmtest::Occurrences(trace(), said) > 0; },
                                      tolmtest::kBoardStartMs))
            << said << " in " << trace();
        EXPECT_EQ(tolmtest::Occurrences(trace(), said), 1u) << said << " in " << trace();
    }

    // The web logs of both servers' connections, as the page reads them.
    std::string webLogs() const {
        std::string logs;
        for (const char* server : {"server1", "server2"}) {
            const CurlReply reply =
                tolmtest::BoardCall(cookies, "POST", std::string("/log/") + server, R"({"logId":0,"logFirstLine":0})");
            EXPECT_EQ(reply.status, 200) << reply.raw;
            logs += reply.body;
        }
        return logs;
    }

    void expectNoAssertionNorSecret(const std::vector<std::string>& secrets) const {
        const std::string logs[] = {output(), trace(), TempDir::read(board + "/tolmd.log"), webLogs()};
        for (const std::string& log : logs) {
            EXPECT_EQ(log.find("[ASSERT]"), std::string::npos) << log;
            for (const std::string& secret : secrets)
                EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in " << log;
        }
    }
};

// A server text and the web password stored with a NUL: the server keeps its login, its port and
// its other folders and still logs in; the folder and the password are taken as the last release
// used them (up to the NUL); the operator logs in with that password, the factory one is refused,
// and a login holding a NUL is the client's mistake.
TEST(StoredSettingsUpdate, ANulInAServerFolderAndInTheWebPasswordCostsNothingElse) {
    tolmtest::OnABoardOfItsOwn([] {
        Board b;
        ASSERT_NO_FATAL_FAILURE(b.layOut({}));
        const std::shared_ptr<UtilsCpp::JsonVal> seeded = UtilsCpp::loadJsonVal(ConfigFile(b.board));
        ASSERT_TRUE(seeded);
        const std::shared_ptr<UtilsCpp::JsonVal> seededFtp =
            seeded->getValue("configs")->getValue("server1")->getValue("ftp");
        const std::string ftpLogin = Field(seededFtp, "login");
        const std::string ftpPassword = Field(seededFtp, "password");
        ASSERT_FALSE(ftpPassword.empty());
        {
            std::ofstream(ConfigFile(b.board), std::ios::trunc) << LastReleaseConfig(
                ftpLogin, ftpPassword, "/LOG\\u0000/x", std::string(kWebPassword) + "\\u0000x", "plant7/data");
        }

        RunBoardProcess run(kPrograms, b.caller, b.board, {});
        ASSERT_TRUE(run.started());
        const CurlReply accepted = b.login(kWebPassword);
        ASSERT_EQ(accepted.status, 200) << accepted.raw << run.output();
        const CurlReply withNul = b.login(std::string(kWebPassword) + "\\u0000x");
        EXPECT_EQ(withNul.status, 400) << withNul.raw;
        ASSERT_EQ(b.login(kWebPassword).status, 200);

        const std::shared_ptr<UtilsCpp::JsonVal> server1 = b.server(0);
        EXPECT_EQ(Field(server1, "login"), ftpLogin);
        EXPECT_EQ(Field(server1, "dir_log"), "/LOG");
        EXPECT_EQ(Field(server1, "dir_data"), "/DATA");
        EXPECT_NE(server1 ? server1->getNumber("port", 21) : 21, 21) << "the run's port, not the factory one";
        const std::shared_ptr<UtilsCpp::JsonVal> server2 = b.server(1);
        EXPECT_EQ(Field(server2, "login"), "plant7");
        EXPECT_EQ(Field(server2, "data_topic"), "plant7/data");

        // Said once, by the setting's name, never its value or its record.
        b.expectSaidOnce("Stored setting server1.ftp.dir_log -> holds a NUL character");
        b.expectSaidOnce("Stored setting access.password -> holds a NUL character");
        // The next exchange logs in to the FTP server: the board's settings reach its /CONFIG, with
        // the operator's password and the log level as they were.
        std::string sent;
        ASSERT_TRUE(WaitOnBoard(
            [&] {
                const auto files = tolmtest::BoardFilesOf(b.board + "/ftp/CONFIG", "_config.ini");
                sent = files.empty() ? std::string() : TempDir::read(files.front());
                return sent.find("WEB_Password=") != std::string::npos || !run.running();
            },
            tolmtest::kNextExchangeMs))
            << run.output();
        EXPECT_NE(sent.find(std::string("WEB_Password=") + kWebPassword + "\n"), std::string::npos) << sent;
        EXPECT_NE(sent.find("LOG_Level=6\n"), std::string::npos) << sent;
        // The factory password does not let anyone in.
        EXPECT_EQ(b.login("mosk", b.tmp.file("other-cookies")).status, 401);
        b.expectNoAssertionNorSecret({ftpPassword, kMqttPassword, kWebPassword});
        run.interrupt();
        EXPECT_TRUE(tolmtest::WaitFor([&] { return !run.running(); }, tolmtest::kBoardStopMs)) << run.output();
    });
}

// A topic stored in another character set: that topic alone goes back to its default; server 2
// keeps its address, login and port, and the other records load; a NUL in the device file's modem
// record costs what follows it alone. No PIN, key file or password reaches a log.
TEST(StoredSettingsUpdate, AStoredTextThatIsNotUtf8CostsThatSettingAlone) {
    tolmtest::OnABoardOfItsOwn([] {
        Board b;
        ASSERT_NO_FATAL_FAILURE(b.layOut({"--no-servers"}));
        {
            std::ofstream(ConfigFile(b.board), std::ios::trunc) << LastReleaseConfig(
                "tolm", "FtpPassMarker7", "/LOG", kWebPassword, "donn\xe9s", "mqtts", "KeyFileMarker7.key", "");
        }
        // The modem's PIN code and password as the device file's writer stores them.
        const std::string devices = b.board + "/work/data/config/devices.json";
        const std::shared_ptr<UtilsCpp::JsonVal> stored = UtilsCpp::loadJsonVal(devices);
        ASSERT_TRUE(stored);
        auto modem = std::make_shared<UtilsCpp::JsonVal>();
        modem->parse(R"({"apn":"m2m.example\u0000x","login":"m2m","password":"ModemPassMarker7","pinCode":"73915528",)"
                     R"("pinMode":"on"})"
                     "\n");
        stored->getValue("configs")->setAttribObject("modem", modem);
        ASSERT_EQ(stored->save(devices), 0);
        ASSERT_NE(TempDir::read(devices).find("m2m.example\\u0000x"), std::string::npos) << TempDir::read(devices);
        RunBoardProcess run(kPrograms, b.caller, b.board, {"--no-servers"});
        ASSERT_TRUE(run.started());
        ASSERT_EQ(b.login(kWebPassword).status, 200) << run.output();
        const std::shared_ptr<UtilsCpp::JsonVal> server2 = b.server(1);
        EXPECT_EQ(Field(server2, "data_topic"), "data") << "the record's default";
        EXPECT_EQ(Field(server2, "address"), "127.0.0.1");
        EXPECT_EQ(Field(server2, "login"), "plant7");
        EXPECT_EQ(server2 ? server2->getNumber("port", 0) : 0, 1883);
        EXPECT_EQ(Field(b.server(0), "login"), "tolm");
        b.expectSaidOnce("Stored setting server2.mqtt.data_topic -> is not valid UTF-8");
        // The device file goes through the same reading: its modem's access point as it was used,
        // said under the start's module (at the log level the board keeps by default).
        b.expectSaidOnce("Stored setting modem.apn -> holds a NUL character");
        const CurlReply modemNow = tolmtest::BoardCall(b.cookies, "GET", "/model/modem");
        EXPECT_NE(modemNow.body.find(R"("apn":"m2m.example")"), std::string::npos) << modemNow.raw;
        b.expectNoAssertionNorSecret(
            {"FtpPassMarker7", kMqttPassword, kWebPassword, "KeyFileMarker7", "73915528", "ModemPassMarker7"});
        run.interrupt();
        EXPECT_TRUE(tolmtest::WaitFor([&] { return !run.running(); }, tolmtest::kBoardStopMs)) << run.output();
    });
}

// Numbers that this release bounds, stored out of bounds by the last release: each costs its
// value alone (its default), said once by name; an NTP period below 1, the last release's way to
// switch the periodic setting off, still leaves it off; the rest of each record loads, and every
// stored schedule entry stays in its list.
TEST(StoredSettingsUpdate, AStoredNumberOutsideItsBoundsCostsThatNumberAlone) {
    tolmtest::OnABoardOfItsOwn([] {
        Board b;
        ASSERT_NO_FATAL_FAILURE(b.layOut({"--no-servers"}));
        const std::shared_ptr<UtilsCpp::JsonVal> stored = UtilsCpp::loadJsonVal(ConfigFile(b.board));
        ASSERT_TRUE(stored);
        auto ntp = std::make_shared<UtilsCpp::JsonVal>();
        ntp->parse(R"({"minSynInterval":-1,"ntp1":"127.0.0.1","ntp2":"pool.example.org","sysTimeSyncEnable":true,)"
                   R"("sysTimeSyncInterval":0,"timezone":"UTC"})"
                   "\n");
        stored->getValue("configs")->setAttribObject("ntp", ntp);
        ASSERT_EQ(stored->save(ConfigFile(b.board)), 0);
        const std::string devices = b.board + "/work/data/config/devices.json";
        const std::shared_ptr<UtilsCpp::JsonVal> deviceFile = UtilsCpp::loadJsonVal(devices);
        ASSERT_TRUE(deviceFile && deviceFile->getValue("configs") && deviceFile->getValue("configs")->getValue("modbus"));
        deviceFile->getValue("configs")->getValue("modbus")->setAttribNumber("tcpInterFrameMs", 50000);
        ASSERT_EQ(deviceFile->save(devices), 0);
        // Schedules as the last release's writer laid them out, an interval and a count past a day.
        std::ofstream(b.board + "/work/data/config/schedules.json", std::ios::trunc)
            << R"({"cptModified":3,"cptSentServer1":0,"cptSentServer2":0,"configs":{"schedule1":{"schedules":[)"
               R"({"count":3,"index":"_00000000000000000001","interval":5000,"start_time":"06:00:00",)"
               R"("type":"everyday"},{"count":99999,"index":"_00000000000000000002","interval":60,)"
               R"("start_time":"07:00:00","type":"monday"}]},"schedule2":{"schedules":[{"count":1,)"
               R"("index":"_00000000000000000001","interval":1440,"start_time":"00:00:00","type":"everyday"}]}},)"
               R"("remoteTimeStamp":0})";

        RunBoardProcess run(kPrograms, b.caller, b.board, {"--no-servers"});
        ASSERT_TRUE(run.started());
        ASSERT_EQ(b.login("mosk").status, 200) << run.output();
        const CurlReply dateTime = tolmtest::BoardCall(b.cookies, "GET", "/model/dateTime");
        ASSERT_EQ(dateTime.status, 200) << dateTime.raw;
        for (const char* member : {R"("minSynInterval":3600)", R"("sysTimeSyncInterval":14400)",
                                   R"("sysTimeSyncEnable":false)", R"("ntp2":"pool.example.org")", R"("timezone":"UTC")"})
            EXPECT_NE(dateTime.body.find(member), std::string::npos) << member << " in " << dateTime.body;
        for (const char* said : {"Stored setting ntp.minSynInterval -> out of range (1 to 31536000)",
                                 "Stored setting ntp.sysTimeSyncInterval -> out of range (1 to 31536000)",
                                 "Stored setting modbus.tcpInterFrameMs -> out of range (0 to 10000)",
                                 "Stored setting schedule1.schedules[0].interval -> out of range (0 to 1440)",
                                 "Stored setting schedule1.schedules[1].count -> out of range (0 to 1440)"})
            b.expectSaidOnce(said);
        // Both stored entries stay, each with its other members, and fire as they did: past a day
        // an interval or a count works as the day, so the hourly entry still runs to the day's end.
        const CurlReply schedules = tolmtest::BoardCall(b.cookies, "GET", "/model/schedulers/0");
        EXPECT_EQ(schedules.body, R"([{"end_time":"24:00","index":0,"interval":1440,"server":0,"start_time":"06:00",)"
                                  R"("type":"everyday"},{"end_time":"24:00","index":1,"interval":60,"server":0,)"
                                  R"("start_time":"07:00","type":"monday"}])")
            << schedules.raw;
        // The board's device is still read: the acquisition record kept its other members.
        const CurlReply devicesNow = tolmtest::BoardCall(b.cookies, "GET", "/model/devices/simmeter");
        EXPECT_EQ(devicesNow.status, 200) << devicesNow.raw;
        EXPECT_NE(devicesNow.body.find(R"("interfaceId":"ethernet)"), std::string::npos) << devicesNow.raw;
        b.expectNoAssertionNorSecret({});
        run.interrupt();
        EXPECT_TRUE(tolmtest::WaitFor([&] { return !run.running(); }, tolmtest::kBoardStopMs)) << run.output();
    });
}

// The broker at the port an MQTT server takes by default, free in the board's own namespace.
tolmtest::MosquittoBroker::Options AtTheDefaultPort() {
    tolmtest::MosquittoBroker::Options options;
    options.port = 1883;
    return options;
}

// The text with its one occurrence of `from` replaced.
void ReplaceOnce(std::string& text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from << " in " << text;
    text.replace(at, from.size(), to);
}

// Server 2's exchange at every minute of the day, as the board's seeded schedules have it.
void ScheduleServer2EveryMinute(const std::string& board) {
    std::ofstream(board + "/work/data/config/schedules.json", std::ios::trunc)
        << R"({"cptModified":1,"configs":{"schedule2":{"schedules":[)"
           R"({"type":"everyday","start_time":"00:00:00","interval":1,"count":1439}]}}})";
}

// Ctrl-C to the board, and its end.
void StopBoard(RunBoardProcess& run) {
    run.interrupt();
    EXPECT_TRUE(tolmtest::WaitFor([&] { return !run.running(); }, tolmtest::kBoardStopMs)) << run.output();
}

// Server 2's QoS and port stored out of the bounds this release sets: each takes the record's
// default (QoS 1, the type's port), said once by name; the rest of the record stays, and the
// data of the next minute reach the broker at that port with that QoS.
TEST(StoredSettingsUpdate, AStoredMqttQosAndPortOutsideTheirBoundsCostThemselvesAlone) {
    tolmtest::OnABoardOfItsOwn([] {
        Board b;
        ASSERT_NO_FATAL_FAILURE(b.layOut({"--no-servers"}));
        tolmtest::MosquittoBroker broker(AtTheDefaultPort());
        tolmtest::MqttFarEnd farEnd(broker, "plant7/data", b.tmp);
        std::string config = LastReleaseConfig("tolm", "FtpPassMarker7", "/LOG", kWebPassword, "plant7/data");
        ASSERT_NO_FATAL_FAILURE(ReplaceOnce(config, R"("data_qos":1)", R"("data_qos":7)"));
        ASSERT_NO_FATAL_FAILURE(ReplaceOnce(config, R"("port":1883})", R"("port":70000})"));
        std::ofstream(ConfigFile(b.board), std::ios::trunc) << config;
        ScheduleServer2EveryMinute(b.board);

        RunBoardProcess run(kPrograms, b.caller, b.board, {"--no-servers"});
        ASSERT_TRUE(run.started());
        ASSERT_EQ(b.login(kWebPassword).status, 200) << run.output();
        const std::shared_ptr<UtilsCpp::JsonVal> server2 = b.server(1);
        EXPECT_EQ(server2 ? server2->getNumber("data_qos", -1) : -1, 1);
        EXPECT_EQ(server2 ? server2->getNumber("port", 0) : 0, 1883);
        EXPECT_EQ(Field(server2, "login"), "plant7");
        EXPECT_EQ(Field(server2, "data_topic"), "plant7/data");
        b.expectSaidOnce("Stored setting server2.mqtt.data_qos -> out of range (0 to 2)");
        b.expectSaidOnce("Stored setting server2.mqtt.port -> out of range (1 to 65535)");
        tolmtest::MqttFarEnd::Message data;
        ASSERT_TRUE(WaitOnBoard(
            [&] {
                try {
                    data = farEnd.next();
                    return true;
                } catch (const std::runtime_error&) {
                    return !run.running();
                }
            },
            tolmtest::kNextExchangeMs))
            << run.output();
        EXPECT_EQ(data.topic, "plant7/data") << run.output();
        EXPECT_EQ(data.qos, 1);
        b.expectNoAssertionNorSecret({"FtpPassMarker7", kMqttPassword, kWebPassword});
        StopBoard(run);
    });
}

// Server 2 stored by the last release with a wildcard data topic, held back where it is used: a
// save that leaves the topic as it stands is taken (the client identifier the permanent
// connection keeps at the start, a REST save of another field), the topic stays as stored; a
// wildcard the save brings is still refused.
TEST(StoredSettingsUpdate, ASaveOverAStoredRefusedTopicIsTakenAndTheTopicStaysAsStored) {
    tolmtest::OnABoardOfItsOwn([] {
        Board b;
        ASSERT_NO_FATAL_FAILURE(b.layOut({"--no-servers"}));
        tolmtest::MosquittoBroker broker(AtTheDefaultPort());
        // The log level the board keeps by default, which traces the connection's lines.
        std::string config =
            LastReleaseConfig("tolm", "FtpPassMarker7", "/LOG", kWebPassword, "plant7/data/#", "mqtt", "", "");
        // Commands on, so that the permanent connection is made at the start.
        ASSERT_NO_FATAL_FAILURE(ReplaceOnce(
            config, R"("clientId":"tolm-board")",
            R"("clientId":"","ctrl_topic":"plant7/cmd","enableInvokeMethod":true,"result_topic":"plant7/res")"));
        std::ofstream(ConfigFile(b.board), std::ios::trunc) << config;
        ScheduleServer2EveryMinute(b.board);

        RunBoardProcess run(kPrograms, b.caller, b.board, {"--no-servers"});
        ASSERT_TRUE(run.started());
        ASSERT_EQ(b.login(kWebPassword).status, 200) << run.output();
        // The first connection makes an identifier up and keeps it in the settings.
        ASSERT_TRUE(WaitOnBoard([&] { return b.trace().find("MqttWrapper: client id ") != std::string::npos; },
                                tolmtest::kNextExchangeMs))
            << b.trace();
        EXPECT_EQ(b.trace().find("Client id not kept"), std::string::npos) << b.trace();
        std::shared_ptr<UtilsCpp::JsonVal> server2 = b.server(1);
        EXPECT_FALSE(Field(server2, "clientId").empty()) << (server2 ? server2->toJson() : "");
        EXPECT_EQ(Field(server2, "data_topic"), "plant7/data/#");

        CurlReply saved = tolmtest::BoardCall(b.cookies, "PUT", "/model/serverSettings/1", R"({"timeout":25})");
        EXPECT_EQ(saved.status, 200) << saved.raw;
        server2 = b.server(1);
        EXPECT_EQ(server2 ? server2->getNumber("timeout", 0) : 0, 25);
        EXPECT_EQ(Field(server2, "data_topic"), "plant7/data/#");
        EXPECT_EQ(Field(server2, "login"), "plant7");
        const CurlReply brought =
            tolmtest::BoardCall(b.cookies, "PUT", "/model/serverSettings/1", R"({"alarm_topic":"plant7/alarm/+"})");
        EXPECT_EQ(brought.status, 400) << brought.raw;
        EXPECT_NE(brought.body.find(R"("attributes":["alarm_topic"])"), std::string::npos) << brought.raw;
        EXPECT_EQ(Field(b.server(1), "alarm_topic"), "");
        b.expectNoAssertionNorSecret({"FtpPassMarker7", kMqttPassword, kWebPassword});
        StopBoard(run);
    });
}

} // namespace

} // namespace stored_settings_update_test
