#include "devices/model/TemplateManager.h"

#include "devices/model/SiCatalogue.h"
#include "support/RecordingWebdevicesUpdater.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace template_manager_test {

namespace {

using platform::TemplateManager;
using tolmtest::RecordingWebdevicesUpdater;
using tolmtest::ScopedWebdevicesUpdater;
using Announcement = RecordingWebdevicesUpdater::Announcement;
using Names = std::vector<std::string>;

Announcement Category(std::string key, std::string name) {
    return {"category", std::move(key), std::move(name), nullptr};
}
Announcement Manufacturer(std::string key, std::string name) {
    return {"manufacturer", std::move(key), std::move(name), nullptr};
}

// An updater that reads the catalogue back while it is told of a new entry, as a web table
// does; it notes whether the read could run, which it cannot while the manager holds its mutex.
class ReadingBackUpdater : public RecordingWebdevicesUpdater {
public:
    explicit ReadingBackUpdater(TemplateManager& manager) : m_manager(manager) {}

    void addCategory(std::string key, std::string name) override {
        auto name2 = std::async(std::launch::async, [this, key] { return m_manager.getCategoryName(key); });
        // Bounded: a manager that announced under its mutex only delays the answer until it returns.
        if (name2.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
            std::string readBack = name2.get();
            RecordingWebdevicesUpdater::addCategory(key, readBack == name ? name : "(read back " + readBack + ")");
        } else {
            RecordingWebdevicesUpdater::addCategory(key, "(catalogue locked during the announcement)");
        }
    }

private:
    TemplateManager& m_manager;
};

TEST(SiCatalogue, RecordsKeepTheirNameAsGiven) {
    EXPECT_EQ(R"({"name":""})", si::SiCategory("").toJson());
    EXPECT_EQ(R"({"name":"  PV Inverter "})", si::SiCategory("  PV Inverter ").toJson());
    si::SiManufacturer manufacturer("Acme");
    EXPECT_EQ(R"({"name":"Acme"})", manufacturer.toJson());
    si::SiManufacturer copy(manufacturer);
    ASSERT_EQ("", copy.fromJson(R"({"name":"Other"})"));
    EXPECT_EQ("Other", copy.m_name);
    EXPECT_EQ("Acme", manufacturer.m_name);
}

TEST(TemplateManagerCatalogue, ANewCategoryIsKeyedByItsWebIndexAndAnnouncedOnce) {
    ScopedWebdevicesUpdater updater;
    TemplateManager manager;
    EXPECT_EQ("_pv_inverter", manager.getOrCreateCategory("PV Inverter"));
    EXPECT_EQ("_pv_inverter", manager.getOrCreateCategory("pv-inverter"));
    EXPECT_EQ("_pv_inverter", manager.getOrCreateCategory("PV Inverter"));
    EXPECT_EQ(std::vector<Announcement>{Category("_pv_inverter", "PV Inverter")}, updater->announcements());
    EXPECT_EQ("PV Inverter", manager.getCategoryName("_pv_inverter"));
    EXPECT_EQ("_pv_inverter", manager.getCategory("Pv:Inverter"));
    EXPECT_EQ(Names{"PV Inverter"}, manager.getCategoryList());
}

TEST(TemplateManagerCatalogue, NamesAreStoredWithoutTheirOuterBlanks) {
    ScopedWebdevicesUpdater updater;
    TemplateManager manager;
    EXPECT_EQ("_meter", manager.getOrCreateCategory(" \tMeter  "));
    EXPECT_EQ("Meter", manager.getCategoryName("_meter"));
    // Bytes of another character set are kept in the name and stand as "_" in the key.
    EXPECT_EQ("___nergie", manager.getOrCreateCategory("\xC3\xA9nergie"));
    EXPECT_EQ("\xC3\xA9nergie", manager.getCategoryName("___nergie"));
    EXPECT_EQ("_", manager.getOrCreateManufacturer("   "));
    EXPECT_EQ((std::vector<Announcement>{Category("_meter", "Meter"), Category("___nergie", "\xC3\xA9nergie"),
                                         Manufacturer("_", "")}),
              updater->announcements());
}

TEST(TemplateManagerCatalogue, LookUpsCreateNothing) {
    ScopedWebdevicesUpdater updater;
    TemplateManager manager;
    EXPECT_EQ("", manager.getCategory("Meter"));
    EXPECT_EQ("", manager.getCategoryName("_meter"));
    EXPECT_TRUE(manager.getCategoryList().empty());
    manager.getOrCreateCategory("Meter");
    // The web index is looked up exactly, not recomputed.
    EXPECT_EQ("", manager.getCategoryName("_METER"));
    EXPECT_EQ("", manager.getCategoryName("Meter"));
    EXPECT_EQ(1u, updater->announcements().size());
}

TEST(TemplateManagerCatalogue, CategoriesAndManufacturersAreApart) {
    ScopedWebdevicesUpdater updater;
    TemplateManager manager;
    EXPECT_EQ("_acme", manager.getOrCreateManufacturer("Acme"));
    EXPECT_EQ("_acme", manager.getOrCreateManufacturer("ACME"));
    EXPECT_EQ("", manager.getCategory("Acme"));
    EXPECT_EQ("_acme", manager.getOrCreateCategory("acme"));
    EXPECT_EQ((std::vector<Announcement>{Manufacturer("_acme", "Acme"), Category("_acme", "acme")}),
              updater->announcements());
}

TEST(TemplateManagerCatalogue, ListIsInWebIndexOrder) {
    ScopedWebdevicesUpdater updater;
    TemplateManager manager;
    for (const char* name : {"Meter", "Inverter", "io"})
        manager.getOrCreateCategory(name);
    EXPECT_EQ((Names{"Inverter", "io", "Meter"}), manager.getCategoryList());
}

TEST(TemplateManagerCatalogue, AnnouncementsComeAfterTheCatalogueIsUnlocked) {
    TemplateManager manager;
    auto updater = std::make_shared<ReadingBackUpdater>(manager);
    auto previous = Devices::WebdevicesUpdater::install(updater);
    manager.getOrCreateCategory("Weather station");
    Devices::WebdevicesUpdater::install(previous);
    EXPECT_EQ(std::vector<Announcement>{Category("_weather_station", "Weather station")}, updater->announcements());
}

TEST(TemplateManagerCatalogue, ConcurrentFirstUsesCreateAndAnnounceOneRecord) {
    ScopedWebdevicesUpdater updater;
    TemplateManager manager;
    constexpr int kThreads = 8;
    constexpr int kNames = 50;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            for (int n = 0; n < kNames; ++n) {
                // Each thread spells the same names its own way.
                std::string name = (t % 2 ? "Kind " : "kind-") + std::to_string(n);
                EXPECT_EQ("_kind_" + std::to_string(n), manager.getOrCreateCategory(name));
                manager.getOrCreateManufacturer(name);
            }
        });
    }
    go.store(true);
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(2u * kNames, updater->announcements().size());
    EXPECT_EQ(static_cast<size_t>(kNames), manager.getCategoryList().size());
}

TEST(TemplateManagerCatalogue, TheProcessWideManagerIsOne) {
    EXPECT_EQ(TemplateManager::getConcreteInstance(), TemplateManager::getConcreteInstance());
}

TEST(WebdevicesUpdater, AnnouncementsGoNowhereUntilAnUpdaterIsInstalled) {
    auto silent = Devices::WebdevicesUpdater::getInstance();
    ASSERT_TRUE(silent);
    silent->addCategory("_x", "x");
    {
        ScopedWebdevicesUpdater updater;
        EXPECT_EQ(&*updater, Devices::WebdevicesUpdater::getInstance().get());
        Devices::WebdevicesUpdater::getInstance()->addManufacturer("_y", "y");
        Devices::WebdevicesUpdater::getInstance()->addTemplate(nullptr);
        EXPECT_EQ((std::vector<Announcement>{Manufacturer("_y", "y"), {"template", "", "", nullptr}}),
                  updater->announcements());
    }
    EXPECT_EQ(silent, Devices::WebdevicesUpdater::getInstance());
}

} // namespace

} // namespace template_manager_test
