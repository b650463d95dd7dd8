// Counts the heap allocations made through operator new, in any of its forms, by the threads of
// one name while a count is open: what a test shows allocation-free in its steady state (a
// layer's thread, named as the layer names it). The operators are replaced in HeapCount.cpp,
// which only a test program that counts compiles in itself: it replaces that program's operator
// new and delete, which then take and give back through malloc and free. One count open at a time.
#pragma once

namespace tolmtest {

class HeapCount {
public:
    // Opens the count of the threads named `threadName` (at most 15 characters, as a thread's name).
    explicit HeapCount(const char* threadName);
    // Closes the count.
    ~HeapCount();
    HeapCount(const HeapCount&) = delete;
    HeapCount& operator=(const HeapCount&) = delete;

    // The allocations counted since the count opened.
    long allocations() const;
};

} // namespace tolmtest
