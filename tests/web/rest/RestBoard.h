// The REST endpoints of this folder on the real web server: a template manager board (its
// reference tree loaded) with the user templates "rtu" (modbusRTU) and "tcp" (modbusTCP) of the category "Meter", the
// process-wide device configuration file "./data/config/devices.json" and configuration manager
// on a sandbox board, a recording data store, and the web server on a free loopback port with
// this folder's classes in their rows, logged in through "/auth". Header only.
#pragma once

#include "data/DataManager.h"
#include "devices/config/DeviceConfigFile.h"
#include "settings/ConfigManager.h"
#include "settings/NetworkConfig.h"
#include "support/CurlPeer.h"
#include "support/RecordingDeviceDataStore.h"
#include "support/RecordingNetworkConfigChecker.h"
#include "support/SandboxRoot.h"
#include "support/ScopedConcentratorId.h"
#include "support/TemplateManagerBoard.h"
#include "support/WebModelClient.h"
#include "support/WebServerBoard.h"
#include "support/WorkingDirectory.h"
#include "web/rest/RestEndpoints.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tolmtest {

class RestBoard : public TemplateManagerBoard {
protected:
    // Set before the server starts; larger than any body the tests send but the oversized one.
    static constexpr size_t kBodyLimit = 64 * 1024;

    RestBoard() {
        load();
        user("rtu", "modbusRTU");
        user("tcp", "modbusTCP");
        sandbox.layOutFileExchange();
        std::filesystem::create_directories("data/config");
        platform::NetworkConfig::setConfigChecker(checker);
        platform::DeviceConfigFile::releaseInstance();
        sidata::DataManager::releaseInstance();
        platform::ConfigManager::releaseInstance();
        platform::ConfigManager::getConcreteInstance()->init(23, true);
        concentrator.emplace("C01"); // the fresh manager's identifier, as the board's templates have it
        web.emplace();
        back.emplace(work.path()); // the server's folder was entered; the board's is the working one
        http::installRestEndpoints();
        web->server->setBodyLimit(kBodyLimit);
        web->start();
        key = web->restLogin();
    }
    ~RestBoard() override {
        web->server->Stop();
        back.reset();
        web.reset();
        concentrator.reset();
        platform::ConfigManager::releaseInstance();
        platform::DeviceConfigFile::releaseInstance();
        sidata::DataManager::releaseInstance();
        platform::NetworkConfig::setConfigChecker(nullptr);
    }

    static platform::DeviceConfigFile& file() { return *platform::DeviceConfigFile::getInstance(); }

    CurlReply call(const std::string& method, const std::string& path, const std::string& body = "") {
        std::vector<std::string> args{"-X", method, "-b", "zxSessionKey=" + key};
        if (!body.empty())
            args.insert(args.end(), {"-H", "Content-Type: application/json", "--data-binary", body});
        args.push_back(web->url(path));
        return Curl(args);
    }
    CurlReply get(const std::string& path) { return call("GET", path); }
    // The same with a body of any bytes (a NUL among them), sent from a file.
    CurlReply callBytes(const std::string& method, const std::string& path, const std::string& body) {
        const std::string file = work.path() + "/request-body";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << body;
        return Curl({"-X", method, "-b", "zxSessionKey=" + key, "-H", "Content-Type: application/json", "--data-binary",
                     "@" + file, web->url(path)});
    }

    static std::string devicesJson() { return DeviceConfigText(); }

    SandboxRoot sandbox;
    ScopedDeviceDataStore store;
    std::shared_ptr<RecordingNetworkConfigChecker> checker = std::make_shared<RecordingNetworkConfigChecker>();
    std::optional<ScopedConcentratorId> concentrator;
    std::optional<WebServerBoard> web;
    std::optional<WorkingDirectory> back;
    std::string key;
};

} // namespace tolmtest
