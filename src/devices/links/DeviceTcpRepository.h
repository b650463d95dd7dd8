// The TCP links of a TCP master, one per peer address, each lent to one user at a time.
//
// preempt lends the peer's link (creating it, closed, at first use) through a handle: when the
// last copy of the handle goes, the link comes back to the repository instead of being deleted,
// and is closed then when the borrower asked for it. A second user of a lent peer is refused with
// TryAgainException until the link is back. The repository owns the links; a handle keeps its
// link alive, so a handle dropped after the repository is gone only closes that link.
//
// Locking: one recursive timed mutex guards the entries; every operation takes it within 5000 ms.
// A lent link is used by its borrower alone and needs no lock. Any thread may call any operation
// and drop a handle.
//
// A borrower that owns the repository and lends a link for every request (the TCP master's
// polling) can take it through lend instead: a loan record without a handle, so no allocation and
// no reference count per loan, given back by giveBack exactly once, before the repository goes.
#pragma once

#include "devices/links/DeviceTCP.h"
#include "foundation/utils/SocketServer.h"

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace Device {

class DeviceTcpRepository {
public:
    explicit DeviceTcpRepository(int logId);
    DeviceTcpRepository(const DeviceTcpRepository&) = delete;
    DeviceTcpRepository& operator=(const DeviceTcpRepository&) = delete;

    // The peer's link, open or closed as its last user left it (a new one is closed). Throws
    // LockException "TimedLockable::Lock failed" when the lock is not had within 5000 ms, and
    // TryAgainException "TCP device is preempted for <n>ms" while another user holds the link.
    std::shared_ptr<DeviceTCP> preempt(const sockaddr_in& peer, bool closeOnRelease);

private:
    struct Item;

public:
    // A link lent without a handle: empty when default-made or given back.
    struct Loan {
        DeviceTCP* link = nullptr;
        explicit operator bool() const { return link != nullptr; }

    private:
        friend class DeviceTcpRepository;
        sockaddr_in peer{};
        bool closeOnRelease = false;
        Item* item = nullptr;
    };
    // The peer's link as preempt lends it (the same failures), recorded in `loan`, which must be
    // empty; the link stays lent until giveBack.
    void lend(const sockaddr_in& peer, bool closeOnRelease, Loan& loan);
    // Gives a loan's link back as a handle's last copy would, and empties the loan. Nothing for
    // an empty loan; never throws.
    void giveBack(Loan& loan) noexcept;
    // Takes the link back (closing it when `closeLink`); what the handle calls. Never throws:
    // failures are logged. When the handle's release cannot take the lock within 5000 ms, the
    // entry is freed all the same (and the link closed when asked), without the lock.
    void release(const sockaddr_in& peer, bool closeLink, DeviceTCP* link);
    // Removes the free entries whose peer is not in `peers` (their links close); entries in use
    // stay. Throws LockException when the lock is not had in time.
    void cleanObsoletedEntries(const std::vector<sockaddr_in>& peers);

protected:
    // For tests: a shorter lock limit, and the mutex itself to hold it from outside.
    DeviceTcpRepository(int logId, uint32_t lockTimeoutMs);
    std::recursive_timed_mutex& itemsMutex();

private:
    // One peer's link. `available` is atomic so that a release that could not take the lock still
    // frees the entry; everything else is read and written under the lock.
    struct Item {
        std::shared_ptr<DeviceTCP> device;
        std::atomic<bool> available{false};
        uint32_t preemptTick = 0; // monotonic milliseconds when the current or last user took it
    };
    struct Core;
    std::shared_ptr<Core> m_core;
};

} // namespace Device
