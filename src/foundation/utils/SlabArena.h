// Small blocks carved one after the other out of 4 KB slabs, for objects made by one producer at
// a high rate and released by other threads: the shared states of futures a network thread makes
// ready. The heap pays such a pattern dearly (every block freed by a thread other than its
// maker's goes back through the arena's slow paths); here a block costs a bump of the slab's
// offset where it is made and an atomic decrement where it is released, and a slab goes back to
// the heap when the last of its blocks is released and the arena has moved on to another one.
//
// Threads: Allocate is called by one thread at a time (the owner serialises it, usually under a
// lock it holds anyway); Release may be called from any thread, at any time, also after the arena
// itself is gone: it only touches the block's slab. A block left alive keeps its whole slab.
//
// SlabAllocator<T> hands an arena to the standard library's allocator-aware constructors
// (std::promise(std::allocator_arg, ...), std::allocate_shared): requests of more than
// kMaxBlockBytes, or of several objects, go to the global operator new instead.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

namespace UtilsCpp {

class SlabArena {
public:
    static constexpr size_t kSlabBytes = 4096;
    static constexpr size_t kMaxBlockBytes = 512;

    SlabArena() = default;
    ~SlabArena() {
        if (m_current != nullptr)
            Unref(m_current);
    }
    SlabArena(const SlabArena&) = delete;
    SlabArena& operator=(const SlabArena&) = delete;

    // A block of at least `bytes` (at most kMaxBlockBytes), aligned for any scalar type.
    void* Allocate(size_t bytes) {
        bytes = (bytes + kAlign - 1) & ~(kAlign - 1);
        if (m_current == nullptr || m_offset + bytes > kSlabBytes) {
            Slab* fresh = new (::operator new(kSlabBytes, std::align_val_t(kSlabBytes))) Slab;
            if (m_current != nullptr)
                Unref(m_current); // the arena's own count: released once its blocks are
            m_current = fresh;
            m_offset = kFirstOffset;
        }
        void* block = reinterpret_cast<unsigned char*>(m_current) + m_offset;
        m_offset += bytes;
        m_current->refs.fetch_add(1, std::memory_order_relaxed);
        return block;
    }

    // Gives back a block of any arena.
    static void Release(void* block) {
        auto address = reinterpret_cast<uintptr_t>(block) & ~static_cast<uintptr_t>(kSlabBytes - 1);
        Unref(reinterpret_cast<Slab*>(address));
    }

private:
    static constexpr size_t kAlign = alignof(std::max_align_t);
    struct Slab {
        std::atomic<uint32_t> refs{1}; // the blocks handed out, and the arena while it carves it
    };
    static constexpr size_t kFirstOffset = (sizeof(Slab) + kAlign - 1) & ~(kAlign - 1);
    static_assert(kFirstOffset + kMaxBlockBytes <= kSlabBytes);

    static void Unref(Slab* slab) {
        if (slab->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            slab->~Slab();
            ::operator delete(slab, std::align_val_t(kSlabBytes));
        }
    }

    Slab* m_current = nullptr;
    size_t m_offset = 0;
};

template <class T> class SlabAllocator {
public:
    using value_type = T;

    explicit SlabAllocator(SlabArena& arena) noexcept : m_arena(&arena) {}
    template <class U> SlabAllocator(const SlabAllocator<U>& other) noexcept : m_arena(other.m_arena) {}

    T* allocate(size_t n) {
        if (Fits(n))
            return static_cast<T*>(m_arena->Allocate(sizeof(T)));
        return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(alignof(T))));
    }
    // The arena is not reached: a block may outlive it.
    void deallocate(T* p, size_t n) noexcept {
        if (Fits(n))
            SlabArena::Release(p);
        else
            ::operator delete(p, std::align_val_t(alignof(T)));
    }

    template <class U> bool operator==(const SlabAllocator<U>& other) const noexcept {
        return m_arena == other.m_arena;
    }
    template <class U> bool operator!=(const SlabAllocator<U>& other) const noexcept { return !(*this == other); }

private:
    template <class U> friend class SlabAllocator;
    static constexpr bool Fits(size_t n) {
        return n == 1 && sizeof(T) <= SlabArena::kMaxBlockBytes && alignof(T) <= alignof(std::max_align_t);
    }
    SlabArena* m_arena;
};

} // namespace UtilsCpp
