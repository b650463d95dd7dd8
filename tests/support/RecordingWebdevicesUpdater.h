// A web pages' device updater that records every announcement, for tests of everything that
// announces catalogue or device changes. ScopedWebdevicesUpdater installs one for the life of a test and
// puts the previous updater back.
#pragma once

#include "devices/config/DeviceParams.h"
#include "devices/model/WebdevicesUpdater.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tolmtest {

class RecordingWebdevicesUpdater : public Devices::WebdevicesUpdater {
public:
    struct Announcement {
        // "template", "deleted template", "category", "manufacturer", "device" or "deleted device"
        std::string kind;
        std::string key;  // empty for a template; the web index of a deleted template; "_5" for a device
        std::string name; // empty for a template and a deleted device; the device name for a device
        std::shared_ptr<si::SiTemplate> modelTemplate;

        bool operator==(const Announcement& other) const {
            return kind == other.kind && key == other.key && name == other.name && modelTemplate == other.modelTemplate;
        }
    };

    void addTemplate(std::shared_ptr<si::SiTemplate> modelTemplate) override {
        record({"template", "", "", std::move(modelTemplate)});
    }
    void delTemplate(std::string webIndex) override { record({"deleted template", std::move(webIndex), "", nullptr}); }
    void addCategory(std::string key, std::string name) override {
        record({"category", std::move(key), std::move(name), nullptr});
    }
    void addManufacturer(std::string key, std::string name) override {
        record({"manufacturer", std::move(key), std::move(name), nullptr});
    }

    void addDevice(std::shared_ptr<Devices::WebDeviceParams> device) override {
        record({"device", device ? device->m_daqId.getIndex() : "", device ? device->m_name : "", nullptr});
    }
    void delDevice(std::string deviceIndex) override {
        record({"deleted device", std::move(deviceIndex), "", nullptr});
    }

    std::vector<Announcement> announcements() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_announcements;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_announcements.clear();
    }

private:
    void record(Announcement announcement) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_announcements.push_back(std::move(announcement));
    }

    mutable std::mutex m_mutex;
    std::vector<Announcement> m_announcements;
};

class ScopedWebdevicesUpdater {
public:
    ScopedWebdevicesUpdater()
        : m_updater(std::make_shared<RecordingWebdevicesUpdater>()),
          m_previous(Devices::WebdevicesUpdater::install(m_updater)) {}
    ~ScopedWebdevicesUpdater() { Devices::WebdevicesUpdater::install(m_previous); }
    ScopedWebdevicesUpdater(const ScopedWebdevicesUpdater&) = delete;
    ScopedWebdevicesUpdater& operator=(const ScopedWebdevicesUpdater&) = delete;

    RecordingWebdevicesUpdater& operator*() const { return *m_updater; }
    RecordingWebdevicesUpdater* operator->() const { return m_updater.get(); }

private:
    std::shared_ptr<RecordingWebdevicesUpdater> m_updater;
    std::shared_ptr<Devices::WebdevicesUpdater> m_previous;
};

} // namespace tolmtest
