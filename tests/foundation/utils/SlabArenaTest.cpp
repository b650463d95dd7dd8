#include "foundation/utils/SlabArena.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

using UtilsCpp::SlabAllocator;
using UtilsCpp::SlabArena;

// Blocks of every size up to the limit are aligned, apart and writable whole, across slab
// changes; released in another order than made, nothing is left (the leak checker sees slabs).
TEST(SlabArenaTest, BlocksAreAlignedApartAndGivenBack) {
    SlabArena arena;
    struct Block {
        unsigned char* bytes;
        size_t size;
    };
    std::vector<Block> blocks;
    for (size_t size = 1; size <= SlabArena::kMaxBlockBytes; size += 7) {
        auto* bytes = static_cast<unsigned char*>(arena.Allocate(size));
        ASSERT_EQ(reinterpret_cast<uintptr_t>(bytes) % alignof(std::max_align_t), 0u);
        std::memset(bytes, static_cast<int>(blocks.size() & 0xFF), size);
        blocks.push_back({bytes, size});
    }
    for (size_t i = 0; i < blocks.size(); ++i)
        for (size_t b = 0; b < blocks[i].size; ++b)
            ASSERT_EQ(blocks[i].bytes[b], static_cast<unsigned char>(i & 0xFF)) << "block " << i << " overwritten";
    for (size_t i = 0; i < blocks.size(); i += 2)
        SlabArena::Release(blocks[i].bytes);
    for (size_t i = 1; i < blocks.size(); i += 2)
        SlabArena::Release(blocks[i].bytes);
}

// Futures whose shared states come from the arena, made ready by another thread and read after
// the arena itself is gone, as the client's callers may do after the client is destroyed.
TEST(SlabArenaTest, FutureStatesOutliveTheArenaAndAreReleasedOnAnyThread) {
    constexpr int kCount = 5000;
    std::vector<std::future<int>> futures;
    std::vector<std::promise<int>> promises;
    {
        SlabArena arena;
        for (int i = 0; i < kCount; ++i) {
            promises.emplace_back(std::allocator_arg, SlabAllocator<int>(arena));
            futures.push_back(promises.back().get_future());
        }
        // Requests the arena does not serve (several objects, or one too large) go to the heap.
        SlabAllocator<int> ints(arena);
        int* several = ints.allocate(3);
        ints.deallocate(several, 3);
        SlabAllocator<std::array<char, 4096>> large(arena);
        auto* one = large.allocate(1);
        large.deallocate(one, 1);
        EXPECT_TRUE(ints == SlabAllocator<char>(arena));
    }
    std::thread setter([&] {
        for (int i = 0; i < kCount; ++i)
            promises[static_cast<size_t>(i)].set_value(i);
        promises.clear(); // the setter's references go on this thread
    });
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(futures[static_cast<size_t>(i)].get(), i);
    setter.join();
    futures.clear();
}

} // namespace
