#include "base/uninit_vector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace lum {
namespace {

constexpr std::size_t kSpan = std::size_t{2} << 20;

// A buffer done with part by part gives back only the whole 2 MiB spans inside each part: the
// bytes around them, which neighbouring parts may still need, keep their values.
TEST(ReleasePages, OnlyWholeSpansInsideTheRangeGoBack) {
    ByteBuffer buf(5 * kSpan);
    for (auto& b : buf) b = 0xA5;
    const auto start = reinterpret_cast<std::uintptr_t>(buf.data());
    // The first span boundary inside the buffer, then a range from just before it to well after.
    const std::size_t first = (kSpan - start % kSpan) % kSpan;
    const std::size_t from = first + kSpan - 100, to = first + 3 * kSpan + 100;
    release_pages(buf.data() + from, to - from);
    for (std::size_t i = 0; i < buf.size(); i += 4096 / 4) {
        const bool inside = i >= first + kSpan && i < first + 3 * kSpan;
        ASSERT_EQ(buf[i], inside ? 0 : 0xA5) << "byte " << i;
    }
    for (std::size_t i : {from, from + 99, to - 100, to - 1}) EXPECT_EQ(buf[i], 0xA5) << "edge byte " << i;
    // A range holding no whole span gives nothing back.
    release_pages(buf.data() + first + 10, kSpan);
    EXPECT_EQ(buf[first + kSpan / 2], 0xA5);
}

// A reader moving through a buffer hands back every whole span below where it has got to, over
// as many calls as it makes; the span it is inside stays, and nothing goes back twice or past the end.
TEST(FrontRelease, GivesBackTheSpansBelowTheReaderAcrossCalls) {
    ByteBuffer buf(4 * kSpan + 1000);
    for (auto& b : buf) b = 0x5A;
    FrontRelease release(buf.data(), buf.size());
    const auto released = [&](std::size_t span) { return buf[span * kSpan + 7] == 0; };
    struct {
        std::uint64_t offset;
        int spans_gone;
    } const steps[] = {{kSpan / 2, 0}, {kSpan + 10, 1}, {kSpan + 20, 1}, {3 * kSpan - 1, 2}, {~std::uint64_t{0}, 4}};
    for (const auto& step : steps) {
        release(step.offset);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(released(static_cast<std::size_t>(k)), k < step.spans_gone) << step.offset << " span " << k;
        EXPECT_EQ(buf[4 * kSpan + 999], 0x5A) << "the tail past the last whole span";
    }
}

// Built straight from the values, in order, with any allocator; a plain vector grows in place.
TEST(AppendGenerated, AppendsEachValueOnce) {
    std::vector<double> v{-1.0};
    int calls = 0;
    append_generated(v, 4, [&](std::size_t i) {
        ++calls;
        return static_cast<double>(i) * 0.5;
    });
    EXPECT_EQ(v, (std::vector<double>{-1.0, 0.0, 0.5, 1.0, 1.5}));
    EXPECT_EQ(calls, 4);
    UninitVector<std::uint16_t> u;
    append_generated(u, 3, [](std::size_t i) { return static_cast<std::uint16_t>(7 * i); });
    EXPECT_EQ(std::vector<std::uint16_t>(u.begin(), u.end()), (std::vector<std::uint16_t>{0, 7, 14}));
}

}  // namespace
}  // namespace lum
