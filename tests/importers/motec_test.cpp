/*
 * Checks how MoTeC .ld files are imported, by building small file images, damaging or varying
 * them, and comparing the resulting Dataset or the exact error text. channel() and file_with()
 * describe a file, test::build_ld turns it into bytes plus the offsets of its records and data
 * area, and parse() or error_of() runs the importer on those bytes. Tests that patch an image
 * write at fixed places in a record: back-pointer at +0, next pointer at +4, data pointer at +8,
 * sample count at +12. Messages are compared literally, so the current language is shared state
 * that the fixture sets before a test and changes back after it. The later tests go through
 * read_motec_ld with real paths, to cover open errors and decoding from disk.
 */
#include "importers/motec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/text.h"
#include "support/ld_writer.h"
#include "support/temp_dir.h"

namespace lum {
namespace {

using test::LdChannel;
using test::LdFile;

// Expected messages are in English unless a test switches language itself. TearDown sets French
// even when a test leaves early on a failed ASSERT, so the choice of language does not leak into
// whatever runs next.
class MotecTest : public ::testing::Test {
protected:
    void SetUp() override { set_current_lang(Lang::En); }
    void TearDown() override { set_current_lang(Lang::Fr); }
};

// `samples` holds bytes already encoded as in the file, not values; `size` is the width of one
// sample in bytes and must match that encoding. The 2-byte default suits ld_i16.
LdChannel channel(std::string name, std::vector<std::uint8_t> samples, std::uint16_t size = 2) {
    LdChannel c;
    c.name = std::move(name);
    c.samples = std::move(samples);
    c.size = size;
    return c;
}

LdFile file_with(std::vector<LdChannel> channels) {
    LdFile f;
    f.channels = std::move(channels);
    return f;
}

Result<Dataset> parse(const std::vector<std::uint8_t>& bytes) { return parse_motec_ld(Bytes(bytes), "run.ld"); }

// Folds success into the text "<loaded>", so a single EXPECT_EQ covers both outcomes and an
// unexpected load shows up as a readable mismatch.
std::string error_of(const std::vector<std::uint8_t>& bytes) {
    auto r = parse(bytes);
    return r ? std::string("<loaded>") : r.error();
}

TEST_F(MotecTest, RefusesHeadersThatAreNotMotec) {
    auto good = test::build_ld(file_with({channel("RPM", test::ld_i16({1, 2}))})).bytes;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> cases;
    // The data area pointer takes bytes 12 to 15, so 15 bytes is one short of holding the pointers
    // that the next cases patch.
    cases.push_back({"15 bytes", std::vector<std::uint8_t>(good.begin(), good.begin() + 15)});
    auto marker = good;
    test::put_u32(marker, 0, 0x41);
    cases.push_back({"marker 0x41", marker});
    auto low_first = good;
    test::put_u32(low_first, 8, 0x60);
    cases.push_back({"first record 0x60", low_first});
    auto area_equal = good;
    // The data area must start after the first record's offset: equality, here 0x3448 for both, is
    // already refused.
    test::put_u32(area_equal, 12, 0x3448);
    cases.push_back({"data area at the first record", area_equal});
    auto area_past = good;
    // One past the file size is the smallest data area offset that lies beyond the end.
    test::put_u32(area_past, 12, static_cast<std::uint32_t>(good.size() + 1));
    cases.push_back({"data area past the end", area_past});
    for (const Case& c : cases)
        EXPECT_EQ(error_of(c.bytes), "Not a MoTeC .ld file (bad marker or pointers).") << c.what;
    // The unpatched image has to load, otherwise the refusals above could come from something
    // other than the patched field.
    EXPECT_EQ(error_of(good), "<loaded>");
}

TEST_F(MotecTest, RefusesBrokenChainsNamingTheOffsets) {
    LdFile two = file_with({channel("A", test::ld_i16({1})), channel("B", test::ld_i16({2}))});
    auto base = test::build_ld(two);
    const std::uint32_t r0 = base.records[0];
    const std::uint32_t r1 = base.records[1];
    struct Case {
        std::size_t at;
        std::uint32_t value;
        std::string message;
    };
    // Covers both links of a record. The first back-pointer must be 0 and a later one must name
    // the record before it; a next pointer must lead forward, which rules out a record pointing to
    // itself and a loop from the second back to the first. A record needs 124 bytes, so one
    // starting 50 bytes before the end does not fit. With 0xfffffff0, adding 124 in 32 bits would
    // wrap to 0x6c and look like an offset inside the file.
    const Case cases[] = {
        {r0, 0x10, "Inconsistent channel chain at 0x3448 (back-pointer 0x10, expected 0x0)."},
        {r0 + 4, r0, "Channel chain does not advance at 0x3448 (next 0x3448)."},
        {r1 + 4, r0, fmt::format("Channel chain does not advance at {:#x} (next 0x3448).", r1)},
        {r1, r1, fmt::format("Inconsistent channel chain at {:#x} (back-pointer {:#x}, expected 0x3448).", r1, r1)},
        {r0 + 4, static_cast<std::uint32_t>(base.bytes.size() - 50),
         fmt::format("Channel record lies outside the file (offset {:#x}).", base.bytes.size() - 50)},
        {r0 + 4, 0xFFFFFFF0u, "Channel record lies outside the file (offset 0xfffffff0)."},
    };
    for (const Case& c : cases) {
        // A fresh copy per case keeps one patch from adding to the next, so the message belongs to
        // a single damaged field.
        auto bytes = base.bytes;
        test::put_u32(bytes, c.at, c.value);
        EXPECT_EQ(error_of(bytes), c.message);
    }
}

TEST_F(MotecTest, RefusesUnusableChannelsByName) {
    struct Case {
        const char* what;
        LdChannel ch;
        std::string message;
    };
    // Starts from a valid channel of five int16 samples, 10 bytes, and applies one edit. The cases
    // that change the size also lower the count, 2 × 4 or 1 × 8 bytes, so the data still fits in
    // the file and the sample type is what gets refused.
    auto with = [](auto edit) {
        LdChannel c = channel("Oil T", test::ld_i16({1, 2, 3, 4, 5}));
        edit(c);
        return c;
    };
    // The expected end 0x23540 follows from the layout: two 124-byte records from 0x3448 put the
    // data at 0x3540, and 0x10000 samples of 2 bytes add 0x20000. In the type messages, the number
    // shown is the kind when the channel has one (7) and the type byte otherwise (2 or 3).
    const Case cases[] = {
        {"rate 0", with([](LdChannel& c) { c.rate = 0; }), "Channel “Oil T”: zero sample rate."},
        {"samples past the end", with([](LdChannel& c) { c.count = 0x10000; }),
         "Channel “Oil T”: data lies outside the file (expected end 0x23540)."},
        {"size 4, type 2", with([](LdChannel& c) { c.size = 4; c.count = 2; c.type = 2; }),
         "Channel “Oil T”: unknown sample type (size 4, type 2)."},
        {"size 2, type 3 without a kind", with([](LdChannel& c) { c.type = 3; }),
         "Channel “Oil T”: unknown sample type (size 2, type 3)."},
        {"float kind with 8-byte samples", with([](LdChannel& c) { c.size = 8; c.count = 1; c.kind = 7; }),
         "Channel “Oil T”: unknown sample type (size 8, type 7)."},
        {"scale 0", with([](LdChannel& c) { c.scale = 0; }), "Channel “Oil T”: zero scale factor."},
    };
    for (const Case& c : cases) {
        // A first channel without samples and without a rate is skipped without a word.
        LdChannel empty = channel("Empty", {});
        empty.rate = 0;
        auto bytes = test::build_ld(file_with({empty, c.ch})).bytes;
        EXPECT_EQ(error_of(bytes), c.message) << c.what;
    }
    auto none = test::build_ld(file_with({channel("Empty", {})})).bytes;
    // When no channel is left after skipping the empty ones, the load fails instead of returning a
    // Dataset without channels.
    EXPECT_EQ(error_of(none), "No usable channel in this MoTeC file.");
}

// Data pointers that point into the header or a channel record would read those bytes as samples.
TEST_F(MotecTest, RefusesDataInsideTheHeaderOrTheRecords) {
    const LdFile file = file_with({channel("Rpm", test::ld_i16({1, 2, 3, 4})), channel("Oil T", test::ld_i16({5, 6}))});
    const test::LdLayout layout = test::build_ld(file);
    ASSERT_EQ(error_of(layout.bytes), "<loaded>");
    struct Case {
        const char* what;
        std::uint32_t offset;
        std::string message;
    };
    // These offsets all lie within the file, so a check against the file size alone would accept
    // them. In the last case the 4 bytes of “Oil T” begin 2 bytes before its record and end 2
    // bytes into it.
    const Case cases[] = {
        {"in the header", 0x40, "Channel “Oil T”: data lies inside the header or the channel records (offset 0x40)."},
        {"in the first record", layout.records[0] + 8,
         fmt::format("Channel “Oil T”: data lies inside the header or the channel records (offset {:#x}).",
                     layout.records[0] + 8)},
        {"ending in its own record", layout.records[1] - 2,
         fmt::format("Channel “Oil T”: data lies inside the header or the channel records (offset {:#x}).",
                     layout.records[1] - 2)},
    };
    for (const Case& c : cases) {
        auto bytes = layout.bytes;
        test::put_u32(bytes, layout.records[1] + 8, c.offset);
        EXPECT_EQ(error_of(bytes), c.message) << c.what;
    }
}

// Without a kind, the type at byte 101 and the sample size choose the decoder: type 1 gives
// integers, type 3 floats. A kind, when present, wins over that byte: kind 3 with type 3 still
// decodes as int16, and kind 7 with type 0 as float.
TEST_F(MotecTest, DecodesEverySampleKindAndConversion) {
    struct Case {
        const char* what;
        LdChannel ch;
        std::vector<double> expected;
    };
    auto make = [](std::vector<std::uint8_t> samples, std::uint16_t size, std::uint16_t kind, std::uint8_t type) {
        LdChannel c = channel("X", std::move(samples), size);
        c.kind = kind;
        c.type = type;
        return c;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The half precision samples cover a normal value, a negative one (0xC100 is -1.25 × 2), the
    // smallest subnormal (0x0001 is 2^-24), infinity and NaN.
    std::vector<Case> cases = {
        {"int16 by byte 101", make(test::ld_i16({-32768, 7, 32767}), 2, test::kLdNoKind, 1), {-32768, 7, 32767}},
        {"int32 by byte 101", make(test::ld_i32({-2000000000, 5}), 4, test::kLdNoKind, 1), {-2000000000, 5}},
        {"float by byte 101", make(test::ld_f32({1.5f, -0.25f}), 4, test::kLdNoKind, 3), {1.5, -0.25}},
        {"kind 0, int16", make(test::ld_i16({-3, 4}), 2, 0, 0), {-3, 4}},
        {"kind 3, int16 of a logger file (byte 101 says 3)", make(test::ld_i16({1200, -1}), 2, 3, 3), {1200, -1}},
        {"kind 5, int32", make(test::ld_i32({-70000, 70000}), 4, 5, 0), {-70000, 70000}},
        {"kind 7, float32 of a third-party file (byte 101 says 0)", make(test::ld_f32({2.75f}), 4, 7, 0), {2.75}},
        {"kind 7, half precision", make(test::ld_u16({0x3C00, 0xC100, 0x0001, 0x7C00, 0x7E00}), 2, 7, 0),
         {1.0, -2.5, 5.960464477539063e-08, std::numeric_limits<double>::infinity(), nan}},
    };
    LdChannel tenths = channel("X", test::ld_i16({1234}));
    tenths.decimals = 1;
    cases.push_back({"decimal places 1", tenths, {123.4}});
    LdChannel affine = channel("X", test::ld_i16({100}));
    affine.scale = 4;
    affine.shift = 10;
    affine.multiplier = -1;
    // Fixes the order of the conversion: 100 / 4 = 25, plus 10 is 35, times -1 is -35. Applying
    // the multiplier before the shift would give -15.
    cases.push_back({"scale 4, shift 10, multiplier -1", affine, {-35.0}});
    LdChannel floats = make(test::ld_f32({0.1f, 1e30f}), 4, test::kLdNoKind, 3);
    // The expected values are the floats widened to double: 0.1f becomes about 0.1000000015, so
    // comparing with the double 0.1 would fail.
    cases.push_back({"identity leaves floats untouched", floats, {static_cast<double>(0.1f), static_cast<double>(1e30f)}});

    for (const Case& c : cases) {
        auto r = parse(test::build_ld(file_with({c.ch})).bytes);
        ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
        const auto& v = r->channels.at(0).values;
        ASSERT_EQ(v.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < v.size(); ++i) {
            // NaN compares unequal to everything, itself included, so it needs its own check.
            if (std::isnan(c.expected[i])) {
                EXPECT_TRUE(std::isnan(v[i])) << c.what;
            } else {
                EXPECT_DOUBLE_EQ(v[i], c.expected[i]) << c.what << " sample " << i;
            }
        }
    }
}

// A unit at 72 wins over the text at 64; if 72 is empty, the text at 64 is used even when it may
// be a short name. With both empty the channel gets no cal at all. “kPa absolute” is exactly 12
// characters, so its field has no room for a terminating NUL and must be read by length.
TEST_F(MotecTest, UnitFromEitherWritersField) {
    struct Case {
        const char* what;
        std::string at_64;
        std::string at_72;
        std::optional<std::string> unit;
    };
    const Case cases[] = {
        {"logger software: unit at 64, nothing at 72", "km/h", "", "km/h"},
        {"public layout: short name at 64, unit at 72", "WS", "ft/s", "ft/s"},
        {"public layout: a unit that fills its 12 bytes", "OP", "kPa absolute", "kPa absolute"},
        {"public layout without a unit keeps the text at 64", "WS", "", "WS"},
        {"neither", "", "", std::nullopt},
    };
    for (const auto& c : cases) {
        LdChannel ch = channel("Wheel Speed", test::ld_i16({1, 2}));
        ch.unit = c.at_64;
        ch.unit_at_72 = c.at_72;
        auto r = parse(test::build_ld(file_with({ch})).bytes);
        ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
        const auto& cal = r->channels.at(0).cal;
        EXPECT_EQ(cal ? std::optional<std::string>(cal->unit) : std::nullopt, c.unit) << c.what;
        if (cal) {
            // The cal only carries the unit. File scaling is already applied to the values, so any
            // scale or offset other than 1 and 0 would convert them twice.
            EXPECT_EQ(std::pair(cal->scale, cal->offset), std::pair(1.0, 0.0)) << c.what;
        }
    }
}

// The last of 1201 samples at 20 Hz falls at 1200 / 20 = 60 s, against 49 / 1000 s for the fast
// channel. The Dataset's own time holds just the two ends of the longest span, while each channel
// has a full time vector.
TEST_F(MotecTest, EachChannelKeepsItsOwnRateAndTheRecordingSpansTheLongest) {
    std::vector<std::uint8_t> slow(1201 * 2, 0), fast(50 * 2, 0);
    LdChannel a = channel("Speed", slow);
    a.rate = 20;
    a.unit = "km/h";
    // Byte 0xB0 is the degree sign in Latin-1; the importer must return it as the Unicode
    // character U+00B0.
    LdChannel b = channel("Temp \xB0", fast);
    b.rate = 1000;
    auto r = parse(test::build_ld(file_with({a, b})).bytes);
    ASSERT_TRUE(r.ok()) << r.error();
    const Dataset& ds = *r;
    EXPECT_EQ(ds.source, "run.ld");
    // The header date goes to epoch_hint_utc and leaves epoch_utc unset.
    EXPECT_FALSE(ds.epoch_utc.has_value());
    EXPECT_EQ(ds.time, (std::vector<double>{0.0, 60.0}));
    ASSERT_EQ(ds.channels.size(), 2u);
    const Channel& speed = ds.channels[0];
    ASSERT_TRUE(speed.time.has_value());
    EXPECT_EQ(speed.time->size(), 1201u);
    EXPECT_DOUBLE_EQ(speed.time->back(), 60.0);
    // Compared exactly, which ties the time to index × period: in doubles 3 × (1.0 / 20) differs
    // from 3.0 / 20 in the last bit.
    EXPECT_EQ(speed.time->at(3), 3 * (1.0 / 20));
    ASSERT_TRUE(speed.cal.has_value());
    EXPECT_EQ(*speed.cal, (ChannelCal{1.0, 0.0, "km/h"}));
    EXPECT_TRUE(speed.filter.is_none());
    EXPECT_FALSE(speed.formula.has_value());
    EXPECT_FALSE(speed.is_virtual);
    const Channel& temp = ds.channels[1];
    EXPECT_EQ(temp.name, "Temp \u00B0");
    EXPECT_FALSE(temp.cal.has_value());
    EXPECT_DOUBLE_EQ(temp.time->back(), 49 * (1.0 / 1000));
    EXPECT_TRUE(ds.warnings.empty());

    auto single = parse(test::build_ld(file_with({channel("A", test::ld_i16({1}))})).bytes);
    ASSERT_TRUE(single.ok());
    // One sample at 0 s would give a recording of zero length, so the end is kept one microsecond
    // after the start.
    EXPECT_EQ(single->time, (std::vector<double>{0.0, 0.000001}));
}

TEST_F(MotecTest, WarnsOfCountMismatchAndRenamesDuplicates) {
    LdFile f;
    // The suffix counts the earlier channels of the same original name: the second “Speed” becomes
    // “Speed (2)” and the third “Speed (3)”.
    for (const char* n : {"Speed", "RPM", "Speed", "RPM (2)", "RPM", "Speed"}) f.channels.push_back(channel(n, test::ld_i16({1})));
    f.channels.push_back(channel("Speed", {}));  // no samples: counted in the chain, not as a duplicate
    f.declared_count = 12;
    auto r = parse(test::build_ld(f).bytes);
    ASSERT_TRUE(r.ok()) << r.error();
    std::vector<std::string> names;
    for (const auto& c : r->channels) names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Speed", "RPM", "Speed (2)", "RPM (2)", "RPM (2)", "Speed (3)"}));
    // The order is part of the check: the count mismatch first, then the skipped channel, then the
    // renames in channel order. The 7 read include the channel without samples.
    EXPECT_EQ(r->warnings, (std::vector<std::string>{
                               "Header declares 12 channels, 7 read — the file may be damaged.",
                               "Channel “Speed”: no sample, skipped.",
                               "Two channels named “Speed”: the duplicate becomes “Speed (2)”.",
                               "Two channels named “RPM”: the duplicate becomes “RPM (2)”.",
                               "Two channels named “Speed”: the duplicate becomes “Speed (3)”.",
                           }));

    set_current_lang(Lang::Fr);
    // Leaves Speed, RPM and Speed, hence a single rename to report.
    f.channels.resize(3);
    f.declared_count = 0;  // no count declared: no warning
    auto fr = parse(test::build_ld(f).bytes);
    ASSERT_TRUE(fr.ok());
    EXPECT_EQ(fr->warnings,
              (std::vector<std::string>{"Deux canaux nommés « Speed » : le doublon devient « Speed (2) »."}));
    f.declared_count = 2;
    EXPECT_EQ(parse(test::build_ld(f).bytes)->warnings.front(),
              "L'en-tête annonce 2 canaux, 3 lus — fichier possiblement altéré.");
}

// Data blocks lie end to end up to the end of the file: a damaged count or pointer shows as a
// block running into the next one (refused) or as bytes no block covers (loaded, said so).
TEST_F(MotecTest, DamagedCountsAndPointersAreNeverSilent) {
    LdFile f;
    for (const char* n : {"A", "B", "C"}) f.channels.push_back(channel(n, test::ld_i16({1, 2, 3, 4})));
    const auto layout = test::build_ld(f);
    struct Case {
        const char* what;
        std::uint32_t at;  // offset in the first record, or in the last one with `last`
        bool last;
        std::uint32_t value;
        std::string error;
        std::vector<std::string> warnings;
    };
    // Each block is 4 samples, 8 bytes. A count of 3 leaves 2 bytes uncovered before the next
    // block, or before the end of the file for the last channel. A count of 5, or a start moved by
    // 2, reaches 2 bytes into the block of “B”. A count of zero gives just the skip warning; the 8
    // bytes left uncovered add no second one.
    const Case cases[] = {
        {"first count one short", 12, false, 3, "", {"Channel “A”: 2 unread byte(s) after its data — the file may be damaged."}},
        {"last count one short", 12, true, 3, "", {"Channel “C”: 2 unread byte(s) after its data — the file may be damaged."}},
        {"first count one over", 12, false, 5, "Channel “B”: its data overlaps that of channel “A”.", {}},
        {"first pointer one further", 8, false, layout.data_area + 2, "Channel “B”: its data overlaps that of channel “A”.", {}},
        {"first count zero", 12, false, 0, "", {"Channel “A”: no sample, skipped."}},
    };
    for (const Case& k : cases) {
        auto bytes = layout.bytes;
        test::put_u32(bytes, (k.last ? layout.records.back() : layout.records.front()) + k.at, k.value);
        auto r = parse(bytes);
        if (!k.error.empty()) {
            ASSERT_FALSE(r.ok()) << k.what;
            EXPECT_EQ(r.error(), k.error) << k.what;
            continue;
        }
        ASSERT_TRUE(r.ok()) << k.what << ": " << r.error();
        EXPECT_EQ(r->warnings, k.warnings) << k.what;
    }
    // A record whose name and count were both wiped is named by its place.
    auto wiped = layout.bytes;
    // Clears bytes 8 to 71 of the record: data pointer, count and name, while the links at 0 and 4
    // keep the chain whole. The data pointer is now 0, inside the header, and the file still
    // loads, so a channel without samples is skipped before its data offset is judged.
    std::fill_n(wiped.begin() + layout.records[1] + 8, 64, std::uint8_t{0});
    auto r = parse(wiped);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_FALSE(r->warnings.empty());
    EXPECT_EQ(r->warnings.front(), fmt::format("Channel of the record at {:#x}: no sample, skipped.", layout.records[1]));
}

// The name field holds 32 bytes, so the 38-character name is stored as “Engine Oil Temperature
// Sensor Po”. A full field makes the importer look after the record for a longer copy that starts
// with the same text and ends in a NUL.
TEST_F(MotecTest, CompletesNamesCutAtTheirField) {
    const std::string whole = "Engine Oil Temperature Sensor Position";
    const std::string cut = whole.substr(0, 32);
    struct Case {
        const char* what;
        std::string after_record;  // what the writer left after the record
        std::string expected;
    };
    // A copy counts up to 256 bytes without its NUL: 32 + 224 is taken, 32 + 230 is not. It must
    // also begin within 4 KiB of the record and end before the next one. Whenever a condition
    // fails, the cut name stands and the file still loads.
    const Case cases[] = {
        {"whole name further on", std::string(40, 'x') + whole + '\0', whole},
        {"copy longer than 256 bytes", cut + std::string(230, 'y') + '\0', cut},
        {"copy of exactly 256 bytes", cut + std::string(224, 'y') + '\0', cut + std::string(224, 'y')},
        {"NUL past the next record", whole, cut},
        {"copy beyond 4 KiB", std::string(4100, 'x') + whole + '\0', cut},
        {"no copy", std::string(64, 'z') + '\0', cut},
    };
    for (const Case& c : cases) {
        LdChannel a = channel(whole, test::ld_i16({1}));
        a.after_record = c.after_record;
        // The search stops at the next record, so a NUL there does not end a name.
        auto layout = test::build_ld(file_with({a, channel("Next", test::ld_i16({2}))}));
        auto r = parse(layout.bytes);
        ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
        EXPECT_EQ(r->channels[0].name, c.expected) << c.what;
    }
}

// Moves the second record to the end of the file, behind the data. Its name fills all 32 bytes, so
// the search for a longer copy does start, but with a limit lower than its starting point; a
// length taken as limit minus start would be negative.
TEST_F(MotecTest, SearchWindowBeforeTheRecordEndReadsNothing) {
    // The last record lies after the data area, so its search limit is below the record's end.
    const std::string cut(32, 'N');
    LdFile f = file_with({channel("A", test::ld_i16({1})), channel(cut, test::ld_i16({1, 2}))});
    f.first_record = 0x68;
    auto layout = test::build_ld(f);
    auto bytes = layout.bytes;
    const std::uint32_t old_r = layout.records[1];
    const auto r = static_cast<std::uint32_t>(bytes.size());
    // Copied out first because inserting a vector's own range into itself is not allowed: growing
    // it may invalidate the source iterators. The copy keeps its back-pointer to the first record,
    // so patching that record's next pointer is enough to relink the chain.
    std::vector<std::uint8_t> record(bytes.begin() + old_r, bytes.begin() + old_r + 124);
    bytes.insert(bytes.end(), record.begin(), record.end());
    test::put_u32(bytes, layout.records[0] + 4, r);
    ASSERT_LT(layout.data_area, r + 104);
    auto ds = parse(bytes);
    ASSERT_TRUE(ds.ok()) << ds.error();
    EXPECT_EQ(ds->channels[1].name, cut);
    EXPECT_EQ(ds->channels[1].values, (std::vector<double>{1, 2}));
}

TEST_F(MotecTest, EpochHintFromTheHeaderDate) {
    struct Case {
        std::string date;
        std::string time;
        std::optional<double> expected;
    };
    // Day first is tried before month first: 05/07 is 5 July, and 07/23 is read as month first
    // because 23 cannot be a month. The clock is taken as UTC. A date or time that cannot be used
    // leaves the hint empty without failing the load.
    const Case cases[] = {
        {"23/07/2019", "14:03:27", 1563890607.0},
        {"07/23/2019", "14:03:27", 1563890607.0},
        {"05/07/2019", "00:00:00", 1562284800.0},
        {"2019-07-23", "14:03:27", std::nullopt},
        {"23/07/2019", "", std::nullopt},
        {"31/02/2019", "14:03:27", std::nullopt},
        {"23/07/2019", "25:00:00", std::nullopt},
    };
    for (const Case& c : cases) {
        LdFile f = file_with({channel("A", test::ld_i16({1}))});
        f.date = c.date;
        f.time = c.time;
        auto r = parse(test::build_ld(f).bytes);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->epoch_hint_utc, c.expected) << c.date << " " << c.time;
    }
}

TEST_F(MotecTest, OpenFailuresCarryTheSystemReason) {
    test::TempDir dir;
    EXPECT_EQ(read_motec_ld(dir.file("missing.ld")).error(), "Cannot open file: No such file or directory");
    std::filesystem::create_directory(dir.file("folder.ld"));
    EXPECT_EQ(read_motec_ld(dir.file("folder.ld")).error(), "Cannot open file: Is a directory");
    set_current_lang(Lang::Fr);
    EXPECT_EQ(read_motec_ld(dir.file("missing.ld")).error(), "Ouverture impossible : aucun fichier ou dossier de ce nom");

    auto path = dir.write("run.ld", test::build_ld(file_with({channel("A", test::ld_i16({4, 5}))})).bytes);
    auto r = read_motec_ld(path);
    ASSERT_TRUE(r.ok()) << r.error();
    // The source is the path as given to read_motec_ld, just as parse_motec_ld keeps the name
    // passed to it.
    EXPECT_EQ(r->source, path.string());
    EXPECT_EQ(r->channels[0].values, (std::vector<double>{4, 5}));
}

TEST_F(MotecTest, DataOutOfChainOrderOrSharedReadsTheSameFromDisk) {
    // Reading from disk hands decoded pages back as it goes: data placed in another order than
    // the chain, or shared by two channels, must still decode whole.
    LdFile f;
    for (int k = 0; k < 4; ++k) {
        std::vector<std::uint8_t> samples;
        for (int i = 0; i < 12000; ++i) {
            // Products above 32767 keep just their low 16 bits, which happens in blocks 2 and 3;
            // the literal checks at the end use indexes whose products still fit.
            auto v = static_cast<std::int16_t>(i * (k + 1));
            samples.push_back(static_cast<std::uint8_t>(v));
            samples.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
        }
        f.channels.push_back(channel("C" + std::to_string(k), samples));
    }
    auto layout = test::build_ld(f);
    auto bytes = layout.bytes;
    // A block is 12000 samples × 2 bytes = 24000 bytes. That is not a multiple of a 4 KiB page, so
    // neighbouring blocks meet inside a page, and handing it back too early would damage the next
    // block.
    auto data_of = [&](int k) { return layout.data_area + static_cast<std::uint32_t>(k) * 24000; };
    // In data order: channels 1 and 3 share the first block, then channel 0, then channel 2.
    test::put_u32(bytes, layout.records[0] + 8, data_of(1));
    test::put_u32(bytes, layout.records[1] + 8, data_of(0));
    test::put_u32(bytes, layout.records[2] + 8, data_of(2));
    // Two channels with exactly the same block are accepted, unlike the partial overlaps refused
    // in the test on damaged counts. No channel points to the fourth block any more.
    test::put_u32(bytes, layout.records[3] + 8, data_of(0));
    test::TempDir dir;
    auto path = dir.write("order.ld", bytes);
    auto from_disk = read_motec_ld(path);
    // The same bytes decoded from memory serve as the reference for the disk path, where pages are
    // handed back during the read.
    auto in_memory = parse_motec_ld(Bytes(bytes), path.string());
    ASSERT_TRUE(from_disk.ok() && in_memory.ok());
    ASSERT_EQ(from_disk->channels.size(), 4u);
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(from_disk->channels[k].values, in_memory->channels[k].values) << k;
        EXPECT_EQ(from_disk->channels[k].values.size(), 12000u);
    }
    EXPECT_EQ(from_disk->channels[0].values[5], 10.0);  // the second block: 5 × 2
    EXPECT_EQ(from_disk->channels[1].values[11999], 11999.0);
    EXPECT_EQ(from_disk->channels[3].values, from_disk->channels[1].values);
    EXPECT_EQ(from_disk->channels[2].values[5], 15.0);
    EXPECT_EQ(from_disk->epoch_hint_utc, 1563890607.0);
}

TEST_F(MotecTest, LoadsTheThirdPartyFile) {
    auto path = test::realdata_path("motec/output.ld");
    // The sample file is optional, so the test is skipped where it is absent.
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no " << path;
    auto r = read_motec_ld(path);
    ASSERT_TRUE(r.ok()) << r.error();
    const Dataset& ds = *r;
    ASSERT_EQ(ds.channels.size(), 29u);
    EXPECT_TRUE(ds.warnings.empty());
    const Channel& rpm = ds.channels[0];
    EXPECT_EQ(rpm.name, "Engine RPM");
    EXPECT_EQ(rpm.values.size(), 11507u);
    // The unit field of the public layout, not the short name that precedes it.
    std::vector<std::string> units;
    for (std::size_t k = 0; k < 6; ++k) units.push_back(ds.channels[k].cal ? ds.channels[k].cal->unit : "");
    EXPECT_EQ(units, (std::vector<std::string>{"rpm", "ft/s", "V", "psi", "psi", "deg"}));
    EXPECT_EQ(ds.channels[28].name, "Analog Input #8");
    EXPECT_EQ(ds.epoch_hint_utc, 1721134433.0);  // 16/07/2024 12:53:53
    double lo = 1e300, hi = -1e300;
    for (double v : rpm.values) {
        // Checked before the minimum and maximum, since comparisons with NaN are false and a NaN
        // would pass through std::min and std::max unnoticed.
        ASSERT_TRUE(std::isfinite(v));
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    // Engine speed of a running engine, not integers read as tiny floats.
    EXPECT_GE(lo, 0.0);
    EXPECT_GT(hi, 1000.0);
    EXPECT_LT(hi, 20000.0);
    for (const Channel& c : ds.channels) {
        EXPECT_EQ(c.time->size(), c.values.size()) << c.name;
        // ASSERT stops at the first bad sample instead of reporting thousands. The bound of 1e7
        // catches values decoded with the wrong type even when they are finite.
        for (double v : c.values) ASSERT_TRUE(std::isfinite(v) && std::abs(v) < 1e7) << c.name << " " << v;
    }
    // 11507 samples at 21 Hz put the last one at 11506 / 21, about 547.9 s.
    EXPECT_NEAR(ds.time.back(), 11506.0 / 21.0, 1e-9);
}

}  // namespace
}  // namespace lum
