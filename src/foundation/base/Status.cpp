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

namespace {

struct StatusNameRow {
    int status;
    const char* name;
};

constexpr StatusNameRow kStatusNames[] = {
    {EWDEF, "EWDEF"},
    {EWNOMEM, "EWNOMEM"},
    {EWNOTIMPL, "EWNOTIMPL"},
    {EWINVAL, "EWINVAL"},
    {EWOVERFLOW, "EWOVERFLOW"},
    {EWRANGE, "EWRANGE"},
    {EWSTATE, "EWSTATE"},
    {EWNOTAUTHORIZED, "EWNOTAUTHORIZED"},
    {EWNOTINIT, "EWNOTINIT"},
    {EWALREADY, "EWALREADY"},
    {EWINPROGRESS, "EWINPROGRESS"},
    {EWCANCELED, "EWCANCELED"},
    {EWNOTRECOVERABLE, "EWNOTRECOVERABLE"},
    {EWTIMEDOUT, "EWTIMEDOUT"},
    {EWTRYAGAIN, "EWTRYAGAIN"},
    {EWBUSY, "EWBUSY"},
    {EWMALFORMED, "EWMALFORMED"},
    {EWCHECKSUM, "EWCHECKSUM"},
    {EWDECODE, "EWDECODE"},
    {EWBUF2SHORT, "EWBUF2SHORT"},
    {EWNOROOM, "EWNOROOM"},
    {EWFULL, "EWFULL"},
    {EWEMPTY, "EWEMPTY"},
    {EWINDEX, "EWINDEX"},
    {EWNODATA, "EWNODATA"},
    {EWDATAEXISTS, "EWDATAEXISTS"},
    {EWIO, "EWIO"},
    {EWEOF, "EWEOF"},
    {EWREAD, "EWREAD"},
    {EWWRITE, "EWWRITE"},
    {EWPOLLERR, "EWPOLLERR"},
    {EWPOLLHUP, "EWPOLLHUP"},
    {EWPOLLNVAL, "EWPOLLNVAL"},
    {EWFS, "EWFS"},
    {EWNOFILE, "EWNOFILE"},
    {EWEXISTS, "EWEXISTS"},
    {EWISDIR, "EWISDIR"},
    {EWNOTREG, "EWNOTREG"},
    {EWTHREADRUNNING, "EWTHREADRUNNING"},
    {EWNOTJOINED, "EWNOTJOINED"},
};

} // namespace

const char* U_StatusName(int status) {
    for (const StatusNameRow& row : kStatusNames) {
        if (row.status == status)
            return row.name;
    }
    return nullptr;
}
