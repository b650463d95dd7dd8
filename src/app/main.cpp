// The entry of the process tolmd.
#include "app/AppContext.h"
#include "app/CommandLine.h"

#include <memory>

int main(int argc, char** argv) {
    return Tolm2Fw::TolmdMain(
        argc, argv,
        [](bool scriptsMissing, bool configMissing,
           const Tolm2Fw::AppContext::CliOptions& options) -> std::unique_ptr<UtilsZXB::FwBaseContext> {
            return std::make_unique<Tolm2Fw::AppContext>(scriptsMissing, configMissing, options);
        });
}
