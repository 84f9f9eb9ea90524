#include "base/inflate.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include <libdeflate.h>
#include <zlib.h>

#include "base/text.h"

namespace lum {

namespace {

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

libdeflate_decompressor* thread_decompressor() {
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d(libdeflate_alloc_decompressor());
    return d.get();
}

// zlib's descriptions and their French.
constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kZlibTexts = {{
    {"incorrect header check", "en-tête incorrect"},
    {"unknown compression method", "méthode de compression inconnue"},
    {"invalid window size", "taille de fenêtre non valide"},
    {"unknown header flags set", "indicateurs d'en-tête inconnus"},
    {"header crc mismatch", "somme de contrôle de l'en-tête incorrecte"},
    {"invalid block type", "type de bloc non valide"},
    {"invalid stored block lengths", "longueurs de bloc stocké non valides"},
    {"too many length or distance symbols", "trop de symboles de longueur ou de distance"},
    {"invalid code lengths set", "jeu de longueurs de code non valide"},
    {"invalid bit length repeat", "répétition de longueur de bits non valide"},
    {"invalid code -- missing end-of-block", "code non valide : fin de bloc absente"},
    {"invalid literal/lengths set", "jeu de littéraux et longueurs non valide"},
    {"invalid distances set", "jeu de distances non valide"},
    {"invalid literal/length code", "code de littéral ou de longueur non valide"},
    {"invalid distance code", "code de distance non valide"},
    {"invalid distance too far back", "distance trop lointaine"},
    {"incorrect data check", "somme de contrôle des données incorrecte"},
    {"incorrect length check", "longueur de contrôle incorrecte"},
}};

std::string unexpected_end() { return tr("fin de flux inattendue", "unexpected end of stream"); }

InflateStatus failed(std::string error, std::uint64_t produced = 0) {
    InflateStatus st;
    st.kind = InflateStatus::Kind::Failed;
    st.error = std::move(error);
    st.produced = produced;
    return st;
}

int window_bits(DeflateWrap wrap) {
    switch (wrap) {
        case DeflateWrap::Raw: return -MAX_WBITS;
        case DeflateWrap::Zlib: return MAX_WBITS;
        case DeflateWrap::Gzip: return 16 + MAX_WBITS;
    }
    return MAX_WBITS;
}

struct Stream {
    z_stream s{};
    ~Stream() { inflateEnd(&s); }
};

constexpr std::uint64_t kStep = std::uint64_t{1} << 30;  // what one zlib call takes or gives

// A stream held whole, handed to zlib a step at a time.
struct WholeInput {
    Bytes stream;
    std::uint64_t fed = 0;
    std::uint64_t size() const { return stream.size(); }
    bool more() const { return fed < stream.size(); }
    Bytes next() {
        const Bytes piece = stream.subspan(static_cast<std::size_t>(fed),
                                           static_cast<std::size_t>(std::min<std::uint64_t>(stream.size() - fed, kStep)));
        fed += piece.size();
        return piece;
    }
    Bytes after(std::uint64_t used) const { return stream.subspan(static_cast<std::size_t>(used)); }
};

// A stream handed over piece by piece (each under a gigabyte); an empty piece ends it where it is.
struct PieceInput {
    std::uint64_t total = 0;
    const StreamFeed& feed;
    std::uint64_t fed = 0;
    bool starved = false;
    std::uint64_t size() const { return total; }
    bool more() const { return !starved && fed < total; }
    Bytes next() {
        Bytes piece = feed();
        piece = piece.first(static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), total - fed)));
        starved = piece.empty();
        fed += piece.size();
        return piece;
    }
    Bytes after(std::uint64_t) const { return {}; }  // Raw and Zlib only: one stream
};

// The zlib loop under every path that is not a sound stream of a known size. `window(produced)`
// gives the (non-empty) room for the next output bytes.
template <class Input, class Window>
InflateStatus run_inflate_from(Input& in, DeflateWrap wrap, std::uint64_t limit, Window&& window) {
    InflateStatus st;
    Stream z;
    const int init = inflateInit2(&z.s, window_bits(wrap));
    if (init == Z_MEM_ERROR) throw std::bad_alloc();
    if (init != Z_OK) return failed(inflate_error_text(z.s.msg, init));
    for (;;) {
        if (z.s.avail_in == 0 && in.more()) {
            const Bytes piece = in.next();
            z.s.next_in = const_cast<Bytef*>(piece.data());
            z.s.avail_in = static_cast<uInt>(piece.size());
        }
        const std::span<std::uint8_t> out = window(st.produced);
        const std::uint64_t room = std::min<std::uint64_t>({out.size(), kStep, limit + 1 - st.produced});
        z.s.next_out = out.data();
        z.s.avail_out = static_cast<uInt>(room);
        const int rc = inflate(&z.s, Z_NO_FLUSH);
        st.produced += room - z.s.avail_out;
        if (st.produced > limit) {
            st.kind = InflateStatus::Kind::OverLimit;
            return st;
        }
        if (rc == Z_STREAM_END) {
            const std::uint64_t used = in.fed - z.s.avail_in;
            if (wrap != DeflateWrap::Gzip || used == in.size()) return st;
            // A gzip file is a series of members: each one is read. Zeros after the last one are
            // padding that some archivers add, ignored as gzip does; other bytes that begin no
            // member are refused rather than dropped.
            const Bytes rest = in.after(used);
            if (std::all_of(rest.begin(), rest.end(), [](std::uint8_t b) { return b == 0; })) return st;
            if (rest.size() < 2 || rest[0] != 0x1f || rest[1] != 0x8b)
                return failed(tr("octets après la fin du flux gzip", "bytes after the end of the gzip stream"),
                              st.produced);
            if (inflateReset(&z.s) != Z_OK) return failed(unexpected_end(), st.produced);
            continue;
        }
        if (rc == Z_OK) continue;
        if (rc == Z_BUF_ERROR && z.s.avail_in == 0 && in.more()) continue;
        if (rc == Z_MEM_ERROR) throw std::bad_alloc();
        if (rc == Z_BUF_ERROR) return failed(unexpected_end(), st.produced);
        return failed(inflate_error_text(z.s.msg, rc), st.produced);
    }
}

template <class Window>
InflateStatus run_inflate(Bytes stream, DeflateWrap wrap, std::uint64_t limit, Window&& window) {
    WholeInput in{stream};
    return run_inflate_from(in, wrap, limit, window);
}

// One call of libdeflate into `out` when the stream is sound and gives at most out.size() bytes
// (exactly, when `exact`); false leaves the answer to zlib, which also describes faults.
bool fast_inflate(Bytes stream, DeflateWrap wrap, std::span<std::uint8_t> out, bool exact, std::size_t& got) {
    libdeflate_decompressor* d = thread_decompressor();
    if (!d || out.empty()) return false;
    got = 0;
    std::size_t* actual = exact ? nullptr : &got;
    libdeflate_result res = LIBDEFLATE_BAD_DATA;
    switch (wrap) {
        case DeflateWrap::Raw:
            res = libdeflate_deflate_decompress(d, stream.data(), stream.size(), out.data(), out.size(), actual);
            break;
        case DeflateWrap::Zlib:
            res = libdeflate_zlib_decompress(d, stream.data(), stream.size(), out.data(), out.size(), actual);
            break;
        case DeflateWrap::Gzip: {
            // One member that fills the input; anything else takes the member-by-member path.
            std::size_t in = 0;
            res = libdeflate_gzip_decompress_ex(d, stream.data(), stream.size(), out.data(), out.size(), &in, actual);
            if (in != stream.size()) return false;
            break;
        }
    }
    if (res != LIBDEFLATE_SUCCESS) return false;
    if (exact) got = out.size();
    return true;
}

}  // namespace

std::uint64_t deflate_expansion_bound(std::uint64_t compressed) {
    constexpr std::uint64_t kTop = std::uint64_t{1} << 50;
    if (compressed >= kTop / 1032) return kTop;
    return compressed * 1032 + 1024;
}

std::string inflate_error_text(const char* zlib_message, int code) {
    if (zlib_message != nullptr) {
        for (const auto& [en, fr] : kZlibTexts)
            if (en == zlib_message) return tr(fr, en);
    }
    switch (code) {
        case Z_BUF_ERROR: return unexpected_end();
        case Z_NEED_DICT: return tr("le flux demande un dictionnaire", "stream needs a preset dictionary");
        case Z_MEM_ERROR: return tr("mémoire insuffisante", "out of memory");
        default: return tr("flux compressé non valide", "invalid compressed stream");
    }
}

InflateStatus inflate_counted(Bytes stream, DeflateWrap wrap, std::span<std::uint8_t> keep, std::uint64_t limit) {
    // The usual case, a sound stream of exactly the kept size, in one call.
    std::size_t got = 0;
    if (keep.size() == limit && fast_inflate(stream, wrap, keep, true, got)) {
        InflateStatus st;
        st.produced = got;
        return st;
    }
    std::array<std::uint8_t, 1 << 16> scratch;
    return run_inflate(stream, wrap, limit, [&](std::uint64_t produced) -> std::span<std::uint8_t> {
        if (produced < keep.size()) return keep.subspan(static_cast<std::size_t>(produced));
        return scratch;
    });
}

InflateStatus inflate_counted_pieces(std::uint64_t size, const StreamFeed& feed, DeflateWrap wrap,
                                     std::span<std::uint8_t> keep, std::uint64_t limit) {
    PieceInput in{size, feed};
    std::array<std::uint8_t, 1 << 16> scratch;
    return run_inflate_from(in, wrap, limit, [&](std::uint64_t produced) -> std::span<std::uint8_t> {
        if (produced < keep.size()) return keep.subspan(static_cast<std::size_t>(produced));
        return scratch;
    });
}

std::size_t inflate_peek(Bytes stream, DeflateWrap wrap, std::span<std::uint8_t> out) {
    Stream z;
    if (out.empty() || inflateInit2(&z.s, window_bits(wrap)) != Z_OK) return 0;
    // The little output asked for bounds the work whatever the stream's length.
    z.s.next_in = const_cast<Bytef*>(stream.data());
    z.s.avail_in = static_cast<uInt>(std::min<std::uint64_t>(stream.size(), std::uint64_t{1} << 30));
    z.s.next_out = out.data();
    z.s.avail_out = static_cast<uInt>(out.size());
    while (z.s.avail_out > 0 && inflate(&z.s, Z_SYNC_FLUSH) == Z_OK) {
    }
    return out.size() - z.s.avail_out;
}

InflateStatus inflate_streamed(Bytes stream, DeflateWrap wrap, std::uint64_t limit,
                               const std::function<void(std::span<const std::uint8_t>)>& sink) {
    std::vector<std::uint8_t> window(std::size_t{1} << 20);
    std::uint64_t handed = 0;
    InflateStatus st = run_inflate(stream, wrap, limit, [&](std::uint64_t produced) -> std::span<std::uint8_t> {
        // What the last call wrote lies at the window's start.
        if (produced > handed) sink(std::span<const std::uint8_t>(window).first(static_cast<std::size_t>(produced - handed)));
        handed = produced;
        return window;
    });
    if (st.ok() && st.produced > handed)
        sink(std::span<const std::uint8_t>(window).first(static_cast<std::size_t>(st.produced - handed)));
    return st;
}

Inflated inflate_bounded(Bytes stream, DeflateWrap wrap, std::uint64_t limit, std::uint64_t size_hint) {
    Inflated r;
    r.status = inflate_bounded_into(stream, wrap, limit, size_hint, r.data);
    return r;
}

InflateStatus inflate_bounded_into(Bytes stream, DeflateWrap wrap, std::uint64_t limit, std::uint64_t size_hint,
                                   std::vector<std::uint8_t>& out) {
    InflateStatus status;
    // A declared size is trusted with a whole buffer at once only where the stream could
    // plausibly give it; a crafted one grows chunk by chunk like an unknown size.
    const std::uint64_t plausible = 16 * std::uint64_t{stream.size()} + (std::uint64_t{64} << 20);
    if (size_hint > 0 && size_hint <= limit && size_hint <= plausible) {
        out.resize(static_cast<std::size_t>(size_hint));
        std::size_t got = 0;
        if (fast_inflate(stream, wrap, out, false, got)) {
            out.resize(got);
            status.produced = got;
            return status;
        }
    }
    out.clear();
    // Address space for the whole bound, pages touched only as far as the output goes.
    out.reserve(static_cast<std::size_t>(limit));
    std::uint8_t probe = 0;
    status = run_inflate(stream, wrap, limit, [&](std::uint64_t produced) -> std::span<std::uint8_t> {
        if (produced >= limit) return {&probe, 1};
        if (produced == out.size()) {
            // Pages are touched as the output needs them: a chunk proportional to the output
            // would leave up to half of it again resident and unused at the end.
            const std::uint64_t chunk = std::clamp<std::uint64_t>(produced / 2, std::uint64_t{1} << 16, std::uint64_t{8} << 20);
            out.resize(static_cast<std::size_t>(std::min(limit, produced + chunk)));
        }
        return std::span<std::uint8_t>(out).subspan(static_cast<std::size_t>(produced));
    });
    if (!status.ok()) {
        out.clear();
        return status;
    }
    out.resize(static_cast<std::size_t>(status.produced));
    return status;
}

}  // namespace lum
