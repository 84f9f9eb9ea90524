#include "base/run_pieces.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace lum {
namespace {

// Every piece runs exactly once, whatever the count and the bound on threads.
TEST(RunPieces, EveryPieceRunsOnceUnderAnyBound) {
    for (std::size_t n : {0u, 1u, 2u, 7u, 64u, 1000u}) {
        for (std::size_t bound : {0u, 1u, 2u, 3u}) {
            std::vector<std::atomic<int>> runs(n);
            run_pieces(n, [&](std::size_t k) { ++runs[k]; }, bound);
            for (std::size_t k = 0; k < n; ++k) ASSERT_EQ(runs[k].load(), 1) << n << " pieces, bound " << bound << ", piece " << k;
        }
    }
}

// A bound of b threads never has more than b pieces running at once.
TEST(RunPieces, BoundLimitsThePiecesRunningAtOnce) {
    std::atomic<int> now{0}, most{0};
    run_shared_pieces(40, 2, [&](std::size_t) {
        const int n = ++now;
        int m = most.load();
        while (n > m && !most.compare_exchange_weak(m, n)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        --now;
    });
    EXPECT_LE(most.load(), 2);
    EXPECT_GE(most.load(), 1);
}

// Pieces that run pieces of their own finish (the callers take their own pieces), and a piece
// that throws hands its exception to the caller once the others are done.
TEST(RunPieces, NestedCallsFinishAndAThrowReachesTheCaller) {
    std::atomic<int> inner{0};
    run_pieces(8, [&](std::size_t) { run_pieces(8, [&](std::size_t) { ++inner; }); });
    EXPECT_EQ(inner.load(), 64);

    std::atomic<int> ran{0};
    EXPECT_THROW(run_pieces(16,
                            [&](std::size_t k) {
                                ++ran;
                                if (k == 5) throw std::runtime_error("piece 5");
                            }),
                 std::runtime_error);
    EXPECT_EQ(ran.load(), 16);
}

}  // namespace
}  // namespace lum
