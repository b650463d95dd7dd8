#include "app/WebPageObjects.h"

#include "app/FwBase.h"
#include "data/AlarmsManager.h"
#include "devices/config/DeviceConfigFile.h"
#include "devices/config/SchedulerManager.h"
#include "devices/links/DetectionProtocolsTable.h"
#include "devices/links/DeviceCommunicationErrors.h"
#include "devices/links/DeviceStatusArray.h"
#include "foundation/utils/Exceptions.h"
#include "gateway/Time.h"
#include "platform/Vorna.h"
#include "protocols/modbus/FirmwareInfoServices.h"
#include "settings/ConfigListener.h"
#include "settings/ConfigManager.h"
#include "web/model/IfWebValue.h"
#include "web/pages/ChangePasswordData.h"
#include "web/pages/ConcentratorData.h"
#include "web/pages/CurrentAlarmsTable.h"
#include "web/pages/DebugToolsWeb.h"
#include "web/pages/FirmwareUpdateContext.h"
#include "web/pages/HomeData.h"
#include "web/pages/SDCardStatus.h"

#include <set>
#include <string>
#include <utility>

namespace Tolm2Fw {

namespace {

// The date and time page as one of the time module's status listeners: the module keeps its
// listeners in its own terms, below the settings layer that names the page's face.
class TimeStatusFace : public TimeMod::TimeStatusListener {
public:
    explicit TimeStatusFace(std::shared_ptr<platform::ConfigListener<TimeMod::TimeStatus>> page)
        : m_page(std::move(page)) {}
    void apply(std::shared_ptr<TimeMod::TimeStatus> status) override { m_page->apply(std::move(status)); }

private:
    std::shared_ptr<platform::ConfigListener<TimeMod::TimeStatus>> m_page;
};

// Hands each face of a made object to its owner, and remembers what a later slot needs: the date
// and time page takes the time-zone page.
class Wiring {
public:
    Wiring(const WebPageRegistries& registries, int logModule) : m_registries(registries), m_logModule(logModule) {}

    void webValue(const WebPageObject& page, const char* name) {
        registry(m_registries.registerWebValue, "ZxModelContext", "registerWebValue", need(page.webValue, name));
    }
    void network(const WebPageObject& page, const char* name, int networkInterface) {
        platform::DeviceConfigFile::getInstance()->registerNetworkConfigListener(networkInterface,
                                                                                 need(page.networkListener, name));
    }
    void serial(const WebPageObject& page, const char* name, int line) {
        platform::DeviceConfigFile::getInstance()->registerSerialConfigListener(line, need(page.serialListener, name));
    }
    void modem(const WebPageObject& page, const char* name) {
        platform::DeviceConfigFile::getInstance()->registerModemConfigListener(need(page.modemListener, name));
    }
    void concentrator(const WebPageObject& page, const char* name) {
        configManager()->registerConcentratorConfigListener(need(page.concentratorListener, name));
    }
    void ntp(const WebPageObject& page, const char* name) {
        configManager()->registerNtpConfigListener(need(page.ntpListener, name));
    }
    void server(const WebPageObject& page, const char* name, int serverIndex) {
        configManager()->registerServerConfigListener(serverIndex, need(page.serverListener, name));
    }
    void scheduler(const WebPageObject& page, const char* name, unsigned serverIndex) {
        platform::SchedulerManager::getConcreteInstance()->registerSchedulerConfigListener(
            serverIndex, need(page.schedulerListener, name));
    }
    void debugTools(const WebPageObject& page, const char* name) {
        configManager()->registerDebugToolsConfigListener(need(page.debugToolsListener, name));
    }
    void scanner(const WebPageObject& page) {
        registry(m_registries.registerScannerWeb, "DeviceScanner", "registerWeb", page.object);
    }
    // The date and time page: the time module's status, then the central module's refresh.
    void dateTime(const WebPageObject& page, const char* name) {
        TimeMod::Time::getInstance()->addTimeStatusListener(
            std::make_shared<TimeStatusFace>(need(page.timeStatusListener, name)));
        platform::Vorna::getConcreteInstance()->setDateTimeNtpData(need(page.timeRefresh, name));
        m_takeTimeZoneData = need(page.takeTimeZoneData, name);
    }
    void timeZone(const WebPageObject& page) {
        if (!m_takeTimeZoneData) {
            // The date and time page was not made; the zone page works on its own.
            noted("DateTimeNtpData", "time-zone hand-over");
            return;
        }
        m_takeTimeZoneData(page.object);
    }
    void alarms(const WebPageObject& page, const char* name) {
        auto* manager = sidata::AlarmsManager::getConcreteInstance();
        manager->setWebAlarmListener(need(page.alarmTable, name));
        manager->fillCurrentAlarmsTable();
    }
    void communicationErrors(const WebPageObject& page, const char* name) {
        auto* errors = Device::DeviceCommunicationErrors::getConcreteInstance();
        errors->setWebErrorListener(need(page.errorTable, name));
        errors->fillCurrentErrorsTable();
    }
    // The stores publish their own rows through the web model: handing them the form is asking
    // them to fill it now.
    static void deviceStatus() { Device::DeviceStatusArray::getConcreteInstance()->updateWeb(); }
    static void detectionProtocols() { Device::DeviceDetectionProtocolsArray::getConcreteInstance()->updateWeb(); }

private:
    static platform::ConfigManager* configManager() { return platform::ConfigManager::getConcreteInstance(); }

    template <class Face> static Face need(Face face, const char* name) {
        if (!face)
            throw UtilsCpp::InvalidStateException(std::string(name) + " lacks a face its wiring needs");
        return face;
    }

    template <class F, class Arg> void registry(const F& function, const char* module, const char* what, Arg&& arg) {
        if (!function) {
            noted(module, what);
            return;
        }
        function(std::forward<Arg>(arg));
    }

    void noted(const char* module, const char* what) {
        if (m_noted.insert(std::string(module) + what).second)
            LogNotBuiltIn(m_logModule, module, what);
    }

    const WebPageRegistries& m_registries;
    int m_logModule;
    std::set<std::string> m_noted;
    std::function<void(std::shared_ptr<void>)> m_takeTimeZoneData;
};

// One slot: its maker call (false when the maker is missing) and its wiring.
struct Slot {
    WebPageSlotInfo info;
    std::function<bool(const WebPageMakers&, int logModule, WebPageObject& made)> make;
    std::function<void(Wiring&, const WebPageObject&, const char* name)> wire;
};

// Calls the maker when its folder installed one.
template <class Maker, class... Args> bool Make(const Maker& maker, WebPageObject& made, Args&&... args) {
    if (!maker)
        return false;
    made = maker(std::forward<Args>(args)...);
    return true;
}

// The arguments of each slot's maker, as the table of page objects gives them.
#define TOLM_MAKE(member, ...)                                                                                         \
    [](const WebPageMakers& m, int log, WebPageObject& made) {                                                         \
        (void)log;                                                                                                     \
        return Make(m.member, made __VA_OPT__(, ) __VA_ARGS__);                                                        \
    }

using W = Wiring;
using P = const WebPageObject&;
using N = const char*;

const std::array<Slot, kWebPageSlotCount>& SlotTable() {
    static const std::array<Slot, kWebPageSlotCount> table = {{
        {{"EthernetData(0)", true},
         TOLM_MAKE(ethernetData, log, 0),
         [](W& w, P p, N n) {
             w.webValue(p, n);
             w.network(p, n, 0);
         }},
        {{"EthernetData(1)", true},
         TOLM_MAKE(ethernetData, log, 1),
         [](W& w, P p, N n) {
             w.webValue(p, n);
             w.network(p, n, 1);
         }},
        {{"SerialPortsData(0)", true},
         TOLM_MAKE(serialPortsData, log, 0, "serial0"),
         [](W& w, P p, N n) {
             w.webValue(p, n);
             w.serial(p, n, 0);
         }},
        {{"SerialPortsData(1)", true},
         TOLM_MAKE(serialPortsData, log, 1, "serial1"),
         [](W& w, P p, N n) {
             w.webValue(p, n);
             w.serial(p, n, 1);
         }},
        {{"SerialPortsData(2)", true},
         TOLM_MAKE(serialPortsData, log, 2, "serial2"),
         [](W& w, P p, N n) {
             w.webValue(p, n);
             w.serial(p, n, 2);
         }},
        {{"DriversTable", true}, TOLM_MAKE(driversTable, log), [](W&, P, N) {}},
        {{"DeviceFamilyTable", false}, TOLM_MAKE(deviceFamilyTable, log), [](W&, P, N) {}},
        {{"DeviceBrandTable", false}, TOLM_MAKE(deviceBrandTable, log), [](W&, P, N) {}},
        {{"ScriptTable", true}, TOLM_MAKE(scriptTable, log), [](W&, P, N) {}},
        {{"HomeData", true},
         TOLM_MAKE(homeData, log),
         [](W& w, P p, N n) {
             w.webValue(p, n);
             w.concentrator(p, n);
         }},
        {{"HomeAlarm", true}, TOLM_MAKE(homeAlarm, log), [](W&, P, N) {}},
        {{"ScanDeviceData", false},
         TOLM_MAKE(scanDeviceData, log),
         [](W& w, P p, N n) {
             w.webValue(p, n);
             w.scanner(p);
         }},
        {{"ChangePasswordData", true}, TOLM_MAKE(changePasswordData), [](W& w, P p, N n) { w.webValue(p, n); }},
        {{"DateTimeNtpData", true},
         TOLM_MAKE(dateTimeNtpData, log),
         [](W& w, P p, N n) {
             w.webValue(p, n);
             w.ntp(p, n);
             w.dateTime(p, n);
         }},
        {{"ServerData(1)", true},
         TOLM_MAKE(serverData, log, 1),
         [](W& w, P p, N n) {
             w.webValue(p, n);
             w.server(p, n, 0);
         }},
        {{"ServerData(2)", true},
         TOLM_MAKE(serverData, log, 2),
         [](W& w, P p, N n) {
             w.webValue(p, n);
             w.server(p, n, 1);
         }},
        {{"SchedulerTable(server1)", true},
         TOLM_MAKE(schedulerTable, log, "server1", 1),
         [](W& w, P p, N n) { w.scheduler(p, n, 0); }},
        {{"SchedulerTable(server2)", true},
         TOLM_MAKE(schedulerTable, log, "server2", 2),
         [](W& w, P p, N n) { w.scheduler(p, n, 1); }},
        {{"FirmwareUpdateContext", true},
         TOLM_MAKE(firmwareUpdateContext, log),
         [](W& w, P p, N n) { w.webValue(p, n); }},
        {{"ModemData", true},
         TOLM_MAKE(modemData, log),
         [](W& w, P p, N n) {
             w.webValue(p, n);
             w.modem(p, n);
         }},
        {{"SDCardStatus", false}, TOLM_MAKE(sdCardStatus, log), [](W&, P, N) {}},
        {{"DateTimeTimeZoneData", true},
         TOLM_MAKE(dateTimeTimeZoneData, log),
         [](W& w, P p, N n) {
             w.webValue(p, n);
             w.ntp(p, n);
             w.timeZone(p);
         }},
        {{"DebugToolsWeb", false},
         TOLM_MAKE(debugToolsWeb, log),
         [](W& w, P p, N n) {
             w.webValue(p, n);
             w.debugTools(p, n);
         }},
        {{"ConcentratorData", true},
         TOLM_MAKE(concentratorData, log),
         [](W& w, P p, N n) {
             w.webValue(p, n);
             w.concentrator(p, n);
         }},
        {{"CurrentAlarmsTable", true}, TOLM_MAKE(currentAlarmsTable, log), [](W& w, P p, N n) { w.alarms(p, n); }},
        {{"CurrentDeviceCommunicationErrorsTable", false},
         TOLM_MAKE(currentDeviceCommunicationErrorsTable, log),
         [](W& w, P p, N n) { w.communicationErrors(p, n); }},
        {{"DeviceStatusArray", false}, TOLM_MAKE(deviceStatusArray, log), [](W&, P, N) { Wiring::deviceStatus(); }},
        {{"DeviceDetectionProtocolsArray", false},
         TOLM_MAKE(deviceDetectionProtocolsArray, log),
         [](W&, P, N) { Wiring::detectionProtocols(); }},
        {{"DefFileImportContext", false},
         TOLM_MAKE(defFileImportContext, log),
         [](W& w, P p, N n) { w.webValue(p, n); }},
    }};
    return table;
}

#undef TOLM_MAKE

} // namespace

const std::array<WebPageSlotInfo, kWebPageSlotCount>& WebPageSlots() {
    static const std::array<WebPageSlotInfo, kWebPageSlotCount> infos = [] {
        std::array<WebPageSlotInfo, kWebPageSlotCount> out{};
        for (size_t i = 0; i < kWebPageSlotCount; ++i)
            out[i] = SlotTable()[i].info;
        return out;
    }();
    return infos;
}

void CreateWebPageObjects(const WebPagesHook& hook, int logModule, std::vector<std::shared_ptr<void>>& kept,
                          std::vector<std::shared_ptr<void>>& releasedAtStop) {
    Wiring wiring(hook.registries, logModule);
    for (const Slot& slot : SlotTable()) {
        WebPageObject made;
        if (!slot.make(hook.makers, logModule, made)) {
            LogNotBuiltIn(logModule, slot.info.name, "creation");
            continue;
        }
        if (!made.object)
            throw UtilsCpp::InvalidStateException(std::string(slot.info.name) + " was not made");
        // Held before it is wired: a wiring that fails leaves the object among those made.
        (slot.info.releasedAtStop ? releasedAtStop : kept).push_back(made.object);
        slot.wire(wiring, made, slot.info.name);
    }
}

namespace {

// The page as the model context registers it: its writable face, as WebPageObject::webValue.
template <class Page> std::shared_ptr<void> WebValueOf(const std::shared_ptr<Page>& page) {
    return std::static_pointer_cast<jsonCtrl::IfWebValueWritable>(page);
}

// A page that is a web value and a concentrator listener.
template <class Page> WebPageObject ConcentratorPage(std::shared_ptr<Page> page) {
    WebPageObject made;
    made.webValue = WebValueOf(page);
    made.concentratorListener = page;
    made.object = std::move(page);
    return made;
}

} // namespace

void InstallSystemPageMakers(WebPageMakers& makers) {
    makers.homeData = [](int log) {
        auto firmware = UtilsZXB::MakeFirmwareInfoServices();
        return ConcentratorPage(std::make_shared<Home::HomeData>(log, firmware.get()));
    };
    makers.homeAlarm = [](int log) {
        WebPageObject made;
        made.object = std::make_shared<Home::HomeAlarm>(log);
        return made;
    };
    makers.changePasswordData = [] {
        WebPageObject made;
        auto page = std::make_shared<ChangePassword::ChangePasswordData>();
        made.webValue = WebValueOf(page);
        made.object = std::move(page);
        return made;
    };
    makers.firmwareUpdateContext = [](int log) {
        WebPageObject made;
        auto firmware = UtilsZXB::MakeFirmwareInfoServices();
        auto page = std::make_shared<Update::FirmwareUpdateContext>(log, firmware.get(), UtilsZXB::kInboxDir);
        made.webValue = WebValueOf(page);
        made.object = std::move(page);
        return made;
    };
    makers.sdCardStatus = [](int log) {
        WebPageObject made;
        made.object = platform::SDCardStatus::create(log);
        return made;
    };
    makers.debugToolsWeb = [](int log) {
        WebPageObject made;
        auto page = platform::DebugToolsWeb::create(log);
        made.webValue = WebValueOf(page);
        made.debugToolsListener = page;
        made.object = std::move(page);
        return made;
    };
    makers.concentratorData = [](int log) {
        return ConcentratorPage(std::make_shared<Concentrator::ConcentratorData>(log));
    };
    makers.currentAlarmsTable = [](int log) {
        WebPageObject made;
        auto table = std::make_shared<Alarms::CurrentAlarmsTable>(log);
        made.alarmTable = table;
        made.object = std::move(table);
        return made;
    };
}

WebPagesHook MakeWebPagesHook() {
    WebPagesHook hook;
    hook.create = [](int logModule, std::vector<std::shared_ptr<void>>& kept,
                     std::vector<std::shared_ptr<void>>& releasedAtStop) {
        CreateWebPageObjects(moduleHooks().webPages, logModule, kept, releasedAtStop);
    };
    return hook;
}

} // namespace Tolm2Fw
