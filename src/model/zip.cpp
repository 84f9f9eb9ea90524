/*
 * Reads zip archives held in memory and hands out their members as copies, as views into the
 * archive or as bytes written to a caller's buffer. The end record is found by scanning back from
 * the tail. It gives the offset of the central directory, whose records become ZipEntry values. An
 * entry then leads to its local header, and from there to the data, which is stored or deflated
 * and is checked against the directory's CRC-32. No state is kept between calls, so an entry must
 * be used with the same archive bytes it was read from.
 */
#include "model/zip.h"

#include <algorithm>
#include <limits>
#include <new>

#include <memory>

#include <libdeflate.h>

#include "base/inflate.h"
#include "base/text.h"
#include "base/utf8.h"

namespace lum {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kDirSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint64_t kEndSize = 22;
constexpr std::uint64_t kDirFixed = 46;
constexpr std::uint64_t kLocalFixed = 30;
constexpr std::uint64_t kEndSearch = 65536;  // a 65 535-byte comment, and one position more

}  // namespace

// The smallest of three caps wins: what that many compressed bytes could expand to, the global
// ceiling and the reader's own bound. The size the archive declares plays no part, so a false one
// cannot raise the limit.
std::uint64_t zip_member_limit(std::uint64_t compressed_size, std::uint64_t reader_bound) {
    return std::min({deflate_expansion_bound(compressed_size), kInflateCeiling, reader_bound});
}

namespace {

std::string checksum_mismatch(const ZipEntry& entry) {
    return trf("Zip corrompu (somme de contrôle de {}).", "Corrupt zip (checksum of {}).", quote_name(entry.name));
}

bool crc_matches(Bytes data, const ZipEntry& entry) {
    return libdeflate_crc32(0, data.data(), data.size()) == entry.crc32;
}

}  // namespace

namespace {

Error too_short() { return fail(tr("Fichier trop court pour un zip.", "File too short to be a zip.")); }

Error no_end_record() {
    return fail(tr("Zip invalide (fin de répertoire central introuvable).",
                   "Invalid zip (end of central directory not found)."));
}

// The end record sits before a comment of at most 65 535 bytes; the last signature wins.
std::optional<std::uint64_t> find_end_record(Bytes archive) {
    const std::uint64_t size = archive.size();
    if (size < kEndSize) return std::nullopt;
    // The last position where a whole end record still fits; the size test above keeps this
    // subtraction from wrapping.
    const std::uint64_t highest = size - kEndSize;
    const std::uint64_t lowest = highest > kEndSearch ? highest - kEndSearch : 0;
    // Testing before decrementing visits both highest and lowest and stops correctly at 0 although
    // pos is unsigned. In a 100-byte archive it tries 78 down to 0.
    for (std::uint64_t pos = highest + 1; pos-- > lowest;)
        if (le_at<std::uint32_t>(archive, pos) == kEndSignature) return pos;
    return std::nullopt;
}

// Ties the tail length promised in the header to the scan: 65536 + 22 = 65558 bytes. If they
// drifted apart, the check on a tail and the scan of the whole archive could disagree.
static_assert(kZipEndSpan == kEndSearch + kEndSize);

}  // namespace

// Lets a caller test for an end record with only the last bytes of the archive loaded.
// archive_size is the full size, so a tiny file is reported as too short rather than as lacking
// the record.
Status zip_check_end_record(Bytes tail, std::uint64_t archive_size) {
    if (archive_size < kEndSize) return too_short();
    if (tail.size() > kZipEndSpan) tail = tail.last(static_cast<std::size_t>(kZipEndSpan));
    if (!find_end_record(tail)) return no_end_record();
    return {};
}

// Entries come back in directory order, duplicates included. Local headers are not looked at here,
// so a listed entry can still fail when it is read.
Result<std::vector<ZipEntry>> zip_read_directory(Bytes archive) {
    const std::uint64_t size = archive.size();
    if (size < kEndSize) return too_short();
    const std::optional<std::uint64_t> end = find_end_record(archive);
    if (!end) return no_end_record();

    const auto count = le_at<std::uint16_t>(archive, *end + 10);
    const auto dir_offset = le_at<std::uint32_t>(archive, *end + 16);
    if (!count || !dir_offset) return fail(tr("Zip tronqué (EOCD).", "Truncated zip (EOCD)."));

    std::vector<ZipEntry> entries;
    // The count is only a claim, so the reservation is capped by how many 46-byte records the
    // archive could hold: a 460-byte file claiming 65535 entries reserves 11.
    entries.reserve(std::min<std::uint64_t>(*count, size / kDirFixed + 1));
    std::uint64_t pos = *dir_offset;
    for (std::uint32_t i = 0; i < *count; ++i) {
        // A short or damaged directory ends quietly with what it held so far.
        if (le_at<std::uint32_t>(archive, pos) != kDirSignature) break;
        const auto truncated = [] {
            return fail(tr("Zip tronqué (répertoire central).", "Truncated zip (central directory)."));
        };
        // A signature was found but the fixed part runs past the end: this is an error, unlike a
        // missing signature. The check also makes the unchecked dereferences below valid.
        if (!in_bounds(size, pos, kDirFixed)) return truncated();
        ZipEntry e;
        e.method = *le_at<std::uint16_t>(archive, pos + 10);
        e.crc32 = *le_at<std::uint32_t>(archive, pos + 16);
        e.compressed_size = *le_at<std::uint32_t>(archive, pos + 20);
        e.uncompressed_size = *le_at<std::uint32_t>(archive, pos + 24);
        const std::uint64_t n = *le_at<std::uint16_t>(archive, pos + 28);
        const std::uint64_t x = *le_at<std::uint16_t>(archive, pos + 30);
        const std::uint64_t c = *le_at<std::uint16_t>(archive, pos + 32);
        e.local_offset = *le_at<std::uint32_t>(archive, pos + 42);
        if (!in_bounds(size, pos + kDirFixed, n)) return truncated();
        e.name = utf8_lossy(std::string_view(
            reinterpret_cast<const char*>(archive.data() + pos + kDirFixed), static_cast<std::size_t>(n)));
        entries.push_back(std::move(e));
        // The extra field and comment are skipped without a bounds check; if they lead past the
        // end, the next signature read fails and the loop stops.
        pos += kDirFixed + n + x + c;
    }
    return entries;
}

namespace {

std::string over_limit(const ZipEntry& entry, std::uint64_t limit) {
    return trf("Zip refusé : {} dépasse {} octets une fois décompressé.", "Zip refused: {} inflates past {} bytes.",
               quote_name(entry.name), limit);
}

}  // namespace

// Sizes, method and checksum come from the directory entry; the local header only serves to locate
// the data. Each failure carries a message naming the member or the unsupported method.
Result<std::vector<std::uint8_t>> zip_read_entry(Bytes archive, const ZipEntry& entry, std::uint64_t limit) {
    const std::uint64_t size = archive.size();
    const std::uint64_t at = entry.local_offset;
    if (le_at<std::uint32_t>(archive, at) != kLocalSignature)
        return fail(trf("Zip corrompu (en-tête local de {}).", "Corrupt zip (local header of {}).",
                        quote_name(entry.name)));
    const auto truncated = [&] {
        return fail(trf("Zip tronqué ({}).", "Truncated zip ({}).", quote_name(entry.name)));
    };
    if (!in_bounds(size, at, kLocalFixed)) return truncated();
    const std::uint64_t n = *le_at<std::uint16_t>(archive, at + 26);
    const std::uint64_t x = *le_at<std::uint16_t>(archive, at + 28);
    // The name and extra lengths are read again from the local header because they may differ from
    // the directory's. With a header at 100, an 8-byte name and no extra field, data starts at
    // 138.
    const std::uint64_t start = at + kLocalFixed + n + x;
    if (!in_bounds(size, start, entry.compressed_size)) return truncated();
    const Bytes data = archive.subspan(static_cast<std::size_t>(start), entry.compressed_size);

    switch (entry.method) {
        case 0:
            // Stored data is its own output, so its size can be held against the limit before
            // anything is copied.
            if (data.size() > limit) return fail(over_limit(entry, limit));
            if (!crc_matches(data, entry)) return fail(checksum_mismatch(entry));
            return std::vector<std::uint8_t>(data.begin(), data.end());
        case 8: {
            const std::uint64_t bound = zip_member_limit(entry.compressed_size, limit);
            Inflated inflated = inflate_bounded(data, DeflateWrap::Raw, bound, entry.uncompressed_size);
            // Tested before the general failure so that the message gives the bound actually
            // applied, which may be lower than the caller's limit.
            if (inflated.status.kind == InflateStatus::Kind::OverLimit) return fail(over_limit(entry, bound));
            if (!inflated.status.ok())
                return fail(trf("Décompression de {} échouée : {}", "Failed to inflate {}: {}",
                                quote_name(entry.name), inflated.status.error));
            if (!crc_matches(inflated.data, entry)) return fail(checksum_mismatch(entry));
            // The move is needed: a member of a local is not moved implicitly on return, and the
            // whole buffer would be copied.
            return std::move(inflated.data);
        }
        default:
            return fail(trf("Méthode de compression zip non gérée ({}).", "Unsupported zip compression method ({}).",
                            entry.method));
    }
}

namespace {

// Where the entry's data lies in the archive, when its local header is sound.
std::optional<Bytes> entry_data(Bytes archive, const ZipEntry& entry) {
    const std::uint64_t size = archive.size();
    const std::uint64_t at = entry.local_offset;
    if (le_at<std::uint32_t>(archive, at) != kLocalSignature || !in_bounds(size, at, kLocalFixed)) return std::nullopt;
    const std::uint64_t n = *le_at<std::uint16_t>(archive, at + 26);
    const std::uint64_t x = *le_at<std::uint16_t>(archive, at + 28);
    const std::uint64_t start = at + kLocalFixed + n + x;
    if (!in_bounds(size, start, entry.compressed_size)) return std::nullopt;
    return archive.subspan(static_cast<std::size_t>(start), entry.compressed_size);
}

}  // namespace

// Returns a view into the archive without copying, so the archive bytes must outlive it. Empty
// covers every refusal, including a compressed member, and gives no reason.
std::optional<Bytes> zip_stored_entry_view(Bytes archive, const ZipEntry& entry) {
    if (entry.method != 0) return std::nullopt;
    auto data = entry_data(archive, entry);
    if (!data || data->size() > kInflateCeiling || !crc_matches(*data, entry)) return std::nullopt;
    return data;
}

// Returns the number of bytes written, which may be less than dst holds. A result of 0 is a valid
// empty stored member, distinct from nullopt.
std::optional<std::size_t> zip_read_entry_to(Bytes archive, const ZipEntry& entry, std::span<std::uint8_t> dst) {
    const auto data = entry_data(archive, entry);
    if (!data) return std::nullopt;
    if (entry.method == 0) {
        // The checksum is verified before the copy, so a refused stored member leaves dst
        // untouched.
        if (data->size() > dst.size() || data->size() > kInflateCeiling || !crc_matches(*data, entry)) return std::nullopt;
        std::copy(data->begin(), data->end(), dst.begin());
        return data->size();
    }
    if (entry.method != 8) return std::nullopt;
    // The bounds of zip_read_entry, in one call of exactly the declared size.
    const std::uint64_t hint = entry.uncompressed_size;
    // A declared size of 0 is refused here, so an empty deflated member gives nullopt.
    if (hint == 0 || hint > zip_member_limit(entry.compressed_size) || dst.size() < hint) return std::nullopt;
    const InflateStatus st = inflate_counted(*data, DeflateWrap::Raw, dst.first(static_cast<std::size_t>(hint)), hint);
    // The output must fill the declared size exactly. The checksum runs over dst itself, so after
    // a failure here its contents must not be used.
    if (!st.ok() || st.produced != hint || !crc_matches(dst.first(static_cast<std::size_t>(hint)), entry))
        return std::nullopt;
    return static_cast<std::size_t>(hint);
}

// Has three outcomes: an error if the directory or the member cannot be read, an empty optional if
// no entry has that name, otherwise the bytes.
Result<std::optional<std::vector<std::uint8_t>>> zip_extract_by_name(Bytes archive, std::string_view name,
                                                                    std::uint64_t limit) {
    auto entries = zip_read_directory(archive);
    if (!entries) return std::move(entries).take_error();
    for (const ZipEntry& e : *entries) {
        // Names are compared exactly, in their UTF-8 form from the directory. The first match
        // decides: if it fails to read, later duplicates are not tried.
        if (e.name != name) continue;
        auto bytes = zip_read_entry(archive, e, limit);
        if (!bytes) return std::move(bytes).take_error();
        return std::optional<std::vector<std::uint8_t>>(std::move(bytes).value());
    }
    return std::optional<std::vector<std::uint8_t>>();
}

}  // namespace lum
