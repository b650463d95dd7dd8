// Run-time-sized working arrays held by a shared pointer, whose failed allocation is an
// exception of the tree (NoMemException) rather than std::bad_alloc.
#pragma once

#include "foundation/utils/Exceptions.h"

#include <cstddef>
#include <memory>
#include <new>

namespace UtilsCpp {

// A new array of `count` elements held by a shared pointer; NoMemException when it cannot be
// allocated.
template <class T> std::shared_ptr<T[]> MakeSharedForArray(size_t count) {
    try {
        // The shared pointer frees the array itself when its own allocation fails.
        return std::shared_ptr<T[]>(new T[count]);
    } catch (const std::bad_alloc&) { // std::bad_array_new_length included
        throw NoMemException("MakeSharedForArray", __FILE__, __LINE__);
    }
}

} // namespace UtilsCpp
