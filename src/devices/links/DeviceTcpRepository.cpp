#include "devices/links/DeviceTcpRepository.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Mutex.h"
#include "gateway/Logger.h"

#include <exception>
#include <set>
#include <string>
#include <tuple>

namespace Device {

namespace {
constexpr uint32_t kLockTimeoutMs = 5000;
} // namespace

// The entries and their lock live apart from the repository object, so that a handle dropped
// after the repository is gone finds out safely instead of reaching freed memory.
struct DeviceTcpRepository::Core {
    Core(int logId, uint32_t lockTimeoutMs) : m_logId(logId), m_lockTimeoutMs(lockTimeoutMs) {}

    // The entry of the peer, lent now (created with a closed link at first use); the lock is held.
    // TryAgainException while another user holds the link.
    Item& take(const sockaddr_in& peer);
    void release(const sockaddr_in& peer, bool closeLink, DeviceTCP* link, Item* lent);
    void releaseWithoutLock(const std::string& name, bool closeLink, DeviceTCP* link, Item* lent);

    int m_logId;
    uint32_t m_lockTimeoutMs;
    std::map<sockaddr_in, Item, UtilsCpp::Less<sockaddr_in>> m_items;
    std::recursive_timed_mutex m_mutex;
};

DeviceTcpRepository::DeviceTcpRepository(int logId) : DeviceTcpRepository(logId, kLockTimeoutMs) {}

DeviceTcpRepository::DeviceTcpRepository(int logId, uint32_t lockTimeoutMs)
    : m_core(std::make_shared<Core>(logId, lockTimeoutMs)) {}

std::recursive_timed_mutex& DeviceTcpRepository::itemsMutex() {
    return m_core->m_mutex;
}

DeviceTcpRepository::Item& DeviceTcpRepository::Core::take(const sockaddr_in& peer) {
    TRI_LOG(m_logId, LOG_LEVEL_DEBUG, "Create TCP connection to " << UtilsCpp::ToString(peer) << "...");
    const uint32_t now = U_GetTickCount();
    auto it = m_items.find(peer);
    if (it == m_items.end()) {
        bool inserted = false;
        std::tie(it, inserted) = m_items.try_emplace(peer);
        U_ASSERT(inserted);
        it->second.device = std::make_shared<DeviceTCP>(peer, m_logId);
        it->second.preemptTick = now;
        TRI_LOG(m_logId, LOG_LEVEL_DEBUG,
                "Create TCP connection to " << UtilsCpp::ToString(peer) << " -> create new one");
    } else if (!it->second.available.load()) {
        throw UtilsCpp::TryAgainException("TCP device is preempted for " +
                                          std::to_string(U_TickElapsed(it->second.preemptTick, now)) + "ms");
    } else {
        it->second.available.store(false);
        it->second.preemptTick = now;
        TRI_LOG(m_logId, LOG_LEVEL_DEBUG,
                "Create TCP connection to " << UtilsCpp::ToString(peer) << " -> reuse existing one");
    }
    U_ASSERT(it->second.device != nullptr);
    return it->second;
}

std::shared_ptr<DeviceTCP> DeviceTcpRepository::preempt(const sockaddr_in& peer, bool closeOnRelease) {
    Core& core = *m_core;
    UtilsCpp::TimedLockGuard<> lock(core.m_mutex, core.m_lockTimeoutMs);
    Item& item = core.take(peer);
    // The handle gives the link back when its last copy goes. It keeps the link alive meanwhile,
    // and without a repository any more the link simply goes with it, which closes it.
    std::weak_ptr<Core> owner = m_core;
    auto giveBack = [owner, peer, closeOnRelease, keepAlive = item.device, lent = &item](DeviceTCP* link) {
        if (auto core = owner.lock())
            core->release(peer, closeOnRelease, link, lent);
    };
    return std::shared_ptr<DeviceTCP>(item.device.get(), std::move(giveBack));
}

void DeviceTcpRepository::lend(const sockaddr_in& peer, bool closeOnRelease, Loan& loan) {
    U_ASSERT(!loan);
    Core& core = *m_core;
    UtilsCpp::TimedLockGuard<> lock(core.m_mutex, core.m_lockTimeoutMs);
    Item& item = core.take(peer);
    loan.link = item.device.get();
    loan.peer = peer;
    loan.closeOnRelease = closeOnRelease;
    loan.item = &item;
}

void DeviceTcpRepository::giveBack(Loan& loan) noexcept {
    if (!loan)
        return;
    m_core->release(loan.peer, loan.closeOnRelease, loan.link, loan.item);
    loan = Loan{};
}

void DeviceTcpRepository::release(const sockaddr_in& peer, bool closeLink, DeviceTCP* link) {
    m_core->release(peer, closeLink, link, nullptr);
}

void DeviceTcpRepository::Core::release(const sockaddr_in& peer, bool closeLink, DeviceTCP* link, Item* lent) {
    try {
        // Every request gives its link back: the peer's name is made only for a line that is
        // written, or for a failure.
        if (!UtilsCpp::TryLockFor(m_mutex, m_lockTimeoutMs)) {
            releaseWithoutLock(UtilsCpp::ToString(peer), closeLink, link, lent);
            return;
        }
        std::lock_guard<std::recursive_timed_mutex> lock(m_mutex, std::adopt_lock);
        try {
            auto it = m_items.find(peer);
            if (it == m_items.end())
                throw UtilsCpp::IndexOutOfRangeException(UtilsCpp::ToString(peer));
            Item& item = it->second;
            U_ASSERT(!item.available.load());
            U_ASSERT(item.device);
            TRI_LOG(m_logId, LOG_LEVEL_DEBUG, "Release TCP connection to " << UtilsCpp::ToString(peer) << "...");
            item.available.store(true);
            if (closeLink && item.device && item.device->isOpened())
                item.device->close();
            if (item.device && item.device->isOpened())
                TRI_LOG(m_logId, LOG_LEVEL_DEBUG,
                        "Release TCP connection to " << UtilsCpp::ToString(peer) << " -> keep it opened");
            else
                TRI_LOG(m_logId, LOG_LEVEL_DEBUG,
                        "Release TCP connection to " << UtilsCpp::ToString(peer)
                                                     << " -> done, but has been closed by user");
        } catch (const std::exception& e) {
            TRI_LOG(m_logId, LOG_LEVEL_WARNING,
                    "Exception releasing TCP connection to " << UtilsCpp::ToString(peer) << " -> " << e.what());
        }
    } catch (...) {
        // Dropping a handle must never throw, whatever failed while logging.
    }
}

// The lock is stuck with another thread: the link is still this borrower's alone, so it can be
// closed here, and the entry is freed last so that nobody else gets the link before that.
void DeviceTcpRepository::Core::releaseWithoutLock(const std::string& name, bool closeLink, DeviceTCP* link,
                                                   Item* lent) {
    TRI_LOG(m_logId, LOG_LEVEL_WARNING,
            "Exception releasing TCP connection to " << name << " -> " << UtilsCpp::Internal::kTimedLockFailed);
    if (lent == nullptr)
        return;
    if (closeLink && link != nullptr && link->isOpened())
        link->close();
    lent->available.store(true);
}

void DeviceTcpRepository::cleanObsoletedEntries(const std::vector<sockaddr_in>& peers) {
    Core& core = *m_core;
    UtilsCpp::TimedLockGuard<> lock(core.m_mutex, core.m_lockTimeoutMs);
    const std::set<sockaddr_in, UtilsCpp::Less<sockaddr_in>> kept(peers.begin(), peers.end());
    size_t deleted = 0;
    for (auto it = core.m_items.begin(); it != core.m_items.end();) {
        if (it->second.available.load() && kept.count(it->first) == 0) {
            it = core.m_items.erase(it);
            ++deleted;
        } else {
            ++it;
        }
    }
    TRI_LOG(core.m_logId, LOG_LEVEL_INFO, deleted << " entries deleted in repository");
}

} // namespace Device
