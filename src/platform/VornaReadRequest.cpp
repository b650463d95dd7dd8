#include "platform/ReadRequestParams.h"
#include "platform/Vorna.h"

namespace platform {

std::string Vorna::executeReadRequest(std::shared_ptr<ReadRequestParams> /*request*/,
                                      std::shared_ptr<UtilsCpp::JsonVal> /*output*/, int /*callerArg*/) {
    return "Protocol not handled";
}

} // namespace platform
