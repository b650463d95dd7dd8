// The change fan-out of the device pages: the interface of the web tables that follow the device
// list and the catalogue (a device gone, a device in force, a category, a manufacturer or a model
// added), and the updater that passes every announcement of the data store and the template
// manager to each registered table.
//
// The application shell builds the fan-out once, registers the category, manufacturer, model and
// device tables with it, in that order, and then installs it as the process's
// Devices::WebdevicesUpdater, before the templates and the device list are loaded.
//
// Threads: announcements come on the announcer's thread; device ones under the data store's
// devices lock, so a table takes its own lock inside it and never calls back into the store. The
// fan-out takes no lock: its table list is complete before it is installed and never changes
// afterwards (registerTable after install is a fault of the caller).
#pragma once

#include "devices/model/WebdevicesUpdater.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace Devices {

class IfNewDeviceCallbacks {
public:
    virtual ~IfNewDeviceCallbacks() = default;
    // The device of that row index ("_" and its data index) left the device list.
    virtual void delDevice(const std::string& index) { (void)index; }
    // A device of the device list, new or changed, with its fresh record.
    virtual void addDevice(const std::shared_ptr<WebDeviceParams>& record) { (void)record; }
    virtual void addCategory(const std::string& index, const std::string& name) {
        (void)index;
        (void)name;
    }
    virtual void addManufacturer(const std::string& index, const std::string& name) {
        (void)index;
        (void)name;
    }
    // A template (model) was added or replaced.
    virtual void addTemplate(const std::shared_ptr<si::SiTemplate>& model) { (void)model; }
    // The template (model) of that web index is gone.
    virtual void delTemplate(const std::string& index) { (void)index; }
};

class WebdevicesFanOut : public WebdevicesUpdater {
public:
    // Appends the table; it receives every announcement from then on.
    void registerTable(std::shared_ptr<IfNewDeviceCallbacks> table);
    // The log module of the debug line each announcement writes; 0 until set.
    void setLogModule(int logModule) { m_logModule = logModule; }

    // Each writes its debug line, then calls the tables: delDevice the last registered first, the
    // others the first registered first, each with the same argument.
    void delDevice(std::string index) override;
    void addDevice(std::shared_ptr<WebDeviceParams> record) override;
    void addTemplate(std::shared_ptr<si::SiTemplate> model) override;
    void delTemplate(std::string index) override;
    void addCategory(std::string index, std::string name) override;
    void addManufacturer(std::string index, std::string name) override;

private:
    std::vector<std::shared_ptr<IfNewDeviceCallbacks>> m_tables;
    std::atomic<int> m_logModule{0};
};

} // namespace Devices
