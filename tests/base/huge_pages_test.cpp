#include "base/huge_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace lum {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

bool huge_aligned(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % kHugePage == 0; }

// A class holds its request in whole huge pages and wastes at most a quarter of itself beyond
// the last page the request needs; requests within one class share it.
TEST(LargeBlockPool, SizeClassesHoldTheRequestInWholeHugePages) {
    struct Case {
        std::size_t request;
        std::size_t block;
    };
    const Case cases[] = {
        {1, 2 * kMiB},
        {kMiB, 2 * kMiB},
        {2 * kMiB, 2 * kMiB},
        {2 * kMiB + 1, 4 * kMiB},
        {7 * kMiB, 8 * kMiB},
        {9 * kMiB, 10 * kMiB},          // 5 pages: still one page a step
        {16 * kMiB + 1, 20 * kMiB},     // 9 pages: steps of 2
        {57'600'000, 56 * kMiB},        // 7.2 M doubles
        {100 * kMiB + 1, 112 * kMiB},   // 51 pages: steps of 8
    };
    for (const Case& c : cases) EXPECT_EQ(large_block_class(c.request), c.block) << c.request;

    for (std::size_t bytes = kMiB; bytes < std::size_t{3} << 30; bytes = bytes * 9 / 8 + 4093) {
        const std::size_t block = large_block_class(bytes);
        const std::size_t pages = (bytes + kHugePage - 1) / kHugePage;
        ASSERT_EQ(block % kHugePage, 0u) << bytes;
        ASSERT_GE(block, bytes) << bytes;
        ASSERT_LE(block / kHugePage, std::max<std::size_t>(pages + pages / 4, 1)) << bytes;
        ASSERT_EQ(large_block_class(block), block) << bytes;  // a class serves itself
    }
}

// A freed block comes back for the next request of its class, and only of its class; every
// block starts on a huge page and is writable to its class's end.
TEST(LargeBlockPool, FreedBlocksAreReusedByTheirSizeClassOnly) {
    drop_kept_large_blocks();
    const LargeBlockStats start = large_block_stats();

    void* a = acquire_large_block(3 * kMiB);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(huge_aligned(a));
    std::memset(a, 0x5A, 3 * kMiB);
    EXPECT_EQ(large_block_stats().in_use, start.in_use + 1);

    ASSERT_TRUE(release_large_block(a));
    EXPECT_EQ(large_block_stats().in_use, start.in_use);
    EXPECT_EQ(large_block_stats().kept, 1u);
    EXPECT_EQ(large_block_stats().kept_bytes, 4 * kMiB);

    void* other = acquire_large_block(9 * kMiB);  // another class: a fresh block
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, a);
    EXPECT_TRUE(huge_aligned(other));
    void* again = acquire_large_block(4 * kMiB);  // 3 and 4 MiB share the class
    EXPECT_EQ(again, a);
    std::memset(again, 0, 4 * kMiB);
    EXPECT_EQ(large_block_stats().kept, 0u);

    EXPECT_TRUE(release_large_block(again));
    EXPECT_TRUE(release_large_block(other));
    drop_kept_large_blocks();
    EXPECT_EQ(large_block_stats().kept, 0u);
    EXPECT_EQ(large_block_stats().kept_bytes, 0u);
    EXPECT_EQ(large_block_stats().in_use, start.in_use);
}

// Only the start of a block in use is taken back: not a huge page inside it, not a heap
// pointer, not a block twice.
TEST(LargeBlockPool, ReleaseRefusesWhatIsNotABlockInUse) {
    drop_kept_large_blocks();
    auto* a = static_cast<char*>(acquire_large_block(6 * kMiB));
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(release_large_block(a + kHugePage));
    EXPECT_FALSE(release_large_block(a + 64));
    EXPECT_FALSE(release_large_block(nullptr));
    void* heap = std::malloc(64);
    EXPECT_FALSE(release_large_block(heap));
    std::free(heap);
    EXPECT_TRUE(release_large_block(a));
    EXPECT_FALSE(release_large_block(a));
    drop_kept_large_blocks();
}

// Many blocks at once, freed in a shuffled order: each is found again (the table of blocks in
// use survives removals from the middle of its runs), and what is kept stays bounded.
TEST(LargeBlockPool, ManyBlocksFreedInAnyOrderAreEachFoundAndTheKeptOnesBounded) {
    drop_kept_large_blocks();
    const std::size_t start = large_block_stats().in_use;
    std::vector<void*> blocks;
    for (int i = 0; i < 200; ++i) {
        void* p = acquire_large_block(kMiB + static_cast<std::size_t>(i % 3) * kHugePage);
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(huge_aligned(p));
        *static_cast<int*>(p) = i;
        blocks.push_back(p);
    }
    EXPECT_EQ(large_block_stats().in_use, start + 200);
    std::mt19937 rng(7);
    std::shuffle(blocks.begin(), blocks.end(), rng);
    for (void* p : blocks) ASSERT_TRUE(release_large_block(p));
    const LargeBlockStats end = large_block_stats();
    EXPECT_EQ(end.in_use, start);
    EXPECT_GT(end.kept, 0u);
    EXPECT_LE(end.kept, 64u);
    EXPECT_LE(end.kept_bytes, std::size_t{512} << 20);
    drop_kept_large_blocks();
}

// The program's allocation serves large requests from the pool, aligned ones too up to a huge
// page; other requests come from the C heap with their alignment; free_bytes takes back either.
TEST(LargeBlockPool, TheProgramsAllocationTakesLargeRequestsFromThePool) {
    drop_kept_large_blocks();
    void* first = allocate_bytes(2 * kMiB);
    EXPECT_TRUE(huge_aligned(first));
    free_bytes(first);
    EXPECT_EQ(large_block_stats().kept, 1u);
    void* again = allocate_bytes(2 * kMiB);
    EXPECT_EQ(again, first);
    free_bytes(again);

    struct Case {
        std::size_t bytes, alignment;
        bool pooled;
    };
    const Case cases[] = {
        {3 * kMiB, 64, true},
        {3 * kMiB, kHugePage, true},
        {3 * kMiB, 2 * kHugePage, false},  // more than a huge page: the C heap
        {100, 256, false},
        {kMiB - 1, 4096, false},
        {0, 32, false},
    };
    for (const Case& c : cases) {
        drop_kept_large_blocks();
        const std::size_t in_use = large_block_stats().in_use;
        auto* p = static_cast<unsigned char*>(allocate_aligned_bytes(c.bytes, c.alignment));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % c.alignment, 0u) << c.bytes << " " << c.alignment;
        EXPECT_EQ(large_block_stats().in_use, in_use + (c.pooled ? 1 : 0)) << c.bytes << " " << c.alignment;
        if (c.bytes) std::memset(p, 0x11, c.bytes);
        free_bytes(p);
        EXPECT_EQ(large_block_stats().in_use, in_use);
    }
    const std::size_t in_use = large_block_stats().in_use;
    void* small = allocate_bytes(kLargeBlockMin - 1);
    EXPECT_EQ(large_block_stats().in_use, in_use);
    free_bytes(small);
    drop_kept_large_blocks();
}

// A kept block goes back to the system once unused for the pool's lifetime, with no call of
// the program's; release_unused_memory gives back the kept ones at once.
TEST(LargeBlockPool, KeptBlocksGoBackOnTheirOwnAndOnRequest) {
    drop_kept_large_blocks();
    set_kept_block_lifetime(std::chrono::milliseconds(100));
    void* a = acquire_large_block(3 * kMiB);
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(release_large_block(a));
    for (int i = 0; i < 1000 && large_block_stats().kept != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(large_block_stats().kept, 0u);
    EXPECT_EQ(large_block_stats().kept_bytes, 0u);
    set_kept_block_lifetime(std::chrono::hours(1));

    void* b = acquire_large_block(5 * kMiB);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(release_large_block(b));
    EXPECT_EQ(large_block_stats().kept, 1u);
    release_unused_memory();
    EXPECT_EQ(large_block_stats().kept, 0u);
    set_kept_block_lifetime(std::chrono::seconds(2));
}

// Where the build serves operator new from the pool (never under the sanitizers, whose own
// operator new must see every block), a vector's storage starts on a huge page and the next
// vector of its size gets the same block back.
TEST(LargeBlockPool, OperatorNewServesLargeArraysFromThePool) {
    if (!pool_serves_operator_new()) GTEST_SKIP() << "operator new is not the pool's in this build";
    drop_kept_large_blocks();
    const double* first = nullptr;
    {
        std::vector<double> v(std::size_t{1} << 18, 1.5);  // 2 MiB
        first = v.data();
        EXPECT_TRUE(huge_aligned(first));
    }
    std::vector<double> w(std::size_t{1} << 18);
    EXPECT_EQ(w.data(), first);
    EXPECT_EQ(w[12345], 0.0);  // value-initialised as ever, whatever the block held before
    struct alignas(4096) Page {
        unsigned char b[4096];
    };
    auto* pages = new Page[1024];  // 4 MiB, aligned: the pool too
    EXPECT_TRUE(huge_aligned(pages));
    delete[] pages;
    drop_kept_large_blocks();
}

}  // namespace
}  // namespace lum
