/*
 * Checks the WinTAX importer in its layers: parsing the run header into segments, reading one
 * segment's channel table and sample files into a WintaxAssembly, and laying whole runs on one
 * timeline from a zip or a folder. The inputs are built in memory or in temporary folders by
 * writer helpers, so each test states exactly which bytes are damaged or absent. Messages and
 * warnings are compared word for word, which is why tests that read them set the language first.
 * Later tests compare different ways of reading the same run, serial against parallel and by
 * channel against by segment, and demand identical results.
 */
#include "importers/wintax.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>

#include "base/text.h"
#include "support/temp_dir.h"
#include "support/wintax_writer.h"
#include "support/zip_writer.h"
#include "support/lang_guard.h"

namespace lum {
namespace {

using test::WintaxChannel;
using test::WintaxLap;

// Every value tells its own index: ramp(3, 1.0) gives 1, 2, 3. A test can therefore tell from the
// first and last values whether samples were dropped at the front or the end, and from the start
// value which segment they came from.
std::vector<double> ramp(std::size_t n, double from = 0.0) {
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = from + static_cast<double>(i);
    return v;
}

using test::LangGuard;

// Fills only what reading a channel table is tested with. `present` is set by hand because parsing
// the header leaves it false.
WintaxSegment segment(std::uint32_t start, std::uint32_t end, double crono, std::string folder = "Lap_1") {
    WintaxSegment s;
    s.folder = std::move(folder);
    s.crono_time = crono;
    s.abs_free_count_start = start;
    s.abs_free_count_end = end;
    s.present = true;
    return s;
}

// Wraps the XML in a run archive that holds no segment archives, with an empty prefix, so that
// only the header parsing is exercised.
Result<std::vector<WintaxSegment>> header_of(const std::string& xml) {
    return read_run_header(RunArchive{test::wintax_run_archive(xml, {}), ""});
}

// ---- run header ----

TEST(WintaxHeader, RecognisesTheHeaderEntryByItsLast16Bytes) {
    // "RunLapHeader.xml" is exactly 16 bytes, and the match is on the end of the entry name
    // without regard to letter case. That is why "OldRunLapHeader.xml" passes while the 15-byte
    // "RunLapHeader.xm" and a name with a further suffix do not.
    struct Case {
        std::string name;
        bool passes;
    };
    const Case cases[] = {
        {"export/RunLapHeader.xml", true}, {"RUNLAPHEADER.XML", true}, {"XRunLapHeader.xml", true},
        {"OldRunLapHeader.xml", true},     {"RunLapHeader.xm", false}, {"RunLapHeader.xml.bak", false},
        {"\xC3\xA9unLapHeader.xml", false},  // the 16th byte from the end is inside "é"
        {"a/RunLapHeader.xmL", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_run_lap_header(c.name), c.passes) << c.name;
}

TEST(WintaxHeader, DerivesFolderAbsAndLapFromEachBlock) {
    // The folder is the trimmed path without its last component, with backslashes turned into
    // slashes. Without an Abs property, the number is read from the digits after a leading "Lap_":
    // "Lap_12_b" gives 12, but "lap_3", a path that starts with a drive, and 4294967296, one past
    // the 32-bit range, give 0.
    struct Case {
        std::string path;
        std::vector<std::pair<std::string, std::string>> extra;
        std::string folder;
        std::uint32_t abs, lap;
    };
    // An Abs property that parses as a number wins over the folder name: 3.9 is cut to 3, -5 and
    // nan become 0, and 5000000000 is held at 4294967295. Text that is no number, such as "abc",
    // falls back to the folder, here 9. Without a Lap property the lap is the block's position,
    // here 1.
    const Case cases[] = {
        {"Lap_7\\cableData.ztx", {}, "Lap_7", 7, 1},
        {"C:\\Runs\\R1\\Lap_2\\data.ztx", {}, "C:/Runs/R1/Lap_2", 0, 1},
        {"Lap_12_b/x", {}, "Lap_12_b", 12, 1},
        {"Lap_+4/x", {}, "Lap_+4", 4, 1},
        {"Lap_x/x", {}, "Lap_x", 0, 1},
        {"Lap_-1/x", {}, "Lap_-1", 0, 1},
        {"Lap_/x", {}, "Lap_", 0, 1},
        {"lap_3/x", {}, "lap_3", 0, 1},
        {"Lap_4294967296/x", {}, "Lap_4294967296", 0, 1},
        {" Lap_5/x ", {}, "Lap_5", 5, 1},
        {"Lap_9/x", {{"Abs", "-5"}, {"Lap", "3.9"}}, "Lap_9", 0, 3},
        {"Lap_9/x", {{"Abs", "5000000000"}}, "Lap_9", 4294967295u, 1},
        {"Lap_9/x", {{"Abs", "3.9"}}, "Lap_9", 3, 1},
        {"Lap_9/x", {{"Abs", "abc"}}, "Lap_9", 9, 1},
        {"Lap_9/x", {{"Abs", "nan"}}, "Lap_9", 0, 1},
    };
    for (const auto& c : cases) {
        // A block is refused without a usable CronoTime and both frame counters, so each case
        // carries them and varies only the path and the extra properties.
        WintaxLap lap{c.path, {{"CronoTime", "1"}, {"AbsFreeCountStart", "0"}, {"AbsFreeCountEnd", "20"}}};
        lap.props.insert(lap.props.end(), c.extra.begin(), c.extra.end());
        auto r = header_of(test::wintax_header_xml({lap}));
        ASSERT_TRUE(r.ok()) << c.path << ": " << r.error();
        EXPECT_EQ(r->at(0).folder, c.folder) << c.path;
        EXPECT_EQ(r->at(0).abs, c.abs) << c.path;
        EXPECT_EQ(r->at(0).lap, c.lap) << c.path;
        // Parsing the header alone does not look for the segment's archive, so the flag must still
        // be false here.
        EXPECT_FALSE(r->at(0).present);
    }
}

TEST(WintaxHeader, ReadsPropertiesLiterally) {
    // Each property exercises one reading rule. The first of two equal names wins, so CronoTime is
    // 12.5 and not 99. Spaces around a number, whitespace between the tags and attributes on
    // <Data> are accepted. Counters are cut to whole numbers and held in range: 10.7 gives 10, -3
    // gives 0, and 1e30 gives the largest 64-bit value.
    const std::string block =
        "<Lap><Path>Lap_1\\a.ztx</Path>"
        "<Name>CronoTime</Name> <Data> 12.5 </Data>"
        "<Name>CronoTime</Name><Data>99</Data>"
        "<Name>AbsFreeCountStart</Name>\n\t<Data>10.7</Data>"
        "<Name>AbsFreeCountEnd</Name><Data attr=\"1\">-3</Data>"
        "<Name>LapMarker</Name><Data/>"
        "<Name>StartTime</Name><Value>5</Value>"
        "<Name>StartTime</Name><Data>1700000000</Data>"
        "<Name>StartTimeNs</Name><Data>250000000</Data>"
        "<Name>LapSize</Name><Data>1e30</Data>"
        "</Lap>";
    auto r = header_of(block);
    ASSERT_TRUE(r.ok()) << r.error();
    const WintaxSegment& s = r->at(0);
    EXPECT_DOUBLE_EQ(s.crono_time, 12.5);
    EXPECT_EQ(s.abs_free_count_start, 10u);
    EXPECT_EQ(s.abs_free_count_end, 0u);
    EXPECT_EQ(s.lap_marker, "");
    EXPECT_DOUBLE_EQ(s.start_time, 1700000000.0);  // the key without <Data did not take a value
    EXPECT_DOUBLE_EQ(s.start_time_ns, 250000000.0);
    EXPECT_EQ(s.lap_size, std::numeric_limits<std::uint64_t>::max());

    // The raw property map keeps text as it stands: spaces stay part of the name " K " and the
    // entity &amp; is not decoded. A self-closed <Data /> still counts as a value, the empty
    // string.
    LapProperties props = parse_lap_properties("<Name> K </Name><Data>&amp;</Data><Name>E</Name><Data />");
    EXPECT_EQ(props.at(" K "), "&amp;");
    EXPECT_EQ(props.at("E"), "");
}

TEST(WintaxHeader, RefusesBlocksItCannotPlace) {
    LangGuard en(Lang::En);
    auto lap = [](std::string path, std::vector<std::pair<std::string, std::string>> props) {
        return WintaxLap{std::move(path), std::move(props)};
    };
    const std::vector<std::pair<std::string, std::string>> counters = {{"AbsFreeCountStart", "0"},
                                                                       {"AbsFreeCountEnd", "20"}};
    // Copies the valid counters and adds a CronoTime, so that in the cases using it the frame
    // counters cannot be the reason for a refusal.
    auto with = [&](std::string crono) {
        auto p = counters;
        p.push_back({"CronoTime", std::move(crono)});
        return p;
    };
    struct Case {
        std::string xml;
        std::string message;
    };
    // A path with no folder part, such as "cableData.ztx", counts as no path at all. Tags are
    // matched literally, so <lap> and <Lap attr="1"> open no block and the header then declares no
    // segment. In the last case one bad block, B, refuses the whole header although A is sound.
    const Case cases[] = {
        {test::wintax_header_xml({lap("cableData.ztx", with("1"))}), "RunLapHeader.xml: <Lap> block without <Path>."},
        {test::wintax_header_xml({lap("", with("1"))}), "RunLapHeader.xml: <Lap> block without <Path>."},
        {"<Lap><Path>a/b</Lap>", "RunLapHeader.xml: <Lap> block without <Path>."},
        {test::wintax_header_xml({lap("L/x", with("0"))}), "RunLapHeader.xml: segment \u201cL\u201d has no usable CronoTime."},
        {test::wintax_header_xml({lap("L/x", with("-1"))}), "RunLapHeader.xml: segment \u201cL\u201d has no usable CronoTime."},
        {test::wintax_header_xml({lap("L/x", with("nan"))}), "RunLapHeader.xml: segment \u201cL\u201d has no usable CronoTime."},
        {test::wintax_header_xml({lap("L/x", with("abc"))}), "RunLapHeader.xml: segment \u201cL\u201d has no usable CronoTime."},
        {test::wintax_header_xml({lap("L/x", {{"CronoTime", "1"}, {"AbsFreeCountStart", "0"}})}),
         "RunLapHeader.xml: segment \u201cL\u201d has no frame counter (AbsFreeCount*)."},
        {"<Laps><lap><Path>a/b</Path></lap><Lap attr=\"1\"></Lap></Laps>", "RunLapHeader.xml: no segment declared."},
        {test::wintax_header_xml({lap("A/x", with("1")), lap("B/x", with("0"))}),
         "RunLapHeader.xml: segment \u201cB\u201d has no usable CronoTime."},
    };
    for (const auto& c : cases) {
        auto r = header_of(c.xml);
        ASSERT_FALSE(r.ok()) << c.xml;
        EXPECT_EQ(r.error(), c.message) << c.xml;
    }
    // The language has to change before the header is read again, because the expected French text
    // comes from that second reading.
    set_current_lang(Lang::Fr);
    auto fr = header_of(test::wintax_header_xml({lap("L/x", with("0"))}));
    EXPECT_EQ(fr.error(), "RunLapHeader.xml : segment \u00ab L \u00bb sans CronoTime exploitable.");
}

TEST(WintaxHeader, SortsByAbsStablyAndIgnoresAnUnclosedLastBlock) {
    // The Abs numbers are A 3, B 1, C 2 and D 1. Sorting gives B, D, C, A, with B ahead of D
    // because equal numbers keep their order in the file.
    std::string xml = test::wintax_header_xml({test::wintax_lap("A", 1, 0, 20, 3), test::wintax_lap("B", 1, 0, 20, 1),
                                               test::wintax_lap("C", 1, 0, 20, 2), test::wintax_lap("D", 1, 0, 20, 1)});
    // A block that is opened but not closed adds no segment and does not make the header parsing
    // fail.
    xml += "<Lap><Path>E/x</Path>";
    auto r = header_of(xml);
    ASSERT_TRUE(r.ok());
    std::string order;
    for (const auto& s : r.value()) order += s.folder;
    EXPECT_EQ(order, "BDCA");
    // The lap number comes from the position in the file, so it must be set before the sort. B
    // stands second in the file and gets 2, although it ends up first; numbering after the sort
    // would give it 1.
    EXPECT_EQ(r->at(0).lap, 2u);  // position 1 + 1
}

TEST(WintaxHeader, ArchiveWithoutHeaderOrUnreadable) {
    LangGuard en(Lang::En);
    // Three different failures are kept apart: a readable zip without a header, bytes too short to
    // be a zip, and an empty folder. The first and the last share one message, since for the user
    // both mean that this is not a run.
    auto none = read_wintax_zip_run(test::ZipWriter().add("x.txt", std::string_view("x")).bytes(), "r.zip");
    EXPECT_EQ(none.error(), "No RunLapHeader.xml found: this is not a WinTAX run.");
    auto broken = read_wintax_zip_run({1, 2, 3}, "r.zip");
    EXPECT_EQ(broken.error(), "File too short to be a zip.");
    test::TempDir dir;
    auto empty_folder = read_wintax_run(RunFolder{dir.path()}, dir.path());
    EXPECT_EQ(empty_folder.error(), "No RunLapHeader.xml found: this is not a WinTAX run.");
}

// ---- segment files ----

std::vector<std::uint8_t> archive_with_table(std::vector<std::uint8_t> table, std::vector<std::string> sar_names = {}) {
    // The table bytes go in untouched, so damaged tables reach the reader as they are. Each name
    // listed gets a data file of 200 samples. Over a segment counted from 1000 to 1200 in 10 s,
    // that is 200 / 10.05 = 19.9, which is read as 20 Hz.
    test::ZipWriter zip;
    zip.add("dltable.t04", table);
    for (const auto& n : sar_names) zip.add(n + ".sar", test::wintax_sar(ramp(200)));
    return zip.bytes();
}

// Builds a table by hand so that its fields can contradict each other. The count stands at byte 2,
// the declared size at byte 4, and 12-byte entries follow from byte 8. `declared` and `length` are
// separate arguments so that a table can lie about its own size.
std::vector<std::uint8_t> raw_table(std::uint16_t count, std::uint32_t declared, std::size_t length,
                                    std::vector<std::array<std::uint32_t, 3>> entries) {  // size, offset, id
    std::vector<std::uint8_t> t(length, 0);
    // Writes a number with its most significant byte first: be(2, 0x0102, 2) stores 1 at byte 2
    // and 2 at byte 3. Bytes beyond the end are dropped, which lets a case describe an entry that
    // the table is too short to hold.
    auto be = [&](std::size_t at, std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i)
            if (at + i < t.size()) t[at + i] = static_cast<std::uint8_t>(v >> (8 * (n - 1 - i)));
    };
    be(2, count, 2);
    be(4, declared, 4);
    // Entry i starts at 8 + 12 * i, so entry 0 has its size at 8, its offset at 12 and its id at
    // 16. The last two bytes of an entry stay zero.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        be(8 + 12 * i, entries[i][0], 4);
        be(12 + 12 * i, entries[i][1], 4);
        be(16 + 12 * i, entries[i][2], 2);
    }
    return t;
}

TEST(WintaxSegment, RefusesTablesItCannotRead) {
    LangGuard en(Lang::En);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> archive;
        std::string message;
    };
    auto named = test::wintax_channel_records({"Speed"});
    // The header and one entry take 20 bytes, and the 24-byte record is placed at 32. The table
    // itself is therefore valid, and the case that uses it can fail only on the absent Speed.sar.
    auto section_at_32 = raw_table(1, 32 + 24, 32 + 24, {{24, 32, 4}});
    std::copy(named.begin(), named.end(), section_at_32.begin() + 32);
    // Each table breaks one rule. With 16 bytes the id of the first entry, at byte 16, is cut off.
    // With 26 bytes the second entry starts at 20 but its id would stand at 28. A section of 48
    // bytes at 100 ends at 148, past 140. At offset 0xFFFFFFF0 the end would wrap to 32 in 32-bit
    // arithmetic and seem to lie inside, so the bounds check must not wrap.
    const Case cases[] = {
        {"no table", test::ZipWriter().add("other", std::string_view("x")).bytes(), "Lap_1: dltable.t04 missing."},
        {"7 bytes", archive_with_table(std::vector<std::uint8_t>(7, 0)), "dltable.t04: truncated header."},
        {"declared size", archive_with_table(raw_table(0, 1000, 999, {})),
         "dltable.t04: declared size 1000 \u2260 actual size 999 \u2014 unrecognised file."},
        {"count 0", archive_with_table(raw_table(0, 8, 8, {})), "dltable.t04: channel section (id 4) not found."},
        {"second entry cut off", archive_with_table(raw_table(2, 26, 26, {{0, 0, 1}})),
         "dltable.t04: truncated header."},
        {"cut before the id", archive_with_table(raw_table(1, 16, 16, {{0, 0, 4}})), "dltable.t04: truncated header."},
        {"50-byte section", archive_with_table(raw_table(1, 80, 80, {{50, 20, 4}})),
         "dltable.t04: channel section is 50 B, not a multiple of 24."},
        {"outside", archive_with_table(raw_table(1, 140, 140, {{48, 100, 4}})),
         "dltable.t04: channel section lies outside the file."},
        {"offset + size wraps", archive_with_table(raw_table(1, 140, 140, {{48, 0xFFFFFFF0u, 4}})),
         "dltable.t04: channel section lies outside the file."},
        {"data file missing", archive_with_table(section_at_32),
         "Lap_1: channel \u201cSpeed\u201d declared in dltable.t04 but Speed.sar is missing."},
    };
    for (const auto& c : cases) {
        // A new assembly for each case, so that nothing gathered before one failure can affect the
        // next.
        WintaxAssembly a;
        auto r = read_wintax_channel_table(c.archive, segment(1000, 1200, 10), 0.0, a);
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error(), c.message) << c.what;
    }
    // The first entry is the channel section: a later entry cut off is never read.
    auto first_is_four = raw_table(3, 8 + 12 + 4 + 24, 8 + 12 + 4 + 24, {{24, 24, 4}});
    std::copy(named.begin(), named.end(), first_is_four.begin() + 24);
    WintaxAssembly a;
    EXPECT_TRUE(read_wintax_channel_table(archive_with_table(first_is_four, {"Speed"}), segment(1000, 1200, 10), 0.0, a).ok());
    EXPECT_EQ(a.names, (std::vector<std::string>{"Speed"}));
}

TEST(WintaxSegment, ChannelRecordNamesAreCutTrimmedAndDecoded) {
    // Four records of 24 bytes, zero filled. Only the first 16 bytes of a record hold the name, so
    // a shorter name ends at its first zero byte.
    std::vector<std::uint8_t> section(24 * 4, 0);
    auto put = [&](std::size_t rec, std::string_view s) {
        for (std::size_t i = 0; i < s.size(); ++i) section[24 * rec + i] = static_cast<std::uint8_t>(s[i]);
    };
    // The length 13 is given explicitly because a view made from the bare literal would stop at
    // the embedded zero and leave out "garbage", the part that must be ignored.
    put(0, std::string_view("Speed\0garbage", 13));
    put(1, "ABCDEFGHIJKLMNOPQRS");  // 16 bytes kept, the rest lies in the unread bytes
    put(2, "  rpm");
    // The byte 0xFF cannot occur in UTF-8, so it has to come out as the replacement character
    // U+FFFD while the rest of the name survives.
    put(3, "\xFF" "ok");
    EXPECT_EQ(channel_table_names(section),
              (std::vector<std::string>{"Speed", "ABCDEFGHIJKLMNOP", "rpm", "\uFFFDok"}));
}

// The rate is the sample count divided by the frame span, and it must come close to a whole
// number. 2010 / 10.05 is exactly 200 Hz and 1011 / 10.05 = 100.6 is taken as 101 Hz, but 103 /
// 10.05 = 10.2488 is refused. At most the segment's duration times the rate is then kept: 10 s at
// 200 Hz keeps 2000 of the 2010 samples.
TEST(WintaxSegment, DeducesWholeRatesFromTheFrameSpan) {
    LangGuard en(Lang::En);
    struct Case {
        std::uint32_t fc_start, fc_end;
        double crono;
        std::size_t samples;
        std::size_t kept;      // 0 with a message
        double step;
        std::string message;
    };
    // Counters 1000 → 1200 over 10 s: 20 frames/s, span 201 / 20 = 10.05 s.
    const Case cases[] = {
        {1000, 1200, 10, 2010, 2000, 1.0 / 200, ""},
        {1000, 1200, 10, 1011, 1010, 1.0 / 101, ""},
        {1000, 1200, 10, 5, 0, 0, "Channel \u201cX\u201d: deduced rate 0.4975 Hz \u2014 below 1 Hz, unsupported."},
        {1000, 1200, 10, 103, 0, 0,
         "Channel \u201cX\u201d: deduced rate 10.2488 Hz is not an integer \u2014 the segment duration is probably wrong."},
        {500, 500, 10, 3, 3, 1.0 / 60, ""},     // no frames: 20 frames/s, span 0.05 s, 60 Hz
        {1200, 1000, 0.1, 4, 4, 1.0 / 80, ""},  // end before start: same; 0.1 s × 80 Hz = 8 allowed
    };
    for (const auto& c : cases) {
        // The ramp starts at 1, so the last value kept equals the number of samples kept. This
        // shows that surplus samples are dropped from the end and not from the front.
        auto archive = test::wintax_segment_archive({{"X", ramp(c.samples, 1.0)}});
        WintaxAssembly a;
        auto r = read_wintax_channel_table(archive, segment(c.fc_start, c.fc_end, c.crono), 5.0, a);
        if (!c.message.empty()) {
            ASSERT_FALSE(r.ok()) << c.samples;
            EXPECT_EQ(r.error(), c.message);
            continue;
        }
        ASSERT_TRUE(r.ok()) << c.samples << ": " << r.error();
        ASSERT_EQ(a.times.size(), 1u);
        ASSERT_EQ(a.times[0].size(), c.kept) << c.samples;
        EXPECT_EQ(a.values[0].front(), 1.0);
        EXPECT_EQ(a.values[0].back(), static_cast<double>(c.kept));
        EXPECT_EQ(a.times[0][0], 5.0);
        // The comparison is exact, so each time must come from the index, as start + i * step.
        // With 2000 samples at 200 Hz the last is 5 + 1999 / 200, about 14.995; adding up the step
        // sample by sample could drift from that value.
        EXPECT_EQ(a.times[0][c.kept - 1], 5.0 + static_cast<double>(c.kept - 1) * c.step);
    }
}

TEST(WintaxSegment, ShortDataEntriesAreSkippedWithAWarning) {
    LangGuard en(Lang::En);
    test::ZipWriter zip;
    zip.add("dltable.t04", test::wintax_dltable({"Tiny", "Odd", "Empty"}));
    // One sample is an 8-byte double, so 7 bytes hold none at all.
    zip.add("Tiny.sar", std::vector<std::uint8_t>(7, 0));
    std::vector<std::uint8_t> odd = test::wintax_sar(ramp(1000));
    odd.insert(odd.end(), {1, 2, 3});  // 8003 bytes: 1000 samples
    zip.add("Odd.sar", odd, test::ZipWriter::kDeflate);
    // Declares 16 bytes but holds none: read, then n = 0 skips it too.
    zip.add("Empty.sar", std::vector<std::uint8_t>{});
    zip.override_entry(2, {.uncompressed_size = 16});
    WintaxAssembly a;
    // 1000 samples over a span of 10.05 s would not be whole; use 100 s of 10 Hz.
    auto r = read_wintax_channel_table(zip.bytes(), segment(0, 1999, 100), 0.0, a);
    ASSERT_TRUE(r.ok()) << r.error();
    // A skipped channel leaves no empty entry behind: only the channel with samples has a name
    // here, and its values therefore stand at index 0.
    EXPECT_EQ(a.names, (std::vector<std::string>{"Odd"}));
    EXPECT_EQ(a.values[0].size(), 1000u);
    EXPECT_EQ(a.warnings, (std::vector<std::string>{"Channel “Tiny”: no sample in Tiny.sar of segment Lap_1, skipped.",
                                                    "Channel “Odd”: 3 byte(s) after the last whole sample of Odd.sar in "
                                                    "segment Lap_1, skipped.",
                                                    "Channel “Empty”: no sample in Empty.sar of segment Lap_1, skipped."}));
}

// A sample file cut short, or grown by bytes that are not samples, never loads as a whole one.
TEST(WintaxSegment, SampleFilesOfTheWrongLengthAreSaid) {
    LangGuard en(Lang::En);
    // `samples` is the number that should be read back, counting extra bytes that happen to form
    // whole samples. Problems of length or value lead to warnings and not to a refusal, as long as
    // the rate still comes out near a whole number.
    struct Case {
        const char* what;
        std::size_t samples;
        std::vector<std::uint8_t> extra;
        std::vector<std::string> warnings;
        std::string error;
    };
    // 200 frames over 10 s: 10 s of frames, 100 samples at 10 Hz.
    const Case cases[] = {
        {"whole", 100, {}, {}, ""},
        {"one sample short", 99, {}, {"Channel \u201cX\u201d: 99 samples in segment Lap_1, 100 expected at 10 Hz over its 10.000 s."}, ""},
        {"cut inside a sample", 100, {1, 2, 3},
         {"Channel \u201cX\u201d: 3 byte(s) after the last whole sample of X.sar in segment Lap_1, skipped."}, ""},
        // 228 samples read as 23 Hz, of which 128 are 1.4e306.
        {"1 024 bytes more", 228, std::vector<std::uint8_t>(1024, 0x7F),
         {"Channel \u201cX\u201d: 228 samples in segment Lap_1, 230 expected at 23 Hz over its 10.000 s.",
          "Channel \u201cX\u201d: value 1.38242e+306 in segment Lap_1, the data is probably damaged."},
         ""},
    };
    for (const auto& c : cases) {
        // When extra bytes are added, the file starts with 100 true samples and the extra bytes
        // make up the rest: 1024 / 8 = 128, so 228 are read. 228 / 10 s = 22.8 is taken as 23 Hz,
        // for which 230 samples are expected.
        std::vector<std::uint8_t> sar = test::wintax_sar(ramp(c.extra.empty() ? c.samples : 100, 1.0));
        sar.insert(sar.end(), c.extra.begin(), c.extra.end());
        test::ZipWriter zip;
        zip.add("dltable.t04", test::wintax_dltable({"X"}));
        zip.add("X.sar", sar, test::ZipWriter::kDeflate);
        WintaxAssembly a;
        auto r = read_wintax_channel_table(zip.bytes(), segment(0, 199, 10), 0.0, a);
        if (!c.error.empty()) {
            ASSERT_FALSE(r.ok()) << c.what;
            EXPECT_EQ(r.error(), c.error) << c.what;
            continue;
        }
        ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
        EXPECT_EQ(a.warnings, c.warnings) << c.what;
        ASSERT_EQ(a.values.size(), 1u);
        // The doubtful samples stay in the channel; the warning does not remove them. With 1024
        // extra bytes all 228 values are still there.
        EXPECT_EQ(a.values[0].size(), c.samples) << c.what;
    }
}

TEST(WintaxSegment, ARepeatedNameInOneTableGetsItsOwnChannel) {
    LangGuard en(Lang::En);
    WintaxAssembly a;
    // Two records named Speed share the one data entry Speed.sar.
    auto seg1 = test::wintax_segment_archive({{"Speed", ramp(200)}, {"Speed", ramp(200)}, {"Rpm", ramp(200)}});
    ASSERT_TRUE(read_wintax_channel_table(seg1, segment(1000, 1200, 10), 0.0, a).ok());
    // The renamed channel is matched again in the next segment by its place among the equal names.
    // The second Speed of this table therefore continues "Speed (2)" and does not open a third
    // channel.
    auto seg2 = test::wintax_segment_archive({{"Speed", ramp(200)}, {"Speed", ramp(200)}});
    ASSERT_TRUE(read_wintax_channel_table(seg2, segment(1000, 1200, 10), 10.0, a).ok());
    EXPECT_EQ(a.names, (std::vector<std::string>{"Speed", "Speed (2)", "Rpm"}));
    // Times must rise strictly within each channel. If both Speed records were appended to one
    // channel, its time would jump back to the segment's start and this loop would catch it.
    for (const auto& t : a.times) {
        for (std::size_t i = 1; i < t.size(); ++i) ASSERT_LT(t[i - 1], t[i]);
    }
    // 200 samples from each of two segments. The first segment's end at 199 / 20 = 9.95 s, and
    // sample 200 is the first of the second segment, at its start of 10 s.
    EXPECT_EQ(a.times[1].size(), 400u);
    EXPECT_EQ(a.times[1][200], 10.0);
    // One warning, when the renamed channel first appears.
    EXPECT_EQ(a.warnings,
              (std::vector<std::string>{"Two channels named \u201cSpeed\u201d: the duplicate becomes \u201cSpeed (2)\u201d."}));

    // A record literally named "Speed (2)" beside a repeated Speed stays apart too.
    WintaxAssembly b;
    // The name "Speed (2)" is already taken by the renamed duplicate when the literal record
    // arrives, so that record is numbered in turn and becomes "Speed (2) (2)".
    auto seg3 = test::wintax_segment_archive({{"Speed", ramp(200)}, {"Speed", ramp(200)}, {"Speed (2)", ramp(200)}});
    ASSERT_TRUE(read_wintax_channel_table(seg3, segment(1000, 1200, 10), 0.0, b).ok());
    EXPECT_EQ(b.names, (std::vector<std::string>{"Speed", "Speed (2)", "Speed (2) (2)"}));
}

// ---- run assembly ----

std::vector<std::uint8_t> seg_archive(double crono, double rate, double first_value) {
    // The sample count is cut to a whole number: 60 s at 10 Hz gives 600 samples. `first_value`
    // marks which segment the samples belong to.
    auto n = static_cast<std::size_t>(crono * rate);
    return test::wintax_segment_archive({{"Speed", ramp(n, first_value)}});
}

// The header and the archives are kept apart so that a test can damage one and leave the other
// intact, or drop an archive that the header still declares.
struct RunCase {
    std::string header;
    std::vector<test::WintaxRunSegment> segs;
};

// Abs 1 (60 s, present), 2 (30 s), 3 (45 s, present), frame counters at 20 frames/s.
RunCase three_segment_run(bool second_present, bool third_present) {
    // The counters start at 0 and include both ends, so 0 to 1199 is 1200 frames, exactly 60 s at
    // 20 frames/s. Span and duration then agree, and 600 samples give 10 Hz with none left over.
    std::vector<WintaxLap> laps = {test::wintax_lap("Lap_1", 60, 0, 1199), test::wintax_lap("Lap_2", 30, 0, 599),
                                   test::wintax_lap("Lap_3", 45, 0, 899)};
    laps[0].props.push_back({"StartTime", "1700000060"});
    laps[0].props.push_back({"StartTimeNs", "500000000"});
    laps[1].props.push_back({"LapMarker", "Out"});
    laps[1].props.push_back({"LapSize", "12582912"});
    // An empty archive stands for a segment that the header declares but the run does not hold.
    // The first values 0, 1000 and 2000 tell the three segments apart after they are joined.
    return {test::wintax_header_xml(laps),
            {{"Lap_1", seg_archive(60, 10, 0)},
             {"Lap_2", second_present ? seg_archive(30, 10, 1000) : std::vector<std::uint8_t>{}},
             {"Lap_3", third_present ? seg_archive(45, 10, 2000) : std::vector<std::uint8_t>{}}}};
}

TEST(WintaxRun, LaysSegmentsOnOneTimelineAndReportsMissingOnes) {
    LangGuard en(Lang::En);
    RunCase run = three_segment_run(false, true);
    auto r = read_wintax_zip_run(test::wintax_run_archive(run.header, run.segs), "/data/r.zip");
    ASSERT_TRUE(r.ok()) << r.error();
    const Dataset& ds = r.value();
    EXPECT_EQ(ds.source, "/data/r.zip");
    ASSERT_EQ(ds.channels.size(), 1u);
    const auto& t = *ds.channels[0].time;
    ASSERT_EQ(t.size(), 600u + 450u);
    // Lap_2 is absent but keeps its 30 s on the timeline, so Lap_3 starts at 60 + 30 = 90 s.
    // Sample 600 is its first, with the value 2000. Closing the gap would put it at 60 s.
    EXPECT_EQ(t[600], 90.0);
    EXPECT_EQ(ds.channels[0].values[600], 2000.0);
    EXPECT_FALSE(ds.channels[0].cal);
    EXPECT_EQ(ds.time, (std::vector<double>{0.0, 135.0}));
    // The share lost is 30 s of the 135 s declared, or 22.2%. The size comes from LapSize:
    // 12582912 bytes / 1048576 = 12.0 MB.
    EXPECT_EQ(ds.warnings, (std::vector<std::string>{
                               "Segment missing from the archive: Lap_2 (segment 2, Abs 2, \u00ab Out \u00bb) \u2014 "
                               "30.000 s and 12.0 MB missing, i.e. 22.2% of the run."}));
    ASSERT_TRUE(ds.epoch_hint_utc);
    // The nanoseconds are added to the seconds: 1700000060 + 0.5. The value is offered only as a
    // hint, and epoch_utc itself stays unset.
    EXPECT_DOUBLE_EQ(*ds.epoch_hint_utc, 1700000060.5);
    EXPECT_FALSE(ds.epoch_utc);

    RunCase tail = three_segment_run(false, false);
    auto r2 = read_wintax_zip_run(test::wintax_run_archive(tail.header, tail.segs), "r.zip");
    ASSERT_TRUE(r2.ok());
    // The shared axis ends with the last segment that is present, here Lap_1 at 60 s, and not at
    // the declared total of 135 s. A gap counts towards the axis only when a present segment
    // follows it.
    EXPECT_EQ(r2->time, (std::vector<double>{0.0, 60.0}));
    EXPECT_EQ(r2->warnings.size(), 2u);
}

// What a damaged run loses or doubts is said: a header cut short, a segment whose samples give
// another rate than the same channel elsewhere, values no sensor gives.
TEST(WintaxRun, DamagedRunsLoadWithWarningsNamingWhatIsWrong) {
    LangGuard en(Lang::En);
    RunCase run = three_segment_run(true, true);
    const std::size_t second = run.header.find("<Lap>", run.header.find("<Lap>") + 1);
    RunCase cut = run;
    // Cuts the header 20 bytes into the third block. Two whole blocks remain, and the third is
    // opened but not closed.
    cut.header = run.header.substr(0, run.header.find("<Lap>", second + 1) + 20);
    auto r = read_wintax_zip_run(test::wintax_run_archive(cut.header, cut.segs), "r.zip");
    ASSERT_TRUE(r.ok()) << r.error();
    // The segments it no longer lists are named too.
    const auto left_out = [](const char* folder) {
        // Takes only the folder, because every archive of this run holds the single channel Speed.
        return fmt::format("Segment archive {}/cableData.ztx is in the run but in no <Lap> block of RunLapHeader.xml: "
                           "left out, with its channels \u201cSpeed\u201d.",
                           folder);
    };
    EXPECT_EQ(r->warnings, (std::vector<std::string>{
                               "RunLapHeader.xml is cut short after 2 segment(s): the segments after them are lost.",
                               left_out("Lap_3")}));
    // This cut falls exactly between two blocks, so no block is left half written. The header must
    // still be recognised as cut short, which means that an unclosed <Lap> cannot be the only sign
    // looked for.
    cut.header = run.header.substr(0, second);
    auto between = read_wintax_zip_run(test::wintax_run_archive(cut.header, cut.segs), "r.zip");
    ASSERT_TRUE(between.ok()) << between.error();
    EXPECT_EQ(between->warnings, (std::vector<std::string>{
                                     "RunLapHeader.xml is cut short after 1 segment(s): the segments after them are lost.",
                                     left_out("Lap_2"), left_out("Lap_3")}));

    // The second segment's Speed.sar holds 300 values more, of 1e306: 20 Hz where the first has 10.
    std::vector<double> values = ramp(300, 1000);
    // 600 values over the 30 s of Lap_2 give 20 Hz. The 300 extreme values produce a single
    // warning for the segment, ahead of the one about the rate.
    values.insert(values.end(), 300, 1e306);
    RunCase odd = run;
    odd.segs[1].archive = test::wintax_segment_archive({{"Speed", values}});
    auto o = read_wintax_zip_run(test::wintax_run_archive(odd.header, odd.segs), "r.zip");
    ASSERT_TRUE(o.ok()) << o.error();
    EXPECT_EQ(o->warnings,
              (std::vector<std::string>{"Channel “Speed”: value 1e+306 in segment Lap_2, the data is probably damaged.",
                                        "Channel “Speed”: deduced rate 20 Hz in segment Lap_2, 10 Hz in the earlier "
                                        "segments."}));
}

// A segment archive of the run that no header block names is said to be left out, whether the
// block lost its opening tag or its closing one merged it into the next.
TEST(WintaxRun, SegmentArchivesTheHeaderNoLongerNamesAreWarned) {
    LangGuard en(Lang::En);
    RunCase run = three_segment_run(true, true);
    const std::size_t first = run.header.find("<Lap>");
    const std::size_t second = run.header.find("<Lap>", first + 1);
    const std::size_t second_close = run.header.find("</Lap>", second);
    struct Case {
        const char* what;
        std::string header;
        std::string lost;
        std::string channels;
    };
    std::string no_open = run.header;
    // Turns the first <Lap> into <Lbp>, which opens no block, so Lap_1 drops out while the two
    // blocks after it stay whole.
    no_open[first + 2] = 'b';
    std::string no_close = run.header;
    // Six spaces replace the six characters of </Lap>, which keeps the header's length. The second
    // block then runs on to the third one's closing tag. Since the first value of a repeated
    // property counts, it still describes Lap_2, and Lap_3 is the one lost.
    no_close.replace(second_close, 6, "      ");
    const Case cases[] = {
        {"first block without its opening tag", no_open, "Lap_1", "\u201cSpeed\u201d"},
        {"second block without its closing tag", no_close, "Lap_3",
         "\u201cSpeed\u201d, \u201cSpeed (2)\u201d, \u201cRpm\u201d"},
    };
    for (const auto& c : cases) {
        const std::string expected =
            fmt::format("Segment archive {}/cableData.ztx is in the run but in no <Lap> block of RunLapHeader.xml: left "
                        "out, with its channels {}.",
                        c.lost, c.channels);
        // A lost segment's channels are named as the run would name them: a repeated name numbered.
        std::vector<test::WintaxRunSegment> segs = run.segs;
        // The lost archive gets a repeated name, so the warning has to number it "Speed (2)" just
        // as a reading of the segment would. The Lap_1 case keeps its single channel.
        if (c.lost == "Lap_3")
            segs[2].archive = test::wintax_segment_archive({{"Speed", ramp(450)}, {"Speed", ramp(450)}, {"Rpm", ramp(450)}});
        auto zipped = read_wintax_zip_run(test::wintax_run_archive(c.header, segs), "r.zip");
        ASSERT_TRUE(zipped.ok()) << c.what << ": " << zipped.error();
        EXPECT_EQ(zipped->warnings, std::vector<std::string>{expected}) << c.what;
        test::TempDir dir;
        // On disk the folder's letter case may differ from the header's.
        segs[0].folder = "LAP_1";
        auto folder = read_wintax_run(RunFolder{test::wintax_run_folder(dir.path() / "run", c.header, segs)}, "run");
        ASSERT_TRUE(folder.ok()) << c.what << ": " << folder.error();
        // The warning gives the folder's name as it is on disk, so a lost Lap_1 is reported as
        // LAP_1. When Lap_3 is the lost one, LAP_1 must still match the header's Lap_1; otherwise
        // a second warning would appear.
        const std::string on_disk = c.lost == "Lap_1" ? "LAP_1" : c.lost;
        EXPECT_EQ(folder->warnings, std::vector<std::string>{fmt::format(
                                        "Segment archive {}/cableData.ztx is in the run but in no <Lap> block of "
                                        "RunLapHeader.xml: left out, with its channels {}.",
                                        on_disk, c.channels)})
            << c.what;
    }
    // The intact run, either way, says nothing.
    EXPECT_TRUE(read_wintax_zip_run(test::wintax_run_archive(run.header, run.segs), "r.zip")->warnings.empty());
    test::TempDir dir;
    std::vector<test::WintaxRunSegment> segs = run.segs;
    // A folder that differs from the header only in letter case is neither missing nor left out,
    // so an intact run must stay free of warnings.
    segs[0].folder = "LAP_1";
    auto folder = read_wintax_run(RunFolder{test::wintax_run_folder(dir.path() / "run", run.header, segs)}, "run");
    ASSERT_TRUE(folder.ok()) << folder.error();
    EXPECT_TRUE(folder->warnings.empty()) << ::testing::PrintToString(folder->warnings);
}

// Two blocks naming one folder would lay its samples twice; a sample file declared larger than
// the reading may hold is left out before it is inflated. Either is said.
TEST(WintaxRun, RepeatedFoldersAndOversizedSampleFilesAreLeftOutWithAWarning) {
    LangGuard en(Lang::En);
    RunCase run = three_segment_run(true, true);
    std::vector<WintaxLap> laps = {test::wintax_lap("Lap_1", 60, 0, 1199), test::wintax_lap("Lap_1", 60, 0, 1199),
                                   test::wintax_lap("Lap_1", 60, 0, 1199)};
    auto twice = read_wintax_zip_run(test::wintax_run_archive(test::wintax_header_xml(laps), {run.segs[0]}), "r.zip");
    ASSERT_TRUE(twice.ok()) << twice.error();
    EXPECT_EQ(twice->warnings, std::vector<std::string>{"RunLapHeader.xml: 2 <Lap> block(s) name a segment folder an "
                                                        "earlier block names, first Lap_1: skipped."});
    // One reading of Lap_1 gives 60 s * 10 Hz = 600 values. Laying the repeated blocks as well
    // would give 1800.
    EXPECT_EQ(twice->channels[0].values.size(), 600u);

    // Speed.sar declares 4 000 000 000 bytes: three times that would pass any budget of a small file.
    test::ZipWriter zip;
    zip.add("dltable.t04", test::wintax_dltable({"Rpm", "Speed"}));
    zip.add("Rpm.sar", test::wintax_sar(ramp(600)), test::ZipWriter::kDeflate);
    zip.add("Speed.sar", test::wintax_sar(ramp(600)), test::ZipWriter::kDeflate);
    // Entries are numbered from 0 in the order they were added: the table is 0, Rpm 1 and Speed 2.
    // Only the declared size changes; the file really holds 600 samples, or 4800 bytes. The
    // decision must thus rest on the declaration, before anything is inflated.
    zip.override_entry(2, {.uncompressed_size = 4'000'000'000u});
    std::string header = test::wintax_header_xml({test::wintax_lap("Lap_1", 60, 0, 1199)});
    auto big = read_wintax_zip_run(test::wintax_run_archive(header, {{"Lap_1", zip.bytes()}}), "r.zip");
    ASSERT_TRUE(big.ok()) << big.error();
    EXPECT_EQ(big->warnings, std::vector<std::string>{"Channel \u201cSpeed\u201d: Speed.sar of segment Lap_1 (4000000000 "
                                                      "B) skipped, reading it would take more memory than the reading "
                                                      "may use."});
    ASSERT_EQ(big->channels.size(), 1u);
    EXPECT_EQ(big->channels[0].name, "Rpm");
    // With no other channel, the refusal gives the reason.
    test::ZipWriter alone;
    alone.add("dltable.t04", test::wintax_dltable({"Speed"}));
    alone.add("Speed.sar", test::wintax_sar(ramp(600)), test::ZipWriter::kDeflate);
    alone.override_entry(1, {.uncompressed_size = 4'000'000'000u});
    auto none = read_wintax_zip_run(test::wintax_run_archive(header, {{"Lap_1", alone.bytes()}}), "r.zip");
    ASSERT_FALSE(none.ok());
    // Here the skipped channel was the only one, so its warning becomes the reason within the
    // refusal. Without it the user would learn only that no channel is usable.
    EXPECT_EQ(none.error(), "No usable channel in this WinTAX run. Channel \u201cSpeed\u201d: Speed.sar of segment "
                            "Lap_1 (4000000000 B) skipped, reading it would take more memory than the reading may use.");
}

TEST(WintaxRun, MissingSegmentWarningText) {
    WintaxLap lap = test::wintax_lap("Lap_3", 95.1234, 0, 1902, 3);
    // The lap number must be given here: Lap_3 is the first block of this header, and without the
    // property its position would make the text say "segment 1".
    lap.props.push_back({"Lap", "3"});
    lap.props.push_back({"LapMarker", "Out"});
    lap.props.push_back({"LapSize", "12582912"});
    // 1 065 s at 20 frames/s, its one channel at 1 Hz.
    WintaxLap rest = test::wintax_lap("Lap_4", 1160 - 95.1234, 0, 21297, 4);
    WintaxLap plain = lap;
    // Erases by position. LapMarker sits at index 5 because the helper's own properties come first
    // and Lap was added just before it, so changing either order would remove another property.
    plain.props.erase(plain.props.begin() + 5);  // no marker
    struct Case {
        Lang lang;
        WintaxLap lap;
        std::string text;
    };
    const Case cases[] = {
        {Lang::En, lap,
         "Segment missing from the archive: Lap_3 (segment 3, Abs 3, \u00ab Out \u00bb) \u2014 95.123 s and 12.0 MB "
         "missing, i.e. 8.2% of the run."},
        {Lang::En, plain,
         "Segment missing from the archive: Lap_3 (segment 3, Abs 3) \u2014 95.123 s and 12.0 MB missing, i.e. 8.2% of "
         "the run."},
        {Lang::Fr, lap,
         "Segment absent de l'archive : Lap_3 (segment 3, Abs 3, \u00ab Out \u00bb) \u2014 95.123 s et 12.0 Mo "
         "manquants, soit 8.2 % du run."},
    };
    for (const auto& c : cases) {
        LangGuard g(c.lang);
        // The two durations add up to 1160 s, and 95.1234 / 1160 is 8.2%. Lap_4 is present only so
        // that the run has a channel and loads, leaving the text as its single warning.
        std::string header = test::wintax_header_xml({c.lap, rest});
        auto r = read_wintax_zip_run(
            test::wintax_run_archive(header, {{"Lap_4", test::wintax_segment_archive({{"A", ramp(1065)}})}}), "r.zip");
        ASSERT_TRUE(r.ok()) << r.error();
        ASSERT_EQ(r->warnings.size(), 1u);
        EXPECT_EQ(r->warnings[0], c.text);
    }
}

TEST(WintaxRun, FailuresEndTheWholeRead) {
    LangGuard en(Lang::En);
    RunCase none = three_segment_run(false, false);
    // With the first archive emptied too, no segment is left. The refusal quotes the first
    // warning: Lap_1 is 60 s of 135 s, or 44.4%, and shows 0.0 MB because it declares no LapSize.
    none.segs[0].archive.clear();
    auto r = read_wintax_zip_run(test::wintax_run_archive(none.header, none.segs), "r.zip");
    // The first thing that left the run empty is given with the refusal.
    EXPECT_EQ(r.error(), "No usable channel in this WinTAX run. Segment missing from the archive: Lap_1 (segment 1, "
                         "Abs 1) \u2014 60.000 s and 0.0 MB missing, i.e. 44.4% of the run.");

    // A failing segment fails the run, even after good ones.
    RunCase bad = three_segment_run(true, true);
    // The archive opens but has no table. Unlike an absent segment, which only warns, a segment
    // that is there and cannot be read ends the whole run.
    bad.segs[2].archive = test::ZipWriter().add("x", std::string_view("x")).bytes();
    auto r2 = read_wintax_zip_run(test::wintax_run_archive(bad.header, bad.segs), "r.zip");
    EXPECT_EQ(r2.error(), "Lap_3: dltable.t04 missing.");

    // A segment archive the ZIP reader cannot open passes its message through.
    RunCase junk = three_segment_run(true, true);
    junk.segs[1].archive = {1, 2, 3};
    auto r3 = read_wintax_zip_run(test::wintax_run_archive(junk.header, junk.segs), "r.zip");
    EXPECT_EQ(r3.error(), "File too short to be a zip.");
}

TEST(WintaxRun, FindsSegmentsUnderTheHeaderPrefix) {
    RunCase run = three_segment_run(true, true);
    test::ZipWriter zip;
    zip.add("export/runlapheader.xml", run.header);
    for (const auto& s : run.segs) zip.add("export/" + s.folder + "/cableData.ztx", s.archive, test::ZipWriter::kDeflate);
    // This entry is not a zip, so reading it in place of export/Lap_1 would fail the run. It must
    // also not be reported as a segment left out, as the empty warnings below show.
    zip.add("Lap_1/cableData.ztx", std::string_view("decoy outside the prefix"));
    auto r = read_wintax_zip_run(zip.bytes(), "r.zip");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->warnings.empty());
    EXPECT_EQ(r->channels[0].values.size(), 600u + 300u + 450u);
    EXPECT_EQ(r->time[1], 135.0);
}

TEST(WintaxRun, HintComesFromTheFirstPresentSegmentOnly) {
    std::vector<WintaxLap> laps = {test::wintax_lap("Lap_1", 60, 0, 1199), test::wintax_lap("Lap_2", 30, 0, 599)};
    laps[1].props.push_back({"StartTime", "1700000000"});
    std::string header = test::wintax_header_xml(laps);
    auto both = read_wintax_zip_run(
        test::wintax_run_archive(header, {{"Lap_1", seg_archive(60, 10, 0)}, {"Lap_2", seg_archive(30, 10, 0)}}), "r");
    ASSERT_TRUE(both.ok());
    // Lap_1 is present but has no StartTime. The start time of Lap_2 is not used in its place, so
    // there is no hint at all.
    EXPECT_FALSE(both->epoch_hint_utc);
    auto second_only = read_wintax_zip_run(test::wintax_run_archive(header, {{"Lap_2", seg_archive(30, 10, 0)}}), "r");
    ASSERT_TRUE(second_only.ok());
    ASSERT_TRUE(second_only->epoch_hint_utc);
    // The hint refers to time 0 of the run. Lap_2 starts 60 s into the timeline even though Lap_1
    // is absent, so those 60 s are taken off its start time.
    EXPECT_DOUBLE_EQ(*second_only->epoch_hint_utc, 1700000000.0 - 60.0);
}

TEST(WintaxRun, AChannelOfALaterSegmentStartsThere) {
    std::string header = test::wintax_header_xml({test::wintax_lap("Lap_1", 2, 0, 39), test::wintax_lap("Lap_2", 2, 0, 39),
                                                  test::wintax_lap("Lap_3", 2, 0, 39)});
    // Each channel has 20 samples over a 2 s segment, which is 10 Hz. The same values in every
    // segment are enough here, since the test is about where the times fall.
    auto seg = [](std::vector<std::string> names) {
        std::vector<WintaxChannel> chans;
        for (auto& n : names) chans.push_back({n, ramp(20)});
        return test::wintax_segment_archive(chans);
    };
    auto r = read_wintax_zip_run(
        test::wintax_run_archive(header, {{"Lap_1", seg({"A"})}, {"Lap_2", seg({"B"})}, {"Lap_3", seg({"A"})}}), "r");
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->channels.size(), 2u);
    EXPECT_EQ(r->channels[0].name, "A");
    EXPECT_EQ(r->channels[1].name, "B");
    EXPECT_EQ(r->channels[1].time->front(), 2.0);
    // A keeps one axis with a gap over the second segment.
    EXPECT_EQ(r->channels[0].time->size(), 40u);
    // Sample 20 is the first one from Lap_3, at 2 + 2 = 4 s. Channel A has no samples of its own
    // for Lap_2, and none are invented to fill the gap.
    EXPECT_EQ((*r->channels[0].time)[20], 4.0);
}

TEST(WintaxRun, SharedAxisHasAFloor) {
    WintaxAssembly a;
    a.names = {"x"};
    a.times = {{0.0}};
    a.values = {{1.0}};
    // A duration of zero, one below a microsecond and NaN must all end at 0.000001, so that the
    // axis has two different, rising points. NaN compares false with everything, so a plain
    // "smaller than the floor" test would let it through.
    for (double d : {0.0, 0.0000004, std::nan("")}) {
        auto r = dataset_from_wintax("p", a, d, std::nullopt, {});
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->time, (std::vector<double>{0.0, 0.000001}));
    }
}

// A run of many segments with gaps, renamed duplicates, channels that come and go and rates
// that change, so that any slip in the order of appending shows.
RunCase many_segment_run(int count) {
    std::vector<WintaxLap> laps;
    std::vector<test::WintaxRunSegment> segs;
    for (int i = 1; i <= count; ++i) {
        const std::string folder = fmt::format("Lap_{}", i);
        const double crono = 2.0 + i % 4;
        // The last counter is one below the frame count because both ends are included. For i = 1
        // the segment lasts 3 s, so the counters run from 0 to 59, which is 60 frames.
        const auto frames = static_cast<std::uint32_t>(crono * 20) - 1;
        laps.push_back(test::wintax_lap(folder, crono, 0, frames));
        if (i == 1) laps.back().props.push_back({"StartTime", "1700000000"});
        // The header block was already added above, so the segment is declared but absent. With 29
        // segments these are 3, 10, 17 and 24. From here on, an index into `segs` no longer
        // matches the lap number.
        if (i % 7 == 3) continue;  // missing from the archive
        const auto n = [&](int rate) { return static_cast<std::size_t>(crono * rate); };
        // The rate of Speed goes round 10, 20 and 30 Hz with i % 3. Rpm, the repeated Speed and
        // Late come in at different segments, which also fixes the order in which the channels are
        // first met: Speed, Rpm, Speed (2), Late.
        std::vector<WintaxChannel> chans = {{"Speed", ramp(n(10 + 10 * (i % 3)), 100.0 * i)}};
        if (i % 2 == 0) chans.push_back({"Rpm", ramp(n(50), -1.0 * i)});
        if (i % 5 == 0) chans.push_back({"Speed", ramp(n(20))});
        if (i > count / 2) chans.push_back({"Late", ramp(n(5), 0.5 * i)});
        segs.push_back({folder, test::wintax_segment_archive(chans)});
    }
    return {test::wintax_header_xml(laps), segs};
}

// Compares samples, times, names and warnings exactly, including their order. No tolerance is
// allowed, because every way of reading has to do the same arithmetic on the same bytes.
void expect_same_run(const Dataset& a, const Dataset& b, unsigned workers) {
    SCOPED_TRACE(workers);
    EXPECT_EQ(a.time, b.time);
    EXPECT_EQ(a.warnings, b.warnings);
    EXPECT_EQ(a.epoch_hint_utc, b.epoch_hint_utc);
    // The counts must agree before the loop indexes both lists. A failed ASSERT leaves only this
    // helper; the calling test goes on.
    ASSERT_EQ(a.channels.size(), b.channels.size());
    for (std::size_t k = 0; k < a.channels.size(); ++k) {
        EXPECT_EQ(a.channels[k].name, b.channels[k].name);
        EXPECT_EQ(*a.channels[k].time, *b.channels[k].time) << a.channels[k].name;
        EXPECT_EQ(a.channels[k].values, b.channels[k].values) << a.channels[k].name;
    }
}

TEST(WintaxRun, ReadingSegmentsSideBySideGivesTheSerialRun) {
    LangGuard en(Lang::En);
    RunCase run = many_segment_run(29);
    // Segment archives stored in the run (read in place) and deflated (copied out).
    test::ZipWriter deflated;
    deflated.add("RunLapHeader.xml", run.header);
    for (const auto& s : run.segs) deflated.add(s.folder + "/cableData.ztx", s.archive, test::ZipWriter::kDeflate);
    test::TempDir dir;
    auto root = test::wintax_run_folder(dir.path() / "run", run.header, run.segs);
    // The same run in three forms: archives stored in a zip, archives deflated in a zip, and a
    // folder on disk.
    const std::vector<RunSource> sources = {RunArchive{test::wintax_run_archive(run.header, run.segs), ""},
                                            RunArchive{deflated.bytes(), ""}, RunFolder{root}};
    for (const RunSource& source : sources) {
        auto serial = read_wintax_run(source, "r", 1);
        ASSERT_TRUE(serial.ok()) << serial.error();
        ASSERT_EQ(serial->channels.size(), 4u);
        EXPECT_EQ(serial->channels[2].name, "Speed (2)");
        // Four missing segments, one renamed duplicate, and each segment whose Speed rate is not
        // that of the first segment.
        // The duplicate, in every fifth segment, reads the same entry at that segment's rate.
        std::size_t rate_changes = 0;
        const auto rate = [](int i) { return 10 + 10 * (i % 3); };
        for (int i = 2; i <= 29; ++i) {
            if (i % 7 == 3) continue;
            // Each segment is compared with the first one, at 20 Hz, and not with its neighbour.
            // Among the segments present from 2 to 29, 16 have another rate.
            rate_changes += rate(i) != rate(1);
            // The duplicate first appears in segment 5, so its reference rate is that of 5, 30 Hz.
            // Segments 15 and 25 differ from it and 20 does not; 10 is absent. That makes 18 rate
            // changes and 4 + 1 + 18 = 23 warnings in all.
            rate_changes += i % 5 == 0 && i > 5 && rate(i) != rate(5);
        }
        EXPECT_EQ(serial->warnings.size(), 4u + 1u + rate_changes) << ::testing::PrintToString(serial->warnings);
        // The counts range from two workers to more workers than there are segments, since 25 are
        // present. None of this may show in the result.
        for (unsigned workers : {2u, 3u, 8u, 64u}) {
            auto parallel = read_wintax_run(source, "r", workers);
            ASSERT_TRUE(parallel.ok()) << parallel.error();
            expect_same_run(*serial, *parallel, workers);
        }
    }

    // Of several failing segments, the first in run order gives the message, whatever the
    // order the workers meet them in.
    RunCase bad = many_segment_run(29);
    // Three segments fail in different ways: index 20 is no zip, index 5 has no table, and index
    // 22 has a single sample over 5 s, below 1 Hz. Index 5 comes first in the run, so its message
    // must win even if a worker meets another failure sooner.
    bad.segs[20].archive = {1, 2, 3};
    bad.segs[5].archive = test::ZipWriter().add("x", std::string_view("x")).bytes();
    bad.segs[22].archive = test::wintax_segment_archive({{"Slow", ramp(1)}});
    const auto archive = test::wintax_run_archive(bad.header, bad.segs);
    for (unsigned workers : {1u, 2u, 8u, 64u}) {
        auto r = read_wintax_run(RunArchive{archive, ""}, "r", workers);
        EXPECT_EQ(r.error(), fmt::format("{}: dltable.t04 missing.", bad.segs[5].folder)) << workers;
    }
}

// A run whose segment archives are stored in it is read channel by channel, each channel sized
// once; that reading gives up on what its plan did not foresee and leaves the run to the reading
// segment by segment. Either way the run is the one a deflated archive (always read segment by
// segment) gives: its channels, samples, warnings and errors.
TEST(WintaxRun, ReadingChannelByChannelGivesTheRunOfTheSegments) {
    LangGuard en(Lang::En);
    using Members = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;
    // The extra bytes go after the whole samples. Three of them leave a cut sample, while 1024
    // form 128 further samples.
    const auto sar = [](std::size_t n, double from, std::vector<std::uint8_t> extra = {}) {
        std::vector<std::uint8_t> b = test::wintax_sar(ramp(n, from));
        b.insert(b.end(), extra.begin(), extra.end());
        return b;
    };
    // The middle one of three 10-s segments; X at 10 Hz and Y at 20 Hz in the two around it.
    struct Case {
        const char* what;
        std::vector<std::string> table;
        Members members;
        std::function<void(test::ZipWriter&)> damage = nullptr;
        bool stored_member = false;  // X.sar stored rather than deflated
    };
    // The cases cover sound input, input that loads with warnings, and input that may be refused.
    // Some work through the sizes: 105 samples over 10 s is 10.5 Hz, not a whole rate, and a
    // member of 800 bytes is declared as 1600, or one of 1600 as 800. A plan built from declared
    // sizes is wrong there.
    const Case cases[] = {
        {"sound", {"X", "Y"}, {{"X", sar(100, 50)}, {"Y", sar(200, 70)}}},
        {"a stored member", {"X", "Y"}, {{"X", sar(100, 50)}, {"Y", sar(200, 70)}}, nullptr, true},
        {"short, cut inside a sample, and values no sensor gives",
         {"X", "Y", "Z"},
         {{"X", sar(99, 1)}, {"Y", sar(200, 0, {1, 2, 3})}, {"Z", sar(100, 0, std::vector<std::uint8_t>(1024, 0x7F))}}},
        {"a name twice, a channel of its own, and one missing from this segment",
         {"X", "X", "W"},
         {{"X", sar(100, 5)}, {"W", sar(50, 9)}}},
        {"members too short for a sample", {"X", "Tiny", "Y"}, {{"X", sar(100, 0)}, {"Tiny", {1, 2, 3}}, {"Y", sar(200, 0)}}},
        {"a rate the segment's length cannot give", {"X", "Y"}, {{"X", sar(105, 0)}, {"Y", sar(200, 0)}}},
        {"a member smaller than it declares",
         {"X", "Y"},
         {{"X", sar(100, 0)}, {"Y", sar(200, 0)}},
         [](test::ZipWriter& z) { z.override_entry(1, {.uncompressed_size = 1600}); }},
        {"a member larger than it declares",
         {"X", "Y"},
         {{"X", sar(100, 0)}, {"Y", sar(200, 0)}},
         [](test::ZipWriter& z) { z.override_entry(2, {.uncompressed_size = 800}); }},
        {"a damaged stream",
         {"X", "Y"},
         {{"X", sar(100, 0)}},
         [](test::ZipWriter& z) { z.add_raw("Y.sar", std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}, 8, 1600); }},
        {"a table naming a member that is not there", {"X", "Y"}, {{"X", sar(100, 0)}}},
    };
    // X starts at a different value in each outer segment, 100 in Lap_1 and 300 in Lap_3, so
    // samples placed under the wrong segment show up in the comparison.
    const auto segment_of = [](std::size_t x_from) {
        return test::wintax_segment_archive({{"X", ramp(100, static_cast<double>(x_from))}, {"Y", ramp(200)}});
    };
    const std::string header = test::wintax_header_xml({test::wintax_lap("Lap_1", 10, 0, 199, 1),
                                                         test::wintax_lap("Lap_2", 10, 0, 199, 2),
                                                         test::wintax_lap("Lap_3", 10, 0, 199, 3)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::ZipWriter middle;
        middle.add("dltable.t04", test::wintax_dltable(c.table));
        for (const auto& [name, bytes] : c.members)
            middle.add(name + ".sar", bytes, c.stored_member && name == "X" ? test::ZipWriter::kStored
                                                                            : test::ZipWriter::kDeflate);
        // The damage is done once all members are in, because it addresses them by position: the
        // table is 0, the first member 1 and the second 2.
        if (c.damage) c.damage(middle);
        // The archive lists the segments out of the header's order.
        const std::vector<test::WintaxRunSegment> segs = {
            {"Lap_3", segment_of(300)}, {"Lap_1", segment_of(100)}, {"Lap_2", middle.bytes()}};
        test::ZipWriter deflated;
        deflated.add("RunLapHeader.xml", header);
        for (const auto& s : segs) deflated.add(s.folder + "/cableData.ztx", s.archive, test::ZipWriter::kDeflate);
        // The reference is read with one worker from deflated archives. The readings from stored
        // archives are then held against it, with one worker and with four.
        auto by_segment = read_wintax_run(RunArchive{deflated.bytes(), ""}, "r", 1);
        for (unsigned workers : {1u, 4u}) {
            auto by_channel = read_wintax_run(RunArchive{test::wintax_run_archive(header, segs), ""}, "r", workers);
            // The message shows the error of whichever side failed: if the reference succeeded,
            // the other one must have failed, and the other way round.
            ASSERT_EQ(by_channel.ok(), by_segment.ok()) << (by_segment.ok() ? by_channel.error() : by_segment.error());
            // When the reference fails, the other reading has to fail with the same text. There is
            // then no dataset on either side to compare, so the case ends here.
            if (!by_segment.ok()) {
                EXPECT_EQ(by_channel.error(), by_segment.error());
                continue;
            }
            expect_same_run(*by_segment, *by_channel, workers);
        }
    }
}

TEST(WintaxFolder, ReadsARunFolderWithWindowsLetterCase) {
    test::TempDir dir;
    RunCase run = three_segment_run(true, true);
    // Copied from Windows: the names on disk differ in letter case from the header's.
    std::vector<test::WintaxRunSegment> segs = {{"LAP_1", run.segs[0].archive}, {"lap_2", run.segs[1].archive},
                                                {"Lap_3", run.segs[2].archive}};
    // The header file's own name differs in letter case as well, so finding it on disk must ignore
    // case just as finding the folders does.
    test::wintax_run_folder(dir.path() / "run.ztx", run.header, segs, "runlapheader.XML");
    // Changes the case of the archive's name inside one folder, so that matching is tested on the
    // last path component and not only on the folders.
    std::filesystem::rename(dir.path() / "run.ztx" / "Lap_3" / "cableData.ztx",
                            dir.path() / "run.ztx" / "Lap_3" / "CABLEDATA.ZTX");
    auto r = read_wintax_run(RunFolder{dir.path() / "run.ztx"}, dir.path() / "run.ztx");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->warnings.empty());
    EXPECT_EQ(r->channels[0].values.size(), 600u + 300u + 450u);
    // The source is the path as it was passed in, not one rebuilt from the names found on disk.
    EXPECT_EQ(r->source, (dir.path() / "run.ztx").string());
}

TEST(WintaxFolder, PathsOutsideTheRunFolderAreMissingSegments) {
    LangGuard en(Lang::En);
    test::TempDir dir;
    // A segment beside the run folder, and one at an absolute path: both exist, neither is read.
    auto outside = test::wintax_segment_archive({{"Leak", ramp(20)}});
    test::wintax_run_folder(dir.path() / "elsewhere", "", {{"Lap_9", outside}});
    // Three ways to point outside the run folder: a climb through "..", an absolute path to a
    // folder that exists, and a Windows drive path. Only the fourth block, Lap_1, lies inside, and
    // it lets the run load.
    WintaxLap up = test::wintax_lap("..\\elsewhere\\Lap_9", 1, 0, 19, 1);
    WintaxLap absolute = test::wintax_lap((dir.path() / "elsewhere" / "Lap_9").string(), 1, 0, 19, 2);
    WintaxLap windows = test::wintax_lap("C:\\Runs\\R1\\Lap_2", 1, 0, 19, 3);
    WintaxLap inside = test::wintax_lap("Lap_1", 1, 0, 19, 4);
    auto root = test::wintax_run_folder(dir.path() / "run.ztx", test::wintax_header_xml({up, absolute, windows, inside}),
                                        {{"Lap_1", test::wintax_segment_archive({{"A", ramp(20)}})}});
    auto r = read_wintax_run(RunFolder{root}, root);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->channels.size(), 1u);
    EXPECT_EQ(r->channels[0].name, "A");
    // One warning for each path outside. The channel Leak must not appear, although its archive
    // exists on disk.
    ASSERT_EQ(r->warnings.size(), 3u) << ::testing::PrintToString(r->warnings);
    // rfind with position 0 tests only whether the text starts this way, which leaves out the
    // figures that follow. The second warning contains the temporary folder's absolute path, so
    // only its presence is counted.
    EXPECT_EQ(r->warnings[0].rfind("Segment missing from the archive: ../elsewhere/Lap_9 (segment 1, Abs 1)", 0), 0u)
        << r->warnings[0];
    EXPECT_EQ(r->warnings[2].rfind("Segment missing from the archive: C:/Runs/R1/Lap_2 (segment 3, Abs 3)", 0), 0u)
        << r->warnings[2];

    // A run file that is a folder counts as missing, not as a read error.
    EXPECT_FALSE(read_run_file(RunFolder{root}, "Lap_1").value());
    EXPECT_FALSE(read_run_file(RunFolder{root}, "../elsewhere/Lap_9/cableData.ztx").value());
    // Inside the run folder, a "." component and another letter case are still resolved to the
    // file. This shows that the two refusals above do not come from an overly strict path check.
    EXPECT_TRUE(read_run_file(RunFolder{root}, "lap_1/./cabledata.ztx").value());
}

}  // namespace
}  // namespace lum
