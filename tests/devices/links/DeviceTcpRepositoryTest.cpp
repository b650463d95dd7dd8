/*
 * Checks how DeviceTcpRepository lends one TCP link per peer address, mostly against loopback
 * listeners. A link goes out through preempt, which returns a shared handle, or through lend,
 * which fills a Loan, and comes back when the last handle goes or giveBack is called. Tests keep
 * the raw link pointer across a release and compare it with the next preempt to tell a reused
 * entry from a new one. Whether a socket was really closed is judged from the accepted far end,
 * and lock failures are provoked by a helper thread that sits on the repository's mutex.
 */
#include "devices/links/DeviceTcpRepository.h"

#include "foundation/base/Status.h"
#include "foundation/utils/Exceptions.h"
#include "gateway/Logger.h"
#include "support/Loopback.h"
#include "support/ScopedFd.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace device_tcp_repository_test {

namespace {

using Device::DeviceTcpRepository;
using tolmtest::ScopedFd;

constexpr int kLog = trivial_logger::log_names::LOG_MODULE_MODBUS;

sockaddr_in Peer(uint16_t port, const char* ip = "127.0.0.1") {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port must be in network order: 502 is 0x01F6, and left unswapped on a little-endian host
    // it would be read as 0xF601, port 62977.
    addr.sin_port = htons(port);
    EXPECT_EQ(inet_pton(AF_INET, ip, &addr.sin_addr), 1);
    return addr;
}

// True once the far end sees the end of the stream within the limit.
bool SeesEndOfStream(int fd, int timeoutMs = 2000) {
    pollfd p{fd, POLLIN, 0};
    // A timeout gives 0 and an error gives -1, so both count as no end seen.
    if (poll(&p, 1, timeoutMs) != 1)
        return false;
    char byte = 0;
    // Only an orderly close makes recv return 0. A waiting data byte returns 1, and is consumed,
    // while a reset returns -1; both yield false.
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

// A repository with a short lock limit whose mutex a test can hold from another thread.
class StallableRepository : public DeviceTcpRepository {
public:
    explicit StallableRepository(uint32_t lockTimeoutMs) : DeviceTcpRepository(kLog, lockTimeoutMs) {}
    using DeviceTcpRepository::itemsMutex;
};

// Holds the repository's mutex on a thread of its own until the object goes.
class LockHolder {
public:
    // Returns only once the other thread owns the mutex, so a test can rely on it being stuck from
    // the next statement on. A separate thread is needed because the mutex is recursive: held by
    // the test's own thread, it would simply be locked again.
    explicit LockHolder(std::recursive_timed_mutex& mutex) {
        m_thread = std::thread([this, &mutex] {
            std::unique_lock<std::recursive_timed_mutex> held(mutex);
            std::unique_lock<std::mutex> lock(m_m);
            m_held = true;
            m_cv.notify_all();
            // Waiting gives up m_m but not the repository's mutex, which stays locked until m_done
            // is set.
            m_cv.wait(lock, [this] { return m_done; });
        });
        std::unique_lock<std::mutex> lock(m_m);
        m_cv.wait(lock, [this] { return m_held; });
    }
    // The join means the repository's mutex is free again when the destructor returns, so that
    // mutex must outlive this object.
    ~LockHolder() {
        {
            std::lock_guard<std::mutex> lock(m_m);
            m_done = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_m;
    std::condition_variable m_cv;
    // Both flags are guarded by m_m and serve as wait predicates, so a spurious wakeup or an early
    // notify does no harm.
    bool m_held = false;
    bool m_done = false;
    std::thread m_thread;
};

TEST(TcpRepository, ASecondUserOfAHeldPeerIsRefusedUntilTheLastHandleGoes) {
    DeviceTcpRepository repository(kLog);
    auto first = repository.preempt(Peer(502), false);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->isOpened());
    EXPECT_EQ(first->getName(), "127.0.0.1:502");
    Device::DeviceTCP* link = first.get();

    auto e = tolmtest::Thrown<UtilsCpp::TryAgainException>([&] { (void)repository.preempt(Peer(502), false); });
    EXPECT_EQ(e.GetCode(), EWTRYAGAIN);
    EXPECT_TRUE(std::regex_match(std::string(e.GetMessage()), std::regex("TCP device is preempted for [0-9]+ms")))
        << e.GetMessage();

    // The copy shares ownership with the first handle, so resetting one of them does not end the
    // loan.
    auto copy = first;
    first.reset();
    EXPECT_THROW((void)repository.preempt(Peer(502), false), UtilsCpp::TryAgainException); // a copy still holds it
    copy.reset();
    auto again = repository.preempt(Peer(502), false);
    EXPECT_EQ(again.get(), link);
}

TEST(TcpRepository, AReturnedLinkComesBackOpenOrClosedAsTheBorrowerAsked) {
    for (bool closeOnRelease : {false, true}) {
        SCOPED_TRACE(closeOnRelease ? "close on release" : "keep open");
        tolmtest::LoopbackListener listener;
        DeviceTcpRepository repository(kLog);
        auto handle = repository.preempt(Peer(listener.port()), closeOnRelease);
        handle->open();
        ScopedFd far(listener.accept());
        ASSERT_GE(far.get(), 0);
        Device::DeviceTCP* link = handle.get();
        handle.reset();

        // The previous handle had to be reset first, or this call would throw TryAgainException.
        handle = repository.preempt(Peer(listener.port()), false);
        EXPECT_EQ(handle.get(), link);
        EXPECT_EQ(handle->isOpened(), !closeOnRelease);
        // In the keep-open round no end arrives and the whole limit is waited out, hence 200 ms
        // instead of the default 2000.
        EXPECT_EQ(SeesEndOfStream(far.get(), 200), closeOnRelease);
    }
}

TEST(TcpRepository, PeersDifferingOnlyInPortOrAddressHaveLinksOfTheirOwn) {
    DeviceTcpRepository repository(kLog);
    // All three handles are held at once, so a key that ignored the port or the address would
    // already make a later preempt throw.
    auto a = repository.preempt(Peer(502), false);
    auto b = repository.preempt(Peer(503), false);
    auto c = repository.preempt(Peer(502, "127.0.0.2"), false);
    EXPECT_NE(a.get(), b.get());
    EXPECT_NE(a.get(), c.get());
    EXPECT_EQ(b->getName(), "127.0.0.1:503");
    EXPECT_EQ(c->getName(), "127.0.0.2:502");
}

TEST(TcpRepository, CleaningRemovesFreeEntriesOfUnlistedPeersAndKeepsLentOnes) {
    tolmtest::LoopbackListener listener;
    DeviceTcpRepository repository(kLog);
    auto gone = repository.preempt(Peer(listener.port()), false);
    gone->open();
    ScopedFd goneFar(listener.accept());
    ASSERT_GE(goneFar.get(), 0);
    gone.reset();
    auto listed = repository.preempt(Peer(1502), false);
    Device::DeviceTCP* listedLink = listed.get();
    // Freed before the cleaning, so that this entry survives because it is listed and not because
    // it is lent.
    listed.reset();
    auto lent = repository.preempt(Peer(2502), false);
    Device::DeviceTCP* lentLink = lent.get();

    repository.cleanObsoletedEntries({Peer(1502)});
    EXPECT_TRUE(SeesEndOfStream(goneFar.get())); // its link was destroyed, closing the socket
    // The temporary handle dies at the end of this statement, leaving the entry free for the next
    // cleaning.
    EXPECT_EQ(repository.preempt(Peer(1502), false).get(), listedLink);

    repository.cleanObsoletedEntries({}); // only the lent entry is left
    lent.reset();
    EXPECT_EQ(repository.preempt(Peer(2502), false).get(), lentLink);
}

TEST(TcpRepository, ManyThreadsNeverHoldOnePeerTogether) {
    DeviceTcpRepository repository(kLog);
    const sockaddr_in peers[2] = {Peer(502), Peer(503)};
    std::atomic<int> holders[2] = {0, 0};
    std::atomic<int> overlaps{0};
    std::atomic<int> lent{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 1000; ++i) {
                // Threads alternate between the peers: thread 0 goes 0, 1, 0 and thread 1 goes 1,
                // 0, 1, so four threads start on each.
                const int p = (t + i) % 2;
                try {
                    auto handle = repository.preempt(peers[p], (i % 3) == 0);
                    // fetch_add returns the count before the increment; anything but 0 means
                    // another borrower is inside at the same time.
                    if (holders[p].fetch_add(1) != 0)
                        ++overlaps;
                    handle->setReadTimeout(i); // the borrower alone touches the link
                    // Must come before the handle dies at the end of the try block. Otherwise the
                    // next borrower could still find the count at 1 and report a false overlap.
                    holders[p].fetch_sub(1);
                    ++lent;
                } catch (const UtilsCpp::TryAgainException&) {
                    // another thread holds the peer: the next round tries again
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_GT(lent.load(), 0);
    EXPECT_NO_THROW((void)repository.preempt(peers[0], false)); // nothing stayed lent
    EXPECT_NO_THROW((void)repository.preempt(peers[1], false));
}

TEST(TcpRepository, AStuckLockFailsPreemptAndCleaningButAReleaseStillFreesAndClosesTheLink) {
    tolmtest::LoopbackListener listener;
    StallableRepository repository(100);
    auto handle = repository.preempt(Peer(listener.port()), true);
    handle->open();
    ScopedFd far(listener.accept());
    ASSERT_GE(far.get(), 0);
    Device::DeviceTCP* link = handle.get();
    {
        LockHolder stuck(repository.itemsMutex());
        // Peer 1 is not lent, so the failure can only come from the lock, after the 100 ms limit.
        auto e = tolmtest::Thrown<UtilsCpp::LockException>([&] { (void)repository.preempt(Peer(1), false); });
        EXPECT_NE(std::string(e.what()).find("TimedLockable::Lock failed"), std::string::npos);
        EXPECT_THROW(repository.cleanObsoletedEntries({}), UtilsCpp::LockException);
        handle.reset(); // logged, never thrown
        // The raw pointer is still valid here because the repository keeps the link after its
        // release.
        EXPECT_FALSE(link->isOpened());
        EXPECT_TRUE(SeesEndOfStream(far.get()));
    }
    // The holder has been joined by now. Getting the same link back shows that the release took
    // effect although the lock was stuck.
    auto again = repository.preempt(Peer(listener.port()), false);
    EXPECT_EQ(again.get(), link);
}

TEST(TcpRepository, AHandleThatOutlivesItsRepositoryKeepsItsLinkUntilItGoes) {
    tolmtest::LoopbackListener listener;
    auto repository = std::make_unique<DeviceTcpRepository>(kLog);
    auto handle = repository->preempt(Peer(listener.port()), false);
    handle->open();
    ScopedFd far(listener.accept());
    ASSERT_GE(far.get(), 0);
    repository.reset();
    // The repository is gone, yet the byte must still reach the far end through the link that the
    // handle keeps alive.
    handle->write(0x11);
    handle->flush(nullptr);
    char byte = 0;
    ASSERT_EQ(::recv(far.get(), &byte, 1, 0), 1);
    EXPECT_EQ(byte, 0x11);
    handle.reset();
    EXPECT_TRUE(SeesEndOfStream(far.get()));
}

// A loan holds its peer as a handle does, whichever way its link is taken, and gives the link back
// open or closed as asked, the lock free or stuck with another thread.
TEST(TcpRepository, ALoanHoldsItsPeerUntilGivenBackAndReturnsTheLinkAsAsked) {
    struct Case {
        bool closeOnRelease;
        bool lockStuck;
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{true, true}}) {
        SCOPED_TRACE(std::string(c.closeOnRelease ? "close on release" : "keep open") +
                     (c.lockStuck ? ", lock stuck" : ""));
        tolmtest::LoopbackListener listener;
        StallableRepository repository(100);
        DeviceTcpRepository::Loan loan;
        repository.lend(Peer(listener.port()), c.closeOnRelease, loan);
        ASSERT_TRUE(loan);
        // Copied out because giveBack empties the loan, while the link is still examined
        // afterwards.
        Device::DeviceTCP* link = loan.link;
        EXPECT_EQ(link->getName(), "127.0.0.1:" + std::to_string(listener.port()));
        link->open();
        ScopedFd far(listener.accept());
        ASSERT_GE(far.get(), 0);

        // Handles and loans exclude each other: a peer taken by lend is refused to preempt as well
        // as to a second lend.
        EXPECT_THROW((void)repository.preempt(Peer(listener.port()), false), UtilsCpp::TryAgainException);
        DeviceTcpRepository::Loan second;
        EXPECT_THROW(repository.lend(Peer(listener.port()), false, second), UtilsCpp::TryAgainException);
        EXPECT_FALSE(second);
        {
            // Optional holder whose scope ends before the final preempt, which needs the lock
            // free.
            std::unique_ptr<LockHolder> stuck;
            if (c.lockStuck)
                stuck = std::make_unique<LockHolder>(repository.itemsMutex());
            repository.giveBack(loan); // logged, never thrown, when the lock is stuck
            EXPECT_FALSE(loan);
            repository.giveBack(loan); // an empty loan: nothing
        }
        EXPECT_EQ(link->isOpened(), !c.closeOnRelease);
        EXPECT_EQ(SeesEndOfStream(far.get(), c.closeOnRelease ? 2000 : 200), c.closeOnRelease);

        auto again = repository.preempt(Peer(listener.port()), false);
        EXPECT_EQ(again.get(), link);
    }
}

TEST(TcpRepository, ReleasingAPeerWithoutEntryIsLoggedNotThrown) {
    DeviceTcpRepository repository(kLog);
    // This peer was never lent, so there is no entry to find; the preempt that follows shows the
    // stray release does not block it.
    EXPECT_NO_THROW(repository.release(Peer(502), true, nullptr));
    EXPECT_NO_THROW((void)repository.preempt(Peer(502), false));
}

} // namespace

} // namespace device_tcp_repository_test
