// The entry of the process tolmd.
#include "app/AppContext.h"
#include "app/CommandLine.h"
#include "app/RemoteLinkHook.h"
#include "remote/Tolm2ConnectionFactory.h"

#include <memory>

int main(int argc, char** argv) {
    // The remote link builds the strategies of its runs with the application's factory.
    Tolm2Fw::installRemoteLinkHook([](int logModule) -> std::unique_ptr<RSI2Mod::ConnectionFactory> {
        return std::make_unique<Tolm2_RSI2Mod::Tolm2ConnectionFactory>(logModule);
    });
    return Tolm2Fw::TolmdMain(
        argc, argv,
        [](bool scriptsMissing, bool configMissing,
           const Tolm2Fw::AppContext::CliOptions& options) -> std::unique_ptr<UtilsZXB::FwBaseContext> {
            return std::make_unique<Tolm2Fw::AppContext>(scriptsMissing, configMissing, options);
        });
}
