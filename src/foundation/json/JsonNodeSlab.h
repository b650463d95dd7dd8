// Memory for the values of one large parsed document: shared value nodes (the value and its
// reference counts, as std::allocate_shared lays them out) carved one after the other out of
// 16 KB slabs instead of one heap block each.
//
// A big document is built at once and usually freed at once. Taken one heap block per value,
// its tens of thousands of frees fill the C library's small-block lists, which the next large
// allocation then has to merge one by one; a slab goes back to the heap in one piece. Each value
// still dies (and releases its children) when its last holder lets go, on whatever thread; only
// its slot is not reused: the slab is freed when the last of its values has died. A value held
// after the rest of its document was dropped therefore keeps at most its own slab alive.
//
// Internal to the parser. A `NodeArena` belongs to one parse on one thread; the slots it hands
// out may be released from any thread (the slab's count of live values is atomic).
#pragma once

#include "foundation/json/JsonVal.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace UtilsCpp::JsonNodeSlab {

constexpr size_t kSlabBytes = 16384;
constexpr size_t kHeadBytes = 64; // the count on a cache line of its own
constexpr size_t kSlotBytes = 96; // a value and its counts: 80 + 16

struct Slab {
    // Values released minus values handed out once the slab is retired; the slab is freed when
    // this comes back to zero. Before retirement releases only make it negative.
    std::atomic<int64_t> live{0};
    uint32_t used = 0;
};
static_assert(sizeof(Slab) <= kHeadBytes);

constexpr uint32_t kSlots = static_cast<uint32_t>((kSlabBytes - kHeadBytes) / kSlotBytes);

inline void FreeSlab(Slab* slab) noexcept {
    slab->~Slab();
    ::operator delete(static_cast<void*>(slab), kSlabBytes, std::align_val_t(kSlabBytes));
}

// The slab a slot lies in: slabs are aligned on their size.
inline Slab* SlabOf(void* slot) noexcept {
    return reinterpret_cast<Slab*>(reinterpret_cast<uintptr_t>(slot) & ~static_cast<uintptr_t>(kSlabBytes - 1));
}

// Gives up the arena's claim on a slab: the values handed out from it are counted in, and the
// slab goes when every one of them is already gone.
inline void Retire(Slab* slab) noexcept {
    const int64_t used = slab->used;
    if (slab->live.fetch_add(used, std::memory_order_acq_rel) + used == 0)
        FreeSlab(slab);
}

class NodeArena;

// The arena of the parse running on this thread, while it makes a value.
inline thread_local NodeArena* t_making = nullptr;

class NodeArena {
public:
    NodeArena() = default;
    NodeArena(const NodeArena&) = delete;
    NodeArena& operator=(const NodeArena&) = delete;
    ~NodeArena() {
        if (m_slab != nullptr)
            Retire(m_slab);
    }

    // A new null value in a slot of the arena's slab; std::bad_alloc when no slab can be had.
    inline std::shared_ptr<JsonVal> make();

    // A slot of kSlotBytes, a new slab begun when the current one is full.
    void* take() {
        if (m_slab == nullptr || m_slab->used == kSlots) {
            void* memory = ::operator new(kSlabBytes, std::align_val_t(kSlabBytes));
            if (m_slab != nullptr)
                Retire(m_slab);
            m_slab = new (memory) Slab;
        }
        char* slot = reinterpret_cast<char*>(m_slab) + kHeadBytes + size_t{m_slab->used} * kSlotBytes;
        ++m_slab->used;
        return slot;
    }

private:
    Slab* m_slab = nullptr;
};

// The allocator std::allocate_shared is given: stateless, so that the node carries no copy of
// it; it takes its slot from the arena making the value and gives it back to its slab.
template <class T> struct SlotAllocator {
    using value_type = T;
    SlotAllocator() noexcept = default;
    template <class U> SlotAllocator(const SlotAllocator<U>&) noexcept {}

    T* allocate(size_t n) {
        static_assert(sizeof(T) <= kSlotBytes && alignof(T) <= 16, "a slot holds one value node");
        if (n != 1 || t_making == nullptr)
            throw std::bad_alloc(); // only the node itself is ever allocated, inside make()
        return static_cast<T*>(t_making->take());
    }
    void deallocate(T* p, size_t) noexcept {
        Slab* slab = SlabOf(p);
        if (slab->live.fetch_sub(1, std::memory_order_acq_rel) - 1 == 0)
            FreeSlab(slab);
    }

    template <class U> bool operator==(const SlotAllocator<U>&) const noexcept { return true; }
    template <class U> bool operator!=(const SlotAllocator<U>&) const noexcept { return false; }
};

std::shared_ptr<JsonVal> NodeArena::make() {
    struct Making {
        NodeArena* saved;
        explicit Making(NodeArena* arena) : saved(std::exchange(t_making, arena)) {}
        ~Making() { t_making = saved; }
    } making(this);
    return std::allocate_shared<JsonVal>(SlotAllocator<JsonVal>());
}

} // namespace UtilsCpp::JsonNodeSlab
