// How tolmd's allocator is set up, once, at the start of main before any thread starts; also what
// a benchmark of one of its servers applies, so that it measures the memory tolmd would take.
#pragma once

#include <malloc.h>

namespace Tolm2Fw {

inline void applyAllocatorSettings() {
    // glibc gives a thread that finds the arenas busy an arena of its own, up to eight per core,
    // and each arena keeps its own free pages and fragments resident. The threads here mostly
    // wait; the per-thread caches take their small allocations without the arena's lock, so one
    // arena serves them all and what one thread frees is there for the next.
    mallopt(M_ARENA_MAX, 1);
    // A block from 128 KiB up is a mapping of its own, given back to the system when it is freed.
    // That is glibc's first threshold, held fixed here: left to itself glibc raises it to the
    // size of each such block freed, up to 32 MiB, after which the request bodies of a few MiB
    // and their parsed and decoded copies come from the heap, between small blocks that pin
    // the pages around them, and stay resident when they are freed.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    // The free top of the heap from 128 KiB up goes back to the system: glibc's first figure too,
    // which it would otherwise raise with the threshold above.
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
}

} // namespace Tolm2Fw
