// The announcement of catalogue changes to the web pages: a new template, a new category, a new
// manufacturer (announced by the device model), and the configured devices in force or gone
// (announced by the data store when it applies an acquisition configuration). The web pages'
// device updater, which fans the changes out to its tables, implements this and is installed by
// the application shell at start-up. Until one is installed, announcements go nowhere.
//
// Threads: the announcers call from any thread. The device model holds no lock of its own when
// it announces; the data store announces devices while it holds its devices lock, so an
// implementation must not call back into the data store. The installed updater is handed out as
// a shared pointer, so an announcement in progress keeps it alive while another one is installed.
#pragma once

#include <memory>
#include <string>

namespace si {
class SiTemplate;
}

namespace Devices {

class WebDeviceParams;

class WebdevicesUpdater {
public:
    virtual ~WebdevicesUpdater() = default;

    // A template was registered with the template manager.
    virtual void addTemplate(std::shared_ptr<si::SiTemplate> modelTemplate) = 0;
    // The template of that web index left the template manager (its file was deleted).
    virtual void delTemplate(std::string webIndex) = 0;
    // A category (manufacturer) entered the catalogue under its web index `key`.
    virtual void addCategory(std::string key, std::string name) = 0;
    virtual void addManufacturer(std::string key, std::string name) = 0;
    // A configured device is in force (new or unchanged), described by its web record.
    virtual void addDevice(std::shared_ptr<WebDeviceParams> device) = 0;
    // The configured device of that web index ("_" and its data index) is gone.
    virtual void delDevice(std::string deviceIndex) = 0;

    // The installed updater; one that does nothing when none is installed. Never empty.
    static std::shared_ptr<WebdevicesUpdater> getInstance();
    // Installs the updater (an empty pointer puts back the one that does nothing) and returns
    // the one it replaces (empty when none was installed).
    static std::shared_ptr<WebdevicesUpdater> install(std::shared_ptr<WebdevicesUpdater> updater);
};

} // namespace Devices
