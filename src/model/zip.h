#pragma once
// A minimal reader of ZIP archives held whole in memory by the caller: lists the central
// directory and extracts stored or DEFLATE entries. No ZIP64, encryption or multi-disk archives.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_cursor.h"
#include "base/result.h"

namespace lum {

struct ZipEntry {
    std::string name;  // UTF-8, invalid sequences replaced by U+FFFD
    std::uint16_t method = 0;
    std::uint32_t compressed_size = 0;
    std::uint32_t uncompressed_size = 0;  // as declared; only a hint
    std::uint32_t local_offset = 0;
};

// The central directory's entries in directory order.
Result<std::vector<ZipEntry>> zip_read_directory(Bytes archive);

// The entry's uncompressed bytes.
Result<std::vector<std::uint8_t>> zip_read_entry(Bytes archive, const ZipEntry& entry);

// The bytes of a stored entry, in place in `archive`; nullopt for any other entry or one that
// zip_read_entry would refuse.
std::optional<Bytes> zip_stored_entry_view(Bytes archive, const ZipEntry& entry);

// Writes the entry's bytes into `dst` and gives their count when they fit in it whole (a DEFLATE
// entry fits when it inflates within its declared size); nullopt otherwise, where zip_read_entry
// tells the bytes or the error. The bytes are those zip_read_entry gives.
std::optional<std::size_t> zip_read_entry_to(Bytes archive, const ZipEntry& entry, std::span<std::uint8_t> dst);

// The first entry whose name equals `name` byte for byte; nullopt when there is none (not an
// error: callers probe for optional members this way).
Result<std::optional<std::vector<std::uint8_t>>> zip_extract_by_name(Bytes archive, std::string_view name);

// Most bytes a DEFLATE stream of `compressed_size` bytes can produce (about 1032:1 plus slack),
// capped at 2^32 - 1: inflation past it is refused as a bomb.
std::uint64_t zip_inflate_limit(std::uint64_t compressed_size);

// Inflates raw DEFLATE `data`, producing at most `limit` bytes; `size_hint` only sizes the
// first allocation. The error is the decompressor's description of the failure.
Result<std::vector<std::uint8_t>> zip_inflate_raw(Bytes data, std::uint64_t limit, std::uint64_t size_hint);

}  // namespace lum
