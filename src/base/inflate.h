#pragma once
// The one bounded inflater of the readers: ZIP members (raw DEFLATE), cvx blobs and .mat elements
// (zlib) and gzip files. Output never grows past the bound the caller gives, and the stream is
// always read to its end, so a damaged stream or a failed checksum is never taken for data.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/byte_cursor.h"

namespace lum {

enum class DeflateWrap : std::uint8_t {
    Raw,   // no header nor checksum (ZIP members, whose CRC-32 the archive holds)
    Zlib,  // RFC 1950: header and Adler-32
    Gzip,  // RFC 1952: every member in turn, each with its CRC-32 and length
};

// No one stream is inflated past this, whatever a file declares.
inline constexpr std::uint64_t kInflateCeiling = std::uint64_t{512} << 20;

// DEFLATE cannot expand a byte of input into more than 1032 bytes of output.
std::uint64_t deflate_expansion_bound(std::uint64_t compressed);

struct InflateStatus {
    enum class Kind : std::uint8_t { Ok, Failed, OverLimit } kind = Kind::Ok;
    std::uint64_t produced = 0;  // bytes the stream gave, at most limit + 1
    std::string error;           // Failed: what is wrong with the stream, in the current language
    bool ok() const { return kind == Kind::Ok; }
};

// Inflates the whole stream, checking it to its end. Its first keep.size() bytes land in `keep`;
// the rest are counted and dropped. Stops as OverLimit as soon as more than `limit` bytes come.
InflateStatus inflate_counted(Bytes stream, DeflateWrap wrap, std::span<std::uint8_t> keep, std::uint64_t limit);

// The next bytes of a stream, under a gigabyte; an empty piece before its end means the rest
// cannot be had.
using StreamFeed = std::function<Bytes()>;

// The same for a stream of `size` bytes that `feed` hands over piece by piece, so that a large
// stream is never held whole. Raw or Zlib only; a stream cut short by an empty piece is a fault
// ("unexpected end of stream").
InflateStatus inflate_counted_pieces(std::uint64_t size, const StreamFeed& feed, DeflateWrap wrap,
                                     std::span<std::uint8_t> keep, std::uint64_t limit);

struct Inflated {
    InflateStatus status;
    std::vector<std::uint8_t> data;  // Ok only
};

// Inflates into a buffer that reserves `limit` bytes of address space and touches its pages as
// the output grows, in chunks, without ever copying. `size_hint` (a declared size) lets a sound
// stream of that size take one call.
Inflated inflate_bounded(Bytes stream, DeflateWrap wrap, std::uint64_t limit, std::uint64_t size_hint = 0);
// The same into `out`, whose memory is reused from one call to the next; `out` holds the bytes
// when the status is Ok, nothing otherwise.
InflateStatus inflate_bounded_into(Bytes stream, DeflateWrap wrap, std::uint64_t limit, std::uint64_t size_hint,
                                   std::vector<std::uint8_t>& out);

// The stream's first out.size() bytes (fewer when it ends or fails before), unchecked: enough to
// read a declared size ahead of the checked inflate.
std::size_t inflate_peek(Bytes stream, DeflateWrap wrap, std::span<std::uint8_t> out);

// Inflates the whole stream through a small window, handing each run of output to `sink` as it
// comes, for a reader that transforms the bytes as they come and so never holds them twice.
InflateStatus inflate_streamed(Bytes stream, DeflateWrap wrap, std::uint64_t limit,
                               const std::function<void(std::span<const std::uint8_t>)>& sink);

// The decompressor's description of a fault, in the current language.
std::string inflate_error_text(const char* zlib_message, int code);

}  // namespace lum
