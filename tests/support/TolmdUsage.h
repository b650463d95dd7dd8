// The usage text tolmd prints for -h and --help, byte for byte, as the tests of the parser and of
// the running program expect it. Header only.
#pragma once

#include <string>

namespace tolmtest {

inline const std::string kTolmdUsage = "Usage : tolmd [options]\n"
                                       "        tolmd -v\n"
                                       "\n"
                                       "Options :\n"
                                       "\t--no_pwd_for_root\n"
                                       "\t--disable_all_net_conf\n"
                                       "\t--disable_startup_net_conf\n"
                                       "\t--no_low_power\n"
                                       "\t--no_detect_crash\n"
                                       "\t--no_ntp\n"
                                       "\t--cmd_reboot_is_only_restart\n"
                                       "\t--sim_periodic_change_for_pulse\n"
                                       "\t--log_all_modbus_frames\n"
                                       "\t--log_diag\n"
                                       "\n";

} // namespace tolmtest
