#include "app/CommandSetHook.h"

#include "platform/CommandServices.h"
#include "remote/commands/MakeCommand.h"

#include <utility>

namespace Tolm2Fw {

void installCommandSetHook() {
    platform::CommandServices services = platform::commandServices();
    services.makeCommand = [](platform::CommandOrigin origin, const std::string& name,
                              std::shared_ptr<UtilsCpp::JsonVal> params, uint8_t blankSeparated, int logModule) {
        return Tolm2CmdSMS::MakeCommand(origin, name, std::move(params), blankSeparated != 0, logModule);
    };
    (void)platform::installCommandServices(std::move(services));
}

} // namespace Tolm2Fw
