// The entry of the process tolmd.
#include "app/CommandLine.h"

#include <stdexcept>

int main(int argc, char** argv) {
    return Tolm2Fw::TolmdMain(
        argc, argv, [](bool, bool, const Tolm2Fw::AppContext::CliOptions&) -> std::unique_ptr<UtilsZXB::FwBaseContext> {
            throw std::runtime_error("the application context is not built yet");
        });
}
