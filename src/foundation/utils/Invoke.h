// Invoking callbacks so that one failing listener neither stops the others nor escapes a thread:
// a single call, every function object of a list, every callable queued in a message queue.
//
// A std::exception thrown by the callable is logged and swallowed; anything else ends the
// process (these calls are noexcept), as it would have escaped a thread or a destructor anyway.
// The log module number comes first; a negative one logs nothing. Nothing here locks of its own;
// a queue's own lock is released while its callable runs.
#pragma once

#include "foundation/base/Log.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/MsgQueue.h"

#include <exception>
#include <functional>
#include <utility>
#include <vector>

namespace UtilsCpp {

// Calls the callable; 0 when it returns normally, else GetError of its exception (default -1),
// which is logged at error level.
template <class F, class... Args> int InvokeQuietly(int logModule, F&& f, Args&&... args) noexcept {
    try {
        std::invoke(std::forward<F>(f), std::forward<Args>(args)...);
        return 0;
    } catch (const std::exception& e) {
        if (logModule >= 0)
            U_LogErr(static_cast<unsigned>(logModule), "Exception invoking quietly : %s\n", e.what());
        return GetError(e, -1);
    }
}

// Calls every function object in order with the arguments; one that throws (an empty one
// included) is logged at warning level and the next one is called.
template <class F, class A, class... Args>
void ForEachFunctor(int logModule, const std::vector<F, A>& functors, Args&&... args) noexcept {
    for (const F& f : functors) {
        try {
            std::invoke(f, args...);
        } catch (const std::exception& e) {
            if (logModule >= 0)
                U_LogWarning(static_cast<unsigned>(logModule), "Exception from listener : %s\n", e.what());
        }
    }
}

// Pops and calls the queued function objects until the queue is empty. Each is called without
// the queue's lock, so it may push to the same queue; such pushes are called in the same loop.
template <class F, class C, class... Args>
void PopAndInvokeEachFunctor(int logModule, BaseMsgQueue<F, C>& queue, Args&&... args) noexcept {
    for (;;) {
        F f;
        try {
            f = queue.Pop();
        } catch (const ContainerEmptyException&) {
            return;
        } catch (const std::exception& e) {
            if (logModule >= 0)
                U_LogWarning(static_cast<unsigned>(logModule), "Exception from callable message : %s\n", e.what());
            return;
        }
        try {
            std::invoke(f, args...);
        } catch (const std::exception& e) {
            if (logModule >= 0)
                U_LogWarning(static_cast<unsigned>(logModule), "Exception from callable message : %s\n", e.what());
        }
    }
}

} // namespace UtilsCpp
