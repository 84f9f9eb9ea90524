/*
 * Checks the vector-tile reader from the wire upwards: varints, length-prefixed fields and skips
 * on a PbCursor, then whole tiles through decode_mvt_tile, then decode_geometry and feature_class
 * called directly. Tiles are written by hand with protozero or built from layer specs, so the
 * decoded text, rings and errors are known beforehand. Failures are compared by their exact text,
 * which depends on the current language, so a test that compares one holds a LangGuard.
 */
#include "scene3d/vectile.h"

#include <cstring>
#include <functional>
#include <limits>

#include <gtest/gtest.h>
#include <protozero/pbf_writer.hpp>

#include "support/lang_guard.h"
#include "support/scene_fixtures.h"

namespace lum {
namespace {

using test::LangGuard;
using test::MvtFeatureSpec;
using test::MvtLayerSpec;

// The size is passed along with the pointer, so zero bytes inside a tile do not end it.
Bytes as_bytes(const std::string& s) { return Bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }
Bytes as_bytes(const std::vector<std::uint8_t>& v) { return Bytes(v.data(), v.size()); }

TEST(PbWire, VarintsLengthsAndSkips) {
    LangGuard en(Lang::En);
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::uint64_t value;
        std::string error;
        // Where the cursor must stand afterwards. A failed read is checked too: it leaves the
        // cursor past the bytes it took, 2 for {0x80, 0x80}.
        std::uint64_t pos;
    };
    // Each byte carries seven bits, lowest group first: 0xAC, 0x02 is 44 + (2 << 7) = 300. Nine
    // bytes cover 63 bits, so a tenth may only supply bit 63. If the tenth still has its
    // continuation bit set, the varint is too long.
    const Case cases[] = {
        {{0x00}, 0, "", 1},
        {{0xAC, 0x02}, 300, "", 2},
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, std::uint64_t{1} << 63, "", 10},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, ~std::uint64_t{0}, "", 10},
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x81}, 0, "varint too long", 10},
        {{0x80, 0x80}, 0, "truncated varint", 2},
        {{}, 0, "truncated varint", 0},
    };
    for (const Case& c : cases) {
        PbCursor cur(as_bytes(c.bytes));
        const auto v = pb_read_varint(cur);
        if (c.error.empty()) {
            ASSERT_TRUE(v) << v.error();
            EXPECT_EQ(*v, c.value);
        } else {
            ASSERT_FALSE(v);
            EXPECT_EQ(v.error(), c.error);
        }
        EXPECT_EQ(cur.pos(), c.pos);
    }

    // A string one byte longer than what is left; a length that overflows from position 1.
    const std::vector<std::uint8_t> field = {0x04, 'a', 'b', 'c'};
    PbCursor f(as_bytes(field));
    EXPECT_EQ(pb_read_bytes(f).error(), "truncated field");
    // The ten bytes after the leading zero decode to 2^64 - 1. Added to a nonzero position, that
    // length wraps around 64 bits, so a plain "end past the buffer" comparison would miss it.
    const std::vector<std::uint8_t> huge = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
    PbCursor h(as_bytes(huge));
    h.skip(1);
    EXPECT_EQ(pb_read_bytes(h).error(), "invalid length");
    const std::vector<std::uint8_t> ok = {0x02, 'h', 'i', 0x07};
    PbCursor o(as_bytes(ok));
    const auto b = pb_read_bytes(o);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->size(), 2u);
    EXPECT_EQ(o.pos(), 3u);

    // Skips: fixed sizes past the end overflow; wire types 3, 4, 6 and 7 are unknown.
    const std::vector<std::uint8_t> seven(7, 0);
    // Seven bytes lie between the two fixed sizes: the 8 bytes of wire type 1 do not fit, while
    // the 4 of wire type 5 do and leave the cursor at 4.
    PbCursor s1(as_bytes(seven));
    EXPECT_EQ(pb_skip_field(s1, 1).error(), "overflow");
    PbCursor s5(as_bytes(seven));
    EXPECT_TRUE(pb_skip_field(s5, 5));
    EXPECT_EQ(s5.pos(), 4u);
    for (std::uint32_t w : {3u, 4u, 6u, 7u}) {
        PbCursor s(as_bytes(seven));
        // This text is expected in French although the English guard is in force, unlike
        // "overflow" and "truncated field", which follow the language.
        EXPECT_EQ(pb_skip_field(s, w).error(), "wire type inconnu : " + std::to_string(w));
    }
    LangGuard fr(Lang::Fr);
    PbCursor t(as_bytes(field));
    EXPECT_EQ(pb_read_bytes(t).error(), "champ tronqué");
    PbCursor d(as_bytes(seven));
    EXPECT_EQ(pb_skip_field(d, 1).error(), "dépassement");
}

// A tile with one layer holding one value message, written by hand around protozero.
std::string tile_with_value(const std::function<void(protozero::pbf_writer&)>& write_value) {
    // Built from the inside out, because a nested message is written with its length in front and
    // so must be complete before its parent takes it. In the tile format a layer is field 3 of the
    // tile, and its name and values are fields 1 and 4 of the layer.
    std::string value, layer, tile;
    {
        protozero::pbf_writer v(value);
        write_value(v);
    }
    {
        protozero::pbf_writer l(layer);
        l.add_string(1, "v");
        l.add_message(4, value);
    }
    protozero::pbf_writer t(tile);
    t.add_message(3, layer);
    return tile;
}

TEST(MvtDecode, ValuesAsText) {
    struct Case {
        std::function<void(protozero::pbf_writer&)> write;
        std::string text;
    };
    // When a value carries several fields the last one wins: "x" then 7 gives "7". A float prints
    // the shortest text for a float, "0.1" and not the digits of its double, and large numbers
    // print without an exponent. An invalid UTF-8 byte becomes U+FFFD; the literals are split
    // there because "\xFFb" would read as one longer hex escape.
    const Case cases[] = {
        {[](auto& v) { v.add_string(1, "grass"); }, "grass"},
        {[](auto& v) { v.add_string(1, "x"); v.add_uint64(5, 7); }, "7"},
        {[](auto& v) { v.add_int64(4, -1); }, "-1"},
        {[](auto& v) { v.add_uint64(5, std::numeric_limits<std::uint64_t>::max()); }, "18446744073709551615"},
        {[](auto& v) { v.add_sint64(6, -3); }, "-3"},
        {[](auto& v) { v.add_sint64(6, 4); }, "4"},
        {[](auto& v) { v.add_bool(7, true); }, "true"},
        {[](auto& v) { v.add_bool(7, false); }, "false"},
        {[](auto& v) { v.add_float(2, 3.0f); }, "3"},
        {[](auto& v) { v.add_float(2, 0.1f); }, "0.1"},
        {[](auto& v) { v.add_double(3, 1e21); }, "1000000000000000000000"},
        {[](auto& v) { v.add_double(3, -0.25); }, "-0.25"},
        {[](auto& v) { v.add_string(1, std::string("a\xFF" "b")); }, "a\xEF\xBF\xBD" "b"},
        {[](auto& v) { v.add_fixed32(9, 1); }, ""},  // an unknown field is skipped
    };
    for (const Case& c : cases) {
        const std::string tile = tile_with_value(c.write);
        const auto layers = decode_mvt_tile(as_bytes(tile));
        ASSERT_TRUE(layers) << layers.error();
        ASSERT_EQ(layers->size(), 1u);
        // A value with nothing but an unknown field still takes a slot, with empty text. Tags
        // refer to values by index, so dropping it would shift the ones after it.
        ASSERT_EQ((*layers)[0].values.size(), 1u);
        EXPECT_EQ((*layers)[0].values[0], c.text);
    }
    // A float field with two bytes left fails the whole tile.
    const std::string value = {0x15, 0x00, 0x00};  // field 2, wire 5
    std::string layer, tile;
    // Each temporary writer ends with its statement, so the layer is complete before the tile
    // copies it.
    protozero::pbf_writer(layer).add_string(4, value);
    protozero::pbf_writer(tile).add_string(3, layer);
    LangGuard en(Lang::En);
    EXPECT_EQ(decode_mvt_tile(as_bytes(tile)).error(), "overflow");
}

TEST(MvtDecode, LayersFeaturesAndSkippedFields) {
    using test::MvtFeatureSpec;
    using test::MvtLayerSpec;
    // The last two members are the extent and whether it is written. It is left out here, so the
    // 4096 expected below is the decoder's default.
    MvtLayerSpec a{"landcover", {"class", "subclass"}, {"grass", "wood"}, {}, 4096, false};
    a.features.push_back(MvtFeatureSpec{3, {0, 1, 1}, test::mvt_polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}})});
    // An extent written as 0 stays 0: the default stands in for a missing field, not for a zero.
    MvtLayerSpec b{"water", {}, {}, {}, 0, true};
    b.features.push_back(MvtFeatureSpec{2, {}, {}});
    std::string tile = test::mvt_tile({a, b});
    // Fields the decoder does not know, tag 0 and 19000 among them, are skipped at top level.
    protozero::pbf_writer extra(tile);
    extra.add_uint32(19000, 5);
    extra.add_fixed64(7, 1);
    // The braces build the string from single characters, which keeps the leading zero byte; a
    // literal would end at it.
    tile += std::string{0x00, 0x05};  // key 0 (field 0, wire 0) and its varint

    const auto layers = decode_mvt_tile(as_bytes(tile));
    ASSERT_TRUE(layers) << layers.error();
    ASSERT_EQ(layers->size(), 2u);
    const MvtLayer& l = (*layers)[0];
    EXPECT_EQ(l.name, "landcover");
    EXPECT_EQ(l.extent, 4096u);  // absent
    EXPECT_EQ((*layers)[1].extent, 0u);
    ASSERT_EQ(l.features.size(), 1u);
    EXPECT_EQ(l.features[0].geom_type, 3);
    // Tags [0, 1, 1]: the odd last number is dropped.
    ASSERT_EQ(l.features[0].tags.size(), 1u);
    EXPECT_EQ(l.features[0].tags[0], (std::array<std::uint32_t, 2>{0, 1}));
    EXPECT_EQ(feature_class(l, l.features[0]), "wood");
    ASSERT_EQ(l.features[0].rings.size(), 1u);
    EXPECT_EQ(l.features[0].rings[0].size(), 4u);
    // A feature without geometry is kept.
    ASSERT_EQ((*layers)[1].features.size(), 1u);
    EXPECT_TRUE((*layers)[1].features[0].rings.empty());

    // No bytes at all is a valid tile without layers, not an error.
    EXPECT_TRUE(decode_mvt_tile(Bytes{}));
    EXPECT_TRUE(decode_mvt_tile(Bytes{})->empty());

    // Any wire error drops everything decoded so far.
    std::string broken = tile;
    broken += std::string{0x1B};  // field 3, wire type 3
    LangGuard en(Lang::En);
    EXPECT_EQ(decode_mvt_tile(as_bytes(broken)).error(), "wire type inconnu : 3");
    std::string cut = test::mvt_tile({a});
    // Without its last byte the layer is one byte shorter than the length written in front of it.
    cut.pop_back();
    EXPECT_FALSE(decode_mvt_tile(as_bytes(cut)));
}

// A few wire bytes make a feature, a point or a text of tens of bytes: a tile that would take more
// than its budget once decoded is refused, whichever of them fills it.
TEST(MvtDecode, TileOverItsDecodedBudgetIsRefused) {
    LangGuard en(Lang::En);
    MvtLayerSpec empty_features{"building", {}, {}, {}, 4096, true};
    // To pass 1 MB the decoder must count about 35 bytes for each of these 30,000 features, 5.3
    // for each of the 200,000 points and 26.3 for each of the 40,000 keys. Changing what it counts
    // per item can bring a case back under the limit.
    empty_features.features.assign(30'000, MvtFeatureSpec{3, {}, {}});
    MvtLayerSpec long_line{"transportation", {}, {}, {}, 4096, true};
    std::vector<std::array<std::int32_t, 2>> points;
    // x runs from 0 to 4095, then y goes up by one: k = 4096 gives (0, 1). The points stay inside
    // the extent and no two are equal.
    for (std::int32_t k = 0; k < 200'000; ++k) points.push_back({k % 4096, (k / 4096) % 4096});
    long_line.features.push_back(MvtFeatureSpec{2, {}, test::mvt_line(points)});
    MvtLayerSpec many_keys{"poi", {}, {}, {}, 4096, true};
    for (int k = 0; k < 40'000; ++k) many_keys.keys.push_back(std::to_string(k));
    for (const MvtLayerSpec& l : {empty_features, long_line, many_keys}) {
        const std::string tile = test::mvt_tile({l});
        EXPECT_EQ(decode_mvt_tile(as_bytes(tile), std::size_t{1} << 20).error(), "tile too large once decoded (over 1 MB)")
            << l.name;
        // The same bytes decode under the default budget, which shows that the refusal came from
        // the limit and not from a malformed tile.
        EXPECT_TRUE(decode_mvt_tile(as_bytes(tile))) << l.name << ": well within the default";
    }
    EXPECT_GE(kMaxDecodedTileBytes, std::size_t{16} << 20);
}

TEST(MvtDecode, Geometry) {
    const auto z = [](std::int32_t v) -> std::uint64_t { return test::zigzag32(v); };
    struct Case {
        const char* what;
        std::vector<std::uint64_t> numbers;
        std::vector<std::vector<MvtPoint>> rings;
    };
    // A command is (count << 3) | id: 9 is one MoveTo, 26 three LineTo, 15 a ClosePath, which adds
    // no repeated first point. Parameters are zigzag deltas, so 50 and 34 are 25 and 17. The
    // cursor survives a ClosePath: the second polygon moves by (5, 0) from (2, 2) and starts at
    // (7, 2). A LineTo with too few pairs loses its unfinished ring but keeps the earlier ones.
    const Case cases[] = {
        {"one point", {9, 50, 34}, {{{25, 17}}}},
        {"polygon", {9, z(1), z(1), 26, z(4), 0, 0, z(4), z(-4), 0, 15}, {{{1, 1}, {5, 1}, {5, 5}, {1, 5}}}},
        {"two polygons",
         {9, 0, 0, 18, z(2), 0, 0, z(2), 15, 9, z(5), 0, 18, z(1), 0, 0, z(1), 15},
         {{{0, 0}, {2, 0}, {2, 2}}, {{7, 2}, {8, 2}, {8, 3}}}},
        {"multipoint", {17, z(3), z(4), z(1), z(1)}, {{{3, 4}}, {{4, 5}}}},
        {"LineTo short of pairs", {9, 0, 0, 10, z(1), z(1), 9, z(5), z(5), 26, z(1), z(1)}, {{{0, 0}, {1, 1}}}},
        {"unknown command ends", {9, z(2), z(2), 11, z(9), z(9)}, {{{2, 2}}}},
        {"MoveTo without parameters", {9, z(2)}, {}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases) {
        const std::vector<MvtRing> rings = decode_geometry(c.numbers);
        ASSERT_EQ(rings.size(), c.rings.size()) << c.what;
        for (std::size_t i = 0; i < rings.size(); ++i) EXPECT_EQ(rings[i], c.rings[i]) << c.what;
    }
    // The cursor wraps around 64 bits instead of failing: INT64_MAX, then INT64_MAX twice is −2.
    const auto big = decode_geometry({9, ~std::uint64_t{0} - 1, 0, 9, ~std::uint64_t{0} - 1, 0});
    ASSERT_EQ(big.size(), 2u);
    EXPECT_EQ(big[0][0][0], static_cast<float>(std::numeric_limits<std::int64_t>::max()));
    EXPECT_EQ(big[1][0][0], -2.0f);
}

TEST(MvtDecode, FeatureClassSkipsOutOfRangeValues) {
    MvtLayer l;
    l.keys = {"class", "name"};
    l.values = {"park"};
    MvtFeature f;
    // The first pair names the value "park" under another key, and the second has the right key
    // but no such value. Neither may end the search before the third.
    f.tags = {{1, 0}, {0, 5}, {0, 0}};
    EXPECT_EQ(feature_class(l, f), "park");
    // Key index 7 is out of range as well, so no pair is usable and the class is empty.
    f.tags = {{0, 5}, {7, 0}};
    EXPECT_EQ(feature_class(l, f), "");
}

}  // namespace
}  // namespace lum
