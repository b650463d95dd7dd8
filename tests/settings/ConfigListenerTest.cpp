#include "settings/ConfigListener.h"

#include "foundation/utils/Exceptions.h"
#include "settings/ConfigFile.h"
#include "settings/ConfigHeader.h"
#include "settings/ServerConfig.h"
#include "settings/TestConfigFile.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace config_listener_test {

namespace {

using rsi::ServerConfig;
using tolmtest::TempDir;

constexpr unsigned kModule = 6;

// Records every record it receives; refuses the records listed in `refuse`.
class Listener : public platform::ConfigListener<ServerConfig> {
public:
    void apply(std::shared_ptr<ServerConfig> config) override {
        received.push_back(config);
        for (const auto& refused : refuse) {
            if (refused == config)
                throw std::runtime_error("port busy");
        }
    }
    std::vector<std::shared_ptr<ServerConfig>> received;
    std::vector<std::shared_ptr<ServerConfig>> refuse;
};

// An owner of one server record on the test file: the record is stored into the header on save.
class Owner : public settingstest::TestConfigFile {
public:
    explicit Owner(std::string path) : TestConfigFile(std::move(path)) {}
    void preSaveConfig() override {
        TestConfigFile::preSaveConfig();
        if (server)
            server->saveConfig(m_configHeader);
    }
    void set(std::shared_ptr<ServerConfig> next) {
        setAndSaveAndApplyConfigSafely(next, ownerMutex, server, listeners, kModule);
    }
    std::string storedAddress() {
        TestConfigFile reader(getPath());
        reader.readConfig();
        ServerConfig stored(0);
        stored.loadConfig(reader.header());
        return stored.m_ftp.m_address;
    }

    Mutex ownerMutex{Mutex::MUTEX_TYPE_PLAIN};
    std::shared_ptr<ServerConfig> server = Make("old");
    platform::ConfigListeners<ServerConfig> listeners;

    static std::shared_ptr<ServerConfig> Make(const std::string& address) {
        auto config = std::make_shared<ServerConfig>(0);
        config->m_ftp.m_address = address;
        return config;
    }
};

struct Fixture {
    Fixture() : owner(dir.file("config.json")) {
        for (auto& listener : listeners) {
            listener = std::make_shared<Listener>();
            owner.listeners.addListener(listener);
        }
    }
    TempDir dir;
    Owner owner;
    std::shared_ptr<Listener> listeners[4];
};

TEST(SafeApply, RefusalByTheThirdOfFourRollsBackTheFirstTwoAndSavesTwice) {
    Fixture f;
    auto previous = f.owner.server;
    auto next = Owner::Make("new");
    f.listeners[2]->refuse = {next};
    tolmtest::LogCapture log(kModule);
    EXPECT_THROW(f.owner.set(next), std::runtime_error);

    for (int i : {0, 1}) {
        ASSERT_EQ(2u, f.listeners[i]->received.size()) << i;
        EXPECT_EQ(next, f.listeners[i]->received[0]);
        EXPECT_EQ(previous, f.listeners[i]->received[1]);
    }
    EXPECT_EQ(std::vector<std::shared_ptr<ServerConfig>>{next}, f.listeners[2]->received);
    EXPECT_TRUE(f.listeners[3]->received.empty());
    EXPECT_EQ(previous, f.owner.server);
    EXPECT_EQ(2, f.owner.header()->m_cptModified);
    EXPECT_EQ("old", f.owner.storedAddress());

    size_t rejections = 0;
    for (const auto& line : log.lines()) {
        if (line.text.find("New configuration server1 rejected because of : port busy") != std::string::npos) {
            ++rejections;
            EXPECT_EQ(3, line.level);
        }
    }
    EXPECT_EQ(1u, rejections);
}

TEST(SafeApply, AcceptedRecordIsSavedOnceAndServedToAllInOrder) {
    Fixture f;
    auto next = Owner::Make("new");
    f.owner.set(next);
    for (auto& listener : f.listeners)
        EXPECT_EQ(std::vector<std::shared_ptr<ServerConfig>>{next}, listener->received);
    EXPECT_EQ(next, f.owner.server);
    EXPECT_EQ(1, f.owner.header()->m_cptModified);
    EXPECT_EQ("new", f.owner.storedAddress());
}

TEST(SafeApply, EmptyListStillSwapsAndSaves) {
    TempDir dir;
    Owner owner(dir.file("config.json"));
    auto next = Owner::Make("new");
    owner.set(next);
    EXPECT_EQ(next, owner.server);
    EXPECT_EQ(1, owner.header()->m_cptModified);
}

TEST(SafeApply, FirstListenerRefusingReappliesNothing) {
    Fixture f;
    auto next = Owner::Make("new");
    f.listeners[0]->refuse = {next};
    EXPECT_THROW(f.owner.set(next), std::runtime_error);
    EXPECT_EQ(1u, f.listeners[0]->received.size());
    EXPECT_TRUE(f.listeners[1]->received.empty());
    EXPECT_EQ(2, f.owner.header()->m_cptModified);
}

TEST(SafeApply, RefusalOfThePreviousRecordIsLoggedAndTheFirstRefusalStillReachesTheCaller) {
    Fixture f;
    auto previous = f.owner.server;
    auto next = Owner::Make("new");
    f.listeners[0]->refuse = {previous};
    auto refusing = std::make_shared<Listener>();
    refusing->refuse = {next};
    // A second list: the first listener accepts the new record and refuses the old one.
    platform::ConfigListeners<ServerConfig> list;
    list.addListener(f.listeners[0]);
    list.addListener(refusing);
    tolmtest::LogCapture log(kModule);
    try {
        list.apply(next, previous, kModule);
        ADD_FAILURE() << "no refusal";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("port busy", e.what());
    }
    EXPECT_TRUE(log.contains("Exception reapplying current configuration server1 : port busy"));
    EXPECT_EQ(2u, f.listeners[0]->received.size());
}

TEST(SafeApply, FailedFirstSaveKeepsThePreviousRecordAndCallsNoListener) {
    Fixture f;
    std::string path = f.owner.getPath();
    std::filesystem::create_directories(path); // nothing can be written there
    auto previous = f.owner.server;
    EXPECT_THROW(f.owner.set(Owner::Make("new")), UtilsCpp::FileSystemException);
    EXPECT_EQ(previous, f.owner.server);
    for (auto& listener : f.listeners)
        EXPECT_TRUE(listener->received.empty());
    EXPECT_EQ(0, f.owner.header()->m_cptModified);
}

TEST(PlainApply, RefusalStopsTheWalkWithoutRollBack) {
    platform::ConfigListeners<ServerConfig> list;
    std::shared_ptr<Listener> listeners[3];
    auto next = Owner::Make("new");
    for (auto& listener : listeners) {
        listener = std::make_shared<Listener>();
        list.addListener(listener);
    }
    listeners[1]->refuse = {next};
    EXPECT_THROW(list.apply(next), std::runtime_error);
    EXPECT_EQ(1u, listeners[0]->received.size());
    EXPECT_EQ(1u, listeners[1]->received.size());
    EXPECT_TRUE(listeners[2]->received.empty());
    EXPECT_EQ(3u, list.size());
}

TEST(ListenerList, RemoveTakesOutTheFirstEntryOfThatListenerOnlyAndIgnoresAnAbsentOne) {
    platform::ConfigListeners<ServerConfig> list;
    auto twice = std::make_shared<Listener>();
    auto other = std::make_shared<Listener>();
    list.addListener(twice);
    list.addListener(other);
    list.addListener(twice);

    list.removeListener(std::make_shared<Listener>());
    EXPECT_EQ(3u, list.size());

    list.removeListener(twice);
    ASSERT_EQ(2u, list.size());
    auto next = Owner::Make("new");
    list.apply(next);
    EXPECT_EQ(1u, twice->received.size()); // the second registration stays
    EXPECT_EQ(1u, other->received.size());

    list.removeListener(twice);
    list.removeListener(twice);
    EXPECT_EQ(1u, list.size());
}

// Counts the listeners running at once across every apply of the list.
class Overlap : public platform::ConfigListener<ServerConfig> {
public:
    void apply(std::shared_ptr<ServerConfig>) override {
        int now = ++running;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
        --running;
        ++calls;
    }
    static inline std::atomic<int> running{0};
    static inline std::atomic<int> most{0};
    static inline std::atomic<int> calls{0};
};

TEST(SafeApply, TwoSettersNeverInterleaveTheirListenerPasses) {
    Overlap::most = 0;
    Overlap::calls = 0;
    TempDir dir;
    Owner owner(dir.file("config.json"));
    for (int i = 0; i < 3; ++i)
        owner.listeners.addListener(std::make_shared<Overlap>());
    auto setMany = [&owner] {
        for (int i = 0; i < 50; ++i)
            owner.set(Owner::Make("a" + std::to_string(i)));
    };
    std::thread first(setMany);
    std::thread second(setMany);
    first.join();
    second.join();
    EXPECT_EQ(1, Overlap::most.load());
    EXPECT_EQ(300, Overlap::calls.load());
    EXPECT_EQ(100, owner.header()->m_cptModified);
}

} // namespace

} // namespace config_listener_test
