/*
 * Decodes a vector tile into layers of features, keys and values, with a size limit on the result.
 * decode_mvt_tile walks the top-level fields and passes each layer's bytes to decode_layer, which
 * in turn calls decode_feature and decode_value; each level runs its own Reader over a view of its
 * bytes. Errors travel up as PbFail codes and become text only on leaving the decoder. One budget
 * and one geometry buffer serve the whole tile. The public pb_read functions run the same Reader
 * on the caller's cursor.
 */
#include "scene3d/vectile.h"

#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "base/text.h"
#include "base/utf8.h"

namespace lum {

namespace {

// What went wrong while reading; the text is built when the error leaves the decoder.
enum class PbError : std::uint8_t {
    None,
    TruncatedVarint,
    VarintTooLong,
    InvalidLength,
    TruncatedField,
    Overflow,
    WireType,
    TooLarge,
};

// wire_type is filled in only with WireType and budget_mb only with TooLarge; the other errors
// need no detail.
struct PbFail {
    PbError error = PbError::None;
    std::uint32_t wire_type = 0;
    std::size_t budget_mb = 0;
};

// What is left of the tile's decoded bytes; false (and the error set) once it is spent.
struct DecodeBudget {
    std::size_t left = 0;
    std::size_t total = 0;
    bool take(std::size_t bytes, PbFail& fail) {
        // Comparing before subtracting keeps the unsigned remainder from wrapping; a refused
        // request leaves it unchanged.
        if (bytes <= left) {
            left -= bytes;
            return true;
        }
        fail.error = PbError::TooLarge;
        // Whole mebibytes for the message: 16777216 >> 20 is 16.
        fail.budget_mb = total >> 20;
        return false;
    }
};

// Estimates a feature's memory from element counts, without spare vector capacity. It needs the
// finished feature, so the charge comes after decoding.
std::size_t decoded_bytes(const MvtFeature& f) {
    std::size_t n = sizeof(MvtFeature) + f.rings.size() * sizeof(MvtRing) + f.tags.size() * sizeof(f.tags[0]);
    for (const MvtRing& ring : f.rings) n += ring.size() * sizeof(MvtPoint);
    return n;
}

std::string pb_error_text(PbFail f) {
    switch (f.error) {
        case PbError::TruncatedVarint: return tr("varint tronqué", "truncated varint");
        case PbError::VarintTooLong: return tr("varint trop long", "varint too long");
        case PbError::InvalidLength: return pb_invalid_length();
        case PbError::TruncatedField: return tr("champ tronqué", "truncated field");
        case PbError::Overflow: return tr("dépassement", "overflow");
        case PbError::WireType: return fmt::format("wire type inconnu : {}", f.wire_type);
        case PbError::TooLarge:
            return fmt::format(fmt::runtime(tr("tuile trop lourde une fois décodée (plus de {} Mo)", "tile too large once decoded (over {} MB)")),
                               f.budget_mb);
        case PbError::None: break;
    }
    return {};
}

// The reader proper works on the cursor's bytes and position; errors are codes.
struct Reader {
    const std::uint8_t* base;
    std::uint64_t size;
    std::uint64_t pos;
    PbFail fail;

    explicit Reader(Bytes b) : base(b.data()), size(b.size()), pos(0) {}
    bool more() const { return pos < size; }

    bool varint(std::uint64_t& out) {
        std::uint64_t v = 0;
        // Seven bits per byte, lowest group first: AC 02 gives 44 + (2 << 7) = 300.
        for (unsigned i = 0; i < 10; ++i) {
            if (pos >= size) return set(PbError::TruncatedVarint);
            const std::uint8_t b = base[pos++];
            // Nine bytes supply 63 bits, so only the lowest bit of the tenth is used, and a
            // continuation bit there is an error.
            if (i == 9) {
                if (b & 0x80) return set(PbError::VarintTooLong);
                out = v | (std::uint64_t(b & 1) << 63);
                return true;
            }
            v |= std::uint64_t(b & 0x7F) << (7 * i);
            if (!(b & 0x80)) {
                out = v;
                return true;
            }
        }
        return set(PbError::VarintTooLong);
    }
    bool bytes(Bytes& out) {
        std::uint64_t len = 0;
        if (!varint(len)) return false;
        // Rules out wrap-around first; otherwise a huge length could make pos + len small and pass
        // the next check.
        if (len > ~std::uint64_t{0} - pos) return set(PbError::InvalidLength);
        if (pos + len > size) return set(PbError::TruncatedField);
        // A view into the tile's bytes, valid only as long as they are.
        out = Bytes(base + pos, static_cast<std::size_t>(len));
        pos += len;
        return true;
    }
    bool advance(std::uint64_t n) {
        if (n > size - pos) return set(PbError::Overflow);
        pos += n;
        return true;
    }
    bool skip(std::uint32_t wire) {
        std::uint64_t v;
        Bytes b;
        // Wire type 0 is a varint, 1 is eight bytes, 2 is length-prefixed and 5 is four bytes. Any
        // other type has no known length here, so reading cannot go on.
        switch (wire) {
            case 0: return varint(v);
            case 1: return advance(8);
            case 2: return bytes(b);
            case 5: return advance(4);
            default: fail.wire_type = wire; return set(PbError::WireType);
        }
    }
    bool key(std::uint32_t& field, std::uint32_t& wire) {
        std::uint64_t k = 0;
        if (!varint(k)) return false;
        // The low three bits are the wire type and the rest is the field number: 26 is field 3
        // with wire type 2.
        field = static_cast<std::uint32_t>(k >> 3);
        wire = static_cast<std::uint32_t>(k & 7);
        return true;
    }
    template <class T>
    bool fixed(T& out) {
        if (sizeof(T) > size - pos) return set(PbError::Overflow);
        out = detail::load_le<T>(base + pos);
        pos += sizeof(T);
        return true;
    }
    bool set(PbError e) {
        fail.error = e;
        return false;
    }
};

std::string text_of(Bytes b) {
    return utf8_lossy(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

template <class T>
std::string shortest_fixed(T v) {
    // Fixed notation can run to over 300 characters for a very large or very small double, which
    // still fits.
    char buf[512];
    // Converts in the value's own type, so the float 0.1 gives "0.1" and not the longer digits of
    // its double.
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (r.ec != std::errc()) return fmt::format("{}", v);
    return std::string(buf, r.ptr);
}

// Packed varints of one field, each handed to `put`.
template <class Put>
bool packed(Bytes b, PbFail& fail, Put put) {
    Reader r(b);
    while (r.more()) {
        std::uint64_t v;
        if (!r.varint(v)) {
            fail = r.fail;
            return false;
        }
        put(v);
    }
    return true;
}

// Turns one value message into text. If it holds several value fields the last one wins, and with
// none it recognises the text stays empty.
bool decode_value(Bytes b, std::string& out, PbFail& fail) {
    Reader r(b);
    out.clear();
    while (r.more()) {
        std::uint32_t field, wire;
        bool ok = r.key(field, wire);
        if (ok) {
            std::uint64_t v = 0;
            if (field == 1 && wire == 2) {
                Bytes s;
                ok = r.bytes(s);
                if (ok) out = text_of(s);
            } else if (field == 2 && wire == 5) {
                float f = 0;
                ok = r.fixed(f);
                if (ok) out = shortest_fixed(f);
            } else if (field == 3 && wire == 1) {
                double d = 0;
                ok = r.fixed(d);
                if (ok) out = shortest_fixed(d);
            } else if (field >= 4 && field <= 7 && wire == 0) {
                ok = r.varint(v);
                if (ok) {
                    // Field 4 is read as signed, 5 as unsigned and 6 as zigzag, where 3 gives 1 ^
                    // -1 = -2; 7 is a boolean.
                    if (field == 4) out = fmt::format("{}", static_cast<std::int64_t>(v));
                    else if (field == 5) out = fmt::format("{}", v);
                    else if (field == 6) out = fmt::format("{}", static_cast<std::int64_t>((v >> 1) ^ (~(v & 1) + 1)));
                    else out = v != 0 ? "true" : "false";
                }
            } else {
                ok = r.skip(wire);
            }
        }
        if (!ok) {
            fail = r.fail;
            return false;
        }
    }
    return true;
}

bool decode_feature(Bytes b, MvtFeature& f, std::vector<std::uint64_t>& geometry, PbFail& fail) {
    Reader r(b);
    // The buffer is shared by all features, so the previous one's numbers must go first.
    geometry.clear();
    while (r.more()) {
        std::uint32_t field, wire;
        bool ok = r.key(field, wire);
        if (ok) {
            if (field == 2 && wire == 2) {
                Bytes p;
                ok = r.bytes(p);
                if (ok) {
                    // Tag numbers come in pairs: the first is held until its partner arrives, and
                    // an odd one at the end is dropped.
                    bool half = false;
                    std::uint32_t first = 0;
                    // The error goes into r.fail, so the common check at the end of the loop
                    // passes it on like the reader's own errors.
                    ok = packed(p, r.fail, [&](std::uint64_t v) {
                        const auto u = static_cast<std::uint32_t>(v);
                        if (half) f.tags.push_back({first, u});
                        else first = u;
                        half = !half;
                    });
                }
            } else if (field == 3 && wire == 0) {
                std::uint64_t v;
                ok = r.varint(v);
                if (ok) f.geom_type = static_cast<std::uint8_t>(v);
            } else if (field == 4 && wire == 2) {
                Bytes p;
                ok = r.bytes(p);
                if (ok) ok = packed(p, r.fail, [&](std::uint64_t v) { geometry.push_back(v); });
            } else {
                ok = r.skip(wire);
            }
        }
        if (!ok) {
            fail = r.fail;
            return false;
        }
    }
    // Done after the loop, so that commands spread over several geometry fields are joined in
    // order before decoding.
    f.rings = decode_geometry(geometry);
    return true;
}

// Fills the layer in wire order. Keys and values must keep that order, because feature tags refer
// to them by index.
bool decode_layer(Bytes b, MvtLayer& layer, std::vector<std::uint64_t>& geometry, DecodeBudget& budget, PbFail& fail) {
    Reader r(b);
    while (r.more()) {
        std::uint32_t field, wire;
        bool ok = r.key(field, wire);
        if (ok) {
            Bytes s;
            if (wire == 2 && field >= 1 && field <= 4) {
                ok = r.bytes(s);
                if (ok) {
                    if (field == 1) {
                        layer.name = text_of(s);
                    } else if (field == 3) {
                        layer.keys.push_back(text_of(s));
                        ok = budget.take(sizeof(std::string) + layer.keys.back().size(), r.fail);
                    } else if (field == 2) {
                        layer.features.emplace_back();
                        // The charge is made only if decoding succeeded, so an error already in
                        // r.fail is not overwritten.
                        ok = decode_feature(s, layer.features.back(), geometry, r.fail) &&
                             budget.take(decoded_bytes(layer.features.back()), r.fail);
                    } else {
                        // The slot is added even if the value turns out empty, so later values
                        // keep their index.
                        layer.values.emplace_back();
                        ok = decode_value(s, layer.values.back(), r.fail) &&
                             budget.take(sizeof(std::string) + layer.values.back().size(), r.fail);
                    }
                }
            } else if (field == 5 && wire == 0) {
                std::uint64_t v;
                ok = r.varint(v);
                if (ok) layer.extent = static_cast<std::uint32_t>(v);
            } else {
                ok = r.skip(wire);
            }
        }
        if (!ok) {
            fail = r.fail;
            return false;
        }
    }
    return true;
}

// Maps 0, 1, 2, 3 to 0, -1, 1, -2; negative results are kept as two's complement in an unsigned
// number.
std::uint64_t zigzag(std::uint64_t v) { return (v >> 1) ^ (~(v & 1) + 1); }

}  // namespace

std::string pb_invalid_length() { return tr("longueur invalide", "invalid length"); }

// The public readers share the code-based reader and move the cursor to where it stopped.
template <class F>
static auto on_cursor(PbCursor& c, F f) {
    Reader r(c.data());
    r.pos = c.pos();
    auto out = f(r);
    // The cursor moves on failure too, past whatever the failed read had consumed.
    c.seek(std::min<std::uint64_t>(r.pos, c.size()));
    return out;
}

Result<std::uint64_t> pb_read_varint(PbCursor& c) {
    return on_cursor(c, [](Reader& r) -> Result<std::uint64_t> {
        std::uint64_t v = 0;
        if (!r.varint(v)) return fail(pb_error_text(r.fail));
        return v;
    });
}

Result<Bytes> pb_read_bytes(PbCursor& c) {
    return on_cursor(c, [](Reader& r) -> Result<Bytes> {
        Bytes b;
        if (!r.bytes(b)) return fail(pb_error_text(r.fail));
        return b;
    });
}

Status pb_skip_field(PbCursor& c, std::uint32_t wire_type) {
    return on_cursor(c, [&](Reader& r) -> Status {
        if (!r.skip(wire_type)) return fail(pb_error_text(r.fail));
        return {};
    });
}

// Turns commands into rings. For 9 4 4 18 6 0 0 6 15, 9 moves once to (2, 2), 18 draws two lines
// to (5, 2) and (5, 5), and 15 closes: one ring of three points.
std::vector<MvtRing> decode_geometry(const std::vector<std::uint64_t>& g) {
    std::vector<MvtRing> rings;
    MvtRing ring;
    // The position carries over from one command and ring to the next. Unsigned sums wrap on
    // extreme input instead of overflowing; the casts below restore the sign.
    std::uint64_t cx = 0, cy = 0;
    const std::size_t n = g.size();
    std::size_t i = 0;
    while (i < n) {
        const std::uint64_t c = g[i++];
        const std::uint64_t id = c & 7, count = c >> 3;
        // A close command takes no parameters and adds no point, so the first point is not
        // repeated at the end.
        if (id == 7) continue;
        // Any other command ends the reading, but the ring built so far is still kept.
        if (id != 1 && id != 2) break;
        for (std::uint64_t k = 0; k < count; ++k) {
            if (i + 1 >= n) return rings;  // parameters missing: the ring being built is lost
            cx += zigzag(g[i]);
            cy += zigzag(g[i + 1]);
            i += 2;
            // Each move begins a new ring, so a command moving several times, as for multiple
            // points, gives one ring per point.
            if (id == 1 && !ring.empty()) {
                rings.push_back(std::move(ring));
                ring = MvtRing();
            }
            ring.push_back({static_cast<float>(static_cast<std::int64_t>(cx)),
                            static_cast<float>(static_cast<std::int64_t>(cy))});
        }
    }
    if (!ring.empty()) rings.push_back(std::move(ring));
    return rings;
}

Result<std::vector<MvtLayer>> decode_mvt_tile(Bytes body, std::size_t max_decoded_bytes) {
    std::vector<MvtLayer> layers;
    std::vector<std::uint64_t> geometry;  // reused by every feature of the tile
    DecodeBudget budget{max_decoded_bytes, max_decoded_bytes};
    Reader r(body);
    while (r.more()) {
        std::uint32_t field, wire;
        bool ok = r.key(field, wire);
        if (ok) {
            if (field == 3 && wire == 2) {
                Bytes b;
                ok = r.bytes(b);
                if (ok) {
                    layers.emplace_back();
                    // Even an empty layer is charged, before its content is read, so a tile of
                    // countless empty layers also meets the limit.
                    ok = budget.take(sizeof(MvtLayer), r.fail) && decode_layer(b, layers.back(), geometry, budget, r.fail);
                }
            } else {
                ok = r.skip(wire);
            }
        }
        // An error at any depth ends up here and discards the layers already decoded.
        if (!ok) return fail(pb_error_text(r.fail));
    }
    return layers;
}

std::string feature_class(const MvtLayer& layer, const MvtFeature& feature) {
    for (const auto& [k, v] : feature.tags) {
        // Both indices come from the tile and are checked before use. A "class" tag whose value
        // index is out of range is passed over, and a later one may still match.
        if (k < layer.keys.size() && layer.keys[k] == "class" && v < layer.values.size()) return layer.values[v];
    }
    return {};
}

}  // namespace lum
