// The command environment of a test: short waits and a scheduler whose runs end as the test
// says. Installed for the life of the fixture; the previous environment is put back.
#pragma once

#include "remote/commands/CommandEnvironment.h"
#include "remote/commands/ScanCommands.h"
#include "settings/ServerConfig.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tolmtest {

class CommandTestEnvironment {
public:
    CommandTestEnvironment() {
        Tolm2CmdSMS::CommandEnvironment environment;
        environment.echoDelayMs = 20;
        environment.sleepUnitMs = 1;
        environment.connectionWaitMs = 200;
        environment.requestConnection = [this](unsigned id) { return run(id); };
        environment.requestRecordConnection = [this](std::shared_ptr<rsi::ServerConfig> record) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_records.push_back(record);
            }
            // Counted among the connections as 0: the record says what it is.
            return run(0);
        };
        environment.requestParameterCollect = [this] { ++parameterCollects; };
        environment.requestVariable67Collect = [this](uint32_t limitMs) {
            record("collect " + std::to_string(limitMs));
        };
        environment.serverConfig = [this](int index) {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto server = std::make_shared<rsi::ServerConfig>(index);
            server->m_serverType = index == 0 ? m_server1Type : m_server2Type;
            return server;
        };
        environment.setRelayState = [this](bool closed) { record(closed ? "closed" : "open"); };
        environment.writeVariable = [this](const std::string& device, const std::string& tag,
                                           const std::variant<double, std::string>& value) {
            std::string text = std::holds_alternative<double>(value)
                                   ? "number " + std::to_string(std::get<double>(value))
                                   : "text " + std::get<std::string>(value);
            record("write " + device + " " + tag + " " + text);
        };
        environment.relayPulseMs = 100;
        environment.runScanAndCreateAllDevices = [this](const Tolm2CmdSMS::ScanRequest& r) -> uint32_t {
            record("scan " + std::to_string(static_cast<int>(r.interface)) + " " +
                   std::to_string(static_cast<int>(r.family)) + " " + std::to_string(r.timeoutMs) + " " +
                   std::to_string(r.maxDevices) + " " + std::to_string(r.ethernetIndex) + " " + std::to_string(r.port));
            return devicesFound.load();
        };
        environment.startCommunicationTrace = [this](const std::string& interface, int64_t minutes) {
            record("trace " + interface + " " + std::to_string(minutes));
        };
        m_previous = Tolm2CmdSMS::installCommandEnvironment(std::move(environment));
    }
    ~CommandTestEnvironment() { Tolm2CmdSMS::installCommandEnvironment(std::move(m_previous)); }
    CommandTestEnvironment(const CommandTestEnvironment&) = delete;
    CommandTestEnvironment& operator=(const CommandTestEnvironment&) = delete;

    // The outcome of the next runs; none: the run never ends.
    void endRunsWith(std::optional<RSI2Mod::ConnectionResult> outcome) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_outcome = std::move(outcome);
    }
    std::vector<unsigned> connections() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_connections;
    }

    // The server records of the downloads asked, in order.
    std::vector<std::shared_ptr<rsi::ServerConfig>> records() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_records;
    }

    void setServerTypes(std::string server1, std::string server2) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_server1Type = std::move(server1);
        m_server2Type = std::move(server2);
    }
    // What the commands did, in order, with the monotonic time of each.
    std::vector<std::string> actions() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_actions;
    }
    std::vector<std::chrono::steady_clock::time_point> actionTimes() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_actionTimes;
    }

    std::atomic<int> parameterCollects{0};
    // What each scan creates.
    std::atomic<uint32_t> devicesFound{1};

private:
    void record(std::string action) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_actions.push_back(std::move(action));
        m_actionTimes.push_back(std::chrono::steady_clock::now());
    }
    RSI2Mod::ConnectionFuture run(unsigned id) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connections.push_back(id);
        m_promises.emplace_back();
        if (m_outcome)
            m_promises.back().set_value(*m_outcome);
        return m_promises.back().get_future();
    }

    mutable std::mutex m_mutex;
    std::optional<RSI2Mod::ConnectionResult> m_outcome = RSI2Mod::ConnectionResult{RSI2Mod::SUCCESS, ""};
    std::vector<unsigned> m_connections;
    std::vector<std::shared_ptr<rsi::ServerConfig>> m_records;
    std::vector<std::string> m_actions;
    std::vector<std::chrono::steady_clock::time_point> m_actionTimes;
    std::string m_server1Type = "ftp";
    std::string m_server2Type = "mqtt";
    // Kept so that a never-ending run stays pending instead of breaking its promise.
    std::vector<std::promise<RSI2Mod::ConnectionResult>> m_promises;
    Tolm2CmdSMS::CommandEnvironment m_previous;
};

} // namespace tolmtest
