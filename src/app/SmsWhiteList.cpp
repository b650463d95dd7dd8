#include "app/SmsWhiteList.h"

#include <algorithm>
#include <mutex>

namespace Tolm2Fw {

namespace {

std::mutex g_listMutex;
std::shared_ptr<SmsWhiteList> g_list;

} // namespace

bool NumberWhiteList::IsAllowed(const std::string& number) {
    if (m_numbers.empty())
        return true;
    if (number.empty())
        return false;
    return std::find(m_numbers.begin(), m_numbers.end(), number) != m_numbers.end();
}

std::shared_ptr<SmsWhiteList> SmsWhiteList::getInstance() {
    static const std::shared_ptr<SmsWhiteList> noNumbers = std::make_shared<NumberWhiteList>();
    std::lock_guard<std::mutex> lock(g_listMutex);
    return g_list ? g_list : noNumbers;
}

std::shared_ptr<SmsWhiteList> SmsWhiteList::install(std::shared_ptr<SmsWhiteList> list) {
    std::lock_guard<std::mutex> lock(g_listMutex);
    std::shared_ptr<SmsWhiteList> previous = std::move(g_list);
    g_list = std::move(list);
    return previous;
}

} // namespace Tolm2Fw
