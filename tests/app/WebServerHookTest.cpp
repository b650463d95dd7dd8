#include "app/WebServerHook.h"

#include "remote/WebLogRegistry.h"
#include "settings/AccessConfig.h"
#include "settings/ConfigManager.h"
#include "support/CurlPeer.h"
#include "support/LogCapture.h"
#include "support/Loopback.h"
#include "support/TempDir.h"
#include "support/WorkingDirectory.h"
#include "web/http/AccessManager.h"
#include "web/http/Http.h"
#include "web/http/HttpRest.h"
#include "web/rest/HttpConfigDateTime.h"
#include "web/rest/HttpConfigModem.h"
#include "web/rest/HttpDeviceActions.h"
#include "web/rest/HttpModelDevices.h"
#include "web/rest/HttpViews.h"
#include "web/rest/HttpViewsSystemInfo.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>

namespace web_server_hook_test {

namespace {

TEST(WebServerHook, TheContextsStepsStartTheServerTheRoutesAndTheAccessManager) {
    tolmtest::TempDir dir;
    dir.write("www/index.html", "index");
    tolmtest::WorkingDirectory cwd(dir.path());
    Tolm2Fw::ModuleHooks others;
    bool texts = false;
    others.web.setI18N = [&] { texts = true; };
    Tolm2Fw::ModuleHooks previous = Tolm2Fw::installModuleHooks(others);
    Tolm2Fw::installWebServerHook();
    Tolm2Fw::ModuleHooks hooks = Tolm2Fw::moduleHooks();
    ASSERT_TRUE(hooks.web.setI18N) << "the other steps of the web record are kept";
    ASSERT_TRUE(hooks.web.httpInit && hooks.web.restInit && hooks.access.init && hooks.access.registerAccessSettings &&
                hooks.access.releaseInstance);

    // A port in use is logged and the start-up goes on.
    uint16_t taken = 0;
    int fd = tolmtest::BindLoopback(&taken, 4);
    http::http::getConcreteInstance()->setPort(taken);
    {
        tolmtest::LogCapture log(17);
        EXPECT_NO_THROW(hooks.web.httpInit(17, true, false));
        EXPECT_TRUE(log.contains("Web server not running"));
    }
    close(fd);
    http::http::releaseInstance();

    http::http::getConcreteInstance()->setPort(0);
    hooks.web.httpInit(17, true, false);
    hooks.web.restInit(17);
    {
        // Every REST class sits in its row; no row keeps a stub.
        auto* server = http::http::getConcreteInstance();
        EXPECT_NE(dynamic_cast<http::iHttpDevices*>(server->findHandler("/model/devices/PV1")), nullptr);
        auto* filtered = dynamic_cast<http::iHttpActionsRefreshDataDevice*>(
            server->findHandler("/actions/devices/refreshDataDeviceFiltered/PV1"));
        ASSERT_NE(filtered, nullptr);
        EXPECT_EQ(filtered->getPath(), "/actions/devices/refreshDataDeviceFiltered/");
        EXPECT_EQ(server->findHandler("/actions/devices/refreshDataDevice/PV1")->getPath(),
                  "/actions/devices/refreshDataDevice/");
        EXPECT_NE(dynamic_cast<http::iHttpSDCard*>(server->findHandler("/views/sdcard")), nullptr);
        EXPECT_NE(dynamic_cast<http::iHttpConfigModem*>(server->findHandler("/model/modem")), nullptr);
        EXPECT_NE(dynamic_cast<http::iHttpDateTime*>(server->findHandler("/model/dateTime")), nullptr);
        EXPECT_NE(dynamic_cast<http::iHttpSystemInfo*>(server->findHandler("/model/systemInfo")), nullptr);
        for (const http::RestRoute& route : http::http_rest::routeTable())
            EXPECT_EQ(dynamic_cast<http::iHttpRestStub*>(server->findHandler(route.path)), nullptr) << route.path;
    }
    hooks.access.init(16, false);
    hooks.access.registerAccessSettings();
    EXPECT_TRUE(Tolm2_RSI2Mod::WebLogRegistry::webLog("status.logs.strategy.ntp"));
    auto config = std::make_shared<platform::AccessConfig>();
    config->m_login = "web";
    config->m_password = "pass";
    AccessManagerMod::AccessManager::getConcreteInstance()->apply(config);

    const std::string base = "http://127.0.0.1:" + std::to_string(http::http::getConcreteInstance()->getBoundPort());
    EXPECT_EQ(tolmtest::Curl({base + "/"}).body, "index");
    EXPECT_EQ(tolmtest::Curl({"-d", R"({"user":"web","password":"pass"})", base + "/auth"}).status, 200);
    EXPECT_EQ(tolmtest::Curl({base + "/model/diag"}).body, "error:Session expired");

    hooks.access.releaseInstance();
    EXPECT_NE(tolmtest::Curl({base + "/"}).exitStatus, 0) << "the server stopped before the manager went";
    // The settings stay: a record they apply later reaches no manager that is gone.
    platform::ConfigManager::getConcreteInstance()->applyToAllListeners();
    http::http::releaseInstance();
    Tolm2_RSI2Mod::WebLogRegistry::install(nullptr);
    Tolm2Fw::installModuleHooks(previous);
    (void)texts;
}

} // namespace

} // namespace web_server_hook_test
