#include "network/modem/WhiteList.h"

#include "foundation/utils/Exceptions.h"

#include <algorithm>
#include <chrono>

namespace ModemManagerMod {

std::unique_lock<std::recursive_timed_mutex> WhiteList::lock(const char* operation) {
    std::unique_lock<std::recursive_timed_mutex> hold(m_mutex, std::defer_lock);
    if (!hold.try_lock_for(std::chrono::milliseconds(kLockTimeoutMs)))
        throw UtilsCpp::LockException(UtilsCpp::GetStdExceptionMsg(operation, __FILE__, __LINE__));
    return hold;
}

void WhiteList::Clear() {
    auto hold = lock("Clear");
    m_numbers.clear();
}

unsigned WhiteList::Add(const std::vector<std::string>& numbers) {
    auto hold = lock("Add");
    m_numbers.insert(m_numbers.end(), numbers.begin(), numbers.end());
    return static_cast<unsigned>(numbers.size());
}

unsigned WhiteList::Replace(const std::vector<std::string>& numbers) {
    auto hold = lock("Replace");
    Clear();
    return Add(numbers);
}

bool WhiteList::IsAllowed(const std::string& number) {
    auto hold = lock("IsAllowed");
    if (number.empty())
        return false;
    return std::find(m_numbers.begin(), m_numbers.end(), number) != m_numbers.end();
}

std::shared_ptr<WhiteList> sharedWhiteList() {
    static const std::shared_ptr<WhiteList> list = std::make_shared<WhiteList>();
    return list;
}

} // namespace ModemManagerMod
