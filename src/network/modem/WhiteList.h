// The numbers whose incoming SMS (and calls) the modem manager accepts. Anyone who knows the
// board's telephone number can send it an SMS, and an SMS can change the server, the access point
// or the firmware: only the numbers the installer listed are accepted, and an empty list accepts
// nobody. Numbers are compared byte for byte (international form, no normalisation).
//
// Locking: every operation takes the list's own recursive timed mutex within 100 ms, or throws
// UtilsCpp::LockException (30027) naming the operation and changes nothing. Callable from any
// thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ModemManagerMod {

class WhiteList {
public:
    static constexpr unsigned kLockTimeoutMs = 100;

    // Empties the list.
    void Clear();
    // Appends every number in order, unchanged (empty texts and duplicates too); returns how many.
    unsigned Add(const std::vector<std::string>& numbers);
    // Clear then Add under one hold of the lock; returns what Add returned.
    unsigned Replace(const std::vector<std::string>& numbers);
    // True when the number is one of the list's, byte for byte; never for an empty number, never
    // while the list is empty.
    bool IsAllowed(const std::string& number);

private:
    std::unique_lock<std::recursive_timed_mutex> lock(const char* operation);

    std::vector<std::string> m_numbers;
    std::recursive_timed_mutex m_mutex;
};

// The one list of the process, which the modem settings fill and every SMS path asks (the SMS
// path of the modem, the command set, the test SMS of the application shell). Never empty.
std::shared_ptr<WhiteList> sharedWhiteList();

} // namespace ModemManagerMod
