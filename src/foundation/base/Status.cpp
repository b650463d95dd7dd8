#include "foundation/base/Status.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/base/Signal.h"

#include <cerrno>
#include <csignal>

U_AssertFunc g_assertImpl = U_SyslogErr;

void U_debugbreak() {
    // Deliberately empty: a breakpoint goes here.
}

int U_ErrorToExitStatus(int status) {
    if (status == 0)
        return 0;
    if (status > U_ERR_BAND_EXIT_STATUS && status <= U_ERR_BAND_EXIT_STATUS + 254)
        return status - U_ERR_BAND_EXIT_STATUS;
    return 1;
}

int U_SetSignalHandler(int signal, U_SignalHandler handler) {
    if (handler == nullptr)
        return EWINVAL;
    if (::signal(signal, handler) == SIG_ERR)
        return errno;
    return 0;
}

int U_SetTerminateSignalHandler(U_SignalHandler handler) {
    int ret = U_SetSignalHandler(SIGTERM, handler);
    if (ret != 0)
        return ret;
    return U_SetSignalHandler(SIGINT, handler);
}
