// Copies records into shared pointers: the copy of every source record, in order, is appended
// to the destination. Header only; no state.
#pragma once

#include <memory>

namespace UtilsCpp {

// Reserves room for the destination's size plus the source's, then appends a newly allocated
// copy of each source record as a shared pointer. Throws what allocation or the copy throws.
template <class S, class D> void TransformToSharedPtrs(const S& source, D& results) {
    using Ptr = typename D::value_type;
    using T = typename Ptr::element_type;
    results.reserve(results.size() + source.size());
    for (const auto& record : source)
        results.push_back(std::make_shared<T>(record));
}

} // namespace UtilsCpp
