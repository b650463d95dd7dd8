// What a call throws, for tests that look at the exception itself (its code, its message)
// rather than only at its type. Header only; no state.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>

namespace tolmtest {

// The exception of type E (or derived from it) that `call` throws, by value. When it throws
// nothing or another type, the test fails and the exception (or a std::runtime_error) goes on
// up, so that the test stops there.
template <class E> E Thrown(const std::function<void()>& call) {
    try {
        call();
    } catch (const E& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "unexpected exception: " << e.what();
        throw;
    }
    ADD_FAILURE() << "nothing thrown";
    throw std::runtime_error("nothing thrown");
}

// The same as a copy on the heap, for a test that goes on after a wrong outcome: null, with a
// test failure, when `call` throws nothing or another type.
template <class E> std::unique_ptr<E> Caught(const std::function<void()>& call) {
    try {
        call();
    } catch (const E& e) {
        return std::make_unique<E>(e);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "unexpected exception: " << e.what();
        return nullptr;
    }
    ADD_FAILURE() << "nothing thrown";
    return nullptr;
}

} // namespace tolmtest
