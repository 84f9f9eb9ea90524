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
#include "base/inflate.h"
#include "base/result.h"

namespace lum {

struct ZipEntry {
    std::string name;  // UTF-8, invalid sequences replaced by U+FFFD
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;  // of the uncompressed bytes, checked on every extraction
    std::uint32_t compressed_size = 0;
    std::uint32_t uncompressed_size = 0;  // as declared; only a hint
    std::uint32_t local_offset = 0;
};

// The central directory's entries in directory order.
Result<std::vector<ZipEntry>> zip_read_directory(Bytes archive);

// How many bytes at the end of an archive hold its end record, whatever comment follows it.
inline constexpr std::uint64_t kZipEndSpan = 65536 + 22;
// Whether `tail`, the last bytes (up to kZipEndSpan) of an archive of `archive_size` bytes, holds
// its end record: zip_read_directory's message when it does not.
Status zip_check_end_record(Bytes tail, std::uint64_t archive_size);

// The entry's uncompressed bytes, checked against the entry's CRC-32. `limit` is what the caller's
// reader can use of it; no entry inflates past the one-stream ceiling whatever it says.
Result<std::vector<std::uint8_t>> zip_read_entry(Bytes archive, const ZipEntry& entry,
                                                 std::uint64_t limit = kInflateCeiling);

// The bytes of a stored entry, in place in `archive`; nullopt for any other entry or one that
// zip_read_entry would refuse.
std::optional<Bytes> zip_stored_entry_view(Bytes archive, const ZipEntry& entry);

// Writes the entry's bytes into `dst` and gives their count when they fit in it whole (a DEFLATE
// entry fits when it inflates within its declared size); nullopt otherwise, where zip_read_entry
// tells the bytes or the error. The bytes are those zip_read_entry gives.
std::optional<std::size_t> zip_read_entry_to(Bytes archive, const ZipEntry& entry, std::span<std::uint8_t> dst);

// The first entry whose name equals `name` byte for byte; nullopt when there is none (not an
// error: callers probe for optional members this way).
Result<std::optional<std::vector<std::uint8_t>>> zip_extract_by_name(Bytes archive, std::string_view name,
                                                                    std::uint64_t limit = kInflateCeiling);

// Most bytes an entry of `compressed_size` bytes may inflate to: what DEFLATE can expand it to,
// the one-stream ceiling and what the reader can use.
std::uint64_t zip_member_limit(std::uint64_t compressed_size, std::uint64_t reader_bound = kInflateCeiling);

}  // namespace lum
