// Installation of signal handlers, done by the start-up thread only: the disposition of a signal
// is process-wide.
#pragma once

using U_SignalHandler = void (*)(int signal);

// Installs a handler for one signal with signal(): 0; EWINVAL for a null handler (the disposition
// is then left unchanged); errno when signal() fails.
[[nodiscard]] int U_SetSignalHandler(int signal, U_SignalHandler handler);

// Installs the handler for SIGTERM, then for SIGINT; the first failure is returned and SIGINT is
// left untouched when SIGTERM failed.
[[nodiscard]] int U_SetTerminateSignalHandler(U_SignalHandler handler);
