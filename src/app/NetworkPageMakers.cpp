#include "app/NetworkPageMakers.h"

#include "web/model/IfWebValue.h"
#include "web/pages/DateTimeNtpData.h"
#include "web/pages/DateTimeZoneData.h"
#include "web/pages/DefFileImport.h"
#include "web/pages/DriversTable.h"
#include "web/pages/EthernetData.h"
#include "web/pages/ModemData.h"
#include "web/pages/SchedulerTable.h"
#include "web/pages/SerialPortsData.h"
#include "web/pages/ServerData.h"

#include <memory>
#include <string>
#include <utility>

namespace Tolm2Fw {

namespace {

// The page as the model context registers it.
template <class Page> WebPageObject WebValuePage(std::shared_ptr<Page> page) {
    WebPageObject made;
    made.webValue = std::static_pointer_cast<jsonCtrl::IfWebValueWritable>(page);
    made.object = std::move(page);
    return made;
}

} // namespace

void InstallNetworkPageMakers(WebPageMakers& makers) {
    makers.ethernetData = [](int log, int networkInterface) {
        auto page = std::make_shared<Ethernet::EthernetData>(log, networkInterface);
        WebPageObject made = WebValuePage(page);
        made.networkListener = page;
        return made;
    };
    makers.serialPortsData = [](int log, int line, const std::string& name) {
        auto page = std::make_shared<SerialPortsContext::SerialPortsData>(log, line, name);
        WebPageObject made = WebValuePage(page);
        made.serialListener = page;
        return made;
    };
    makers.driversTable = [](int log) {
        WebPageObject made;
        made.object = std::make_shared<Drivers::DriversTable>(log);
        return made;
    };
    makers.dateTimeNtpData = [](int log) {
        auto page = std::make_shared<DateTime::DateTimeNtpData>(log);
        WebPageObject made = WebValuePage(page);
        made.ntpListener = page;
        made.timeStatusListener = page;
        made.timeRefresh = page;
        made.takeTimeZoneData = [page](std::shared_ptr<void> zonePage) {
            page->setTimeZoneData(std::static_pointer_cast<DateTime::DateTimeTimeZoneData>(std::move(zonePage)));
        };
        return made;
    };
    makers.serverData = [](int log, int serverNumber) {
        auto page = std::make_shared<server::ServerData>(log, serverNumber);
        WebPageObject made = WebValuePage(page);
        made.serverListener = page;
        return made;
    };
    makers.schedulerTable = [](int log, const std::string& prefix, int serverNumber) {
        auto table = std::make_shared<server::SchedulerTable>(log, prefix, serverNumber);
        WebPageObject made;
        made.schedulerListener = table;
        made.object = std::move(table);
        return made;
    };
    makers.modemData = [](int log) {
        auto page = std::make_shared<Modem::ModemData>(log);
        page->listen();
        WebPageObject made = WebValuePage(page);
        made.modemListener = page;
        return made;
    };
    makers.dateTimeTimeZoneData = [](int log) {
        auto page = std::make_shared<DateTime::DateTimeTimeZoneData>(log);
        WebPageObject made = WebValuePage(page);
        made.ntpListener = page;
        return made;
    };
    makers.defFileImportContext = [](int log) {
        return WebValuePage(std::make_shared<WebContext::DefFileImportContext>(log));
    };
}

} // namespace Tolm2Fw
