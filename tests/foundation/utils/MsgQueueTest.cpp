/*
 * Checks a bounded queue and its closable variant, above all the link between their content and
 * their event: the event is set while something is queued and reset once the last value has gone.
 * The single-threaded tests push, pop, clear or close, then poll the event with a zero timeout, so
 * a wrong transition shows close to the step that caused it. Refused operations are told apart by
 * exception type, code and message. The last two tests use the event as a consumer does: wait on
 * it, then pop.
 */
#include "foundation/utils/MsgQueue.h"

#include "foundation/base/Status.h"
#include "foundation/utils/Exceptions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace msg_queue_test {

namespace {

using UtilsCpp::ClosableMsgQueue;
using UtilsCpp::ContainerEmptyException;
using UtilsCpp::ContainerFullException;
using UtilsCpp::MsgQueue;

bool EventSet(UtilsCpp::Event& e) {
    // A zero timeout makes the wait return at once, so this reads the state without blocking the
    // test.
    return e.WaitQuietly(0);
}

TEST(MsgQueueTest, FullQueueRefusesAndLeavesTheValueUntouched) {
    // The element type can only be moved and turns null when it is, which reveals whether a
    // refused push has touched its argument.
    MsgQueue<std::unique_ptr<std::string>> q(2);
    EXPECT_FALSE(EventSet(q.GetEvent()));
    q.Push(std::make_unique<std::string>("a"));
    EXPECT_TRUE(EventSet(q.GetEvent()));
    q.Push(std::make_unique<std::string>("b"));
    EXPECT_TRUE(EventSet(q.GetEvent()));

    // The value needs a name: a temporary would be gone after the throw and could not be
    // inspected.
    auto third = std::make_unique<std::string>("c");
    try {
        q.Push(std::move(third));
        FAIL() << "no exception";
    } catch (const ContainerFullException& e) {
        EXPECT_EQ(e.GetCode(), EWFULL);
        EXPECT_NE(std::string(e.what()).find("(MsgQueue)"), std::string::npos) << e.what();
    }
    // ASSERT stops here on null, because the next line dereferences the pointer.
    ASSERT_NE(third, nullptr) << "a refused value must not be moved from";
    EXPECT_EQ(*third, "c");
    EXPECT_EQ(q.GetSize(), 2);
    EXPECT_EQ(*q.Pop(), "a");
    EXPECT_EQ(*q.Pop(), "b");
}

TEST(MsgQueueTest, EventIsResetByTheLastPopAndPopOnEmptyThrows) {
    MsgQueue<int> q(3);
    q.Push(1);
    q.Push(2);
    EXPECT_EQ(q.Pop(), 1);
    EXPECT_TRUE(EventSet(q.GetEvent()));
    EXPECT_EQ(q.Pop(), 2);
    EXPECT_FALSE(EventSet(q.GetEvent()));
    EXPECT_TRUE(q.IsEmpty());
    try {
        q.Pop();
        FAIL() << "no exception";
    } catch (const ContainerEmptyException& e) {
        EXPECT_EQ(e.GetCode(), EWEMPTY);
        EXPECT_NE(std::string(e.what()).find("MsgQueue is empty"), std::string::npos) << e.what();
    }
    // The failed pop must not have disturbed the event either.
    EXPECT_FALSE(EventSet(q.GetEvent()));
    // A push to the empty queue sets the event again.
    q.Push(3);
    EXPECT_TRUE(EventSet(q.GetEvent()));
}

TEST(MsgQueueTest, ForcePushDropsTheOldest) {
    MsgQueue<std::string> q(2);
    EXPECT_FALSE(q.ForcePush("A"));
    EXPECT_FALSE(q.ForcePush("B"));
    std::string dropped;
    // With capacity 2 the content goes from A, B to B, C, and with the next push to C, D.
    EXPECT_TRUE(q.ForcePush("C", &dropped));
    EXPECT_EQ(dropped, "A");
    EXPECT_TRUE(q.ForcePush("D")); // no out-argument: B is simply dropped
    EXPECT_EQ(q.GetSize(), 2);
    EXPECT_EQ(q.Pop(), "C");
    EXPECT_EQ(q.Pop(), "D");
    EXPECT_FALSE(EventSet(q.GetEvent()));

    // Capacity 1: the queue goes through empty during the drop; the event must stay set.
    MsgQueue<int> one(1);
    one.Push(1);
    int out = 0;
    EXPECT_TRUE(one.ForcePush(2, &out));
    EXPECT_EQ(out, 1);
    EXPECT_TRUE(EventSet(one.GetEvent()));
    EXPECT_EQ(one.Pop(), 2);
    EXPECT_FALSE(EventSet(one.GetEvent()));
}

TEST(MsgQueueTest, ClosedQueueRefusesPushesButGivesWhatItHolds) {
    ClosableMsgQueue<int> q(4);
    EXPECT_TRUE(q.IsOpened());
    q.Push(7);
    q.Close();
    EXPECT_FALSE(q.IsOpened());
    // One of four places is taken, so the refusal comes from closing, though it has the same
    // exception type as a full queue.
    EXPECT_THROW(q.Push(8), ContainerFullException);
    EXPECT_EQ(q.GetSize(), 1);
    EXPECT_EQ(q.Pop(), 7);
    // Draining a closed queue does not open it again; only Open() does.
    EXPECT_THROW(q.Push(9), ContainerFullException);
    q.Close(); // any number of times
    q.Open();
    EXPECT_TRUE(q.IsOpened());
    q.Push(10);
    EXPECT_EQ(q.Pop(), 10);

    // Closing and taking the pending value as one step, under the queue's own mutex.
    q.Push(11);
    {
        // The mutex is a plain std::mutex, which a thread must not lock twice, so inside this
        // block only the Do... forms are called.
        std::lock_guard<std::mutex> lock(q.GetMutex());
        q.DoClose();
        EXPECT_EQ(q.DoPop(), 11);
        EXPECT_THROW(q.DoPush(12), ContainerFullException);
    }
    EXPECT_FALSE(q.IsOpened());
    EXPECT_FALSE(EventSet(q.GetEvent()));
}

TEST(MsgQueueTest, ClearDropsEverythingAndResetsTheEvent) {
    MsgQueue<std::string> q(5);
    q.Clear(); // empty: nothing happens
    EXPECT_TRUE(q.IsEmpty());
    q.Push("x");
    q.Push("y");
    q.Clear();
    EXPECT_TRUE(q.IsEmpty());
    EXPECT_EQ(q.GetSize(), 0);
    EXPECT_FALSE(EventSet(q.GetEvent()));
    q.Push("z");
    EXPECT_TRUE(EventSet(q.GetEvent()));
}

TEST(MsgQueueTest, CapacityLimits) {
    EXPECT_THROW(MsgQueue<int>(0), UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(ClosableMsgQueue<int>(0), UtilsCpp::InvalidArgumentException);
    // 65535 is the largest 16-bit unsigned number. The queue is filled to the brim so that a size
    // losing its top value would show, and the 65536th push must be refused.
    MsgQueue<uint16_t> big(65535);
    for (unsigned i = 0; i < 65535; ++i)
        big.Push(static_cast<uint16_t>(i));
    EXPECT_EQ(big.GetSize(), 65535);
    EXPECT_THROW(big.Push(0), ContainerFullException);
}

TEST(MsgQueueTest, WaitingConsumerIsWokenByAPush) {
    MsgQueue<int> q(1);
    // The -1 stands for "nothing popped": if the wait runs out, the final check fails instead of
    // the test hanging.
    std::atomic<int> got{-1};
    std::thread consumer([&] {
        if (q.GetEvent().WaitQuietly(10000))
            got = q.Pop();
    });
    // The pause lets the consumer enter its wait first. Should it start late, it finds the event
    // already set and the result is the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    q.Push(42);
    consumer.join();
    EXPECT_EQ(got, 42);
}

// Several producers and consumers: every value arrives exactly once. Producers retry when the
// queue is full; consumers wait on the event and may find the queue already emptied.
TEST(MsgQueueTest, ProducersAndConsumersLoseAndDuplicateNothing) {
    constexpr int kProducers = 4, kPerProducer = 2000, kConsumers = 3;
    // 8000 values pass through 16 places, so producers meet a full queue and consumers an empty
    // one.
    MsgQueue<int> q(16);
    std::mutex seenMutex;
    // A multiset keeps duplicates; a plain set would hide a value delivered twice.
    std::multiset<int> seen;
    std::atomic<int> remaining{kProducers * kPerProducer};
    std::vector<std::thread> threads;
    for (int c = 0; c < kConsumers; ++c)
        threads.emplace_back([&] {
            while (remaining > 0) {
                // The wait must be limited: once another consumer has taken the last value, no
                // push sets the event again, and only a new look at the counter ends this loop.
                if (!q.GetEvent().WaitQuietly(20))
                    continue;
                try {
                    int v = q.Pop();
                    std::lock_guard<std::mutex> lock(seenMutex);
                    seen.insert(v);
                    // Counted down only after the insert, so zero means that every value has been
                    // recorded.
                    --remaining;
                } catch (const ContainerEmptyException&) {
                    // another consumer was faster
                }
            }
        });
    for (int p = 0; p < kProducers; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                for (;;) {
                    try {
                        // Each producer has a range of its own: number 3 sends 6000 to 7999, and
                        // together they cover 0 to 7999 without overlap.
                        q.Push(p * kPerProducer + i);
                        break;
                    } catch (const ContainerFullException&) {
                        std::this_thread::yield();
                    }
                }
            }
        });
    for (auto& t : threads)
        t.join();
    ASSERT_EQ(seen.size(), static_cast<size_t>(kProducers * kPerProducer));
    int expected = 0;
    // The multiset iterates in ascending order. If 5 were lost and 6 came twice, the size would
    // still be 8000, but 6 would meet an expected 5 here.
    for (int v : seen)
        ASSERT_EQ(v, expected++);
    EXPECT_TRUE(q.IsEmpty());
    EXPECT_FALSE(EventSet(q.GetEvent()));
}

} // namespace

} // namespace msg_queue_test
