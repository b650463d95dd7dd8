// The communication trace of the device links in a temporary working directory for one test:
// ./data/log1 and ./data/log2, servers that collect files (the trace writes only then), a fixed
// wall clock for the time stamps and an optional injected tick. Everything is put back at the
// end. Header only; the links test executables link what it uses. The working directory belongs
// to the whole process, so one sandbox at a time.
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

namespace tolmtest {

// Gives both file servers an address (on) or none (off).
inline void SetCollectingServers(bool on) {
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

// Debug-tools settings that trace `name` for `minutes`.
inline std::shared_ptr<platform::DebugToolsConfig> TraceSettings(const std::string& name, int64_t minutes) {
    auto settings = std::make_shared<platform::DebugToolsConfig>();
    settings->m_deviceCommunicationDebugInterface = name;
    settings->m_deviceCommunicationDebugInterfaceDuration = minutes;
    return settings;
}

class CommTraceSandbox {
public:
    // The wall clock of every trace line.
    static constexpr uint64_t kNow = 1700000000123;

    // With a tick, the trace measures its pauses and period on it; else on the real tick.
    explicit CommTraceSandbox(Device::DeviceCommunicationLog::TickSource tick = {})
        : m_cwd(std::make_unique<WorkingDirectory>(m_dir.path())) {
        std::filesystem::create_directories("data/log1");
        std::filesystem::create_directories("data/log2");
        std::filesystem::create_directories("data/config");
        SetCollectingServers(true);
        log().reset();
        log().setTickSource(std::move(tick));
        log().setFileClock([] { return kNow; });
    }
    ~CommTraceSandbox() {
        log().reset();
        log().setTickSource({});
        log().setFileClock({});
        log().setWebLog(nullptr);
        SetCollectingServers(false);
        m_cwd.reset();
    }
    CommTraceSandbox(const CommTraceSandbox&) = delete;
    CommTraceSandbox& operator=(const CommTraceSandbox&) = delete;

    static Device::DeviceCommunicationLog& log() { return *Device::DeviceCommunicationLog::getConcreteInstance(); }
    // Traces `name` for ten minutes.
    static void trace(const std::string& name) { log().SetLoggingConfig(TraceSettings(name, 10)); }
    // The lines of ./data/log1/<file> after its header; empty when the file is missing.
    static std::string body(const std::string& file) {
        if (!std::filesystem::exists("data/log1/" + file))
            return "";
        std::string all = TempDir::read("data/log1/" + file);
        const std::string header = "1\n5\n1;LogData\n";
        return all.rfind(header, 0) == 0 ? all.substr(header.size()) : all;
    }
    // One trace line as written: the time stamp, ";", the text and the line feed.
    static std::string line(const std::string& text) { return std::to_string(kNow) + ";" + text + "\n"; }

private:
    TempDir m_dir;
    std::unique_ptr<WorkingDirectory> m_cwd;
};

} // namespace tolmtest
