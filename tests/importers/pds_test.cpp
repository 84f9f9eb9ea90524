#include "importers/pds.h"
#include "importers/pds_expr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "base/text.h"
#include "support/lang_guard.h"
#include "support/pds_writer.h"
#include "support/temp_dir.h"

namespace lum {
namespace {

using test::PdsWriter;

Result<Dataset> load(const PdsWriter& w) {
    auto bytes = w.bytes();
    return read_pds_bytes(bytes, "run.pds");
}

std::string node(const std::string& type, const std::string& extra = "") {
    return "<n xsi:type=\"" + type + "\"" + extra + "/>";
}
std::string chan() { return node("ChannelNode"); }
std::string cst(const std::string& v) { return node("ConstNode", " value=\"" + v + "\""); }
std::string binary(const std::string& op, const std::string& inner) {
    return "<mathNode xsi:type=\"BinaryNode\" mathOperator=\"" + op + "\">" + inner + "</mathNode>";
}

TEST(PdsMath, LinearisesTheTreeOrFallsBackToIdentity) {
    struct Case {
        const char* what;
        std::string record;
        double scale, offset;
    };
    const Case cases[] = {
        {"lone constant with spaces", "<mathNode xsi:type=\"ConstNode\" value=\"  2.5 \"/>", 0.0, 2.5},
        {"plus", binary("plus", chan() + cst("3")), 1.0, 3.0},
        {"mult", binary("mult", chan() + cst("0.5")), 0.5, 0.0},
        {"minus, constant first", binary("minus", cst("10") + chan()), -1.0, 10.0},
        {"neg", "<mathNode xsi:type=\"UnaryNode\" mathOperator=\"neg\">" + chan() + "</mathNode>", -1.0, 0.0},
        {"neg of two", "<mathNode xsi:type=\"UnaryNode\" mathOperator=\"neg\">" + chan() + chan() + "</mathNode>",
         1.0, 0.0},
        {"binary with one child", binary("plus", chan()), 1.0, 0.0},
        {"capital Plus", binary("Plus", chan() + cst("3")), 1.0, 0.0},
        {"constant not a number", binary("plus", chan() + cst("abc")), 1.0, 0.0},
        {"constant inf", binary("plus", chan() + cst("inf")), 1.0, 0.0},
        {"constant -1e3 and nested", binary("plus", binary("mult", chan() + cst("-1e3")) + cst("+.5")), -1000.0, 0.5},
        {"channel with a closing tag",
         binary("plus", "<c xsi:type=\"ChannelNode\"></c>" + cst("3")), 1.0, 0.0},
        {"text before the closing tag", binary("plus", chan() + cst("3") + " x"), 1.0, 0.0},
        {"text before a child is skipped", binary("plus", "junk" + chan() + " more " + cst("3")), 1.0, 3.0},
        {"no mathNode", "<PcodeRecord name=\"a\"></PcodeRecord>", 1.0, 0.0},
        {"unclosed start tag", "<mathNode xsi:type=\"BinaryNode\" mathOperator=\"plus\"", 1.0, 0.0},
        {"constant only: scale 0", binary("plus", cst("1") + cst("2")), 0.0, 3.0},
        {"longer attribute ending in value wins",
         binary("plus", chan() + "<n xsi:type=\"ConstNode\" defaultvalue=\"7\" value=\"3\"/>"), 1.0, 7.0},
        {"element name is never looked at", "<mathNode xsi:type=\"BinaryNode\" mathOperator=\"plus\"><q xsi:type=\"ChannelNode\" />"
                                           "<zz xsi:type=\"ConstNode\" value=\"1\"/></whatever>", 1.0, 1.0},
    };
    for (const auto& c : cases) {
        PdsLinear lin = linearise_pds_math(c.record);
        EXPECT_DOUBLE_EQ(lin.scale, c.scale) << c.what;
        EXPECT_DOUBLE_EQ(lin.offset, c.offset) << c.what;
    }
}

TEST(PdsMath, NestingIsReadDownToDepth64Only) {
    auto nested = [](int deepest) {
        // deepest = depth of the innermost element; each level negates once.
        std::string open, close;
        for (int d = 0; d < deepest; ++d) {
            open += "<mathNode xsi:type=\"UnaryNode\" mathOperator=\"neg\">";
            close += "</mathNode>";
        }
        return open + chan() + close;
    };
    // 64 negations: an even count gives +x.
    PdsLinear ok = linearise_pds_math(nested(64));
    EXPECT_DOUBLE_EQ(ok.scale, 1.0);
    PdsLinear odd = linearise_pds_math(nested(63));
    EXPECT_DOUBLE_EQ(odd.scale, -1.0);
    PdsLinear deep = linearise_pds_math(nested(65));
    EXPECT_DOUBLE_EQ(deep.scale, 1.0);
    EXPECT_DOUBLE_EQ(deep.offset, 0.0);
    auto parsed = parse_pds_math(nested(65), 0, 0);
    ASSERT_TRUE(parsed);
    EXPECT_FALSE(pds_math_is_supported(*parsed->node));
    // A far deeper tree still ends without exhausting the stack.
    EXPECT_DOUBLE_EQ(linearise_pds_math(nested(100000)).scale, 1.0);
}

TEST(PdsMath, ParseStopsAtClosingTagsAndReportsTheEnd) {
    EXPECT_FALSE(parse_pds_math("no element here", 0, 0));
    EXPECT_FALSE(parse_pds_math("</mathNode>", 0, 0));
    const std::string text = "xx" + cst("4") + "tail";
    auto p = parse_pds_math(text, 0, 0);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->node->kind, PdsMathNode::Kind::Const);
    EXPECT_EQ(p->end, text.size() - 4);
    EXPECT_TRUE(std::isnan(eval_pds_math(PdsMathNode{}, 1.0)));
}

TEST(PdsMath, AttributeLookupIsAPlainSubstringSearch) {
    EXPECT_EQ(xml_attribute_value("<a name=\"Speed\" x=\"1\">", "name").value(), "Speed");
    EXPECT_EQ(xml_attribute_value("<a keyname=\"K\" name=\"N\">", "name").value(), "K");
    EXPECT_FALSE(xml_attribute_value("<a name = \"Speed\">", "name"));
    EXPECT_FALSE(xml_attribute_value("<a name='Speed'>", "name"));
    EXPECT_FALSE(xml_attribute_value("<a name=\"Speed", "name"));
    EXPECT_EQ(xml_attribute_value("<a name=\"&amp;\">", "name").value(), "&amp;");
}

TEST(PdsReader, RefusesFilesItCannotUse) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        Lang lang;
        std::string message;
    };
    PdsWriter usable;
    usable.name("A").block(0, 0, 100, test::pds_u16({1, 2}), 2);
    std::vector<std::uint8_t> past_end = PdsWriter().name("A").block_at(0, 0, 100, 4, 1'000'000).bytes();
    const Case cases[] = {
        {"3 bytes", {1, 0, 0}, Lang::En, "Unrecognised PDS file (magic \u2260 1)."},
        {"magic 2", PdsWriter(usable).magic(2).bytes(), Lang::En, "Unrecognised PDS file (magic \u2260 1)."},
        {"magic 2, French", PdsWriter(usable).magic(2).bytes(), Lang::Fr, "Fichier PDS non reconnu (magic \u2260 1)."},
        {"no name table", PdsWriter(usable).omit_name_table().bytes(), Lang::En, "Name table (1/3) not found."},
        {"no name table, French", PdsWriter(usable).omit_name_table().bytes(), Lang::Fr,
         "Table des noms (1/3) introuvable."},
        {"no index", PdsWriter(usable).omit_index().bytes(), Lang::En, "Master data index (1/1) not found."},
        {"no index, French", PdsWriter(usable).omit_index().bytes(), Lang::Fr,
         "Index ma\u00eetre des donn\u00e9es (1/1) introuvable."},
        {"zero counts and periods",
         PdsWriter().name("A").block(0, 0, 0, test::pds_u16({1}), 1).block(0, 0, 100, {}, 0).bytes(), Lang::En,
         "No usable logged channel in the PDS."},
        {"every block past the end", past_end, Lang::En, "No readable sample in the PDS."},
        {"every block past the end, French", past_end, Lang::Fr, "Aucun \u00e9chantillon lisible dans le PDS."},
    };
    for (const auto& c : cases) {
        set_current_lang(c.lang);
        auto r = read_pds_bytes(c.bytes, "x.pds");
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error(), c.message) << c.what;
    }
    set_current_lang(Lang::Fr);
}

// What a damaged file loses is listed: a block past the end names its channel, a block with a
// zero period is counted.
TEST(PdsReader, SkippedBlocksAreWarned) {
    test::LangGuard en(Lang::En);
    PdsWriter w;
    w.name("Rpm").name("Speed");
    w.block(0, 0, 100, test::pds_u16({1, 2, 3}), 3);
    w.block(1, 0, 100, test::pds_u16({7, 8}), 2);
    auto whole = read_pds_bytes(w.bytes(), "x.pds");
    ASSERT_TRUE(whole.ok()) << whole.error();
    ASSERT_EQ(whole->channels.size(), 2u);
    EXPECT_TRUE(whole->warnings.empty());

    auto short_file = w.bytes();
    short_file.pop_back();
    auto r = read_pds_bytes(short_file, "x.pds");
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->channels.size(), 1u);
    EXPECT_EQ(r->warnings, std::vector<std::string>{"Channel “Speed”: 1 of 1 block(s) lie outside the file, skipped."});

    PdsWriter zero = w;
    zero.block(0, 500, 0, test::pds_u16({9}), 1);
    auto z = read_pds_bytes(zero.bytes(), "x.pds");
    ASSERT_TRUE(z.ok()) << z.error();
    EXPECT_EQ(z->warnings, std::vector<std::string>{"Data index: 1 block(s) with a zero period skipped."});
}

// Damage to the index or the name table that leaves the file readable is said, each kind in its
// own words: nothing is dropped, moved or renamed without a warning.
TEST(PdsReader, DamagedIndexAndNamesAreWarned) {
    test::LangGuard en(Lang::En);
    struct Case {
        const char* what;
        std::u16string second_name;
        std::function<void(PdsWriter&)> damage;
        std::vector<std::string> warnings;
        std::vector<std::size_t> counts;
    };
    const auto none = [](PdsWriter&) {};
    const Case cases[] = {
        {"intact", u"Speed", none, {}, {6, 2}},
        {"a record of no sample", u"Speed", [](PdsWriter& w) { w.block(1, 500, 100, {}, 0); },
         {"Data index: 1 block(s) with no sample skipped."}, {6, 2}},
        {"a block of a coarser period", u"Speed", [](PdsWriter& w) { w.block(0, 600, 1000, test::pds_u16({4, 5}), 2); },
         {"Channel \u201cRpm\u201d: 1 block(s) of a longer period than its finest skipped."}, {6, 2}},
        {"times that go back", u"Speed", [](PdsWriter& w) { w.block(0, 100, 100, test::pds_u16({9, 9}), 2); },
         {"Channel \u201cRpm\u201d: 2 sample(s) whose time does not follow the one before skipped."}, {6, 2}},
        {"a channel number beyond the table", u"Speed", [](PdsWriter& w) { w.block(7, 0, 100, test::pds_u16({1}), 1); },
         {"Data index: 1 channel number(s) not in the name table, read as chan_N (7)."}, {6, 2, 1}},
        {"an empty name", u"", none, {"Name table: 1 channel(s) without a name, shown as chan_N (1)."}, {6, 2}},
        {"a name of 0xFF bytes", u"\uFFFF\uFFFFeed", none,
         {"Name table: 1 channel(s) with an unreadable name or unit, first \u201c\uFFFF\uFFFFeed\u201d (1), the "
          "file may be damaged."},
         {6, 2}},
        {"data inside the header", u"Speed", [](PdsWriter& w) { w.block_at(1, 1000, 100, 2, 200); },
         {"Channel \u201cSpeed\u201d: 1 block(s) whose data lie in the file's header or tables, skipped."}, {6, 2}},
        {"data over another block's", u"Speed",
         [](PdsWriter& w) {
             // Two bytes into the first block's data, which starts after this record's place in the index.
             w.block_at(1, 1000, 100, 2, static_cast<std::uint32_t>(w.data_start() + 64 + 2));
         },
         {"Data index: 1 block(s) overlap the data of another (first of channel \u201cSpeed\u201d), the file may be "
          "damaged."},
         {6, 4}},
        {"blocks sharing data past the file's size", u"Speed",
         [](PdsWriter& w) {
             // Eight blocks of 2 000 samples over the same 4 000 bytes, in a file of about 13 000.
             const auto at = static_cast<std::uint32_t>(w.data_start() + 64 * 8 + 16);
             for (std::uint64_t k = 0; k < 8; ++k) w.block_at(1, 10'000'000 * (k + 1), 100, 2000, at);
             w.place(at, std::vector<std::uint8_t>(4000, 1));
         },
         {"Data index: 7 block(s) overlap the data of another (first of channel \u201cSpeed\u201d), the file may be "
          "damaged.",
          "2 block(s) of 1 channel(s), first \u201cSpeed\u201d, skipped: the blocks read before them already hold as "
          "many samples as the file has bytes."},
         {6, 12002}},
        {"bytes after the last block", u"Speed", [](PdsWriter& w) { w.place(w.data_start() + 16, {1, 2, 3, 4}); },
         {"Data: 4 byte(s) between or after the blocks unread, the file may be damaged."}, {6, 2}},
        {"XML records after the blocks", u"Speed",
         [](PdsWriter& w) {
             const std::string xml = test::pds_pcode("Other", "Int16", "") + test::pds_pcode("More", "Int16", "");
             w.place(w.data_start() + 16, std::vector<std::uint8_t>(xml.begin(), xml.end()));
         },
         {}, {6, 2}},
        {"a table of another kind after the blocks", u"Speed",
         [](PdsWriter& w) {
             w.directory_entry(4, 2, 3, w.data_start() + 16);
             w.place(w.data_start() + 16, std::vector<std::uint8_t>(96, 7));
         },
         {}, {6, 2}},
        {"a count one short", u"Speed", [](PdsWriter& w) { w.block(1, 900, 100, test::pds_u16({1, 2}), 1); },
         {"Data: 2 byte(s) between or after the blocks unread, the file may be damaged."}, {6, 3}},
    };
    for (const auto& c : cases) {
        PdsWriter w;
        w.name("Rpm").name_utf16(c.second_name, u"", 0);
        w.block(0, 0, 100, test::pds_u16({1, 2, 3}), 3);
        w.block(1, 0, 100, test::pds_u16({7, 8}), 2);
        w.block(0, 300, 100, test::pds_u16({4, 5, 6}), 3);
        c.damage(w);
        auto r = read_pds_bytes(w.bytes(), "x.pds");
        ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
        EXPECT_EQ(r->warnings, c.warnings) << c.what;
        std::vector<std::size_t> counts;
        for (const auto& ch : r->channels) counts.push_back(ch.values.size());
        EXPECT_EQ(counts, c.counts) << c.what;
    }
}

TEST(PdsReader, OpenFailureNamesTheSystemReason) {
    set_current_lang(Lang::En);
    test::TempDir dir;
    auto r = read_pds(dir.file("missing.pds"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Cannot open file: No such file or directory");
    set_current_lang(Lang::Fr);
}

TEST(PdsReader, ReadsChannelsWithTypesCalibrationTimesAndDate) {
    PdsWriter w;
    w.start_time({2024, 5, 3, 17, 14, 30, 5, 250});
    w.name("Speed", "km/h", 2);            // Int16 from the table
    w.name("Throttle", "", 0);             // type from its record
    w.name(" Temp\u00e9rature ", "\u00b0C", 6);  // Single, trimmed
    w.pcode(test::pds_pcode("Speed", "UInt32", test::pds_linear_math(0.5, -1.0)));
    w.pcode(test::pds_pcode("Throttle", "Byte", test::pds_linear_math(2.0, 0.0)));
    w.block(0, 1'000'000, 100'000, test::pds_i16({-2, 4, 10}), 3);     // starts 0.1 s after the earliest
    w.block(1, 0, 1'000'000, test::pds_u8({7, 200}), 2);
    w.block(2, 500'000, 50'000, test::pds_f32({1.5f}), 1);
    auto r = load(w);
    ASSERT_TRUE(r.ok()) << r.error();
    const Dataset& ds = r.value();
    EXPECT_EQ(ds.source, "run.pds");
    EXPECT_TRUE(ds.warnings.empty());
    EXPECT_FALSE(ds.epoch_utc);
    ASSERT_TRUE(ds.epoch_hint_utc);
    EXPECT_DOUBLE_EQ(*ds.epoch_hint_utc, 1715956205.25);  // 2024-05-17 14:30:05.250 UTC
    ASSERT_EQ(ds.channels.size(), 3u);
    EXPECT_EQ(ds.channels[0].name, "Speed (km/h)");
    EXPECT_EQ(ds.channels[0].values, (std::vector<double>{-2.0, 1.0, 4.0}));
    auto t = [](double start, double period, double m) { return start * 1e-7 + (period * m) * 1e-7; };
    EXPECT_EQ(*ds.channels[0].time, (std::vector<double>{t(1e6, 1e5, 0), t(1e6, 1e5, 1), t(1e6, 1e5, 2)}));
    EXPECT_EQ(ds.channels[1].name, "Throttle");
    EXPECT_EQ(ds.channels[1].values, (std::vector<double>{14.0, 400.0}));
    EXPECT_EQ(ds.channels[2].name, "Temp\u00e9rature (\u00b0C)");
    EXPECT_EQ(ds.channels[2].values, (std::vector<double>{1.5}));
    EXPECT_DOUBLE_EQ((*ds.channels[2].time)[0], 0.05);
    for (const auto& c : ds.channels) {
        EXPECT_FALSE(c.cal);
        EXPECT_FALSE(c.formula);
        EXPECT_FALSE(c.is_virtual);
        EXPECT_TRUE(c.filter.is_none());
    }
    // Duration: Speed ends at 0.1 + 0.02, Throttle at 0.1.
    ASSERT_EQ(ds.time.size(), 2u);
    EXPECT_DOUBLE_EQ(ds.time[1], 0.12);
}

TEST(PdsReader, NamesChannelsAsTheTableAndDuplicatesSay) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> names;  // name, unit per record
        std::vector<std::uint32_t> order;                          // channel numbers, in index order
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"duplicate names", {{"a", ""}, {"b", ""}, {"c", ""}, {"Speed", ""}, {"d", ""}, {"e", ""}, {"f", ""}, {"Speed", ""}},
         {3, 7}, {"Speed", "Speed #7"}},
        {"unit on the first", {{"a", ""}, {"b", ""}, {"c", ""}, {"Speed", "km/h"}, {"d", ""}, {"e", ""}, {"f", ""}, {"Speed", ""}},
         {3, 7}, {"Speed (km/h)", "Speed"}},
        {"raw name resolved", {{"a", ""}, {"b", ""}, {"Oil", ""}, {"c", ""}, {"d", ""}, {"Raw Oil Rx", ""}}, {5}, {"Oil"}},
        {"raw after its target", {{"a", ""}, {"b", ""}, {"Oil", ""}, {"c", ""}, {"d", ""}, {"Raw Oil Rx", ""}}, {2, 5},
         {"Oil", "Oil #5"}},
        {"raw of an unknown name", {{"Raw Fuel Rx", ""}}, {0}, {"Raw Fuel Rx"}},
        {"empty name and beyond the table", {{"", ""}}, {0, 9}, {"chan_0", "chan_9"}},
    };
    for (const auto& c : cases) {
        PdsWriter w;
        for (const auto& [n, u] : c.names) w.name(n, u);
        for (std::uint32_t ch : c.order) w.block(ch, 0, 100, test::pds_u16({1}), 1);
        auto r = load(w);
        ASSERT_TRUE(r.ok()) << c.what;
        std::vector<std::string> got;
        for (const auto& ch : r->channels) got.push_back(ch.name);
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST(PdsReader, ChannelBeyondTheTableUsesItsGeneratedNameForCalibration) {
    PdsWriter w;
    w.name("A");
    w.pcode(test::pds_pcode("chan_4", "Int32", test::pds_linear_math(3.0, 0.0)));
    w.block(4, 0, 100, test::pds_i32({-5}), 1);
    auto r = load(w);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->channels[0].name, "chan_4");
    EXPECT_EQ(r->channels[0].values, (std::vector<double>{-15.0}));

    PdsWriter plain;
    plain.name("A").block(4, 0, 100, test::pds_u16({0xFFFF}), 1);
    auto p = load(plain);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->channels[0].values, (std::vector<double>{65535.0}));  // UInt16, identity
}

TEST(PdsReader, KeepsTheFinestPeriodAndDropsTimesThatDoNotAdvance) {
    PdsWriter w;
    w.name("X");
    w.block(0, 0, 100'000, test::pds_u16({90, 91}), 2);       // coarse: dropped
    w.block(0, 0, 10'000, test::pds_u16({1, 2}), 2);          // 0, 1 ms
    w.block(0, 0, 10'000, test::pds_u16({5, 6, 7}), 3);       // same start, more samples: read first
    w.block(0, 25'000, 10'000, test::pds_u16({8, 9}), 2);     // 2.5 ms, 3.5 ms
    auto r = load(w);
    ASSERT_TRUE(r.ok());
    const Channel& c = r->channels[0];
    EXPECT_EQ(c.values, (std::vector<double>{5, 6, 7, 8, 9}));
    EXPECT_EQ(*c.time, (std::vector<double>{0.0, 0.001, 0.002, 0.0025, 0.0025 + 0.001}));
    // The dropped coarse block still counts in the duration: 0.01 s.
    EXPECT_DOUBLE_EQ(r->time[1], 0.01);
}

TEST(PdsReader, LongPeriodsAndCountsMultiplyIn64Bits) {
    // 3e9 ticks × 2 overflows 32 bits.
    PdsWriter w;
    w.name("Slow");
    w.block(0, 0, 3'000'000'000u, test::pds_u16({1, 2, 3}), 3);
    auto r = load(w);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r->channels[0].time, (std::vector<double>{0.0, 300.0, 600.0}));
    EXPECT_DOUBLE_EQ(r->time[1], 600.0);
}

TEST(PdsReader, HugeDeclaredCountsInASmallFileStayCheap) {
    PdsWriter w;
    w.name("A");
    w.name_count(9'999'999);  // just below the limit, far more than the file holds
    w.block(0, 0, 100, test::pds_u16({1}), 1);
    w.block(6'000'000, 0, 100, test::pds_u16({2}), 1);         // within the count, past the file: empty name
    w.block(1, 0, 100, {}, 4'000'000'000u);                    // past the end: skipped, must not be reserved
    auto r = load(w);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->channels.size(), 2u);
    EXPECT_EQ(r->channels[1].name, "chan_6000000");
}

TEST(PdsTable, PicksTheLargestQualifyingEntry) {
    struct Case {
        const char* what;
        std::vector<std::array<std::uint64_t, 4>> entries;  // kind, subtype, count, offset
        std::optional<std::uint64_t> count;
    };
    const Case cases[] = {
        {"largest count", {{1, 3, 10, 200}, {1, 3, 20, 300}}, 20},
        {"first on ties", {{1, 3, 20, 200}, {1, 3, 20, 300}}, 20},
        {"count at the limit", {{1, 3, 10'000'000, 200}}, std::nullopt},
        {"offset past the file", {{1, 3, 5, 1'000'000}}, std::nullopt},
        {"other subtype", {{1, 1, 5, 200}}, std::nullopt},
    };
    for (const auto& c : cases) {
        PdsWriter w;
        w.omit_name_table().omit_index();
        for (const auto& e : c.entries)
            w.directory_entry(static_cast<std::uint32_t>(e[0]), static_cast<std::uint32_t>(e[1]), e[2], e[3]);
        auto bytes = w.bytes();
        auto t = find_pds_table(bytes, 1, 3);
        EXPECT_EQ(t.has_value(), c.count.has_value()) << c.what;
        if (t && c.count) {
            EXPECT_EQ(t->count, *c.count) << c.what;
        }
    }
    // The second entry is chosen with its offset.
    PdsWriter w;
    w.omit_name_table().omit_index().directory_entry(1, 3, 10, 200).directory_entry(1, 3, 20, 300);
    auto bytes = w.bytes();
    EXPECT_EQ(find_pds_table(bytes, 1, 3)->offset, 300u);
    // Entry 0 cut off by the end of the file: its missing fields read as zero.
    std::vector<std::uint8_t> cut(150, 0);
    cut[144] = 1;
    EXPECT_FALSE(find_pds_table(cut, 1, 3));
    std::vector<std::uint8_t> short_file(147, 0);
    EXPECT_FALSE(find_pds_table(short_file, 0, 0));
    std::vector<std::uint8_t> entry0(148, 0);
    // Only entry 0's first 4 bytes fit: the rest reads as zero (count 0, offset 0) and qualifies.
    EXPECT_TRUE(find_pds_table(entry0, 0, 0));
}

TEST(PdsBlocks, RepairsRunsSpacedByThePreviousLength) {
    PdsNameList names;
    names.records = {{"A", "", PdsSampleType::Byte}};
    names.count = 1;
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks;  // offset, count (1 byte each)
        std::vector<std::uint32_t> expected;
    };
    const Case cases[] = {
        {"shifted run", {{0, 10}, {10, 20}, {20, 30}, {40, 40}}, {0, 20, 40, 70}},
        {"contiguous equal lengths", {{0, 10}, {10, 10}, {20, 10}, {30, 10}}, {0, 10, 20, 30}},
        {"contiguous different lengths", {{0, 10}, {10, 20}, {30, 30}, {60, 40}}, {0, 10, 30, 60}},
        {"run of two is left alone", {{0, 10}, {10, 20}, {100, 5}}, {0, 10, 100}},
    };
    for (const auto& c : cases) {
        PdsBlockMap map;
        for (const auto& [off, count] : c.blocks) map[0].push_back({0, 1, count, off});
        repair_block_offsets(map, names, {});
        std::vector<std::uint32_t> got;
        for (const auto& b : map[0]) got.push_back(b.data_offset);
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST(PdsBlocks, SampleSizeComesFromTableThenRecordThenUInt16) {
    PdsNameList names;
    names.records = {{"A", "", PdsSampleType::Int32}, {"B", "", std::nullopt}, {"C", "", std::nullopt}};
    names.count = 3;
    PdsCalibrationMap cals{{"B", {1, 0, PdsSampleType::Byte}}, {"", {1, 0, PdsSampleType::Single}}};
    EXPECT_EQ(pds_sample_size(0, names, cals), 4u);
    EXPECT_EQ(pds_sample_size(1, names, cals), 1u);
    EXPECT_EQ(pds_sample_size(2, names, cals), 2u);
    EXPECT_EQ(pds_sample_size(9, names, cals), 4u);  // beyond the list: the empty name's record
}

TEST(PdsReader, ReadsRepairedBlocksFromTheirCorrectedOffsets) {
    PdsWriter w;
    w.name("A", "", 1);  // Byte: length = count
    const std::uint32_t b = 20000;
    // Lengths 2, 3, 4, 5. From the second block on, each recorded offset lags the true one by
    // the length of the block before: the spacings read 2 and 3.
    w.block_at(0, 0, 10, 2, b);
    w.block_at(0, 100, 10, 3, b + 2);
    w.block_at(0, 200, 10, 4, b + 4);
    w.block_at(0, 300, 10, 5, b + 7);
    w.place(b, {1, 2, 0, 0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
    auto r = load(w);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->channels[0].values, (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
}

// The read of a file hands its samples' pages back as their blocks are read: over several huge
// pages of interleaved channels, with a block that shares another's bytes and one placed last,
// it must give what the read of the same bytes in memory gives.
TEST(PdsReader, AFileReadWhileItsPagesGoBackGivesTheBytesRecording) {
    PdsWriter w;
    w.name("A", "", 2);  // Int16
    w.name("B", "", 6);  // Single
    w.name("C", "", 1);  // Byte
    const std::uint32_t per_block = 40'000;
    for (std::uint32_t sec = 0; sec < 60; ++sec) {
        std::vector<std::int16_t> a(per_block);
        std::vector<float> b(per_block / 4);
        std::vector<std::uint8_t> c(per_block);
        for (std::uint32_t k = 0; k < per_block; ++k) {
            a[k] = static_cast<std::int16_t>((sec * 7919 + k * 31) % 30011 - 15000);
            c[k] = static_cast<std::uint8_t>(sec + k);
        }
        for (std::uint32_t k = 0; k < b.size(); ++k) b[k] = static_cast<float>(sec) + static_cast<float>(k) * 0.25f;
        const std::uint64_t start = std::uint64_t{sec} * 10'000'000;
        w.block(0, start, 250, test::pds_i16(a), per_block);
        w.block(1, start, 1000, test::pds_f32(b), per_block / 4);
        w.block(2, start, 250, test::pds_u8(c), per_block);
    }
    // Channel C's last block reads bytes that A's first block holds.
    const std::uint64_t shared_at = w.data_start() + 64;  // the index grows by this block's own record
    w.block_at(2, 60ull * 10'000'000, 250, 1000, static_cast<std::uint32_t>(shared_at));
    const std::vector<std::uint8_t> bytes = w.bytes();
    ASSERT_GT(bytes.size(), std::size_t{8} << 20);

    test::TempDir dir;
    const auto path = dir.write("run.pds", bytes);
    auto from_file = read_pds(path);
    auto in_memory = read_pds_bytes(bytes, path.string());
    ASSERT_TRUE(from_file.ok()) << from_file.error();
    ASSERT_TRUE(in_memory.ok()) << in_memory.error();
    ASSERT_EQ(from_file->channels.size(), 3u);
    ASSERT_EQ(from_file->channels.size(), in_memory->channels.size());
    for (std::size_t k = 0; k < in_memory->channels.size(); ++k) {
        const Channel& got = from_file->channels[k];
        const Channel& want = in_memory->channels[k];
        EXPECT_EQ(got.name, want.name);
        EXPECT_EQ(got.values, want.values) << want.name;
        EXPECT_EQ(got.time, want.time) << want.name;
    }
    EXPECT_EQ(from_file->channels[2].values.size(), 60u * per_block + 1000u);
    EXPECT_EQ(from_file->warnings, in_memory->warnings);
    EXPECT_EQ(from_file->time, in_memory->time);
    EXPECT_EQ(from_file->epoch_hint_utc, in_memory->epoch_hint_utc);
    ASSERT_TRUE(from_file->epoch_hint_utc);
}

TEST(PdsReader, RadianScalesComeOutInDegrees) {
    struct Case {
        double scale, offset;
        double raw;
        double expected;
    };
    const double deg = 0.017453292519943295;
    const Case cases[] = {
        {deg * 1e-7, 0.0, 1e7, 1.0},           // radians: scale becomes 1e-7 in degrees
        {0.5, 1.0, 4.0, 3.0},                  // ordinary scale stays
        {deg, deg, 2.0, 3.0},                  // offset converts too
    };
    for (const auto& c : cases) {
        PdsWriter w;
        w.name("Yaw", "", 5);
        w.pcode(test::pds_pcode("Yaw", "", test::pds_linear_math(c.scale, c.offset)));
        w.block(0, 0, 100, test::pds_u32({static_cast<std::uint32_t>(c.raw)}), 1);
        auto r = load(w);
        ASSERT_TRUE(r.ok());
        EXPECT_NEAR(r->channels[0].values[0], c.expected, 1e-9 * std::fabs(c.expected)) << c.scale;
    }
}

TEST(PdsReader, RecordsAreBoundedAndTheFirstUnderAKeyWins) {
    auto record_of_size = [](std::size_t total, const std::string& name, double scale) {
        std::string head = "<PcodeRecord name=\"" + name + "\">" + test::pds_linear_math(scale, 0.0);
        std::string tail = "</PcodeRecord>";
        return head + std::string(total - head.size() - tail.size(), ' ') + tail;
    };
    struct Case {
        const char* what;
        std::vector<std::string> records;
        double expected;
    };
    const Case cases[] = {
        {"exactly 200000 bytes", {record_of_size(200'000, "X", 2.0)}, 2.0},
        {"200001 bytes", {record_of_size(200'001, "X", 2.0)}, 1.0},
        {"first record under the name", {test::pds_pcode("X", "", test::pds_linear_math(2.0, 0)),
                                         test::pds_pcode("X", "", test::pds_linear_math(3.0, 0))}, 2.0},
        {"keyInputTag files it too", {test::pds_pcode("other", "", test::pds_linear_math(4.0, 0), "X")}, 4.0},
        {"unclosed record", {"<PcodeRecord name=\"X\">" + test::pds_linear_math(2.0, 0)}, 1.0},
    };
    for (const auto& c : cases) {
        PdsWriter w;
        w.name("X", "", 3);
        for (const auto& rec : c.records) w.pcode(rec);
        w.block(0, 0, 100, test::pds_u16({1}), 1);
        auto r = load(w);
        ASSERT_TRUE(r.ok()) << c.what;
        EXPECT_DOUBLE_EQ(r->channels[0].values[0], c.expected) << c.what;
    }
}

TEST(PdsReader, ManyUnclosedRecordsStayLinear) {
    PdsWriter w;
    w.name("X");
    std::string junk;
    for (int i = 0; i < 200'000; ++i) junk += "<PcodeRecord";
    w.pcode(junk);
    w.block(0, 0, 100, test::pds_u16({1}), 1);
    auto r = load(w);
    ASSERT_TRUE(r.ok());
}

TEST(PdsStartTime, ValidatesTheCalendar) {
    struct Case {
        std::array<std::uint16_t, 8> f;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {{1999, 12, 5, 31, 23, 59, 59, 0}, std::nullopt},
        {{2024, 2, 0, 30, 0, 0, 0, 0}, std::nullopt},
        {{2024, 2, 0, 29, 0, 0, 0, 0}, 1709164800.0},
        {{2100, 12, 0, 31, 23, 59, 59, 999}, 4133980799.999},
        {{2100, 2, 0, 29, 0, 0, 0, 0}, std::nullopt},
        {{2020, 1, 0, 1, 0, 0, 59, 1500}, 1577836860.5},
        {{2020, 1, 0, 1, 0, 0, 58, 1000}, std::nullopt},
        {{2020, 13, 0, 1, 0, 0, 0, 0}, std::nullopt},
        {{2020, 1, 0, 1, 24, 0, 0, 0}, std::nullopt},
        {{2020, 1, 0, 1, 0, 60, 0, 0}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto bytes = PdsWriter().start_time(c.f).bytes();
        auto t = pds_start_time(bytes);
        EXPECT_EQ(t.has_value(), c.expected.has_value()) << c.f[0] << "-" << c.f[1] << "-" << c.f[3];
        if (t && c.expected) {
            EXPECT_NEAR(*t, *c.expected, 1e-6);
        }
    }
    std::vector<std::uint8_t> short_file(39, 0);
    EXPECT_FALSE(pds_start_time(short_file));
}

TEST(PdsText, Utf16FieldsDecodeLossilyAndTrim) {
    auto field = [](std::vector<std::uint16_t> units) { return test::pds_u16(units); };
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string expected;
    };
    const Case cases[] = {
        {field({' ', 'a', 'b', ' ', 0, 'z'}), "ab"},
        {field({'a', 0xD800, 'b'}), "a\uFFFDb"},
        {field({0xDC00}), "\uFFFD"},
        {field({0xD83D, 0xDE00}), "\U0001F600"},
        {field({'a', 'b'}), "ab"},
        {{'a', 0, 'b'}, "a"},  // odd byte ignored
        {field({0x3000, 'x', 0x00A0}), "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(utf16_field_to_string(c.bytes), c.expected);
}

}  // namespace
}  // namespace lum
