// The remote command set as the factory of command execution: every request of the built-in
// script name (MQTT control messages, command files, SMS, the Modbus slave) reaches
// Tolm2CmdSMS::MakeCommand through it.
//
// Threads: installCommandSetHook runs on the frame's thread before the context is built.
#pragma once

namespace Tolm2Fw {

// Installs the command factory among the command services (the script module, the SMS sending and
// the board actions already installed are kept).
void installCommandSetHook();

} // namespace Tolm2Fw
