/*
 * Checks the encodings of channel values and time stamps, and the compression of the resulting
 * blobs. Values go through choose_value_encoding, which picks a kind with a scale and an offset,
 * then encode_values and decode_values, which must be given that same choice. Time stamps become
 * runs of even steps or stay an array. Blobs are compressed in parallel and inflated against a
 * declared size. Stored integers stand for k × scale + offset, and blobs are little-endian.
 */
#include "model/cvx_encoding.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include "base/text.h"

namespace lum {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Each value is computed from its index instead of being summed up, so rounding errors do not
// build up along the series.
std::vector<double> range_values(double first, double step, int count) {
    std::vector<double> v;
    for (int i = 0; i < count; ++i) v.push_back(first + step * i);
    return v;
}

TEST(CvxValueEncoding, ChoosesNarrowestExactEncoding) {
    struct Case {
        const char* what;
        std::vector<double> values;
        ValEnc expected;
    };
    // Quarters from 0 to 63.75 use k = 0 to 255, exactly what a byte holds. Adding 64.0 needs k =
    // 256 and forces the next width.
    std::vector<double> quarters = range_values(0.0, 0.25, 256);
    std::vector<double> quarters_and_64 = quarters;
    quarters_and_64.push_back(64.0);
    // Integers between -1000 and 1000, long enough for the quantum to come from every other value.
    std::vector<double> ints;
    // The values cover 2001 levels, too many for a byte but few enough for 16 bits.
    for (int i = 0; i < 10000; ++i) ints.push_back(static_cast<double>(i % 2001 - 1000));
    std::vector<double> ints_nan = ints;
    // An odd index, so a sample of every other value misses the NaN and the full pass over the
    // values has to find it. Integers cannot hold a NaN, which leaves a float kind.
    ints_nan[501] = kNaN;
    std::vector<double> ints_tenth = ints;
    ints_tenth[701] = 0.1;  // not in the sample: the verification finds it
    std::vector<double> ints_pi = ints;
    // No quantum fits both pi and the integers, and pi is not exact in single precision, so double
    // is all that is left.
    ints_pi[701] = 3.141592653589793;
    // 400 000 values with four decimals over 1e8 steps: the sample's smallest gap is several steps.
    std::vector<double> four_decimals;
    std::uint64_t seed = 12345;
    for (int i = 0; i < 400000; ++i) {
        // The unsigned product wraps around at 2^64 by definition, so the series is the same on
        // every run and platform.
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        four_decimals.push_back(static_cast<double>(static_cast<std::int64_t>((seed >> 33) % 100000000) - 49999999) / 1e4);
    }
    // Pins the smallest possible value, -49999999 / 1e4, which the case below expects as the
    // offset.
    four_decimals[0] = -4999.9999;
    std::vector<double> odd_differ(10000, 3.0);
    // The even positions are all 3.0 and the odd ones vary, so the sample sees a constant channel.
    // The values are small integers, which single precision holds exactly.
    for (std::size_t i = 1; i < odd_differ.size(); i += 2) odd_differ[i] = 3.0 + static_cast<double>(i % 7);
    std::vector<double> wide_u16 = range_values(100.0, 0.5, 300);
    // 70000 is above 65535, the largest 16-bit k.
    std::vector<double> wide_u32 = {0.0, 1.0, 70000.0};
    std::vector<double> long_quantised;  // more than 8192 values: the quantum comes from a sample
    for (int i = 0; i < 20000; ++i) long_quantised.push_back(0.001 * ((i * 7) % 997));

    // The largest k decides the width: 5e9 quanta exceed the 32-bit limit of 4294967295, but 5e9
    // itself is exact in single precision, so F32 is chosen. For {1, 1e300} the gap rounds to
    // 1e300, which gives k = 0 and 1 and fits a byte.
    const Case cases[] = {
        {"empty", {}, {ValEncKind::F32, 1.0, 0.0}},
        {"one value", {42.5}, {ValEncKind::U8, 1.0, 42.5}},
        {"constant", {-3.0, -3.0, -3.0}, {ValEncKind::U8, 1.0, -3.0}},
        {"256 quarters", quarters, {ValEncKind::U8, 0.25, 0.0}},
        {"257 quarters", quarters_and_64, {ValEncKind::U16, 0.25, 0.0}},
        {"halves from 100", wide_u16, {ValEncKind::U16, 0.5, 100.0}},
        {"k up to 70000", wide_u32, {ValEncKind::U32, 1.0, 0.0}},
        {"integers with a NaN", ints_nan, {ValEncKind::F32, 1.0, 0.0}},
        // The sample's quantum 1 fails on the 0.1; tenths hold every value.
        {"integers with 0.1", ints_tenth, {ValEncKind::U16, 0.1, -1000.0}},
        {"integers with pi", ints_pi, {ValEncKind::F64, 1.0, 0.0}},
        {"four decimals beyond the sample", four_decimals, {ValEncKind::U32, 1e-4, -4999.9999}},
        {"over 4e9 quanta", {0.0, 1.0, 5e9}, {ValEncKind::F32, 1.0, 0.0}},
        {"sample sees no gap", odd_differ, {ValEncKind::F32, 1.0, 0.0}},
        {"infinity, single exact", {1.0, kInf, 2.5}, {ValEncKind::F32, 1.0, 0.0}},
        {"two far values are one quantum apart", {1.0, 1e300}, {ValEncKind::U8, 1e300, 1.0}},
        {"beyond single range", {1.0, 1e300, 0.5}, {ValEncKind::F64, 1.0, 0.0}},
        {"integers", ints, {ValEncKind::U16, 1.0, -1000.0}},
        {"NaN with 0.1", {kNaN, 0.1}, {ValEncKind::F64, 1.0, 0.0}},
    };
    for (const auto& c : cases) {
        ValEnc got = choose_value_encoding(c.values);
        EXPECT_EQ(got.kind, c.expected.kind) << c.what;
        // Scale and offset have a meaning only for the integer kinds, so they are not compared for
        // floats. The test relies on the integer kinds coming before the float kinds in the
        // enumeration.
        if (got.kind <= ValEncKind::U32) {
            EXPECT_EQ(got.scale, c.expected.scale) << c.what;
            EXPECT_EQ(got.offset, c.expected.offset) << c.what;
        }
    }
    // Channels longer than the sample still take an integer encoding, within tolerance.
    for (const auto* v : {&long_quantised, &four_decimals}) {
        ValEnc q = choose_value_encoding(*v);
        EXPECT_LE(q.kind, ValEncKind::U32);
        auto back = decode_values(encode_values(*v, q), q, v->size());
        ASSERT_TRUE(back.ok());
        // The tolerance is relative, one part in 1e9. The tiny constant added to it keeps the
        // limit above zero for samples that are exactly 0.
        for (std::size_t i = 0; i < v->size(); ++i)
            ASSERT_LE(std::fabs(back.value()[i] - (*v)[i]), std::fabs((*v)[i]) * 1e-9 + 1e-30) << i;
    }
    // k goes up to 996, because of the remainder by 997, so a byte is too small and 16 bits are
    // enough.
    EXPECT_EQ(choose_value_encoding(long_quantised).kind, ValEncKind::U16);
}

TEST(CvxValueEncoding, OneValueIsOneZeroByte) {
    ValEnc e = choose_value_encoding(std::vector<double>{7.25});
    // The offset carries the value itself, so the single sample is k = 0.
    EXPECT_EQ(encode_values(std::vector<double>{7.25}, e), (std::vector<std::uint8_t>{0}));
}

TEST(CvxValueEncoding, DecodesEveryWidthAndRejectsShortBlobs) {
    // Error texts follow the current language, so a test that compares one sets the language
    // first.
    set_current_lang(Lang::En);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> blob;
        ValEnc enc;
        std::uint64_t n;
        std::vector<double> expected;  // empty with ok = false: rejected
        bool ok;
    };
    // The top 16-bit value decodes to 65535 × 0.5 - 10 = 32757.5. The U32 bytes read as 0x01000001
    // = 16777217, the first integer that single precision cannot hold, so a decoder that went
    // through float would return 16777216.
    const Case cases[] = {
        {"U16 top", {0xFF, 0xFF}, {ValEncKind::U16, 0.5, -10.0}, 1, {32757.5}, true},
        {"U8 exact", {0, 1, 2}, {ValEncKind::U8, 2.0, 1.0}, 3, {1.0, 3.0, 5.0}, true},
        {"U8 one short", {0, 1}, {ValEncKind::U8, 2.0, 1.0}, 3, {}, false},
        {"U32", {0x01, 0x00, 0x00, 0x01}, {ValEncKind::U32, 1.0, 0.0}, 1, {16777217.0}, true},
        {"F32 one and a half", {0x00, 0x00, 0xC0, 0x3F}, {ValEncKind::F32, 1.0, 0.0}, 1, {1.5}, true},
        {"F64 surplus ignored", {0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 9, 9}, {ValEncKind::F64, 1.0, 0.0}, 1, {1.0}, true},
        {"F64 short", {0, 0, 0, 0, 0, 0, 0xF0}, {ValEncKind::F64, 1.0, 0.0}, 1, {}, false},
        {"empty", {}, {ValEncKind::F32, 1.0, 0.0}, 0, {}, true},
    };
    for (const auto& c : cases) {
        auto r = decode_values(c.blob, c.enc, c.n);
        ASSERT_EQ(r.ok(), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(r.value(), c.expected) << c.what;
        } else {
            EXPECT_EQ(r.error(), "Truncated value blob.") << c.what;
        }
    }
    set_current_lang(Lang::Fr);
    EXPECT_EQ(decode_values({}, {ValEncKind::U8, 1, 0}, 1).error(), "Blob de valeurs tronqué.");
}

// Long blobs go through the vectorised loops, short ones do not: every kind, with stored integers
// above 2^31 and every bit pattern of the floats, decodes as sample-by-sample arithmetic does.
TEST(CvxValueEncoding, LongBlobsDecodeLikeOneSampleAtATime) {
    // The fixed seed gives the same blobs on every run.
    std::mt19937_64 gen(11);
    const ValEnc encs[] = {{ValEncKind::U8, 0.25, -3.0},  {ValEncKind::U16, 1e-4, 0.013},
                           {ValEncKind::U32, 1e-4, -8999.95}, {ValEncKind::F32, 1.0, 0.0},
                           {ValEncKind::F64, 1.0, 0.0}};
    for (const ValEnc& enc : encs) {
        // Sizes 1 and 7 are short, 1024 is a whole number of groups for any power of two up to
        // itself, and 2501 leaves a remainder that the end of a vectorised loop has to handle.
        for (std::size_t n : {1u, 7u, 1024u, 2501u}) {
            const std::size_t width = value_width(enc.kind);
            std::vector<std::uint8_t> blob(n * width);
            // Random bytes give the float kinds NaNs, infinities and very small numbers too, not
            // just ordinary values.
            for (auto& b : blob) b = static_cast<std::uint8_t>(gen());
            auto got = decode_values(blob, enc, n);
            ASSERT_TRUE(got.ok());
            ASSERT_EQ(got.value().size(), n);
            for (std::size_t i = 0; i < n; ++i) {
                std::uint64_t k = 0;
                // Builds the stored number from its bytes, lowest first, so the reference does not
                // depend on the byte order of the machine.
                for (std::size_t b = 0; b < width; ++b) k |= static_cast<std::uint64_t>(blob[i * width + b]) << (8 * b);
                double want = 0;
                switch (enc.kind) {
                    case ValEncKind::F32: want = static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(k))); break;
                    case ValEncKind::F64: want = std::bit_cast<double>(k); break;
                    default: want = static_cast<double>(k) * enc.scale + enc.offset; break;
                }
                const double have = got.value()[i];
                // Compares bits, not values, so a differing last digit or a zero of the wrong sign
                // fails. NaNs are the exception: two of them match whatever their payload, as
                // widening a float may change it.
                ASSERT_TRUE(std::memcmp(&have, &want, 8) == 0 || (std::isnan(have) && std::isnan(want)))
                    << "width " << width << ", sample " << i << " of " << n << ": " << have << " vs " << want;
            }
        }
    }
}

TEST(CvxValueEncoding, FloatEncodingsKeepNonFiniteValues) {
    const std::vector<double> v = {kNaN, kInf, -kInf, 0.5};
    for (ValEncKind kind : {ValEncKind::F32, ValEncKind::F64}) {
        ValEnc e{kind, 1.0, 0.0};
        auto back = decode_values(encode_values(v, e), e, v.size());
        ASSERT_TRUE(back.ok());
        // A NaN is not equal to itself, so it needs its own check, while infinities compare as
        // usual.
        EXPECT_TRUE(std::isnan(back.value()[0]));
        EXPECT_EQ(back.value()[1], kInf);
        EXPECT_EQ(back.value()[2], -kInf);
        EXPECT_EQ(back.value()[3], 0.5);
    }
}

TEST(CvxValueEncoding, IntegerEncodingRoundsHalfAwayAndClamps) {
    struct Case {
        double v;
        ValEnc enc;
        std::vector<std::uint8_t> bytes;
    };
    // The stored integer is (v - offset) / scale, rounded and then held to the range of the kind.
    // In the last row (1 + 1) / 0.25 = 8, written as four bytes with the lowest first. A NaN or a
    // scale of 0 is stored as 0.
    const Case cases[] = {
        {2.5, {ValEncKind::U8, 1.0, 0.0}, {3}},      // half away from zero, not to even
        {-5.0, {ValEncKind::U8, 1.0, 0.0}, {0}},     // below the range
        {300.0, {ValEncKind::U8, 1.0, 0.0}, {255}},  // above the range
        {kNaN, {ValEncKind::U8, 1.0, 0.0}, {0}},
        {9.0, {ValEncKind::U8, 0.0, 0.0}, {0}},  // scale not positive
        {70000.0, {ValEncKind::U16, 1.0, 0.0}, {0xFF, 0xFF}},
        {1.0, {ValEncKind::U32, 0.25, -1.0}, {8, 0, 0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(encode_values(std::vector<double>{c.v}, c.enc), c.bytes) << c.v;
}

TEST(CvxTimeAxis, RunsAndArrayChoice) {
    struct Case {
        const char* what;
        std::vector<double> t;
        TimeEnc expected;
    };
    using S = std::vector<TimeSegment>;
    // One run replaces five stamps but not four, where the plain array is kept. A jitter of 1e-13
    // does not break a run. From -1e308 to 1e308 the step overflows to infinity, after which no
    // later stamp could open a new run.
    const Case cases[] = {
        {"empty", {}, {TimeEncKind::Segments, {}}},
        {"one stamp", {3.0}, {TimeEncKind::Array, {}}},
        {"four even", {0, 1, 2, 3}, {TimeEncKind::Array, {}}},
        {"five even", {0, 1, 2, 3, 4}, {TimeEncKind::Segments, S{{0, 1, 5}}}},
        {"two runs", {0, 1, 2, 3, 10, 11, 12, 13, 14, 15}, {TimeEncKind::Segments, S{{0, 1, 4}, {10, 1, 6}}}},
        {"jitter inside tolerance", {0, 0.5, 1.0 + 1e-13, 1.5, 2.0}, {TimeEncKind::Segments, S{{0, 0.5, 5}}}},
        {"NaN stamp", {0, 1, 2, kNaN, 4, 5, 6}, {TimeEncKind::Array, {}}},
        // Runs that the metadata could not write as numbers keep the stamps.
        {"infinite stamp at the end", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, kInf}, {TimeEncKind::Array, {}}},
        {"infinite step swallows every stamp", {-1e308, 1e308, 0, 1, 2, 3, 4, 5, 6, 7}, {TimeEncKind::Array, {}}},
    };
    for (const auto& c : cases) EXPECT_EQ(encode_time_axis(c.t), c.expected) << c.what;
}

TEST(CvxTimeAxis, NanStampClosesAndOpensRuns) {
    // The second stamp of a run sets its step and is taken without a check. The NaN therefore
    // opens a run that also takes 4, with a step of 4 - NaN = NaN, and the stamp 5 starts the
    // third run.
    const auto runs = time_axis_runs(std::vector<double>{0, 1, 2, kNaN, 4, 5, 6});
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0], (TimeSegment{0, 1, 3}));
    EXPECT_TRUE(std::isnan(runs[1].t0));
    EXPECT_TRUE(std::isnan(runs[1].dt));
    EXPECT_EQ(runs[1].n, 2u);
    EXPECT_EQ(runs[2], (TimeSegment{5, 1, 2}));
    // A run closed on its single stamp has no step.
    EXPECT_EQ(time_axis_runs(std::vector<double>{0, 1, 2, 9}).back(), (TimeSegment{9, 0, 1}));
}

TEST(CvxTimeAxis, ExpandsSegmentsInOrder) {
    // Steps may be negative and a run may be empty: 3 + 0 + 2 = 5 stamps. The runs are expanded in
    // the order given and are not sorted.
    std::vector<TimeSegment> runs = {{5.0, -1.0, 3}, {0.0, 2.0, 0}, {0.5, 0.25, 2}};
    EXPECT_EQ(segments_length(runs), 5u);
    EXPECT_EQ(expand_time_segments(runs), (std::vector<double>{5.0, 4.0, 3.0, 0.5, 0.75}));
    EXPECT_TRUE(expand_time_segments({}).empty());
    // A final partial group of stamps is dropped.
    std::vector<std::uint8_t> b = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 1, 2, 3};
    EXPECT_EQ(decode_f64_blob(b), (std::vector<double>{1.0}));
}

TEST(CvxCompression, ChunksPerWorker) {
    struct Case {
        std::size_t blobs;
        unsigned processors;
        std::vector<std::size_t> chunks;
    };
    // The chunk size is the number of blobs divided by the workers, rounded up: 10 / 4 gives 3,
    // with a last chunk of 1. Rounding up can leave a worker idle, as 5 / 4 gives chunks of 2 and
    // needs three workers out of four.
    const Case cases[] = {
        {0, 8, {}},
        {3, 8, {1, 1, 1}},
        {10, 4, {3, 3, 3, 1}},
        {5, 4, {2, 2, 1}},
        {7, 1, {7}},
        {4, 0, {4}},  // processor count unknown: one worker
    };
    for (const auto& c : cases) EXPECT_EQ(blob_chunk_sizes(c.blobs, c.processors), c.chunks) << c.blobs << "/" << c.processors;
}

TEST(CvxCompression, StreamsInflateToTheirBlobWhateverTheWorkers) {
    std::vector<std::vector<std::uint8_t>> blobs;
    // Sizes grow from 0 to 8000 bytes, so an empty blob is covered, and a stream stored under the
    // wrong index would show by its length.
    for (int b = 0; b < 9; ++b) {
        std::vector<std::uint8_t> blob;
        for (int i = 0; i < b * 1000; ++i) blob.push_back(static_cast<std::uint8_t>((i * b) % 251));
        blobs.push_back(blob);
    }
    for (unsigned workers : {1u, 3u, 0u}) {
        auto packed = compress_blobs_parallel(blobs, 6, workers);
        ASSERT_EQ(packed.size(), blobs.size());
        for (std::size_t i = 0; i < blobs.size(); ++i) {
            // A conforming zlib stream: zlib itself reads it back.
            std::vector<std::uint8_t> out(blobs[i].size() + 1);
            uLongf len = static_cast<uLongf>(out.size());
            ASSERT_EQ(uncompress(out.data(), &len, packed[i].data(), static_cast<uLong>(packed[i].size())), Z_OK);
            // uncompress has replaced len by the number of bytes it wrote, so the spare byte goes
            // before the comparison.
            out.resize(len);
            EXPECT_EQ(out, blobs[i]) << "blob " << i << " workers " << workers;
        }
    }
    EXPECT_TRUE(compress_blobs_parallel({}, 6).empty());
}

TEST(CvxCompression, InflateStopsAtTheDeclaredSize) {
    std::vector<std::uint8_t> raw(5000);
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 7);
    const auto z = zlib_compress(raw, 6);
    std::vector<std::uint8_t> corrupt = z;
    corrupt[corrupt.size() / 2] ^= 0x55;
    std::vector<std::uint8_t> bad_check = z;
    // A zlib stream ends with the checksum of its data. Changing its last byte leaves the
    // compressed data readable, so nothing but the final check can fail.
    bad_check.back() ^= 1;
    // The first two bytes of a zlib stream, read as one number, must be a multiple of 31. 0x7800
    // is 30720, which leaves 30.
    const std::vector<std::uint8_t> bad_header = {0x78, 0x00, 1, 2, 3};
    struct Case {
        const char* what;
        std::vector<std::uint8_t> stream;
        std::uint64_t declared;
        InflateResult::Status status;
    };
    // A wrong size and a broken stream are told apart: a good stream declared as 0 bytes is
    // WrongSize, but an empty stream is Failed even though 0 was declared. The truncated stream
    // lacks its four checksum bytes and two bytes before them. Deflate expands about a
    // thousandfold at most, so a declared size of 0xFFFFFFFF cannot be reached from this stream.
    const Case cases[] = {
        {"exact", z, raw.size(), InflateResult::Status::Ok},
        {"declared too small", z, raw.size() - 1, InflateResult::Status::WrongSize},
        {"declared zero", z, 0, InflateResult::Status::WrongSize},
        {"declared too large", z, raw.size() + 1, InflateResult::Status::WrongSize},
        {"declared beyond any expansion", z, 0xFFFFFFFFu, InflateResult::Status::WrongSize},
        {"truncated stream", std::vector<std::uint8_t>(z.begin(), z.end() - 6), raw.size(), InflateResult::Status::Failed},
        {"empty stream", {}, 0, InflateResult::Status::Failed},
        {"bad header", bad_header, 3, InflateResult::Status::Failed},
        {"bad checksum", bad_check, raw.size(), InflateResult::Status::Failed},
    };
    for (const auto& c : cases) {
        auto r = zlib_inflate_bounded(c.stream, c.declared);
        EXPECT_EQ(r.status, c.status) << c.what;
        if (c.status == InflateResult::Status::Ok) {
            EXPECT_EQ(r.data, raw);
        }
        // A message is required only when the stream itself is broken.
        if (c.status == InflateResult::Status::Failed) {
            EXPECT_FALSE(r.error.empty()) << c.what;
        }
    }
    set_current_lang(Lang::En);
    // The English texts are those of zlib itself; in French the same failure must come back
    // translated.
    EXPECT_EQ(zlib_inflate_bounded(bad_header, 3).error, "incorrect header check");
    EXPECT_EQ(zlib_inflate_bounded(bad_check, raw.size()).error, "incorrect data check");
    // A corrupted body is either a broken stream or one of another size, never accepted.
    EXPECT_NE(zlib_inflate_bounded(corrupt, raw.size()).status, InflateResult::Status::Ok);
    set_current_lang(Lang::Fr);
    EXPECT_EQ(zlib_inflate_bounded(bad_check, raw.size()).error, "somme de contrôle des données incorrecte");
}

}  // namespace
}  // namespace lum
