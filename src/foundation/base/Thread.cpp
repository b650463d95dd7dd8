#include "foundation/base/Thread.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Status.h"
#include "foundation/base/ThreadCpu.h"
#include "foundation/base/Time.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <new>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

constexpr uint8_t JOIN_NONE = 0;
constexpr uint8_t JOIN_DONE = 1;
constexpr uint8_t JOIN_BUSY = 2;

// The end is signalled just before the system thread finishes: its last instructions (and the
// destructors of its thread-local data) get at least this long, or what remains of the caller's
// limit when that is longer, before a join gives up. Short enough for a look without waiting,
// long enough for a thread that was descheduled right after signalling its end.
constexpr uint32_t JOIN_MIN_GRACE_MS = 100;

bool IsUsable(const U_Thread* thread) {
    return thread != nullptr && thread->initialized == U_RECORD_INITIALIZED;
}

bool Fail(int* err, int status) {
    if (err != nullptr)
        *err = status;
    return false;
}

uint8_t JoinState(const U_Thread* thread) {
    return __atomic_load_n(&thread->joined, __ATOMIC_ACQUIRE);
}

void CopyName(char (&out)[U_THREAD_NAME_MAX + 1], const char* name) {
    size_t n = strnlen(name, U_THREAD_NAME_MAX);
    memcpy(out, name, n);
    out[n] = '\0';
}

int ApplyStackSize(pthread_attr_t* attr, unsigned stackSize) {
    if (stackSize < U_THREAD_MIN_STACK_SIZE)
        return 0;
    return pthread_attr_setstacksize(attr, stackSize);
}

// Body of every thread started with U_ThreadStart.
void* ThreadBody(void* arg) {
    U_ThreadCountCpuAtEnd();
    U_Thread* record = static_cast<U_Thread*>(arg);
    U_Event terminated = record->terminated;
    U_ThreadRoutine routine = record->routine;
    void* routineArg = record->arg;
    int ret = routine(routineArg);
    // From here on the record may already be cleaned or reused by its owner.
    int signalled = U_EventSignalAll(&terminated);
    U_ASSERT(signalled == 0); // a waiter then sees the end only through its time limit
    return reinterpret_cast<void*>(static_cast<intptr_t>(ret));
}

// Joins within the limit measured from `start` on the monotonic tick. The thread has signalled
// its end already, so the join is normally immediate; polling tryjoin keeps the deadline
// monotonic and stays visible to the thread sanitizer, which does not see pthread_clockjoin_np.
int TryJoinUntil(pthread_t handle, void** exitValue, uint32_t start, uint32_t limitMs) {
    for (;;) {
        int ret = pthread_tryjoin_np(handle, exitValue);
        if (ret != EBUSY)
            return ret;
        if (U_TickElapsed(start, U_GetTickCount()) >= limitMs)
            return ETIMEDOUT;
        U_Sleep(1);
    }
}

// Joins an ended thread once within graceMs (U_INFINITE_TIMEOUT: no limit): the caller that
// claims the join performs it, the others wait for its outcome. Joining a thread twice would be
// undefined, so the claim is atomic.
int Join(U_Thread* thread, uint32_t graceMs) {
    const uint32_t start = U_GetTickCount();
    for (;;) {
        uint32_t elapsed = U_TickElapsed(start, U_GetTickCount());
        uint8_t expected = JOIN_NONE;
        if (__atomic_compare_exchange_n(&thread->joined, &expected, JOIN_BUSY, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE)) {
            void* exitValue = nullptr;
            int ret;
            if (graceMs == U_INFINITE_TIMEOUT) {
                ret = pthread_join(thread->handle, &exitValue);
            } else {
                ret = TryJoinUntil(thread->handle, &exitValue, start, graceMs);
            }
            if (ret == 0) {
                thread->result = static_cast<int>(reinterpret_cast<intptr_t>(exitValue));
                __atomic_store_n(&thread->joined, JOIN_DONE, __ATOMIC_RELEASE);
                return 0;
            }
            __atomic_store_n(&thread->joined, JOIN_NONE, __ATOMIC_RELEASE);
            if (ret == EBUSY || ret == ETIMEDOUT) {
                U_ASSERT_FALSE();
                return EWNOTJOINED;
            }
            U_ASSERT_MSG("pthread join failed with %d", ret);
            return ret;
        }
        if (expected == JOIN_DONE)
            return 0;
        // Another caller is joining: wait for its outcome as long as this caller may.
        if (graceMs != U_INFINITE_TIMEOUT && elapsed >= graceMs) {
            U_ASSERT_MSG("join by another caller did not complete");
            return EWNOTJOINED;
        }
        U_Sleep(1);
    }
}

struct DetachedStart {
    void* (*routine)(void*);
    void* arg;
    bool named;
    char name[U_THREAD_NAME_MAX + 1];
};

// Names itself before the routine runs: a detached thread may already be gone by the time its
// creator could name it.
void* DetachedBody(void* arg) {
    U_ThreadCountCpuAtEnd();
    DetachedStart start = *static_cast<DetachedStart*>(arg);
    delete static_cast<DetachedStart*>(arg);
    if (start.named) {
        int tmp = pthread_setname_np(pthread_self(), start.name);
        U_ASSERT(tmp == 0);
    }
    return start.routine(start.arg);
}

} // namespace

int U_ThreadInit(U_Thread* thread, U_ThreadRoutine routine, void* arg, unsigned stackSize) {
    if (thread == nullptr || routine == nullptr)
        return EWINVAL;
    thread->handle = 0;
    thread->joined = JOIN_NONE;
    thread->result = 0;
    thread->initialized = 0;
    thread->routine = routine;
    thread->arg = arg;
    thread->stackSize = stackSize;
    int ret = U_EventInit(&thread->terminated, 0);
    if (ret != 0)
        return ret;
    thread->initialized = U_RECORD_INITIALIZED;
    return 0;
}

int U_ThreadStart(U_Thread* thread) {
    if (!IsUsable(thread))
        return EWINVAL;
    if (thread->handle != 0)
        return EWALREADY;
    pthread_attr_t attr;
    int ret = pthread_attr_init(&attr);
    if (ret != 0)
        return ret;
    ret = ApplyStackSize(&attr, thread->stackSize);
    pthread_t handle = 0;
    if (ret == 0)
        ret = pthread_create(&handle, &attr, ThreadBody, thread);
    pthread_attr_destroy(&attr);
    if (ret != 0)
        return ret;
    thread->handle = handle;
    return 0;
}

bool U_ThreadWaitEx(U_Thread* thread, uint32_t timeoutMs, int* result, int* err) {
    if (!IsUsable(thread))
        return Fail(err, EWINVAL);
    // A thread never started never ends: an unlimited wait for it would never return.
    if (thread->handle == 0 && timeoutMs == U_INFINITE_TIMEOUT)
        return Fail(err, EWSTATE);
    const uint32_t start = U_GetTickCount();
    int status = 0;
    if (!U_EventWait(&thread->terminated, timeoutMs, &status))
        return Fail(err, status != 0 ? status : EWSTATE);
    U_ASSERT(U_EventWait(&thread->terminated, 0, NULL));
    uint32_t grace = U_INFINITE_TIMEOUT;
    if (timeoutMs != U_INFINITE_TIMEOUT) {
        uint32_t elapsed = U_TickElapsed(start, U_GetTickCount());
        uint32_t remaining = elapsed < timeoutMs ? timeoutMs - elapsed : 0;
        grace = remaining > JOIN_MIN_GRACE_MS ? remaining : JOIN_MIN_GRACE_MS;
    }
    status = Join(thread, grace);
    if (status != 0)
        return Fail(err, status);
    if (result != nullptr)
        *result = thread->result;
    if (err != nullptr)
        *err = 0;
    return true;
}

bool U_ThreadIsRunning(U_Thread* thread) {
    if (!IsUsable(thread) || thread->handle == 0)
        return false;
    int err = 0;
    if (U_ThreadWaitEx(thread, 0, nullptr, &err))
        return false;
    return err == EWTIMEDOUT;
}

int U_ThreadClean(U_Thread* thread) {
    if (!IsUsable(thread))
        return EWINVAL;
    if (thread->handle != 0) {
        int err = 0;
        if (!U_ThreadWaitEx(thread, 0, nullptr, &err))
            return err == EWTIMEDOUT ? EWTHREADRUNNING : EWNOTJOINED;
        if (JoinState(thread) != JOIN_DONE)
            return EWNOTJOINED;
    }
    thread->initialized = 0;
    int ret = U_EventClean(&thread->terminated);
    if (ret == 0)
        memset(static_cast<void*>(thread), 0, sizeof *thread);
    return ret;
}

int U_ThreadGetWaitHandle(const U_Thread* thread) {
    if (!IsUsable(thread))
        return U_WAITHANDLE_INVALID;
    return U_EventGetWaitHandle(&thread->terminated);
}

int U_ThreadSetName(U_Thread* thread, const char* name) {
    if (!IsUsable(thread) || name == nullptr)
        return EWINVAL;
    // A joined thread's handle no longer names a thread.
    if (thread->handle == 0 || JoinState(thread) == JOIN_DONE)
        return EWSTATE;
    char buf[U_THREAD_NAME_MAX + 1];
    CopyName(buf, name);
    return pthread_setname_np(thread->handle, buf);
}

int U_ThreadCreateDetached(void* (*routine)(void*), void* arg, unsigned stackSize, const char* name) {
    if (routine == nullptr)
        return EWINVAL;
    DetachedStart* start = new (std::nothrow) DetachedStart{routine, arg, name != nullptr, {}};
    if (start == nullptr)
        return ENOMEM;
    if (name != nullptr)
        CopyName(start->name, name);
    pthread_attr_t attr;
    int ret = pthread_attr_init(&attr);
    if (ret != 0) {
        delete start;
        return ret;
    }
    ret = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (ret == 0)
        ret = ApplyStackSize(&attr, stackSize);
    pthread_t handle;
    if (ret == 0)
        ret = pthread_create(&handle, &attr, DetachedBody, start);
    pthread_attr_destroy(&attr);
    if (ret != 0)
        delete start;
    return ret;
}

pid_t U_ThreadGetCurrentThreadId() {
    return gettid();
}

int U_ThreadGetCurrentThreadName(char* buf, size_t size) {
    if (buf == nullptr)
        return EWINVAL;
    if (size < U_THREAD_NAME_MAX + 1)
        return EWBUF2SHORT;
    if (prctl(PR_GET_NAME, buf, 0, 0, 0) != 0)
        return errno;
    buf[U_THREAD_NAME_MAX] = '\0';
    return 0;
}
