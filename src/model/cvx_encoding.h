#pragma once
// Sample and time-axis encodings of cvx files, and the zlib streams that carry them.
// Decoding is shared by the reader and the writer's round-trip guarantees; everything here is
// compiled without floating-point contraction so that every compiler gives the same bits.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/byte_cursor.h"
#include "base/inflate.h"
#include "base/result.h"
#include "base/uninit_vector.h"

namespace lum {

enum class ValEncKind : std::uint8_t { U8, U16, U32, F32, F64 };

// How one channel's values are stored. `scale` and `offset` matter for the integer kinds only.
struct ValEnc {
    ValEncKind kind = ValEncKind::F32;
    double scale = 1.0;
    double offset = 0.0;
    bool operator==(const ValEnc&) const = default;
};

std::size_t value_width(ValEncKind kind);

// One constant-step run: t0 + j × dt for j = 0 … n − 1.
struct TimeSegment {
    double t0 = 0.0;
    double dt = 0.0;
    std::uint32_t n = 0;
    bool operator==(const TimeSegment&) const = default;
};

enum class TimeEncKind : std::uint8_t { Shared, Segments, Array };

struct TimeEnc {
    TimeEncKind kind = TimeEncKind::Segments;
    std::vector<TimeSegment> segments;  // Segments only
    bool operator==(const TimeEnc&) const = default;
};

// The largest count the 32-bit fields of the format can hold.
inline constexpr std::uint64_t kCvxU32Max = 0xFFFFFFFFu;

// ---- the sizes a file may declare ----
// One statement of them for the writer, which never produces a file that breaks them, and the
// reader, which refuses such a file before inflating anything. Each is computed from what the
// file stores: a blob may stand for as much as its stream can give, however little it is (a
// constant channel is a run of zeros), and the shared axis for as many stamps as a stored blob
// backs.

// A longer metadata text is damage: parsing costs several times the text.
inline constexpr std::uint64_t kCvxMaxMetaBytes = std::uint64_t{32} << 20;
// The shared axis is never longer than its explicit form could store in one blob.
inline constexpr std::uint64_t kCvxMaxSharedStamps = kCvxU32Max / 8;
// Stamps that the shared axis may have with no channel as long backing them: what one stream
// may inflate to.
inline constexpr std::uint64_t kCvxUnbackedStamps = kInflateCeiling / 8;

// Whether a blob whose stream holds `z` bytes can give the `r` bytes it declares: DEFLATE
// expands a byte into at most 1032.
bool cvx_blob_can_give(std::uint64_t z, std::uint64_t r);
// Whether the shared axis may have `stamps` stamps, `longest` being the count of the longest
// channel whose blob holds its values: its stamps then cost no more than that channel does.
bool cvx_shared_axis_backed(std::uint64_t stamps, std::uint64_t longest);

// Reading side.
Result<std::vector<double>> decode_values(Bytes blob, const ValEnc& enc, std::uint64_t n);
// Appends the n samples stored from `stored` on, in order: sample i is read before value i is
// written, so the samples may lie in `out`'s own room past its end, as high as a value of a sample
// read later is never written over it (the reader inflates into the top of the values' room).
void append_decoded(std::vector<double>& out, const std::uint8_t* stored, const ValEnc& enc, std::size_t n);
std::vector<double> decode_f64_blob(Bytes range);
std::vector<double> expand_time_segments(const std::vector<TimeSegment>& segments);
// Number of stamps the runs stand for, computed without expanding them.
std::uint64_t segments_length(const std::vector<TimeSegment>& segments);

// Writing side.
ValEnc choose_value_encoding(std::span<const double> values);
// Appends n × width bytes to `out`.
void encode_values(std::span<const double> values, const ValEnc& enc, std::vector<std::uint8_t>& out);
std::vector<std::uint8_t> encode_values(std::span<const double> values, const ValEnc& enc);
// Writes n × width bytes from `out` on.
void encode_values_at(std::span<const double> values, const ValEnc& enc, std::uint8_t* out);
TimeEnc encode_time_axis(std::span<const double> times);
// The constant-step runs of an axis, before the choice between Segments and Array.
std::vector<TimeSegment> time_axis_runs(std::span<const double> times);
// Appends each double as 8 little-endian bytes.
void append_f64s(std::span<const double> values, std::vector<std::uint8_t>& out);
// Writes each double as 8 little-endian bytes from `out` on.
void store_f64s_at(std::span<const double> values, std::uint8_t* out);

// Sizes of the consecutive chunks of blobs that the workers take, one entry per worker.
std::vector<std::size_t> blob_chunk_sizes(std::size_t blob_count, unsigned processors);

// zlib (RFC 1950) streams of every blob, entry i for blob i. `workers` 0 means one per processor.
// The chunks run on the shared workers (base/run_pieces.h); all are done before this returns.
std::vector<std::vector<std::uint8_t>> compress_blobs_parallel(const std::vector<std::vector<std::uint8_t>>& blobs,
                                                               int level, unsigned workers = 0);
std::vector<std::uint8_t> zlib_compress(std::span<const std::uint8_t> data, int level);
// The zlib stream of `data` into `out`, which is sized to it; the same bytes as zlib_compress.
void zlib_compress_into(std::span<const std::uint8_t> data, int level, ByteBuffer& out);

// Inflates a zlib stream that should give exactly `declared` bytes, checked to its end.
// Inflating stops past the declared size, so a stream that would give more is reported as
// WrongSize without producing it.
struct InflateResult {
    enum class Status { Ok, Failed, WrongSize } status = Status::Ok;
    std::vector<std::uint8_t> data;
    std::string error;  // the decompressor's description, for Failed
};
InflateResult zlib_inflate_bounded(Bytes stream, std::uint64_t declared);

}  // namespace lum
