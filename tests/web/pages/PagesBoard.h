// The system pages on a sandbox board: a fresh configuration manager and device configuration
// file over "./data/config" of a temporary working directory, a fresh model context, and the web
// server with its access manager ("admin"/"secret") on a free loopback port, its model
// controller in the object registry, so that curl reaches the pages through "/run?model" and
// "/status?model". Header only.
#pragma once

#include "devices/config/DeviceConfigFile.h"
#include "foundation/json/JsonVal.h"
#include "settings/ConfigManager.h"
#include "support/CurlPeer.h"
#include "support/SandboxRoot.h"
#include "support/WebModelClient.h"
#include "support/WebServerBoard.h"
#include "support/WorkingDirectory.h"
#include "web/http/RequestLogger.h"
#include "web/model/IfWebValue.h"
#include "web/model/JsonContext.h"
#include "web/model/JsonCtrl.h"
#include "web/model/ObjectRegistry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tolmtest {

inline std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The texts of the web log's lines, oldest first.
inline std::vector<std::string> LogLines(const std::string& name) {
    std::list<std::pair<std::string, std::string>> dated;
    Http::WebLogger::getConcreteInstance()->getWebLogger(name)->getWebLog(dated);
    std::vector<std::string> texts;
    for (const auto& line : dated)
        texts.push_back(line.second);
    return texts;
}

inline std::shared_ptr<UtilsCpp::JsonVal> JsonOf(const std::string& text) {
    auto value = std::make_shared<UtilsCpp::JsonVal>();
    value->parse(text);
    return value;
}

// The object registry and the model controller in it, once per test program, so that "/run?model"
// reaches the model context.
inline void InstallModelController() {
    static std::once_flag once;
    std::call_once(once, [] {
        repos::Objects::install(
            std::shared_ptr<repos::Objects>(repos::ObjectRegistry::getConcreteInstance(), [](repos::Objects*) {}));
        jsonCtrl::ZxModelController::createAndRegister();
    });
}

class PagesBoard : public ::testing::Test {
protected:
    PagesBoard() {
        InstallModelController();
        std::filesystem::create_directories(sandbox.host("/tmp"));
        std::filesystem::create_directories(sandbox.host("/INBOX"));
        std::filesystem::create_directories(sandbox.host("/APP/data"));
        web.emplace();
        back.emplace(work.path());
        std::filesystem::create_directories("data/config");
        platform::DeviceConfigFile::releaseInstance();
        platform::ConfigManager::releaseInstance();
        platform::ConfigManager::getConcreteInstance()->init(23, true);
        platform::ConfigManager::getConcreteInstance()->loadConfig();
        jsonCtrl::ZxModelContext::releaseInstance();
        model()->setSleep([](unsigned) {});
    }
    ~PagesBoard() override {
        if (started)
            web->server->Stop();
        back.reset();
        web.reset();
        platform::ConfigManager::releaseInstance();
        platform::DeviceConfigFile::releaseInstance();
        jsonCtrl::ZxModelContext::releaseInstance();
    }

    static jsonCtrl::ZxModelContext* model() { return jsonCtrl::ZxModelContext::getConcreteInstance(); }
    static platform::ConfigManager* manager() { return platform::ConfigManager::getConcreteInstance(); }

    // Registers a page for requests, as the start step does.
    template <class Page> static void registerPage(const std::shared_ptr<Page>& page) {
        model()->registerWebValue(std::static_pointer_cast<jsonCtrl::IfWebValueWritable>(page));
    }

    // The published text of the path, "" when none; its change count in `count`.
    static std::string published(const std::string& path, long long* count = nullptr) {
        auto out = std::make_shared<UtilsCpp::JsonVal>();
        (void)model()->sendDataSet(out);
        auto status = out->getValue("status");
        for (size_t i = 0; status && i < status->m_items.size(); ++i) {
            auto item = status->getItem(i);
            if (item->getString("path") != path)
                continue;
            if (count != nullptr)
                *count = changeCountOf(path);
            return item->getString("data");
        }
        return "";
    }
    // The last change count the path has: the poll after count - 1 names it, the one at count not.
    static long long changeCountOf(const std::string& path) {
        for (long long c = model()->changeCounter(); c > 0; --c) {
            auto out = std::make_shared<UtilsCpp::JsonVal>();
            (void)model()->deltaForCpt(c - 1, out);
            auto status = out->getValue("status");
            for (size_t i = 0; status && i < status->m_items.size(); ++i)
                if (status->getItem(i)->getString("path") == path)
                    return c;
        }
        return 0;
    }
    // One member of the published record.
    static std::string member(const std::string& path, const std::string& key) {
        return RecordMember(published(path), key);
    }

    // The web server, logged in.
    void startServer() {
        web->start();
        started = true;
        key = web->restLogin();
        ASSERT_EQ(key.size(), 16u);
    }
    CurlReply post(const std::string& pathAndQuery, const std::string& body) {
        return SessionPost(*web, key, pathAndQuery, body);
    }
    // A run request on the model.
    CurlReply run(const std::string& path, const std::string& action, const std::string& data) {
        return ModelRun(*web, key, path, action, data);
    }

    SandboxRoot sandbox;
    TempDir work;
    std::optional<WebServerBoard> web;
    std::optional<WorkingDirectory> back;
    bool started = false;
    std::string key;
};

} // namespace tolmtest
