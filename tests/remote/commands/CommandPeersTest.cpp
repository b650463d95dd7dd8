// The command set against the peers users meet: a request published with mosquitto_pub on a real
// broker reaches the factory through the permanent MQTT service and the command executor, and
// its reply comes back on the result topic to mosquitto_sub; "ping" runs the real ping tool
// against loopback and against an address nobody answers inside a network namespace of the
// test's own.
#include "remote/commands/MakeCommand.h"

#include "CommandTestCalls.h"
#include "CommandTestEnvironment.h"
#include "foundation/utils/SerializeExecutor.h"
#include "platform/CommandServices.h"
#include "remote/MqttWebService.h"
#include "remote/MqttWrapper.h"
#include "settings/ServerConfig.h"
#include "support/LogCapture.h"
#include "support/LoopbackMqttSettings.h"
#include "support/MosquittoBroker.h"
#include "support/MosquittoLibrary.h"
#include "support/NetNamespace.h"
#include "support/PeerProcess.h"
#include "support/SandboxRoot.h"
#include "support/TempDir.h"
#include "support/ToolStub.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

namespace command_peers_test {

namespace {

using Tolm2CmdSMS::CommandOrigin;

const auto* const s_library = testing::AddGlobalTestEnvironment(new tolmtest::MosquittoLibrary);

constexpr int kMqttModule = 21;

std::shared_ptr<rsi::ServerConfig> MqttServer(int port) {
    return tolmtest::LoopbackMqttSettings(0, port);
}

// The program's wiring: the real factory behind the command services, the central module's
// command executor and the permanent MQTT services over it.
class CommandsOverMqtt : public testing::Test {
protected:
    CommandsOverMqtt() {
        platform::CommandServices services = platform::commandServices();
        services.makeCommand = [](platform::CommandOrigin origin, const std::string& name,
                                  std::shared_ptr<UtilsCpp::JsonVal> params, uint8_t flag, int logModule) {
            return Tolm2CmdSMS::MakeCommand(origin, name, std::move(params), flag != 0, logModule);
        };
        m_previous = platform::installCommandServices(std::move(services));
    }
    ~CommandsOverMqtt() override {
        mqtt.stopAndJoin();
        executor.StopAndJoin();
        platform::installCommandServices(std::move(m_previous));
    }

    static Tolm2_RSI2Mod::MqttWebServiceTiming NoStartDelay() {
        Tolm2_RSI2Mod::MqttWebServiceTiming timing;
        timing.startDelayMs = 0;
        return timing;
    }

    tolmtest::CommandTestEnvironment environment;
    UtilsCpp::SerializeExecutor2 executor{16, "CommandExecutor", Tolm2CmdSMS::kCommandLogModule};
    Tolm2_RSI2Mod::MqttWebServiceExecutor mqtt{2,
                                               &executor,
                                               false,
                                               kMqttModule,
                                               Tolm2_RSI2Mod::MqttWebServiceWrappersOf<Tolm2_RSI2Mod::MqttWrapper>(
                                                   [](std::shared_ptr<rsi::ServerConfig> config, int logId) {
                                                       return std::make_unique<Tolm2_RSI2Mod::MqttWrapper>(
                                                           std::move(config), nullptr, 1, logId);
                                                   }),
                                               NoStartDelay()};

private:
    platform::CommandServices m_previous;
};

TEST_F(CommandsOverMqtt, APublishedRequestGetsItsReplyOnTheResultTopic) {
    tolmtest::MosquittoBroker broker;
    tolmtest::LogCapture log(kMqttModule);
    mqtt.apply(MqttServer(broker.port()));
    ASSERT_TRUE(tolmtest::WaitFor([&] { return log.contains("Subscribtion in"); })) << broker.log();

    tolmtest::TempDir dir;
    tolmtest::PeerProcess sub("/usr/bin/stdbuf",
                              {"-oL", "/usr/bin/mosquitto_sub", "-h", broker.host(), "-p",
                               std::to_string(broker.port()), "-q", "1", "-v", "-d", "-t", "plant/result"},
                              dir.file("sub.log"), "mosquitto-clients", true);
    while (sub.readLine(30000).find("SUBACK") == std::string::npos) {
    }
    auto next = [&] {
        for (;;) {
            std::string line = sub.readLine(30000);
            if (line.rfind("plant/", 0) == 0)
                return line;
        }
    };
    struct Case {
        const char* request;
        const char* reply;
    };
    const Case cases[] = {
        {R"({"rpcName":"vorna.echo","parameters":{"a":1},"callerId":"t"})",
         R"(plant/result {"callerId":"t","result":{"a":1}})"},
        {R"({"rpcName":"vorna.ECHO","parameters":{},"callerId":"t2"})",
         R"(plant/result {"callerId":"t2","error":"Parameters not found"})"},
        {R"({"rpcName":"vorna.bogus","callerId":"t3"})",
         R"(plant/result {"callerId":"t3","error":"Unknown command : bogus"})"},
        {R"({"rpcName":"vorna.ping","parameters":["127.0.0.1"],"callerId":"t4"})",
         R"(plant/result {"callerId":"t4","error":"Command not allowed for this type of connection"})"},
        // The status goes by SMS to the number given; the request gets "OK" at once.
        {R"({"rpcName":"vorna.status","parameters":{"number":"+33600000001"},"callerId":"t5"})",
         R"(plant/result {"callerId":"t5","result":"OK"})"},
    };
    for (const Case& c : cases) {
        broker.publish("plant/ctrl", c.request, 1);
        EXPECT_EQ(c.reply, next()) << c.request;
    }
}

// The board's ping is the real tool.
class RealPing : public testing::Test {
protected:
    RealPing() { tolmtest::LinkIntoSandbox(root, "/bin/ping", "/usr/bin/ping"); }
    tolmtest::SandboxRoot root;
};

TEST_F(RealPing, LoopbackAnswers) {
    const std::string reply = tolmtest::outcomeOf(CommandOrigin::SMS, "ping", R"(["127.0.0.1"])");
    EXPECT_TRUE(std::regex_match(reply, std::regex(R"(^ok "Ping OK in [0-9]+ ms"$)"))) << reply;
}

TEST_F(RealPing, AnAddressNobodyAnswersTimesOut) {
    if (!tolmtest::NetNamespaceAllowed())
        GTEST_SKIP() << "network namespaces are not allowed here";
    tolmtest::RunInNetNamespace([&](const std::string& netns) {
        // A network with nobody on it: a dummy link where the kernel has them, else one end of a
        // veth pair whose other end takes no address; the target's link address is fixed, so the
        // request goes out and nothing ever comes back.
        if (tolmtest::RunIp(netns, {"link add d0 type dummy"}) != 0 &&
            tolmtest::RunIp(netns, {"link add d0 type veth peer name p0", "link set p0 up"}) != 0)
            GTEST_SKIP() << "neither dummy nor veth links in this kernel";
        ASSERT_EQ(0,
                  tolmtest::RunIp(netns, {"addr add 192.0.2.1/24 dev d0", "link set d0 up", "link set lo up",
                                          "neigh replace 192.0.2.77 lladdr 02:00:00:00:00:77 dev d0 nud permanent"}));
        // The tool runs as a child of this thread, inside the namespace.
        const std::string reply = tolmtest::outcomeOf(CommandOrigin::SMS, "ping", R"(["192.0.2.77"])");
        EXPECT_TRUE(std::regex_match(reply, std::regex(R"(^ok "Ping NOK in [0-9]+ ms"$)"))) << reply;
    });
}

} // namespace

} // namespace command_peers_test
