// zx.mqttPublish against a real broker: the central module runs with the permanent MQTT services
// of the remote link, server 2 is connected to mosquitto on a free loopback port, and
// mosquitto_sub is the far end of the messages a script queues.
#include "remote/MqttWebService.h"
#include "remote/MqttWrapper.h"
#include "scripting/ScriptFixture.h"
#include "settings/ConfigManager.h"
#include "support/LogCapture.h"
#include "support/LoopbackMqttSettings.h"
#include "support/MosquittoBroker.h"
#include "support/MosquittoLibrary.h"
#include "support/PeerProcess.h"
#include "support/TempDir.h"
#include "support/VornaBoard.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace script_mqtt_test {

namespace {

// Registered during static initialisation, so gtest already knows the environment when it starts
// running tests. gtest takes ownership of the object, which must therefore not be deleted here.
const auto* const s_library = testing::AddGlobalTestEnvironment(new tolmtest::MosquittoLibrary);

using ZxLua::LuaContext;

class ScriptMqtt : public tolmtest::VornaBoard {
protected:
    // Only installs the services' factory and timing. Starting the module is left to each test
    // through startVorna(), so a test can also run without it.
    ScriptMqtt() {
        Tolm2_RSI2Mod::MqttWebServiceTiming timing;
        timing.startDelayMs = 0;
        (void)Tolm2_RSI2Mod::installMqttWebServices(Tolm2_RSI2Mod::MqttWebServiceWrappersOf<Tolm2_RSI2Mod::MqttWrapper>(
                                                        [](std::shared_ptr<rsi::ServerConfig> config, int logId) {
                                                            return std::make_unique<Tolm2_RSI2Mod::MqttWrapper>(
                                                                std::move(config), nullptr, 1, logId);
                                                        }),
                                                    timing);
    }

    // Server 2 on the broker; true once its permanent service is connected.
    bool connectServer2(int port) {
        // The config index is zero-based, so index 1 here is the server that scripts address as 2.
        platform::ConfigManager::getConcreteInstance()->setServerConfig(1, tolmtest::LoopbackMqttSettings(1, port));
        return tolmtest::WaitFor(
            [&] {
                // Looked up again on each poll. A missing service or one of another type gives a
                // null pointer, which counts as not connected yet, so polling goes on until the
                // timeout.
                auto service = std::dynamic_pointer_cast<Tolm2_RSI2Mod::MqttWebService>(vorna().getMqttWebService(1));
                return service && service->isConnected();
            },
            30000);
    }

    tolmtest::LogCapture log{LuaContext::LOG_MODULE};
};

TEST_F(ScriptMqtt, AQueuedPayloadReachesTheFarEndAsJson) {
    tolmtest::MosquittoBroker broker;
    startVorna();
    ASSERT_TRUE(connectServer2(broker.port())) << broker.log();
    // Declared before the subscriber, so the directory holding sub.log is destroyed after the
    // process object that uses it.
    tolmtest::TempDir dir;
    // stdbuf makes the output line-buffered, so lines can be read as they are printed. -d prints
    // the protocol trace that the wait below needs, and -C 3 matches the three messages published
    // here.
    tolmtest::PeerProcess sub("/usr/bin/stdbuf",
                              {"-oL", "/usr/bin/mosquitto_sub", "-h", broker.host(), "-p",
                               std::to_string(broker.port()), "-d", "-t", "t", "-C", "3"},
                              dir.file("sub.log"), "mosquitto-clients", true);
    // Publishing has to wait for the broker's SUBACK, since a message sent before the subscription
    // exists could miss the subscriber.
    while (sub.readLine(30000).find("SUBACK") == std::string::npos) {
    }
    // Skips the trace lines that -d mixes with the payloads. rfind(prefix, 0) tests only the start
    // of the line, so a payload beginning with one of these prefixes would be skipped too.
    auto nextMessage = [&] {
        for (;;) {
            std::string line = sub.readLine(30000);
            if (line.rfind("Client ", 0) != 0 && line.rfind("Subscribed ", 0) != 0)
                return line;
        }
    };

    tolmtest::LoadedScript script;
    EXPECT_EQ(script.run("return zx.mqttPublish(2, 't', {a = 1})"), "true");
    EXPECT_EQ(nextMessage(), R"({"a":1})");
    // A fractional server number is cut, not rounded: 2.9 goes to server 2, where 3 would be
    // refused.
    EXPECT_EQ(script.run("return zx.mqttPublish(2.9, 't', 'hello')"), "true");
    EXPECT_EQ(nextMessage(), R"("hello")");
    // JSON has no NaN or infinity, so both arrive as null and the message is still sent.
    EXPECT_EQ(script.run("return zx.mqttPublish(2, 't', {x = 0/0, y = 1/0})"), "true");
    EXPECT_EQ(nextMessage(), R"({"x":null,"y":null})");

    // Covers both neighbours of the range 1 to 2, NaN and values far beyond any integer type, then
    // wrong argument types. In the last case server 1 is in range, but this test connected only
    // server 2.
    struct Case {
        const char* call;
        const char* logged;
    } refused[] = {
        {"return zx.mqttPublish(3, 't', 1)", "argument 1 must be a from 1 to 2"},
        {"return zx.mqttPublish(0, 't', 1)", "argument 1 must be a from 1 to 2"},
        {"return zx.mqttPublish(0/0, 't', 1)", "argument 1 must be a from 1 to 2"},
        {"return zx.mqttPublish(-1e300, 't', 1)", "argument 1 must be a from 1 to 2"},
        {"return zx.mqttPublish(1e300, 't', 1)", "argument 1 must be a from 1 to 2"},
        {"return zx.mqttPublish('1', 't', 1)", "argument 1 must be a server number [1 or 2] "},
        {"return zx.mqttPublish(2, 5, 1)", "argument 2 must be a topic"},
        {"return zx.mqttPublish(1, 't', 1)", "No mqtt Service running"},
    };
    for (const Case& c : refused) {
        // Cleared for each case, as several share the same text and an earlier entry would satisfy
        // the check.
        log.clear();
        EXPECT_EQ(script.run(c.call), "false") << c.call;
        EXPECT_TRUE(log.contains(c.logged)) << c.call;
    }
}

// startVorna() is not called, so even a valid server number is refused, with a different message
// from that of a single server without a service.
TEST_F(ScriptMqtt, WithoutTheServicesTheCallIsRefused) {
    tolmtest::LoadedScript script;
    EXPECT_EQ(script.run("return zx.mqttPublish(2, 't', 1)"), "false");
    EXPECT_TRUE(log.contains("Permanent connexion not available for the moment"));
}

} // namespace

} // namespace script_mqtt_test
