// Test doubles of the remote link's strategies and factory: a strategy whose run lasts until the
// test releases it (or aborts it), and a factory that records what it was asked to build.
#pragma once

#include "foundation/utils/Event.h"
#include "remote/ConnectionStrategy.h"
#include "settings/ServerConfig.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolmtest {

// What the runs of one test share: the release that ends them, and what they saw.
struct RunControl {
    // Set: every run ends with SUCCESS (at once for the runs that start later).
    UtilsCpp::Event release{false};
    // A run that ignores its stop event ends only on release.
    std::atomic<bool> ignoreCancel{false};
    // Called by Init with the connection id; may throw.
    std::function<void(unsigned)> onInit;
    // Called by a run once it has seen its stop event, before it returns.
    std::function<void()> onCancel;

    std::atomic<int> started{0};
    std::atomic<int> ended{0};
    std::atomic<int> cancelled{0};

    std::vector<RSI2Mod::ExecutionMode> pendingSeen() const {
        std::lock_guard<std::mutex> lock(mutex);
        return pending;
    }
    std::vector<unsigned> initIds() const {
        std::lock_guard<std::mutex> lock(mutex);
        return inits;
    }

    mutable std::mutex mutex;
    std::vector<RSI2Mod::ExecutionMode> pending;
    std::vector<unsigned> inits;
};

class FakeStrategy : public RSI2Mod::ConnectionStrategy {
public:
    explicit FakeStrategy(std::shared_ptr<RunControl> control) : m_control(std::move(control)) {}

    void Init(unsigned connectionId) override {
        {
            std::lock_guard<std::mutex> lock(m_control->mutex);
            m_control->inits.push_back(connectionId);
        }
        if (m_control->onInit)
            m_control->onInit(connectionId);
    }

    RSI2Mod::ConnectionResult Execute(UtilsCpp::Event& cancel, RSI2Mod::PendingRequestQueue& pendingRequest,
                                      RSI2Mod::ExecutionMode) override {
        m_inProgress = true;
        ++m_control->started;
        RSI2Mod::ConnectionResult result{RSI2Mod::SUCCESS, ""};
        // Bounded, so that a broken module under test cannot hang the test run.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!m_control->release.WaitQuietly(5) && std::chrono::steady_clock::now() < end) {
            if (!m_control->ignoreCancel && cancel.WaitQuietly(0)) {
                ++m_control->cancelled;
                if (m_control->onCancel)
                    m_control->onCancel();
                result = {RSI2Mod::ABORTED, "aborted by the test"};
                break;
            }
        }
        // What the engine does on its way out: close the queue and take what it still holds.
        pendingRequest.Close();
        while (!pendingRequest.IsEmpty()) {
            RSI2Mod::ExecutionMode mode = pendingRequest.Pop();
            std::lock_guard<std::mutex> lock(m_control->mutex);
            m_control->pending.push_back(mode);
        }
        m_inProgress = false;
        ++m_control->ended;
        return result;
    }

    bool InProgress() override { return m_inProgress; }

private:
    std::shared_ptr<RunControl> m_control;
    std::atomic<bool> m_inProgress{false};
};

// What the factory was asked for, and how it answers.
struct FactoryLog {
    struct Call {
        std::string strategyName;
        std::string concentratorId;
        std::shared_ptr<rsi::ServerConfig> serverConfig;
        std::shared_ptr<Http::WebService> webLog;
    };

    std::vector<Call> calls() const {
        std::lock_guard<std::mutex> lock(mutex);
        return made;
    }

    std::shared_ptr<RunControl> control = std::make_shared<RunControl>();
    // Thrown in place of building, when set.
    std::function<void()> failure;
    std::atomic<bool> buildNothing{false};

    mutable std::mutex mutex;
    std::vector<Call> made;
};

class FakeConnectionFactory : public RSI2Mod::ConnectionFactory {
public:
    explicit FakeConnectionFactory(std::shared_ptr<FactoryLog> log) : m_log(std::move(log)) {}

    std::unique_ptr<RSI2Mod::ConnectionStrategy>
    CreateConnectionStrategy(const std::string& strategyName, const std::string& concentratorId,
                             std::shared_ptr<rsi::ServerConfig> serverConfig,
                             std::shared_ptr<Http::WebService> webLog) override {
        {
            std::lock_guard<std::mutex> lock(m_log->mutex);
            m_log->made.push_back({strategyName, concentratorId, serverConfig, webLog});
        }
        if (m_log->failure)
            m_log->failure();
        if (m_log->buildNothing)
            return nullptr;
        return std::make_unique<FakeStrategy>(m_log->control);
    }

private:
    std::shared_ptr<FactoryLog> m_log;
};

} // namespace tolmtest
