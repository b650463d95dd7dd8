// The map of shared records that the registries of the device model hold: a std::map with a
// virtual destructor and nothing more, so that it may be a base. Iteration visits the keys in
// ascending order. No lock: the owner guards it.
#pragma once

#include <map>

namespace Common {

template <class K, class V> class PtrMap : public std::map<K, V> {
public:
    virtual ~PtrMap() = default;
};

} // namespace Common
