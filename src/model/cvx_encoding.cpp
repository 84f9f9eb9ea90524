/*
 * Turns channel values and time axes into compact bytes and back, and carries those bytes in zlib
 * streams. When writing, choose_value_encoding picks a form it has checked against the whole
 * channel, encode_values_at lays the numbers out little-endian, and compress_blobs_parallel packs
 * the blobs. When reading, zlib_inflate_bounded gives the bytes back and append_decoded rebuilds
 * the doubles with the same ValEnc. The error test in verify_quantum repeats the decoder's
 * arithmetic, stored number times scale plus offset, so the two must change together. Time axes
 * take their own path, through time_axis_runs and expand_time_segments.
 */
#include "model/cvx_encoding.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <optional>

#include <libdeflate.h>
#include <zlib.h>

#include "base/inflate.h"
#include "base/run_pieces.h"
#include "base/text.h"
#include "base/uninit_vector.h"

namespace lum {

// Encoding sizes its buffers with this and decoding checks blob lengths with it, so it must agree
// with the strides in encode_values_at. A kind outside the enumeration counts as the widest, 8
// bytes.
std::size_t value_width(ValEncKind kind) {
    switch (kind) {
        case ValEncKind::U8: return 1;
        case ValEncKind::U16: return 2;
        case ValEncKind::U32:
        case ValEncKind::F32: return 4;
        case ValEncKind::F64: return 8;
    }
    return 8;
}

// Equality passes. zlib_inflate_bounded applies the same bound itself, so a change of rule here
// has to be made there too.
bool cvx_blob_can_give(std::uint64_t z, std::uint64_t r) { return r <= deflate_expansion_bound(z); }

// The larger of two limits applies: with short channels or none the axis may still reach
// kCvxUnbackedStamps, and beyond that count the longest channel must have at least as many values
// as the axis has stamps.
bool cvx_shared_axis_backed(std::uint64_t stamps, std::uint64_t longest) {
    return stamps <= std::max(longest, kCvxUnbackedStamps);
}

// ---- decoding ----

namespace {

// Each value is decoded straight into the vector, which is never filled before; sample i is read
// before value i is written.
template <class T, bool Scaled>
void widen(std::vector<double>& out, const std::uint8_t* p, std::size_t n, double scale = 1.0, double offset = 0.0) {
    append_generated(out, n, [=](std::size_t i) {
        const double v = static_cast<double>(sample_le<T>(p + i * sizeof(T)));
        // Multiply, then add, in the same order as the error test of verify_quantum: another
        // grouping could round differently from what the writer checked.
        if constexpr (Scaled) return v * scale + offset;
        return v;
    });
}

}  // namespace

// The float kinds take the unscaled path, so their scale and offset have no effect. The length of
// `stored` is not checked here: it must hold n × value_width bytes, which decode_values makes sure
// of before calling.
void append_decoded(std::vector<double>& out, const std::uint8_t* stored, const ValEnc& enc, std::size_t n) {
    switch (enc.kind) {
        case ValEncKind::U8: return widen<std::uint8_t, true>(out, stored, n, enc.scale, enc.offset);
        case ValEncKind::U16: return widen<std::uint16_t, true>(out, stored, n, enc.scale, enc.offset);
        case ValEncKind::U32: return widen<std::uint32_t, true>(out, stored, n, enc.scale, enc.offset);
        case ValEncKind::F32: return widen<float, false>(out, stored, n);
        case ValEncKind::F64: return widen<double, false>(out, stored, n);
    }
}

Result<std::vector<double>> decode_values(Bytes blob, const ValEnc& enc, std::uint64_t n) {
    const std::uint64_t width = value_width(enc.kind);
    // Dividing the size keeps a huge n from overflowing, as n × width could. A 7-byte U16 blob
    // holds 7 / 2 = 3 values, so n = 3 passes and n = 4 fails; bytes past the n values are
    // ignored.
    if (blob.size() / width < n) return fail(tr("Blob de valeurs tronqué.", "Truncated value blob."));
    std::vector<double> out;
    append_decoded(out, blob.data(), enc, static_cast<std::size_t>(n));
    return out;
}

std::vector<double> decode_f64_blob(Bytes range) {
    std::vector<double> out;
    // A tail shorter than 8 bytes is dropped: 20 bytes give 2 values.
    widen<double, false>(out, range.data(), range.size() / 8);
    return out;
}

std::uint64_t segments_length(const std::vector<TimeSegment>& segments) {
    std::uint64_t total = 0;
    for (const auto& s : segments) total += s.n;  // at most 2^32 runs of 2^32: no overflow in practice
    return total;
}

std::vector<double> expand_time_segments(const std::vector<TimeSegment>& segments) {
    std::vector<double> out;
    // Room for the full count is taken at once, so the cost follows the declared run lengths and
    // not the number of runs; segments_length lets a caller judge it first.
    out.reserve(static_cast<std::size_t>(segments_length(segments)));
    for (const auto& s : segments) {
        const double t0 = s.t0, dt = s.dt;
        // Each stamp is computed from its index instead of by adding dt repeatedly, so rounding
        // errors do not pile up along a run. encode_time_axis tests the last stamp with this same
        // formula.
        append_generated(out, s.n, [=](std::size_t j) { return static_cast<double>(j) * dt + t0; });
    }
    return out;
}

// ---- encoding ----

namespace {

// True when a trip through float gives the same number back: 0.5 does, 0.1 does not. NaN and the
// infinities count as exact because float has them too.
bool is_single_exact(double v) {
    if (!std::isfinite(v)) return true;
    // Must come before the cast: converting a finite double beyond float's range is undefined
    // behaviour.
    if (std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max())) return false;
    return static_cast<double>(static_cast<float>(v)) == v;
}

// Entry d of one table is the inverse of entry d of the other: the step for d decimals, and the
// factor that makes such a number whole. A new step needs both.
constexpr double kDecimalSteps[] = {1.0, 0.1, 0.01, 0.001, 1e-4, 1e-5, 1e-6};
constexpr double kPowersOfTen[] = {1.0, 10.0, 100.0, 1000.0, 1e4, 1e5, 1e6};

// One value that float cannot hold exactly puts the whole channel in F64. An empty span gives F32.
ValEnc float_encoding(std::span<const double> values) {
    for (double v : values)
        if (!is_single_exact(v)) return {ValEncKind::F64, 1.0, 0.0};
    return {ValEncKind::F32, 1.0, 0.0};
}

}  // namespace

namespace {

// Step 5 of the choice: the quantum checked on every value, within |v| × 1e-9 + 1e-30.
// `decimals` >= 0 also requires each value to be a number with that many decimals.
std::optional<ValEnc> verify_quantum(std::span<const double> values, double lo, double hi, double q,
                                     int decimals = -1) {
    const double span_q = (hi - lo) / q;
    // The limit of 4e9 lies below 2^32 = 4294967296, so the counts stay within 32 bits. The
    // finiteness test catches hi - lo overflowing to infinity.
    if (!std::isfinite(span_q) || span_q > 4e9) return std::nullopt;
    const double p10 = decimals >= 0 ? kPowersOfTen[decimals] : 1.0;
    double max_k = 0;
    for (double v : values) {
        double k = std::round((v - lo) / q);
        if (k < -0.5) return std::nullopt;
        // Rebuilds the value as the decoder will and compares. With lo = 0.5 and q = 0.25, the
        // value 1.5 gives k = 4 and comes back as 4 × 0.25 + 0.5 = 1.5, while 1.6 also rounds to 4
        // and is refused for an error of 0.1.
        double err = ((q * k) + lo) - v;
        if (std::fabs(err) > std::fabs(v) * 1e-9 + 1e-30) return std::nullopt;
        if (decimals >= 0) {
            double scaled = v * p10;
            if (std::fabs(scaled - std::round(scaled)) > 1e-6) return std::nullopt;
        }
        max_k = std::max(max_k, k);
    }
    // The largest count chooses the width: 255 still fits U8, 256 needs U16, and 65536 needs U32.
    if (max_k < 256.0) return ValEnc{ValEncKind::U8, q, lo};
    if (max_k < 65536.0) return ValEnc{ValEncKind::U16, q, lo};
    if (max_k < 4294967296.0) return ValEnc{ValEncKind::U32, q, lo};
    return std::nullopt;
}

// Decimal data spread over more values than the sample can show: the smallest gap of the sample
// is a multiple of the real step and fails the check. Try the powers of ten, coarsest first; a
// power counts only when every value is a decimal number with that many decimals.
std::optional<ValEnc> decimal_quantum(std::span<const double> values, std::span<const double> sample, double lo,
                                      double hi) {
    for (int d = 0; d < static_cast<int>(std::size(kDecimalSteps)); ++d) {
        const double q = kDecimalSteps[d];
        // Written as a negated comparison so that a NaN would stop the search too. Returning is
        // enough because the later steps are finer and give larger counts still.
        if (!((hi - lo) / q <= 4e9)) return std::nullopt;  // finer steps only widen the span
        bool fits = true;
        for (double v : sample) {
            double scaled = v * kPowersOfTen[d];
            if (std::fabs(scaled - std::round(scaled)) > 1e-6) {
                fits = false;
                break;
            }
        }
        // The sample is a cheap filter: a step it already rules out is skipped without a pass over
        // the whole channel.
        if (!fits) continue;
        // A value outside the sample may need a finer step.
        if (auto e = verify_quantum(values, lo, hi, q, d)) return e;
    }
    return std::nullopt;
}

}  // namespace

// Tries integers first, then F32 or F64, then decimal steps. For 0, 0.2 and 0.5 the smallest gap
// is 0.2, which would rebuild 0.5 as 0.6 and is refused; 0.2 is not exact in float, so F64 is the
// fallback. The decimal step 0.1 then fits with counts 0, 2 and 5, and the result is U8 with scale
// 0.1 and offset 0.
ValEnc choose_value_encoding(std::span<const double> values) {
    // Integer counts have no way to express NaN or infinity, and minmax_element needs values that
    // can be ordered, so this test comes first.
    for (double v : values)
        if (!std::isfinite(v)) return float_encoding(values);
    const std::size_t n = values.size();
    if (n == 0) return {ValEncKind::F32, 1.0, 0.0};
    auto [lo_it, hi_it] = std::minmax_element(values.begin(), values.end());
    const double lo = *lo_it, hi = *hi_it;
    // Constant channel: quantise stores 0 for every sample and the offset alone restores the
    // value. It also keeps a zero range away from the search for a gap.
    if (lo == hi) return {ValEncKind::U8, 1.0, lo};

    // The quantum: the smallest positive gap in a sample of at most 8191 values.
    const std::size_t step = std::max<std::size_t>(1, n / 4096);
    // Stride sampling: 8191 values give step 1 and are all taken, 8192 give step 2 and 4096
    // samples. Sorting puts nearest values side by side, so neighbouring differences are enough to
    // find the smallest gap.
    std::vector<double> sample;
    sample.reserve(n / step + 1);
    for (std::size_t i = 0; i < n; i += step) sample.push_back(values[i]);
    std::sort(sample.begin(), sample.end());
    double q = std::numeric_limits<double>::infinity();
    for (std::size_t i = 1; i < sample.size(); ++i) {
        double d = sample[i] - sample[i - 1];
        if (d > 0 && d < q) q = d;
    }
    // q stays infinite when the sampled values are all equal although lo and hi differ; there is
    // then no gap to test.
    if (std::isfinite(q))
        if (auto e = verify_quantum(values, lo, hi, q)) return *e;
    const ValEnc f = float_encoding(values);
    // Only what would take eight bytes a sample is worth a second look.
    if (f.kind == ValEncKind::F64)
        if (auto e = decimal_quantum(values, sample, lo, hi)) return *e;
    return f;
}

namespace {

template <class U>
U quantise(double v, const ValEnc& enc) {
    // A scale that is zero, negative or NaN stores 0 instead of dividing by it.
    if (!(enc.scale > 0)) return 0;
    double k = std::round((v - enc.offset) / enc.scale);
    constexpr double top = static_cast<double>(std::numeric_limits<U>::max());
    if (!(k > 0)) return 0;  // NaN lands here too
    // Saturates before the cast, since converting a double outside U's range is undefined
    // behaviour.
    if (k >= top) return std::numeric_limits<U>::max();
    return static_cast<U>(k);
}

template <class T>
void store_le(std::uint8_t* p, T v) {
    using U = std::conditional_t<sizeof(T) == 1, std::uint8_t,
              std::conditional_t<sizeof(T) == 2, std::uint16_t,
              std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
    U u = std::bit_cast<U>(v);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &u, sizeof u);
    } else {
        for (std::size_t i = 0; i < sizeof u; ++i) p[i] = static_cast<std::uint8_t>(u >> (8 * i));
    }
}

}  // namespace

void encode_values(std::span<const double> values, const ValEnc& enc, std::vector<std::uint8_t>& out) {
    const std::size_t base = out.size();
    // Grow first, take the pointer afterwards: resize may move the storage.
    out.resize(base + values.size() * value_width(enc.kind));
    encode_values_at(values, enc, out.data() + base);
}

void encode_values_at(std::span<const double> values, const ValEnc& enc, std::uint8_t* p) {
    switch (enc.kind) {
        case ValEncKind::U8:
            for (std::size_t i = 0; i < values.size(); ++i) p[i] = quantise<std::uint8_t>(values[i], enc);
            break;
        case ValEncKind::U16:
            for (std::size_t i = 0; i < values.size(); ++i) store_le(p + 2 * i, quantise<std::uint16_t>(values[i], enc));
            break;
        case ValEncKind::U32:
            for (std::size_t i = 0; i < values.size(); ++i) store_le(p + 4 * i, quantise<std::uint32_t>(values[i], enc));
            break;
        case ValEncKind::F32:
            // Rounds to the nearest float with no check; float_encoding gives F32 only after
            // finding every value exact.
            for (std::size_t i = 0; i < values.size(); ++i) store_le(p + 4 * i, static_cast<float>(values[i]));
            break;
        case ValEncKind::F64:
            for (std::size_t i = 0; i < values.size(); ++i) store_le(p + 8 * i, values[i]);
            break;
    }
}

std::vector<std::uint8_t> encode_values(std::span<const double> values, const ValEnc& enc) {
    std::vector<std::uint8_t> out;
    encode_values(values, enc, out);
    return out;
}

void append_f64s(std::span<const double> values, std::vector<std::uint8_t>& out) {
    const std::size_t base = out.size();
    out.resize(base + values.size() * 8);
    store_f64s_at(values, out.data() + base);
}

void store_f64s_at(std::span<const double> values, std::uint8_t* p) {
    for (std::size_t i = 0; i < values.size(); ++i) store_le(p + 8 * i, values[i]);
}

// Greedy and in one pass: a run takes its step from its first two stamps and grows while the gaps
// match. The stamps 0, 0.1, 0.2, 1.0, 1.1 give {0, 0.1, 3} and {1.0, 0.1, 2}. A stamp left alone
// at the end becomes a run of one with dt 0, and an empty axis gives no runs.
std::vector<TimeSegment> time_axis_runs(std::span<const double> t) {
    std::vector<TimeSegment> runs;
    const std::size_t n = t.size();
    std::size_t i = 0;
    while (i < n) {
        TimeSegment run{t[i], 0.0, 1};
        std::size_t j = i + 1;
        if (j < n) {
            run.dt = t[j] - t[i];
            run.n = 2;
            ++j;
            const double tol = std::fabs(run.dt) * 1e-9 + 1e-12;
            // Gaps are compared with the run's first step, not with the previous gap, so the step
            // cannot creep. The test on n keeps the count within 32 bits; a longer run goes on as
            // a new one. A NaN gap fails the comparison and ends the run.
            while (j < n && run.n < kCvxU32Max && std::fabs((t[j] - t[j - 1]) - run.dt) <= tol) {
                ++run.n;
                ++j;
            }
        }
        runs.push_back(run);
        i = j;
    }
    return runs;
}

TimeEnc encode_time_axis(std::span<const double> t) {
    const std::size_t n = t.size();
    TimeEnc enc{TimeEncKind::Segments, time_axis_runs(t)};
    // Weighs 20 per run against 4 per stamp, so runs must average at least five stamps. For 10
    // stamps, 2 runs give 40 against 40 and stay Segments, 3 runs give 60 and become Array. An
    // empty axis stays Segments with no runs.
    bool as_array = 20 * static_cast<std::uint64_t>(enc.segments.size()) > 4 * static_cast<std::uint64_t>(n);
    // A run that the metadata cannot write as numbers, or that does not rebuild to finite
    // stamps, would not read back: such an axis keeps its stamps.
    for (const auto& s : enc.segments) {
        if (as_array) break;
        // The stamps of a run lie between t0 and this last one, so checking both ends covers the
        // rest. Runs have n of at least 1, so n - 1 does not wrap.
        double last = static_cast<double>(s.n - 1) * s.dt + s.t0;
        if (!std::isfinite(s.t0) || !std::isfinite(s.dt) || !std::isfinite(last)) as_array = true;
    }
    if (as_array) return {TimeEncKind::Array, {}};
    return enc;
}

// ---- compression ----

std::vector<std::size_t> blob_chunk_sizes(std::size_t blob_count, unsigned processors) {
    std::vector<std::size_t> sizes;
    if (blob_count == 0) return sizes;
    std::size_t workers = std::min<std::size_t>(blob_count, std::max(1u, processors));
    // Rounded up, so there may be fewer chunks than workers: 10 blobs for 4 workers give 3, 3, 3,
    // 1, but 5 blobs give 2, 2, 1.
    std::size_t chunk = (blob_count + workers - 1) / workers;
    for (std::size_t start = 0; start < blob_count; start += chunk) sizes.push_back(std::min(chunk, blob_count - start));
    return sizes;
}

namespace {

struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

// `scratch` takes the stream at its largest possible size and is reused from blob to blob; only
// the stream's own bytes are copied out.
std::vector<std::uint8_t> compress_with(libdeflate_compressor* c, std::span<const std::uint8_t> data, ByteBuffer& scratch) {
    scratch.resize(libdeflate_zlib_compress_bound(c, data.size()));
    std::size_t n = libdeflate_zlib_compress(c, data.data(), data.size(), scratch.data(), scratch.size());
    if (n == 0) throw std::bad_alloc();  // cannot happen with a buffer of the bound's size
    return std::vector<std::uint8_t>(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(n));
}

// libdeflate returns null for a level it does not support as well as for lack of memory; both
// surface as bad_alloc.
Compressor make_compressor(int level) {
    Compressor c(libdeflate_alloc_compressor(level));
    if (!c) throw std::bad_alloc();
    return c;
}

}  // namespace

std::vector<std::uint8_t> zlib_compress(std::span<const std::uint8_t> data, int level) {
    Compressor c = make_compressor(level);
    ByteBuffer scratch;
    return compress_with(c.get(), data, scratch);
}

void zlib_compress_into(std::span<const std::uint8_t> data, int level, ByteBuffer& out) {
    Compressor c = make_compressor(level);
    // Compresses straight into the caller's buffer at the bound's size, then trims it, which saves
    // the copy that compress_with makes.
    out.resize(libdeflate_zlib_compress_bound(c.get(), data.size()));
    const std::size_t n = libdeflate_zlib_compress(c.get(), data.data(), data.size(), out.data(), out.size());
    if (n == 0) throw std::bad_alloc();  // cannot happen with a buffer of the bound's size
    out.resize(n);
}

std::vector<std::vector<std::uint8_t>> compress_blobs_parallel(const std::vector<std::vector<std::uint8_t>>& blobs,
                                                               int level, unsigned workers) {
    // Sized before the work starts: each piece fills its own entries, so no lock is needed and the
    // order in which pieces finish does not matter.
    std::vector<std::vector<std::uint8_t>> out(blobs.size());
    if (blobs.empty()) return out;
    const auto sizes = blob_chunk_sizes(blobs.size(), workers == 0 ? available_processors() : workers);
    // Running sums of the sizes: chunks of 3, 3, 3, 1 start at 0, 3, 6, 9.
    std::vector<std::size_t> starts(sizes.size(), 0);
    for (std::size_t chunk = 1; chunk < sizes.size(); ++chunk) starts[chunk] = starts[chunk - 1] + sizes[chunk - 1];
    // One piece per chunk on the shared workers, each chunk's blobs in order with one compressor.
    run_pieces(
        sizes.size(),
        [&](std::size_t chunk) {
            // A libdeflate compressor must not be used by two threads at once, so each piece makes
            // its own, along with its scratch buffer.
            Compressor c = make_compressor(level);
            ByteBuffer scratch;
            for (std::size_t i = starts[chunk]; i < starts[chunk] + sizes[chunk]; ++i)
                out[i] = compress_with(c.get(), blobs[i], scratch);
        },
        sizes.size());
    return out;
}

// ---- inflating ----

InflateResult zlib_inflate_bounded(Bytes stream, std::uint64_t declared) {
    InflateResult r;
    // Refused before inflating, so a size the stream could not produce never drives the work
    // below.
    if (declared > deflate_expansion_bound(stream.size())) {
        r.status = InflateResult::Status::WrongSize;
        return r;
    }
    Inflated got = inflate_bounded(stream, DeflateWrap::Zlib, declared, declared);
    if (got.status.kind == InflateStatus::Kind::Failed) {
        r.status = InflateResult::Status::Failed;
        r.error = std::move(got.status.error);
    } else if (!got.status.ok() || got.status.produced != declared) {
        // Covers both directions: a stream that goes past the declared size and one that ends
        // short of it. `data` stays empty unless the status is Ok.
        r.status = InflateResult::Status::WrongSize;
    } else {
        r.data = std::move(got.data);
    }
    return r;
}

}  // namespace lum
