#include "model/zip.h"

#include <algorithm>
#include <limits>
#include <new>

#include <memory>

#include <libdeflate.h>
#include <zlib.h>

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

// Holds the zlib stream so that every exit path releases it.
struct Inflater {
    z_stream s{};
    bool live = false;
    ~Inflater() {
        if (live) inflateEnd(&s);
    }
};

std::string zlib_description(const z_stream& s, int rc) {
    if (s.msg != nullptr) return s.msg;
    return zError(rc);
}

}  // namespace

std::uint64_t zip_inflate_limit(std::uint64_t compressed_size) {
    constexpr std::uint64_t kCap = std::numeric_limits<std::uint32_t>::max();
    if (compressed_size >= kCap / 1032) return kCap;
    return std::min<std::uint64_t>(1032 * compressed_size + 65536, kCap);
}

Result<std::vector<std::uint8_t>> zip_inflate_raw(Bytes data, std::uint64_t limit, std::uint64_t size_hint) {
    constexpr std::uint64_t kMaxStep = std::uint64_t{1} << 30;  // what one zlib call takes or gives
    limit = std::min<std::uint64_t>(limit, std::numeric_limits<std::uint32_t>::max());
    // Fast path: when the declared size is plausible, inflate in one call into a buffer of that
    // size. Anything unusual (a wrong size, a damaged stream) falls through to the zlib loop,
    // which gives the same bytes and the detailed error texts.
    if (size_hint > 0 && size_hint <= limit) {
        thread_local std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> fast(
            libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
        if (fast) {
            try {
                std::vector<std::uint8_t> out(static_cast<std::size_t>(size_hint));
                std::size_t got = 0;
                if (libdeflate_deflate_decompress(fast.get(), data.data(), data.size(), out.data(), out.size(), &got) ==
                    LIBDEFLATE_SUCCESS) {
                    out.resize(got);
                    return out;
                }
            } catch (const std::bad_alloc&) {
            }
        }
    }
    Inflater z;
    int rc = inflateInit2(&z.s, -15);
    if (rc != Z_OK) return fail(zlib_description(z.s, rc));
    z.live = true;

    std::vector<std::uint8_t> out;
    try {
        // The hint only reserves address space; pages are touched as the output grows.
        try {
            out.reserve(static_cast<std::size_t>(std::min(size_hint, limit) + 1));
        } catch (const std::bad_alloc&) {
        }
        std::uint64_t fed = 0;
        std::uint64_t produced = 0;
        for (;;) {
            if (produced == out.size()) {
                if (produced > limit) break;
                const std::uint64_t step = std::max<std::uint64_t>(65536, produced / 4);
                std::uint64_t grown = std::min(limit + 1, produced + step);
                if (out.capacity() > produced) grown = std::min<std::uint64_t>(grown, out.capacity());
                out.resize(static_cast<std::size_t>(grown));
            }
            if (z.s.avail_in == 0 && fed < data.size()) {
                const std::uint64_t n = std::min<std::uint64_t>(data.size() - fed, kMaxStep);
                z.s.next_in = const_cast<Bytef*>(data.data() + fed);
                z.s.avail_in = static_cast<uInt>(n);
                fed += n;
            }
            const std::uint64_t room = std::min<std::uint64_t>(out.size() - produced, kMaxStep);
            z.s.next_out = out.data() + produced;
            z.s.avail_out = static_cast<uInt>(room);
            rc = inflate(&z.s, Z_NO_FLUSH);
            produced += room - z.s.avail_out;
            if (produced > limit) break;
            if (rc == Z_STREAM_END) {
                out.resize(static_cast<std::size_t>(produced));
                return out;
            }
            if (rc != Z_OK && rc != Z_BUF_ERROR) return fail(zlib_description(z.s, rc));
            if (z.s.avail_out != 0 && z.s.avail_in == 0 && fed == data.size())
                return fail(tr("flux DEFLATE tronqué", "truncated DEFLATE stream"));
        }
    } catch (const std::bad_alloc&) {
        return fail(tr("mémoire insuffisante", "out of memory"));
    }
    return fail(trf("données décompressées au-delà de {} octets", "inflated data beyond {} bytes", limit));
}

Result<std::vector<ZipEntry>> zip_read_directory(Bytes archive) {
    const std::uint64_t size = archive.size();
    if (size < kEndSize) return fail(tr("Fichier trop court pour un zip.", "File too short to be a zip."));

    // The end record sits before a comment of at most 65 535 bytes; the last signature wins.
    const std::uint64_t highest = size - kEndSize;
    const std::uint64_t lowest = highest > kEndSearch ? highest - kEndSearch : 0;
    std::optional<std::uint64_t> end;
    for (std::uint64_t pos = highest + 1; pos-- > lowest;) {
        if (le_at<std::uint32_t>(archive, pos) == kEndSignature) {
            end = pos;
            break;
        }
    }
    if (!end)
        return fail(tr("Zip invalide (fin de répertoire central introuvable).",
                       "Invalid zip (end of central directory not found)."));

    const auto count = le_at<std::uint16_t>(archive, *end + 10);
    const auto dir_offset = le_at<std::uint32_t>(archive, *end + 16);
    if (!count || !dir_offset) return fail(tr("Zip tronqué (EOCD).", "Truncated zip (EOCD)."));

    std::vector<ZipEntry> entries;
    entries.reserve(std::min<std::uint64_t>(*count, size / kDirFixed + 1));
    std::uint64_t pos = *dir_offset;
    for (std::uint32_t i = 0; i < *count; ++i) {
        // A short or damaged directory ends quietly with what it held so far.
        if (le_at<std::uint32_t>(archive, pos) != kDirSignature) break;
        const auto truncated = [] {
            return fail(tr("Zip tronqué (répertoire central).", "Truncated zip (central directory)."));
        };
        if (!in_bounds(size, pos, kDirFixed)) return truncated();
        ZipEntry e;
        e.method = *le_at<std::uint16_t>(archive, pos + 10);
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
        pos += kDirFixed + n + x + c;
    }
    return entries;
}

Result<std::vector<std::uint8_t>> zip_read_entry(Bytes archive, const ZipEntry& entry) {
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
    const std::uint64_t start = at + kLocalFixed + n + x;
    if (!in_bounds(size, start, entry.compressed_size)) return truncated();
    const Bytes data = archive.subspan(static_cast<std::size_t>(start), entry.compressed_size);

    switch (entry.method) {
        case 0:
            return std::vector<std::uint8_t>(data.begin(), data.end());
        case 8: {
            const std::uint64_t limit = zip_inflate_limit(entry.compressed_size);
            auto inflated = zip_inflate_raw(data, limit, entry.uncompressed_size);
            if (!inflated)
                return fail(trf("Décompression de {} échouée : {}", "Failed to inflate {}: {}",
                                quote_name(entry.name), inflated.error()));
            return inflated;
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

libdeflate_decompressor* thread_decompressor() {
    thread_local std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> fast(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    return fast.get();
}

}  // namespace

std::optional<Bytes> zip_stored_entry_view(Bytes archive, const ZipEntry& entry) {
    if (entry.method != 0) return std::nullopt;
    return entry_data(archive, entry);
}

std::optional<std::size_t> zip_read_entry_to(Bytes archive, const ZipEntry& entry, std::span<std::uint8_t> dst) {
    const auto data = entry_data(archive, entry);
    if (!data) return std::nullopt;
    if (entry.method == 0) {
        if (data->size() > dst.size()) return std::nullopt;
        std::copy(data->begin(), data->end(), dst.begin());
        return data->size();
    }
    if (entry.method != 8) return std::nullopt;
    // The same bounds as the one-call path of zip_inflate_raw.
    const std::uint64_t limit = zip_inflate_limit(entry.compressed_size);
    const std::uint64_t hint = entry.uncompressed_size;
    if (hint == 0 || hint > limit || dst.size() < hint) return std::nullopt;
    libdeflate_decompressor* fast = thread_decompressor();
    if (!fast) return std::nullopt;
    std::size_t got = 0;
    if (libdeflate_deflate_decompress(fast, data->data(), data->size(), dst.data(), static_cast<std::size_t>(hint),
                                      &got) != LIBDEFLATE_SUCCESS)
        return std::nullopt;
    return got;
}

Result<std::optional<std::vector<std::uint8_t>>> zip_extract_by_name(Bytes archive, std::string_view name) {
    auto entries = zip_read_directory(archive);
    if (!entries) return std::move(entries).take_error();
    for (const ZipEntry& e : *entries) {
        if (e.name != name) continue;
        auto bytes = zip_read_entry(archive, e);
        if (!bytes) return std::move(bytes).take_error();
        return std::optional<std::vector<std::uint8_t>>(std::move(bytes).value());
    }
    return std::optional<std::vector<std::uint8_t>>();
}

}  // namespace lum
