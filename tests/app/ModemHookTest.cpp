#include "app/ModemHook.h"

#include "app/ModemDetection.h"
#include "foundation/utils/Exceptions.h"
#include "network/modem/Modem2.h"
#include "platform/CommandServices.h"
#include "remote/ModemLink.h"
#include "support/AssertCapture.h"
#include "support/LogCapture.h"
#include "support/ModemPowerBoard.h"
#include "support/SandboxRoot.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace modem_hook_test {

namespace {

constexpr int kLog = 5;

Tolm2Fw::ModemDetectionResult Sierra() {
    Tolm2Fw::ModemDetectionResult detected;
    detected.powerControl.gpios = {"115", "114", "85"};
    detected.powerControl.logId = kLog;
    detected.serialPorts = {"/dev/ttyACM0", "/dev/ttyACM3", true};
    return detected;
}

// The shell's installation of the modem module: on a board whose kernel shows no modem lines the
// process runs on without modem; with them the module is the remote link's modem, which hands
// out positive tickets (the remote link reads 0 as "none"), and the SMS sender of the commands.
TEST(ModemHook, WithoutTheModemsLinesNothingStartsAndWithThemTheModuleServesTheLinkAndTheSms) {
    const Tolm2Fw::ModuleHooks previousHooks = Tolm2Fw::moduleHooks();
    const platform::CommandServices previousServices = platform::commandServices();
    Tolm2Fw::installModemHook();
    const Tolm2Fw::ModemHook hook = Tolm2Fw::moduleHooks().modem;
    ASSERT_TRUE(hook.init && hook.addLedListeners && hook.addConnectionStateListener && hook.addSmsListener &&
                hook.addCallListener && hook.registerModemSettings && hook.startModule && hook.stopModule &&
                hook.releaseInstance);
    tolmtest::SandboxRoot root;
    {
        // The GPIO class is there, the modem's lines are not: they are looked for before anything
        // opens their files, so that their absence is no fault.
        root.dir().write("sys/class/gpio/export", "");
        tolmtest::LogCapture log(kLog);
        tolmtest::AssertCapture asserts;
        hook.init(kLog, Sierra(), "/etc/ppp/modem_vs_atilabel.txt");
        EXPECT_TRUE(log.contains("No modem on this board (/sys/class/gpio/gpio115/value missing) -> modem module "
                                 "not started\n"));
        EXPECT_EQ(0u, asserts.count()) << (asserts.count() ? asserts.messages().front() : "");
        EXPECT_EQ("115", tolmtest::TempDir::read(root.host("/sys/class/gpio/export")));
        // The remote link's "no modem", and steps that change nothing.
        EXPECT_EQ(nullptr, Tolm2_RSI2Mod::ModemLink::getInstance()->GetAppliedConfig());
        hook.addSmsListener([](const std::string&, const std::string&, const std::string&) {});
        hook.startModule();
        hook.stopModule();
        EXPECT_FALSE(log.contains("StartModule"));
    }

    tolmtest::ModemPowerBoard board(root, {"/dev/ttyACM0", "/dev/ttyACM3"});
    hook.init(kLog, Sierra(), "/etc/ppp/modem_vs_atilabel.txt");
    std::shared_ptr<Tolm2_RSI2Mod::ModemLink> link = Tolm2_RSI2Mod::ModemLink::getInstance();
    EXPECT_EQ(ModemManagerMod::SIERRA_HL8, link->GetModemType());
    EXPECT_EQ("", link->GetAppliedConfig()->m_apn); // the defaults until settings are applied
    EXPECT_EQ(1, link->RequestForConnection());
    EXPECT_EQ(2, link->RequestForConnection());
    link->AllowDisconnection(1);
    link->AllowDisconnection(2);
    EXPECT_FALSE(Tolm2Fw::ModemRegisteredWait()(0));

    const auto send = platform::commandServices().sendSms;
    ASSERT_TRUE(send);
    const auto badMode =
        tolmtest::Thrown<UtilsCpp::InvalidArgumentException>([&] { send("m", "+33612345678", "UTF-8", 7); });
    EXPECT_STREQ("Unknown SMS send mode : 7", badMode.GetMessage());
    // The module's own refusal: the modem is not registered.
    const auto notReady =
        tolmtest::Thrown<ModemMod::ModemNotReadyException>([&] { send("m", "+33612345678", "UTF-8", 2); });
    EXPECT_STREQ("Le modem n'est pas encore disponible (envoi de SMS).", notReady.GetMessage());

    (void)Tolm2_RSI2Mod::ModemLink::install(nullptr);
    (void)platform::installCommandServices(previousServices);
    (void)Tolm2Fw::installModuleHooks(previousHooks);
    ModemMod::Modem2::releaseInstance();
}

} // namespace

} // namespace modem_hook_test
