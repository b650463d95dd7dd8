// The entry of the process tolmd.
#include "app/AppContext.h"
#include "app/CommandLine.h"
#include "app/InputsHook.h"
#include "app/LedsHook.h"
#include "app/RemoteLinkHook.h"
#include "remote/Tolm2ConnectionFactory.h"

#include <memory>

int main(int argc, char** argv) {
    Tolm2Fw::installRemoteLinkHook(
        [](int logModule) { return std::make_unique<Tolm2_RSI2Mod::Tolm2ConnectionFactory>(logModule); });
    Tolm2Fw::installLedsHook();
    Tolm2Fw::installInputsHook();
    return Tolm2Fw::TolmdMain(
        argc, argv,
        [](bool scriptsMissing, bool configMissing,
           const Tolm2Fw::AppContext::CliOptions& options) -> std::unique_ptr<UtilsZXB::FwBaseContext> {
            return std::make_unique<Tolm2Fw::AppContext>(scriptsMissing, configMissing, options);
        });
}
