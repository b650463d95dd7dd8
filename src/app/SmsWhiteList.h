// The modem manager's rule for the senders of received SMS, as the shell needs it: the modem
// module applies it to every SMS before any SMS listener sees it, and the SIGUSR2 test SMS goes
// through the same rule. The rule is the one white list of the process
// (ModemManagerMod::sharedWhiteList, network/modem/WhiteList.h): only the listed numbers, never
// the empty sender, nobody while the list is empty. Tests may install another rule.
// RegisterWhiteListSettings keeps that list equal to the "whiteList" member of the modem
// settings, whether or not the modem module is built in.
//
// Threads: IsAllowed may be called from any thread. The installed rule is handed out as a shared
// pointer, so a caller keeps it alive while another one is installed.
#pragma once

#include <memory>
#include <string>

namespace platform {
class DeviceConfigFile;
} // namespace platform

namespace Tolm2Fw {

class SmsWhiteList {
public:
    virtual ~SmsWhiteList() = default;

    // True for a listed number only. UtilsCpp::LockException when the list's lock is not taken
    // in time.
    virtual bool IsAllowed(const std::string& number) = 0;

    // The installed rule; the one over the process's white list when none is installed. Never
    // empty.
    static std::shared_ptr<SmsWhiteList> getInstance();
    // Installs the rule (an empty pointer puts back the one over the process's white list) and
    // returns the one it replaces (empty when none was installed).
    static std::shared_ptr<SmsWhiteList> install(std::shared_ptr<SmsWhiteList> list);
};

// Registers on `file` a listener of the modem settings that replaces the process's white list
// with the numbers of every record it is handed (a null record empties it), and hands it the
// record in force at once. Runs on the frame's thread before the settings are loaded; the
// listener then runs on the thread that applies each record. UtilsCpp::LockException when the
// list's lock is not taken in time (the record is then refused).
void RegisterWhiteListSettings(platform::DeviceConfigFile& file);

} // namespace Tolm2Fw
