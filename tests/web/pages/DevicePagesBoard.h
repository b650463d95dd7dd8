// The device pages on a sandbox board: the template manager board with the user templates "rtu"
// (modbusRTU) and "tcp" (modbusTCP) and the concentrator identifier "C01", the process-wide
// device configuration file over "./data/config/devices.json", the real data manager as its data
// store, the change fan-out with the category, manufacturer, model and device tables installed as
// the web device updater, a fresh model context, and the web server with its model controller on
// a free loopback port, logged in, so that curl reaches the pages through "/run?model" and
// "/status?model". Header only.
#pragma once

#include "data/DataManager.h"
#include "devices/config/AcquisitionServices.h"
#include "devices/config/DaqFileConfig.h"
#include "devices/config/DeviceConfigFile.h"
#include "foundation/json/JsonVal.h"
#include "settings/ConfigManager.h"
#include "support/CurlPeer.h"
#include "support/DataStoreBoard.h"
#include "support/SandboxRoot.h"
#include "support/ScopedConcentratorId.h"
#include "support/WebModelClient.h"
#include "support/WebServerBoard.h"
#include "support/WorkingDirectory.h"
#include "web/http/Repository.h"
#include "web/model/IfWebValue.h"
#include "web/model/JsonContext.h"
#include "web/model/JsonCtrl.h"
#include "web/model/ObjectRegistry.h"
#include "web/pages/CatalogueTables.h"
#include "web/pages/DeviceConfigBorrow.h"
#include "web/pages/DeviceTable.h"
#include "web/pages/ModelTable.h"
#include "web/pages/WebDevice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tolmtest {

class DataManagerAsStore : public platform::DeviceDataStore {
public:
    void updateDevices(std::shared_ptr<platform::DaqFileConfig> config) override {
        sidata::DataManager::getConcreteInstance()->updateDevices(config);
    }
};

inline std::shared_ptr<UtilsCpp::JsonVal> ParsedJson(const std::string& text) {
    auto value = std::make_shared<UtilsCpp::JsonVal>();
    value->parse(text);
    return value;
}

// The row index text of a device number.
inline std::string Row(uint64_t number) {
    return UtilsCpp::JsonVal::getIndexFromId(number);
}

// The model controller in the object registry, where "/run?model" finds it; once per process.
inline void RegisterModelControllerOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        repos::Objects::install(
            std::shared_ptr<repos::Objects>(repos::ObjectRegistry::getConcreteInstance(), [](repos::Objects*) {}));
        jsonCtrl::ZxModelController::createAndRegister();
    });
}

class DevicePagesBoard : public DataStoreBoard {
protected:
    DevicePagesBoard() {
        RegisterModelControllerOnce();
        platform::DeviceConfigFile::releaseInstance();
        platform::ConfigManager::releaseInstance();
        platform::ConfigManager::getConcreteInstance()->init(23, true);
        concentrator.emplace("C01"); // the fresh manager's identifier, as the board's templates have it
        jsonCtrl::ZxModelContext::releaseInstance();
        model()->setSleep([](unsigned) {});
        categories = std::make_shared<Category::CategoryTable>(17);
        manufacturers = std::make_shared<Manufacturer::ManufacturerTable>(17);
        models = std::make_shared<Model::ModelTable>(17);
        devices = std::make_shared<Devices::DeviceTable>(17);
        previousStore = platform::DeviceDataStore::install(std::make_shared<DataManagerAsStore>());
        fanOut->setLogModule(17);
        fanOut->registerTable(categories);
        fanOut->registerTable(manufacturers);
        fanOut->registerTable(models);
        fanOut->registerTable(devices);
        previousUpdater = Devices::WebdevicesUpdater::install(fanOut);
        load();
        user("rtu", "modbusRTU");
        user("tcp", "modbusTCP");
        sandbox.layOutFileExchange();
        std::filesystem::create_directories("data/config");
        web.emplace();
        back.emplace(work.path());
    }
    ~DevicePagesBoard() override {
        if (started)
            web->server->Stop();
        back.reset();
        web.reset();
        (void)Devices::WebdevicesUpdater::install(previousUpdater);
        (void)platform::DeviceDataStore::install(previousStore);
        concentrator.reset();
        platform::ConfigManager::releaseInstance();
        platform::DeviceConfigFile::releaseInstance();
        jsonCtrl::ZxModelContext::releaseInstance();
    }

    static jsonCtrl::ZxModelContext* model() { return jsonCtrl::ZxModelContext::getConcreteInstance(); }
    static platform::DeviceConfigFile& file() { return *platform::DeviceConfigFile::getInstance(); }

    // The published texts by path.
    static std::map<std::string, std::string> publishedAll() {
        auto out = std::make_shared<UtilsCpp::JsonVal>();
        (void)model()->sendDataSet(out);
        std::map<std::string, std::string> texts;
        auto status = out->getValue("status");
        for (size_t i = 0; status && i < status->m_items.size(); ++i)
            texts[status->getItem(i)->getString("path")] = status->getItem(i)->getString("data");
        return texts;
    }
    static std::string published(const std::string& path) {
        auto all = publishedAll();
        auto found = all.find(path);
        return found == all.end() ? "" : found->second;
    }
    static std::string member(const std::string& path, const std::string& key) {
        return RecordMember(published(path), key);
    }

    void startServer() {
        web->start();
        started = true;
        key = web->restLogin();
        ASSERT_EQ(key.size(), 16u);
    }
    CurlReply post(const std::string& pathAndQuery, const std::string& body) {
        return SessionPost(*web, key, pathAndQuery, body);
    }
    // A run request on the model; an empty action is a set, "##deleted##" an erase.
    CurlReply run(const std::string& path, const std::string& action, const std::string& data) {
        return ModelRun(*web, key, path, action, data);
    }
    // The first poll's rows: path -> data, as the browser receives them.
    std::map<std::string, std::string> firstPoll() {
        CurlReply reply = post("/status?model", R"({"cpt":0,"dataSetCpt":0})");
        EXPECT_EQ(reply.status, 200) << reply.body;
        std::map<std::string, std::string> rows;
        auto status = ParsedJson(reply.body)->getValue("status");
        for (size_t i = 0; status && i < status->m_items.size(); ++i)
            rows[status->getItem(i)->getString("path")] = status->getItem(i)->getString("data");
        return rows;
    }

    // Creates a device of the user template through the store, as the device table does.
    std::string create(const std::string& name, const std::string& defFile = "rtu", long long address = 1) {
        Devices::WebDeviceParams params;
        auto data = ParsedJson(R"({"name":")" + name + R"(","defFile":")" + defFile +
                               R"(","deviceInterface":"serial0","address":)" + std::to_string(address) + "}");
        EXPECT_EQ(params.fromJsonVal(data), "");
        auto lent = http::borrowDeviceConfig("test");
        return lent->createWebDevice(params);
    }
    static std::string devicesJson() { return DeviceConfigText(); }

    SandboxRoot sandbox;
    std::optional<ScopedConcentratorId> concentrator;
    std::shared_ptr<Category::CategoryTable> categories;
    std::shared_ptr<Manufacturer::ManufacturerTable> manufacturers;
    std::shared_ptr<Model::ModelTable> models;
    std::shared_ptr<Devices::DeviceTable> devices;
    std::shared_ptr<Devices::WebdevicesFanOut> fanOut = std::make_shared<Devices::WebdevicesFanOut>();
    std::shared_ptr<Devices::WebdevicesUpdater> previousUpdater;
    std::shared_ptr<platform::DeviceDataStore> previousStore;
    std::optional<WebServerBoard> web;
    std::optional<WorkingDirectory> back;
    bool started = false;
    std::string key;
};

} // namespace tolmtest
