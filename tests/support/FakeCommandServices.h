// Fakes of what command execution is given by the subsystems built beside the central module: a
// small built-in command set, a script module whose scripts run their calls when the test says
// so, a modem that records the SMS it is asked to send, and board actions that only record.
// FakeCommandServices installs all four for the life of a test and puts the previous services
// back. Header only.
//
// Built-in commands of the fake set (any other name is unknown):
//   "echo"    replies its parameters as a JSON array (["x"]), or "OK" without any
//   "ok"      replies the JSON string "OK"
//   "list"    replies ["one","two"]
//   "silent"  replies nothing
//   "number"  replies 42 (answered by no SMS)
//   "fail"    throws UtilsCpp::InvalidStateException "planted failure"
//   "block"   waits until releaseBlocked (or 10 s), then replies "OK"
// Each run is recorded as "<origin> <name> <parameters as JSON or NONE>", each command made with
// the flag it was given as "<name> <flag>".
#pragma once

#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "platform/CommandServices.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tolmtest {

// A list of texts that tests wait on.
class WaitableLog {
public:
    void add(std::string entry) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(std::move(entry));
        m_changed.notify_all();
    }
    std::vector<std::string> entries() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }
    size_t size() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries.size();
    }
    // True once at least `count` entries are there (10 s at most).
    bool waitFor(size_t count) const {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_entries.size() >= count; });
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_entries;
};

class FakeCommandSet {
public:
    platform::Command make(platform::CommandOrigin origin, const std::string& name,
                           std::shared_ptr<UtilsCpp::JsonVal> params, uint8_t flag, int /*logModule*/) {
        static const char* const kKnown[] = {"echo", "ok", "list", "silent", "number", "fail", "block"};
        bool known = false;
        for (auto* k : kKnown)
            known = known || name == k;
        if (!known)
            throw UtilsCpp::NotImplementedException("Unknown command : " + name);
        flags.add(name + " " + std::to_string(flag));
        std::string paramText = params && !params->isEmpty() ? params->toJson(0) : "NONE";
        std::string entry = std::to_string(static_cast<int>(origin)) + " " + name + " " + paramText;
        return [this, name, params, entry]() -> std::string {
            if (name == "block") {
                blocking.add(entry);
                waitReleased();
            }
            runs.add(entry);
            if (name == "echo")
                return params && !params->isEmpty() ? params->toJson(0) : "\"OK\"";
            if (name == "ok" || name == "block")
                return "\"OK\"";
            if (name == "list")
                return "[\"one\",\"two\"]";
            if (name == "number")
                return "42";
            if (name == "fail")
                throw UtilsCpp::InvalidStateException("planted failure");
            return "";
        };
    }
    void releaseBlocked() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_cv.notify_all();
    }

    WaitableLog runs;
    // Every command made, as "<name> <flag>".
    WaitableLog flags;
    // The "block" commands that have begun to wait.
    WaitableLog blocking;

private:
    void waitReleased() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return m_released; });
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_released = false;
};

// One script of the fake module: its calls wait until the test runs them.
class FakeScript : public platform::ScriptHandle {
public:
    explicit FakeScript(bool running) : m_running(running) {}
    bool isRunning() override { return m_running; }
    void scheduleExecutor(std::shared_ptr<platform::ScriptMethodCall> call) override {
        std::shared_ptr<platform::ScriptMethodCall> replaced;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            replaced = m_pending[call->executorName()];
            m_pending[call->executorName()] = call;
            scheduled.add(call->executorName() + " " + call->functionName());
        }
        if (replaced)
            replaced->supersede();
    }
    // Runs the pending call of that executor name as the script's thread would: returns the value
    // given as JSON text (an empty text: the function returned nothing), or fails with the error.
    // False when none is pending.
    bool runPending(const std::string& executorName, const std::string& resultJson, const std::string& error = "") {
        std::shared_ptr<platform::ScriptMethodCall> call;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            call = m_pending[executorName];
            m_pending.erase(executorName);
        }
        if (!call || !call->begin())
            return false;
        if (!error.empty()) {
            call->fail(error);
            return true;
        }
        std::shared_ptr<UtilsCpp::JsonVal> value;
        if (!resultJson.empty()) {
            value = std::make_shared<UtilsCpp::JsonVal>();
            value->parse(resultJson);
        }
        call->succeed(value);
        return true;
    }

    WaitableLog scheduled;

private:
    const bool m_running;
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<platform::ScriptMethodCall>> m_pending;
};

class FakeScriptModule : public platform::ScriptMethodHost {
public:
    std::shared_ptr<FakeScript> add(const std::string& name, bool running) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_scripts[name] = std::make_shared<FakeScript>(running);
    }
    std::shared_ptr<platform::ScriptHandle> getScript(const std::string& name) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_scripts.find(name);
        return it == m_scripts.end() ? nullptr : it->second;
    }

private:
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<FakeScript>> m_scripts;
};

// The modem: every SMS recorded as "<number>|<message>|<character set>|<send mode>".
class RecordingModem {
public:
    void send(const std::string& message, const std::string& number, const std::string& charset, int mode) {
        if (m_fail)
            throw UtilsCpp::InvalidStateException("planted modem failure");
        sms.add(number + "|" + message + "|" + charset + "|" + std::to_string(mode));
    }
    void failSends() { m_fail = true; }

    WaitableLog sms;

private:
    std::atomic<bool> m_fail{false};
};

class FakeCommandServices {
public:
    // Without scripts the script module is not available (withScripts false).
    explicit FakeCommandServices(bool withScripts = true) {
        platform::CommandServices services;
        services.makeCommand = [this](platform::CommandOrigin origin, const std::string& name,
                                      std::shared_ptr<UtilsCpp::JsonVal> params, uint8_t flag, int logModule) {
            return commands.make(origin, name, std::move(params), flag, logModule);
        };
        if (withScripts)
            services.scripts = scripts;
        services.sendSms = [this](const std::string& message, const std::string& number, const std::string& charset,
                                  int mode) { modem.send(message, number, charset, mode); };
        services.restartApp = [this](unsigned delayMs, const std::string& reason) {
            boardActions.add("restart " + std::to_string(delayMs) + " " + reason);
        };
        services.rebootSystem = [this](unsigned delayMs, const std::string& reason) {
            boardActions.add("reboot " + std::to_string(delayMs) + " " + reason);
        };
        services.factoryReset = [this](unsigned delayMs, const std::string& reason) {
            boardActions.add("factory " + std::to_string(delayMs) + " " + reason);
        };
        m_previous = platform::installCommandServices(std::move(services));
    }
    ~FakeCommandServices() { platform::installCommandServices(std::move(m_previous)); }
    FakeCommandServices(const FakeCommandServices&) = delete;
    FakeCommandServices& operator=(const FakeCommandServices&) = delete;

    FakeCommandSet commands;
    std::shared_ptr<FakeScriptModule> scripts = std::make_shared<FakeScriptModule>();
    RecordingModem modem;
    // "<restart|reboot|factory> <delay ms> <reason>"
    WaitableLog boardActions;

private:
    platform::CommandServices m_previous;
};

} // namespace tolmtest
