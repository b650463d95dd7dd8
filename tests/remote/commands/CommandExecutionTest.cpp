// The command set as the program installs it: requests of the built-in script go through the
// one way a request runs (platform::executeRpcRequestAsync) to the factory and run on the
// command executor.
#include "remote/commands/MakeCommand.h"

#include "CommandTestEnvironment.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/SerializeExecutor.h"
#include "platform/CommandServices.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace command_execution_test {

namespace {

class CommandExecutionTest : public ::testing::Test {
protected:
    CommandExecutionTest() {
        platform::CommandServices services = platform::commandServices();
        services.makeCommand = [](platform::CommandOrigin origin, const std::string& name,
                                  std::shared_ptr<UtilsCpp::JsonVal> params, uint8_t flag, int logModule) {
            return Tolm2CmdSMS::MakeCommand(origin, name, std::move(params), flag != 0, logModule);
        };
        m_previous = platform::installCommandServices(std::move(services));
    }
    ~CommandExecutionTest() override {
        executor.StopAndJoin();
        platform::installCommandServices(std::move(m_previous));
    }

    // The reply, or "error <message>" of the run; waits 30 s at most.
    std::string run(platform::CommandOrigin origin, const std::string& method, const std::string& params) {
        platform::SiRpcRequest request;
        request.m_scriptName = platform::SiRpcRequest::kBuiltInScript;
        request.m_methodName = method;
        request.m_parameters = std::make_shared<UtilsCpp::JsonVal>();
        request.m_parameters->parse(params);
        request.m_callerId = "t";
        auto done = std::make_shared<std::promise<std::string>>();
        std::future<std::string> reply = done->get_future();
        platform::executeRpcRequestAsync(origin, request, &executor, [done](std::future<std::string> result) {
            try {
                done->set_value(result.get());
            } catch (const std::exception& e) {
                done->set_value(std::string("error ") + UtilsCpp::GetWebMsg(e));
            }
        });
        if (reply.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            return "no reply";
        return reply.get();
    }

    tolmtest::CommandTestEnvironment environment;
    UtilsCpp::SerializeExecutor2 executor{16, "CommandExecutor", Tolm2CmdSMS::kCommandLogModule};

private:
    platform::CommandServices m_previous;
};

TEST_F(CommandExecutionTest, BuiltInRequestsRunOnTheExecutorAndAnswerTheirReply) {
    EXPECT_EQ(run(platform::CommandOrigin::MQTT, "ECHO", "{\"a\":1}"), "{\"a\":1}");
    EXPECT_EQ(run(platform::CommandOrigin::SMS, "setRelay", "[\"close\"]"), "");
    EXPECT_EQ(run(platform::CommandOrigin::MQTT, "connect", "{}"), "\"OK\"");
    EXPECT_EQ(run(platform::CommandOrigin::MQTT, "exception", "{}"), "error Exception by vorna.exception");
    EXPECT_EQ(environment.connections(), std::vector<unsigned>{2});
}

TEST_F(CommandExecutionTest, CreationErrorsAreThrownBeforeAnythingIsQueued) {
    platform::SiRpcRequest request;
    request.m_scriptName = platform::SiRpcRequest::kBuiltInScript;
    request.m_methodName = "bogus";
    bool called = false;
    try {
        platform::executeRpcRequestAsync(platform::CommandOrigin::MQTT, request, &executor,
                                         [&](std::future<std::string>) { called = true; });
        ADD_FAILURE();
    } catch (const UtilsCpp::NotImplementedException& e) {
        EXPECT_STREQ(UtilsCpp::GetWebMsg(e), "Unknown command : bogus");
    }
    EXPECT_FALSE(called);
}

} // namespace

} // namespace command_execution_test
