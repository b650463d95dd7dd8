// The entry of the process tolmd.
#include "app/AllocatorSettings.h"
#include "app/AppContext.h"
#include "app/CommandLine.h"
#include "app/CommandSetHook.h"
#include "app/DevicePagesHook.h"
#include "app/DeviceScannerHook.h"
#include "app/DiagnosticSignals.h"
#include "app/EthernetHook.h"
#include "app/FwBase.h"
#include "app/InputsHook.h"
#include "app/LedsHook.h"
#include "app/LegacyZxbDatabase.h"
#include "app/MigrationHook.h"
#include "app/ModemHook.h"
#include "app/RemoteLinkHook.h"
#include "app/ScriptsHook.h"
#include "app/StartStepHooks.h"
#include "app/WebModelHook.h"
#include "app/WebServerHook.h"
#include "foundation/base/NetworkControl.h"
#include "remote/Tolm2ConnectionFactory.h"

#include <locale>
#include <memory>

namespace {

// The character-class facet of the global locale fills its narrowing table lazily, one entry at a
// time, from whichever thread asks first (every regular expression compiled asks): two threads
// compiling at once write the same entries unsynchronised. Filled once here, before any thread
// starts, the table is only read afterwards.
void FillNarrowTable() {
    const auto& ctype = std::use_facet<std::ctype<char>>(std::locale());
    for (int c = 1; c < 256; ++c)
        (void)ctype.narrow(static_cast<char>(c), '\0');
}

} // namespace

int main(int argc, char** argv) {
    // Before any thread.
    Tolm2Fw::applyAllocatorSettings();
    // The board's interfaces, or the sandbox's records of them: chosen once, from the board root.
    U_NetIfChooseLayer();
    // Before any thread starts, so that every thread inherits it.
    UtilsZXB::FwBase_HoldStopSignals();
    FillNarrowTable();
    Tolm2Fw::installStartStepHooks();
    // The modem first: the remote link, the command services and the web pages made later reach
    // it through the link and the services it installs.
    Tolm2Fw::installModemHook();
    Tolm2Fw::installRemoteLinkHook(
        [](int logModule) { return std::make_unique<Tolm2_RSI2Mod::Tolm2ConnectionFactory>(logModule); });
    Tolm2Fw::installPermanentMqttServices();
    Tolm2Fw::installDeviceScanner();
    Tolm2Fw::installCommandSetHook();
    Tolm2Fw::installLedsHook();
    Tolm2Fw::installDiagnosticSignalsHook();
    Tolm2Fw::installInputsHook();
    Tolm2Fw::installEthernetHook();
    Tolm2Fw::installWebServerHook();
    // A due migration waits for the modem's registration before it asks for the connection.
    Tolm2Fw::V1ToV2Migration::Services migration;
    migration.database = std::make_shared<Tolm2Fw::LegacyZxbDatabase>();
    migration.waitModemRegistered = Tolm2Fw::ModemRegisteredWait();
    Tolm2Fw::installMigrationHook(migration);
    Tolm2Fw::installWebModelHook();
    Tolm2Fw::installScriptsHook();
    Tolm2Fw::installDevicePagesHook();
    return Tolm2Fw::TolmdMain(
        argc, argv,
        [](bool scriptsMissing, bool configMissing,
           const Tolm2Fw::AppContext::CliOptions& options) -> std::unique_ptr<UtilsZXB::FwBaseContext> {
            return std::make_unique<Tolm2Fw::AppContext>(scriptsMissing, configMissing, options);
        });
}
