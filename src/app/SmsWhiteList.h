// The modem manager's rule for the senders of received SMS, as the shell needs it: the modem
// module applies it to every SMS before any SMS listener sees it, and the SIGUSR2 test SMS goes
// through the same rule. The modem module lives in a library built on this one: it implements
// SmsWhiteList over the numbers of its settings and the application shell installs it; until then
// the rule runs over no number at all.
//
// Threads: IsAllowed may be called from any thread. The installed list is handed out as a shared
// pointer, so a caller keeps it alive while another one is installed.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace Tolm2Fw {

class SmsWhiteList {
public:
    virtual ~SmsWhiteList() = default;

    // An empty list admits every number; a non-empty one admits only the numbers it holds, and
    // never the empty number. UtilsCpp::LockException when the list's lock is not taken in time.
    virtual bool IsAllowed(const std::string& number) = 0;

    // The installed list; one without numbers when none is installed. Never empty.
    static std::shared_ptr<SmsWhiteList> getInstance();
    // Installs the list (an empty pointer puts back the one without numbers) and returns the one
    // it replaces (empty when none was installed).
    static std::shared_ptr<SmsWhiteList> install(std::shared_ptr<SmsWhiteList> list);
};

// The rule over a fixed list of numbers.
class NumberWhiteList : public SmsWhiteList {
public:
    explicit NumberWhiteList(std::vector<std::string> numbers = {}) : m_numbers(std::move(numbers)) {}
    bool IsAllowed(const std::string& number) override;

private:
    std::vector<std::string> m_numbers;
};

} // namespace Tolm2Fw
