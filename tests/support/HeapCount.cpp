/*
 * Replaces the global operator new and delete so that allocations by threads of one given name are
 * counted while a HeapCount lives. Every form of new goes through allocate() or allocateAligned(),
 * which call noteAllocation() before they ask for memory; the constructor sets the name, zeroes
 * the count and opens the counting, and the destructor closes it. This state is shared by the
 * whole process, so a second HeapCount restarts the count of the first.
 */
#include "support/HeapCount.h"

#include <sys/prctl.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

// Named, not anonymous: a test program may compile this file in one unit with its tests.
namespace tolmtest::heap_count {

std::atomic<bool> g_open{false};
// Counted up at every opening, so that each thread looks at its own name once per count.
std::atomic<unsigned> g_opening{0};
// Room for 15 characters and a null, as Linux keeps for a thread name; the constructor cuts a
// longer name to fit.
char g_threadName[16];
std::atomic<long> g_allocations{0};

// Each thread's cached answer and the opening it belongs to. 0 matches no opening at first, as the
// first is numbered 1.
thread_local unsigned t_opening = 0;
thread_local bool t_counted = false;

void noteAllocation() {
    if (!g_open.load(std::memory_order_acquire))
        return;
    const unsigned opening = g_opening.load(std::memory_order_acquire);
    // The name is read at a thread's first allocation of an opening, so a later rename goes unseen
    // until the next HeapCount.
    if (t_opening != opening) {
        char name[16] = {};
        (void)prctl(PR_GET_NAME, name);
        t_counted = std::strncmp(name, g_threadName, sizeof name) == 0;
        t_opening = opening;
    }
    if (t_counted)
        g_allocations.fetch_add(1, std::memory_order_relaxed);
}

void* allocate(std::size_t size) {
    noteAllocation();
    // malloc(0) may return null, which would pass for a failure below.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

// Rounds the size up to whole alignments: 20 bytes at 16 give 35 / 16 = 2 blocks, so 32 bytes.
void* allocateAligned(std::size_t size, std::align_val_t align) {
    noteAllocation();
    const auto alignment = static_cast<std::size_t>(align);
    // aligned_alloc takes a size that is a multiple of the alignment.
    void* p = std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

} // namespace tolmtest::heap_count

namespace tolmtest {

using namespace heap_count;

HeapCount::HeapCount(const char* threadName) {
    std::strncpy(g_threadName, threadName, sizeof g_threadName - 1);
    g_allocations.store(0);
    g_opening.fetch_add(1, std::memory_order_release);
    // Opened last: a thread whose acquire load sees g_open set also sees the name, the zeroed
    // count and the new opening.
    g_open.store(true, std::memory_order_release);
}

HeapCount::~HeapCount() {
    g_open.store(false, std::memory_order_release);
}

long HeapCount::allocations() const {
    return g_allocations.load();
}

} // namespace tolmtest

using tolmtest::heap_count::allocate;
using tolmtest::heap_count::allocateAligned;

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
// Turns the bad_alloc of allocate() into the null this form returns; the failed attempt has been
// counted by then.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t align) {
    return allocateAligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
    return allocateAligned(size, align);
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    try {
        return allocateAligned(size, align);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    try {
        return allocateAligned(size, align);
    } catch (...) {
        return nullptr;
    }
}
// free() takes memory from both malloc and aligned_alloc, so no form of delete needs its size or
// alignment.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
