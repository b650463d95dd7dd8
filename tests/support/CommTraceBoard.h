// What a test of the communication trace needs around the process-wide trace: a temporary
// working directory with "./data/log1", "./data/log2" and "./data/config", both servers set to
// collect logs (so that both copies are written), a fresh trace with a test-driven monotonic
// tick (or the real one, for links whose pauses are real), a fixed wall clock for the line stamps and a recording web
// log. Everything is put back when the object goes. Header only; one at a time (the working directory is the
// process's).
#pragma once

#include "devices/links/DeviceCommunicationLog.h"
#include "settings/ConfigManager.h"
#include "settings/DebugToolsConfig.h"
#include "settings/ServerConfig.h"
#include "settings/VornaConfigGroup.h"
#include "support/TempDir.h"
#include "support/WorkingDirectory.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tolmtest {

class RecordingWebLog : public Device::DiagnosticWebLog {
public:
    void clear() override { lines.push_back("<clear>"); }
    void log(const std::string& text) override { lines.push_back(text); }
    std::vector<std::string> lines;
};

// The debug-tools settings that trace one interface for a number of minutes.
inline std::shared_ptr<platform::DebugToolsConfig> TraceSettings(const std::string& name, int64_t minutes) {
    auto settings = std::make_shared<platform::DebugToolsConfig>();
    settings->m_deviceCommunicationDebugInterface = name;
    settings->m_deviceCommunicationDebugInterfaceDuration = minutes;
    return settings;
}

class CommTraceBoard {
public:
    static constexpr uint64_t kNow = 1700000000123;

    enum class Tick { Driven, Real };

    explicit CommTraceBoard(Tick source = Tick::Driven) : m_cwd(m_dir.path()) {
        for (const char* dir : {"data/log1", "data/log2", "data/config"})
            std::filesystem::create_directories(dir);
        SetCollectingServers(true);
        log().reset();
        if (source == Tick::Driven)
            log().setTickSource([this] { return tick; });
        else
            log().setTickSource({});
        log().setFileClock([] { return kNow; });
        log().setWebLog(web);
    }
    ~CommTraceBoard() {
        log().reset();
        log().setTickSource({});
        log().setFileClock({});
        log().setWebLog(nullptr);
        SetCollectingServers(false);
    }
    CommTraceBoard(const CommTraceBoard&) = delete;
    CommTraceBoard& operator=(const CommTraceBoard&) = delete;

    static Device::DeviceCommunicationLog& log() { return *Device::DeviceCommunicationLog::getConcreteInstance(); }

    // Traces `name` for ten minutes.
    static void trace(const std::string& name) { log().SetLoggingConfig(TraceSettings(name, 10)); }
    // One trace line as written: the time stamp, ";", the text and the line feed.
    static std::string line(const std::string& text) { return std::to_string(kNow) + ";" + text + "\n"; }

    // The lines of "./data/log1/<name>" after its three header lines; "" when there is no file.
    static std::string body(const std::string& name) {
        if (!std::filesystem::exists("data/log1/" + name))
            return "";
        std::string all = TempDir::read("data/log1/" + name);
        const std::string header = "1\n5\n1;LogData\n";
        return all.rfind(header, 0) == 0 ? all.substr(header.size()) : all;
    }

    // Both servers get (or lose) a server address, which makes them collect logs.
    static void SetCollectingServers(bool on) {
        platform::ConfigManager* manager = platform::ConfigManager::getConcreteInstance();
        auto group = std::make_shared<platform::VornaConfigGroup>();
        group->m_concentratorConfig = manager->getConcentratorConfig();
        group->m_ntpConfig = manager->getNtpConfig();
        for (int i = 0; i < 2; ++i) {
            group->m_serverConfigs[i] = std::make_shared<rsi::ServerConfig>(i);
            if (on)
                group->m_serverConfigs[i]->m_ftp.m_address = "ftp.example";
        }
        manager->setRemoteConfigs(group);
    }

    uint32_t tick = 5000;
    std::shared_ptr<RecordingWebLog> web = std::make_shared<RecordingWebLog>();

private:
    TempDir m_dir;
    WorkingDirectory m_cwd;
};

} // namespace tolmtest
