/*
 * Checks the event record, whose state is visible through a file descriptor, and the waits that
 * accept such descriptors next to ordinary ones. A signalled event stays set for all waiters until
 * it is reset, and further signals do not add up. An event has to be initialised before use, and
 * after cleaning the other calls refuse it. ScopedEvent keeps that order for most tests, while
 * threads and a pipe supply signals and input from outside.
 */
#include "foundation/base/Event.h"
#include "foundation/base/Status.h"
#include "foundation/base/Time.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace event_test {

namespace {

// An initialised event that is cleaned at the end of the test.
struct ScopedEvent {
    // A fatal ASSERT cannot be used in a constructor, so a failed initialisation is recorded and
    // the test goes on.
    explicit ScopedEvent(int initialState = 0) { EXPECT_EQ(U_EventInit(&event, initialState), 0); }
    ~ScopedEvent() {
        // Skips a record without the marker, because cleaning it returns EWINVAL and would fail
        // the test a second time.
        if (event.initialized == U_RECORD_INITIALIZED) {
            EXPECT_EQ(U_EventClean(&event), 0);
        }
    }
    // A copy would hold the same descriptor and marker, and both destructors would then try to
    // clean it.
    ScopedEvent(const ScopedEvent&) = delete;
    ScopedEvent& operator=(const ScopedEvent&) = delete;
    int handle() const { return U_EventGetWaitHandle(&event); }
    U_Event event{};
};

// A zero timeout only polls, so this reports the current state without blocking.
bool IsSetNow(const U_Event* event, int* err = nullptr) {
    return U_EventWait(event, 0, err);
}

TEST(EventTest, StateIsManualResetAndResetClearsAccumulatedSignals) {
    ScopedEvent e(1);
    int err = 0;
    EXPECT_TRUE(IsSetNow(&e.event, &err));
    EXPECT_TRUE(IsSetNow(&e.event)) << "waiting must not consume the state";

    EXPECT_EQ(U_EventReset(&e.event), 0);
    EXPECT_FALSE(IsSetNow(&e.event, &err));
    EXPECT_EQ(err, EWTIMEDOUT);
    EXPECT_EQ(U_EventReset(&e.event), 0) << "resetting a reset event is no failure";

    EXPECT_EQ(U_EventSignalAll(&e.event), 0);
    EXPECT_EQ(U_EventSignalAll(&e.event), 0);
    EXPECT_TRUE(IsSetNow(&e.event));
    EXPECT_EQ(U_EventReset(&e.event), 0);
    EXPECT_FALSE(IsSetNow(&e.event)) << "one reset clears every signal";

    ScopedEvent reset(0);
    EXPECT_FALSE(IsSetNow(&reset.event, &err));
    EXPECT_EQ(err, EWTIMEDOUT);
}

TEST(EventTest, DescriptorIsNonBlockingAndCloseOnExecAndResettableByHandle) {
    ScopedEvent e(1);
    int fd = e.handle();
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);

    // Resets through the bare descriptor, without the record. The repeat shows that an event
    // already reset is accepted here too.
    EXPECT_EQ(U_EventResetByHandle(fd), 0);
    EXPECT_FALSE(IsSetNow(&e.event));
    EXPECT_EQ(U_EventResetByHandle(fd), 0);
    EXPECT_EQ(U_EventResetByHandle(U_WAITHANDLE_INVALID), EWINVAL);
}

TEST(EventTest, RecordWithoutMarkerIsRefused) {
    EXPECT_EQ(U_EventInit(nullptr, 0), EWINVAL);
    EXPECT_EQ(U_EventGetWaitHandle(nullptr), U_WAITHANDLE_INVALID);

    U_Event e{};
    ASSERT_EQ(U_EventInit(&e, 1), 0);
    EXPECT_EQ(e.initialized, U_RECORD_INITIALIZED);
    ASSERT_EQ(U_EventClean(&e), 0);
    EXPECT_EQ(e.fd, -1);
    EXPECT_EQ(e.initialized, 0);

    U_Event never{}; // zeroed: descriptor 0 must never be touched
    // Covers a record after cleaning and one that was never initialised.
    for (U_Event* r : {&e, &never}) {
        int err = 0;
        EXPECT_EQ(U_EventClean(r), EWINVAL);
        EXPECT_EQ(U_EventSignalAll(r), EWINVAL);
        EXPECT_EQ(U_EventReset(r), EWINVAL);
        EXPECT_FALSE(U_EventWait(r, 0, &err));
        EXPECT_EQ(err, EWINVAL);
        // Has to return at once: if the record were checked only after the wait began, the test
        // would hang.
        EXPECT_FALSE(U_EventWait(r, U_INFINITE_TIMEOUT, nullptr));
        EXPECT_EQ(U_EventGetWaitHandle(r), U_WAITHANDLE_INVALID);
    }
}

TEST(EventTest, SignalWakesEveryWaiterAndLimitIsNotCutShort) {
    ScopedEvent e;
    uint32_t start = U_GetTickCount();
    int err = 0;
    EXPECT_FALSE(U_EventWait(&e.event, 200, &err));
    EXPECT_EQ(err, EWTIMEDOUT);
    EXPECT_GE(U_TickElapsed(start, U_GetTickCount()), 200u);

    std::vector<std::thread> waiters;
    // Plain ints give every thread its own element to write. A vector of bool packs its elements
    // into shared bits, which would be a data race.
    std::vector<int> woken(4, 0);
    for (size_t i = 0; i < woken.size(); ++i)
        waiters.emplace_back([&, i] { woken[i] = U_EventWait(&e.event, U_INFINITE_TIMEOUT, nullptr) ? 1 : 0; });
    // Gives the threads time to block. One that starts late still passes, because the event stays
    // set.
    U_Sleep(50);
    EXPECT_EQ(U_EventSignalAll(&e.event), 0);
    for (auto& t : waiters)
        t.join();
    for (int w : woken)
        EXPECT_EQ(w, 1);
    EXPECT_TRUE(IsSetNow(&e.event));
}

TEST(EventTest, EventsMixWithDescriptorsInOneWait) {
    ScopedEvent stop, other;
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // The wait returns an index into this array: 0 for stop, 1 for the pipe, 2 for other.
    int handles[] = {stop.handle(), pipeFds[0], other.handle()};
    int err = 0;

    EXPECT_EQ(U_WaitOneNG(handles, 3, 0, &err), -1);
    EXPECT_EQ(err, EWTIMEDOUT);
    EXPECT_EQ(U_WaitOneNG(handles, 3, 0, nullptr), -1) << "the status may be left out";

    ASSERT_EQ(write(pipeFds[1], "x", 1), 1);
    EXPECT_EQ(U_WaitOneNG(handles, 3, 0, &err), 1);
    EXPECT_EQ(err, 0);

    // A signal from another thread ends an unlimited wait.
    ASSERT_EQ(U_EventReset(&other.event), 0);
    // Takes the byte out of the pipe; otherwise entry 1 would still be readable and the unlimited
    // wait would return 1 at once.
    char c;
    ASSERT_EQ(read(pipeFds[0], &c, 1), 1);
    std::thread signaller([&] {
        U_Sleep(50);
        EXPECT_EQ(0, U_EventSignalAll(&other.event));
    });
    // A non-fatal check, so that join is reached. Leaving the test with the thread still joinable
    // would end the process.
    EXPECT_EQ(U_WaitOneNG(handles, 3, U_INFINITE_TIMEOUT, &err), 2);
    signaller.join();

    // The stop event at entry 0 wins over pending input.
    ASSERT_EQ(write(pipeFds[1], "x", 1), 1);
    ASSERT_EQ(U_EventSignalAll(&stop.event), 0);
    // All three entries are ready here, as other is still set from the thread, and the lowest
    // index is returned.
    EXPECT_EQ(U_WaitOneNG(handles, 3, 0, &err), 0);

    EXPECT_TRUE(U_WaitNG(handles[1], 0, &err));
    EXPECT_TRUE(U_WaitAllNG(handles, 3, 0, &err));
    ASSERT_EQ(U_EventReset(&other.event), 0);
    EXPECT_FALSE(U_WaitAllNG(handles, 3, 50, &err));
    EXPECT_EQ(err, EWTIMEDOUT);

    close(pipeFds[0]);
    close(pipeFds[1]);
}

TEST(EventTest, AllReadableWaitTakesAtMostSixteenHandles) {
    // One more than the limit, built in place because ScopedEvent cannot be copied. All are
    // signalled, so the refusal below comes from the count and not from an event that is not
    // ready.
    std::vector<ScopedEvent> events(U_IO_MAX_OBSERVABLE + 1);
    std::vector<int> handles;
    for (auto& e : events) {
        ASSERT_EQ(U_EventSignalAll(&e.event), 0);
        handles.push_back(e.handle());
    }
    int err = 0;
    EXPECT_TRUE(U_WaitAllNG(handles.data(), U_IO_MAX_OBSERVABLE, 0, &err));
    EXPECT_FALSE(U_WaitAllNG(handles.data(), U_IO_MAX_OBSERVABLE + 1, 0, &err));
    EXPECT_EQ(err, EWINVAL);
}

} // namespace

} // namespace event_test
