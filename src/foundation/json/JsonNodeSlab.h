// Memory for the values of one large parsed document: shared value nodes (the value and its
// reference counts, as std::allocate_shared lays them out) carved one after the other out of
// 16 KB slabs instead of one heap block each.
//
// A big document is built at once and usually freed at once. Taken one heap block per value,
// its tens of thousands of frees fill the C library's small-block lists, which the next large
// allocation then has to merge one by one; a slab goes back to the heap in one piece. Each value
// still dies (and releases its children) when its last holder lets go, on whatever thread; only
// its slot is not reused: the slab is freed when the last of its values has died. A value held
// after the rest of its document was dropped therefore keeps its own slab alive, and no other:
// the slabs of its children stay only as long as those children do.
//
// Ownership and threads: a `NodeArena` belongs to one parse on one thread (or to an owner that
// serialises its use). A new slab starts
// with one claim per slot and one for the arena; when the arena leaves the slab it gives back
// its own claim and those of the slots it never handed out, in one step, and each value gives
// back its slot's claim when its node is freed, on any thread. The claims are counted
// atomically, and whichever release brings them to zero frees the slab. The reference counts
// of the values are those of any shared pointer.
//
// A freed slab goes to a bounded cache of the process (kCachedSlabs) rather than back to the heap
// while there is room, and the next large parse takes its slabs from there first. A document's
// slabs otherwise merge into megabytes free at the top of the heap, which the C library gives back
// to the system, and the next parse pays a page fault for every 4 KB it touches again: on a
// virtual machine that is a third of a 1 MB parse. The price is the cache's memory, which serves
// no other allocation; so that a board does not carry it for hours after one large load, slabs
// the cache has kept for kCacheIdleMs without a slab taken or given back go back to the heap at
// the next parse of any size (`TrimIfIdle`) or slab operation. A board parses nothing between its
// exchanges with the servers, a minute apart, so the idle test alone would leave what the last
// exchange gave back cached until the next one: the end of an exchange gives the cache back whole
// (`ReleaseCache`) before the heap is trimmed. The cache has a mutex of its own, taken once per
// slab (not per value); a parse with an empty cache reads one atomic count.
//
// Under AddressSanitizer a slot not in use is poisoned, so that a value read after its death is
// still reported as it would be in a heap block of its own; a cached slab stays poisoned whole.
//
// Internal to the parser, and to one other user of the same pattern: the MQTT client's futures,
// whose shared states are made under the client's lock and released on its network thread
// (`ArenaAllocator`); the end of an exchange calls `ReleaseCache`. The tests read `LiveSlabs`,
// `CachedSlabs` and `SlabsFromHeap`.
#pragma once

#include "foundation/json/JsonVal.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define TOLM_JSON_SLAB_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOLM_JSON_SLAB_ASAN 1
#endif
#endif
#ifdef TOLM_JSON_SLAB_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace UtilsCpp::JsonNodeSlab {

constexpr size_t kSlabBytes = 16384;
constexpr size_t kHeadBytes = 64; // the count on a cache line of its own
constexpr size_t kSlotBytes = 80; // a value and its counts: 64 + 16

struct Slab {
    explicit Slab(uint32_t slots) : claims(slots + 1) {}
    // One per slot not yet released and one for the arena filling the slab; the slab is freed
    // when the last claim goes.
    std::atomic<uint32_t> claims;
    uint32_t used = 0;   // slots (bytes in a slab of blocks) handed out; the arena's thread only
    uint32_t blocks = 0; // blocks handed out, in a slab of blocks; the arena's thread only
};
static_assert(sizeof(Slab) <= kHeadBytes);

constexpr uint32_t kSlots = static_cast<uint32_t>((kSlabBytes - kHeadBytes) / kSlotBytes);
// 32 MB: the values and containers of a 4 MB document. The cache never holds more than the largest
// document parsed so far gave back, and no more than this: the process's highest figure is that
// document's, kept for kCacheIdleMs instead of handed back to the system and faulted in again.
constexpr size_t kCachedSlabs = 2048;
// How long the cache keeps slabs nobody asked for before they go back to the heap: far longer
// than the gap between the parse and the free of one load, far shorter than a board's idle hours.
constexpr int64_t kCacheIdleMs = 10000;

inline int64_t SteadyNowMs() noexcept {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
// The cache's clock; tests put a fake in its place.
inline std::atomic<int64_t (*)() noexcept> g_cacheClock{&SteadyNowMs};

// Slabs holding values or being filled, in the whole process (cached ones not counted).
inline std::atomic<size_t> g_liveSlabs{0};
// Slabs ever taken from the heap, in the whole process.
inline std::atomic<size_t> g_slabsFromHeap{0};

inline size_t LiveSlabs() noexcept {
    return g_liveSlabs.load(std::memory_order_acquire);
}

inline size_t SlabsFromHeap() noexcept {
    return g_slabsFromHeap.load(std::memory_order_acquire);
}

// The freed slabs kept for reuse: a list through their first bytes, under its mutex.
struct SlabCache {
    struct Link {
        Link* next;
    };
    std::mutex mutex;
    Link* head = nullptr;         // guarded by mutex
    std::atomic<size_t> count{0}; // written under mutex; read without it by `trimIfIdle`
    int64_t lastUse = 0;          // guarded by mutex: when a slab was last taken or kept

    // A cached slab's memory, or null when there is none.
    void* take() noexcept {
        Link* stale = nullptr;
        Link* link = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex);
            stale = detachIfIdle();
            link = head;
            if (link != nullptr) {
                head = link->next;
                count.store(count.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
            }
        }
        FreeList(stale);
        return link;
    }
    // Keeps the slab's memory when there is room: false when the cache is full.
    bool keep(void* memory) noexcept {
        Link* stale = nullptr;
        bool kept = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            stale = detachIfIdle();
            if (count.load(std::memory_order_relaxed) < kCachedSlabs) {
                head = new (memory) Link{head};
                count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
                kept = true;
            }
        }
        FreeList(stale);
        return kept;
    }
    // Gives the cached slabs back to the heap when none was taken or kept for kCacheIdleMs.
    void trimIfIdle() noexcept {
        if (count.load(std::memory_order_relaxed) == 0)
            return;
        Link* stale = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex);
            const int64_t now = g_cacheClock.load(std::memory_order_relaxed)();
            if (now - lastUse >= kCacheIdleMs)
                stale = detachAll();
        }
        FreeList(stale);
    }
    // Gives every cached slab back to the heap, idle or not.
    void releaseAll() noexcept {
        if (count.load(std::memory_order_relaxed) == 0)
            return;
        Link* all = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex);
            all = detachAll();
        }
        FreeList(all);
    }
    size_t size() noexcept { return count.load(std::memory_order_relaxed); }

private:
    // Under mutex: the whole list when it has been idle too long (to be freed once unlocked),
    // and the use is stamped.
    Link* detachIfIdle() noexcept {
        const int64_t now = g_cacheClock.load(std::memory_order_relaxed)();
        Link* stale = (now - lastUse >= kCacheIdleMs) ? detachAll() : nullptr;
        lastUse = now;
        return stale;
    }
    Link* detachAll() noexcept {
        Link* all = head;
        head = nullptr;
        count.store(0, std::memory_order_relaxed);
        return all;
    }
    static inline void FreeList(Link* link) noexcept;
};

// The cache of the process; never destroyed, so that values freed by other static objects at
// exit still find it.
inline SlabCache& TheCache() noexcept {
    static SlabCache* cache = new SlabCache;
    return *cache;
}

// Freed slabs waiting for the next parse.
inline size_t CachedSlabs() noexcept {
    return TheCache().size();
}

inline char* SlotsOf(Slab* slab) noexcept {
    return reinterpret_cast<char*>(slab) + kHeadBytes;
}

inline void Poison([[maybe_unused]] void* p, [[maybe_unused]] size_t n) noexcept {
#ifdef TOLM_JSON_SLAB_ASAN
    ASAN_POISON_MEMORY_REGION(p, n);
#endif
}

inline void Unpoison([[maybe_unused]] void* p, [[maybe_unused]] size_t n) noexcept {
#ifdef TOLM_JSON_SLAB_ASAN
    ASAN_UNPOISON_MEMORY_REGION(p, n);
#endif
}

// A new slab, every slot free, with a claim for each of `claims` and one for its arena: a cached
// one, else one of the heap; std::bad_alloc when the heap has none.
inline Slab* NewSlab(uint32_t claims = kSlots) {
    void* memory = TheCache().take();
    if (memory != nullptr) {
        Unpoison(memory, kHeadBytes); // its slots stay poisoned until handed out
    } else {
        memory = ::operator new(kSlabBytes, std::align_val_t(kSlabBytes));
        Poison(static_cast<char*>(memory) + kHeadBytes, size_t{kSlots} * kSlotBytes);
        g_slabsFromHeap.fetch_add(1, std::memory_order_relaxed);
    }
    Slab* slab = new (memory) Slab(claims);
    g_liveSlabs.fetch_add(1, std::memory_order_relaxed);
    return slab;
}

// A slab's memory back to the heap, whether it was in the cache or never got there.
inline void FreeSlabMemory(void* memory) noexcept {
    Unpoison(memory, kSlabBytes); // the heap's own view of the block
    ::operator delete(memory, kSlabBytes, std::align_val_t(kSlabBytes));
}

inline void FreeSlab(Slab* slab) noexcept {
    slab->~Slab();
    g_liveSlabs.fetch_sub(1, std::memory_order_release);
    char* memory = reinterpret_cast<char*>(slab);
    // Every slot was poisoned as its value died; the head joins them but for the cache's link,
    // before the slab is in the cache, where another thread may take it at once.
    Poison(memory + sizeof(SlabCache::Link), kHeadBytes - sizeof(SlabCache::Link));
    if (TheCache().keep(memory))
        return;
    FreeSlabMemory(memory);
}

void SlabCache::FreeList(Link* link) noexcept {
    while (link != nullptr) {
        Link* next = link->next;
        FreeSlabMemory(link);
        link = next;
    }
}

// Gives the cache back to the heap when it has been idle too long; every parse calls it.
inline void TrimIfIdle() noexcept {
    TheCache().trimIfIdle();
}

// Gives the whole cache back to the heap now, for a caller that knows no parse is near.
inline void ReleaseCache() noexcept {
    TheCache().releaseAll();
}

// Drops n claims; the last one frees the slab. The release order makes every use of the slab's
// values happen before the free, on whichever thread the last claim goes.
inline void Release(Slab* slab, uint32_t n) noexcept {
    if (slab->claims.fetch_sub(n, std::memory_order_acq_rel) == n)
        FreeSlab(slab);
}

// The arena leaves the slab: its own claim and those of the slots never handed out go.
inline void Leave(Slab* slab) noexcept {
    Release(slab, kSlots - slab->used + 1);
}

// The slab a slot (or a block) lies in: slabs are aligned on their size.
inline Slab* SlabOf(void* slot) noexcept {
    return reinterpret_cast<Slab*>(reinterpret_cast<uintptr_t>(slot) & ~static_cast<uintptr_t>(kSlabBytes - 1));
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
            Leave(m_slab);
    }

    // A new null value in a slot of the arena's slab; std::bad_alloc when no slab can be had.
    inline std::shared_ptr<JsonVal> make();

    // A free slot of kSlotBytes; a new slab begun when the current one is full.
    // std::bad_alloc when no slab can be had (the arena is then left as it was).
    void* take() {
        if (m_slab == nullptr || m_slab->used == kSlots) {
            Slab* fresh = NewSlab();
            if (m_slab != nullptr)
                Leave(m_slab);
            m_slab = fresh;
        }
        char* slot = SlotsOf(m_slab) + size_t{m_slab->used} * kSlotBytes;
        ++m_slab->used;
        Unpoison(slot, kSlotBytes);
        return slot;
    }

private:
    Slab* m_slab = nullptr;
};

// The blocks of the containers of one large parsed document (an object's members, an array's
// items), carved one after the other out of slabs of their own, 16-byte aligned, for the same
// reason as its values: tens of thousands of small heap blocks freed at once. A slab of blocks
// starts with a claim for as many blocks as it could ever hold; each block gives its claim back
// when its container lets it go (JsonNodeSlab::ReleaseBlock), and the arena gives back its own and
// those of the blocks never handed out when it leaves the slab. A block larger than kLargestBlock
// is not taken from a slab.
constexpr size_t kBlockAlign = 16;
constexpr size_t kLargestBlock = 1024;
constexpr uint32_t kMostBlocks = static_cast<uint32_t>((kSlabBytes - kHeadBytes) / kBlockAlign);

inline void Leave(Slab* slab, uint32_t claims) noexcept {
    Release(slab, claims - slab->blocks + 1);
}

class BlockArena {
public:
    BlockArena() = default;
    BlockArena(const BlockArena&) = delete;
    BlockArena& operator=(const BlockArena&) = delete;
    ~BlockArena() {
        if (m_slab != nullptr)
            Leave(m_slab, kMostBlocks);
    }

    // A block of at least `bytes`, or null when it is larger than kLargestBlock; std::bad_alloc
    // when no slab can be had (the arena is then left as it was).
    void* take(size_t bytes) {
        if (bytes > kLargestBlock)
            return nullptr;
        const size_t rounded = (bytes + kBlockAlign - 1) / kBlockAlign * kBlockAlign;
        if (m_slab == nullptr || kSlabBytes - kHeadBytes - m_slab->used < rounded) {
            Slab* fresh = NewSlab(kMostBlocks);
            if (m_slab != nullptr)
                Leave(m_slab, kMostBlocks);
            m_slab = fresh;
        }
        char* block = SlotsOf(m_slab) + m_slab->used;
        m_slab->used += static_cast<uint32_t>(rounded);
        ++m_slab->blocks;
        Unpoison(block, rounded);
        return block;
    }

private:
    Slab* m_slab = nullptr;
};

// A block of a BlockArena given back, on any thread.
inline void ReleaseSlabBlock(void* block, size_t bytes) noexcept {
    Poison(block, (bytes + kBlockAlign - 1) / kBlockAlign * kBlockAlign);
    Release(SlabOf(block), 1);
}

// The allocator std::allocate_shared is given: stateless, so that the node carries no copy of
// it; it takes its slot from the arena making the value and gives it back to its slab.
template <class T> struct SlotAllocator {
    using value_type = T;
    SlotAllocator() noexcept = default;
    template <class U> SlotAllocator(const SlotAllocator<U>&) noexcept {}

    // Only the node itself is ever allocated, inside NodeArena::make: anything else is refused
    // with std::bad_alloc.
    T* allocate(size_t n) {
        static_assert(sizeof(T) <= kSlotBytes && alignof(T) <= 16, "a slot holds one value node");
        if (n != 1 || t_making == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(t_making->take());
    }
    void deallocate(T* p, size_t) noexcept {
        Poison(p, kSlotBytes);
        Release(SlabOf(p), 1);
    }

    template <class U> bool operator==(const SlotAllocator<U>&) const noexcept { return true; }
    template <class U> bool operator!=(const SlotAllocator<U>&) const noexcept { return false; }
};

// An allocator taking its slots from an arena of its owner's, for shared states other than values
// (std::promise(std::allocator_arg, ...), std::allocate_shared): the owner serialises the
// allocations; a slot goes back to its slab on any thread, also once the arena is gone. Requests
// that do not fit one slot go to the heap.
template <class T> class ArenaAllocator {
public:
    using value_type = T;

    explicit ArenaAllocator(NodeArena& arena) noexcept : m_arena(&arena) {}
    template <class U> ArenaAllocator(const ArenaAllocator<U>& other) noexcept : m_arena(other.m_arena) {}

    T* allocate(size_t n) {
        if (FitsASlot(n))
            return static_cast<T*>(m_arena->take());
        return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(alignof(T))));
    }
    // The arena is not reached: a slot may outlive it.
    void deallocate(T* p, size_t n) noexcept {
        if (FitsASlot(n)) {
            Poison(p, kSlotBytes);
            Release(SlabOf(p), 1);
        } else {
            ::operator delete(p, std::align_val_t(alignof(T)));
        }
    }

    template <class U> bool operator==(const ArenaAllocator<U>& other) const noexcept {
        return m_arena == other.m_arena;
    }

private:
    template <class U> friend class ArenaAllocator;
    static constexpr bool FitsASlot(size_t n) noexcept { return n == 1 && sizeof(T) <= kSlotBytes && alignof(T) <= 16; }
    NodeArena* m_arena;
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
