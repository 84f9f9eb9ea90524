/*
 * Feeds read_rinex_nav with navigation text built record by record, and with real files, then
 * checks which satellites come back, with what values and with which warnings. The builders gps,
 * glonass and galileo each give one record in fixed columns; the tests join them after kHeader and
 * damage, cut or reorder them. Warnings quote line numbers, so the expected texts depend on the
 * length of the header and of the records before. The language set by set_current_lang outlasts a
 * test: a test that compares messages sets it first, and those that switch to French go back to
 * English at their end.
 */
#include "gnss/rinex_nav.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>

#include "base/files.h"
#include "base/text.h"
#include "gnss/rinex_load.h"
#include "support/temp_dir.h"

namespace lum {
namespace {

const std::string kHeader =
    "     3.04           N: GNSS NAV DATA    M: MIXED            RINEX VERSION / TYPE\n"
    "                                                            END OF HEADER\n";

// A GPS record with the fields that the checks look at; the rest are plausible values.
std::string gps(int prn, const std::string& date, const std::string& toe = " 0.000000000000D+00",
                const std::string& sqrt_a = " 0.515365263176D+04", const std::string& health = " 0.000000000000D+00",
                const std::string& week = " 0.229500000000D+04", int lines = 7) {
    // The satellite takes three characters, hence the added 0 below 10. With a space and a date of
    // 19 characters the clock values begin at index 23, the place of field 1 in the 4 + 19 × k
    // layout of the orbit lines.
    std::string r = (prn < 10 ? "G0" : "G") + std::to_string(prn) + " " + date +
                    "-0.123456789012D-03-0.454747350886D-11 0.000000000000D+00\n";
    // Four blanks, then up to four fields of 19 characters. toe and week have fields after them on
    // their lines, and so has health: a replacement of another length would shift those. sqrt_a
    // ends its line, so it may be left empty.
    const std::string orbit[7] = {
        "     0.560000000000D+02-0.203125000000D+02 0.459697005595D-08 0.298741310101D+01\n",
        "    -0.106915831566D-05 0.108218183648D-01 0.807270407677D-05" + sqrt_a + "\n",
        "    " + toe + " 0.130385160446D-06-0.200640863403D+01 0.577419996262D-07\n",
        "     0.955684911030D+00 0.224031250000D+03 0.676796541690D+00-0.813998763540D-08\n",
        "     0.342871567434D-09 0.100000000000D+01" + week + " 0.000000000000D+00\n",
        "     0.200000000000D+01" + health + " 0.558793544769D-08 0.560000000000D+02\n",
        "     0.518400000000D+06 0.400000000000D+01\n",
    };
    // lines may go from 0 to 7, the size of orbit; fewer than 7 gives a record cut short.
    for (int i = 0; i < lines; ++i) r += orbit[i];
    return r;
}

const std::string kDate = "2024 01 01 00 00 00";

// Four lines in all against the eight of a GPS record: a reader that stepped over it by the GPS
// count would swallow the start of the next record.
std::string glonass() {
    return "R05 2024 01 01 00 15 00 0.305538997054D-04 0.909494701773D-12 0.000000000000D+00\n"
           "    -0.117889638672D+05-0.143880844116D+01 0.186264514923D-08 0.000000000000D+00\n"
           "    -0.168049487305D+05 0.173912429810D+01 0.931322574615D-09 0.100000000000D+01\n"
           "     0.182592773438D+05 0.266981124878D+01-0.186264514923D-08 0.000000000000D+00\n";
}

// As long as a GPS record, so only the letter E tells it apart. Its satellite number 11 must not
// turn up among the GPS ones.
std::string galileo() {
    std::string r = "E11 2024 01 01 00 10 00-0.563065311871D-03-0.710542735760D-13 0.000000000000D+00\n";
    for (int i = 0; i < 7; ++i) r += "     0.100000000000D+01 0.100000000000D+01 0.100000000000D+01 0.100000000000D+01\n";
    return r;
}

TEST(RinexNav, KeepsOnlyHealthyPlausibleCompleteGpsRecords) {
    struct Case {
        const char* name;
        std::string body;
        std::set<int> prns;  // empty: the no-ephemeris failure
    };
    // Where a good record follows the bad one, its presence in the set shows that the reader found
    // the next record's start again. The truncated record keeps 5 of its 7 orbit lines and so ends
    // before the one with the health.
    const Case cases[] = {
        {"mixed file: GLONASS 3 lines and Galileo 7 lines stepped over",
         gps(3, kDate) + glonass() + galileo() + gps(7, kDate) + glonass() + gps(12, kDate), {3, 7, 12}},
        {"health 1 is left out", gps(3, kDate, " 0.000000000000D+00", " 0.515365263176D+04", " 0.100000000000D+01") +
                                     gps(4, kDate), {4}},
        {"sqrt(A) 0.0 or blank is left out",
         gps(3, kDate, " 0.000000000000D+00", " 0.000000000000D+00") + gps(4, kDate, " 0.000000000000D+00", "") +
             gps(5, kDate), {5}},
        {"exponent d reads like E", gps(6, kDate, " 0.000000000000d+00", " 0.515365263176d+04"), {6}},
        {"a truncated last record is left out", gps(8, kDate) + gps(9, kDate, " 0.000000000000D+00",
                                                                     " 0.515365263176D+04", " 0.000000000000D+00",
                                                                     " 0.229500000000D+04", 5), {8}},
        {"satellite 00 and a bad date are left out", gps(0, kDate) + gps(10, "2024 02 30 00 00 00") + gps(11, kDate), {11}},
        {"a non-integer second is left out", gps(13, "2024 01 01 00 00 0.5") + gps(14, kDate), {14}},
        {"a missing week is left out", gps(15, kDate, " 0.000000000000D+00", " 0.515365263176D+04",
                                           " 0.000000000000D+00", std::string(19, ' ')) + gps(16, kDate), {16}},
        {"all unhealthy", gps(3, kDate, " 0.000000000000D+00", " 0.515365263176D+04", " 0.100000000000D+01"), {}},
    };
    set_current_lang(Lang::En);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = read_rinex_nav(kHeader + c.body);
        if (c.prns.empty()) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), "No sane GPS ephemeris in the navigation file.");
            // A failed result holds no map, so the checks on satellites below must not run.
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.error();
        std::set<int> got;
        for (const auto& [prn, list] : *r) got.insert(prn);
        EXPECT_EQ(got, c.prns);
    }
}

TEST(RinexNav, TextCutShortLosesRecordsOnlyWithAWarning) {
    // Lines 3-10, 11-14 and 15-22.
    const std::string text = kHeader + gps(3, kDate) + glonass() + gps(7, kDate);
    // The complete text gives the reference values for the cut ones, and must itself raise no
    // warning.
    std::vector<std::string> warnings;
    auto full = read_rinex_nav(text, &warnings);
    ASSERT_TRUE(full.ok()) << full.error();
    ASSERT_EQ(full->size(), 2u);
    EXPECT_TRUE(warnings.empty());
    // Cut anywhere: refused, warned, or read as the complete file's records whose lines all
    // begin before the cut. A record's last line, which holds nothing that is read, may be cut.
    std::size_t told = 0;
    // Each length from 0 to one short of the whole text is tried, so the cut falls inside numbers,
    // between fields and at line ends.
    for (std::size_t cut = 0; cut < text.size(); ++cut) {
        warnings.clear();
        auto r = read_rinex_nav(std::string_view(text).substr(0, cut), &warnings);
        // A refused text has nothing more to compare. The empty text of cut 0 must end here or at
        // the warning check, since text[cut - 1] below needs at least one character.
        if (!r) continue;
        if (!warnings.empty()) {
            ++told;
            continue;
        }
        SCOPED_TRACE(::testing::Message() << "cut at " << cut);
        const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.begin() + cut, '\n')) +
                                  (text[cut - 1] != '\n');
        ASSERT_GE(lines, 10u);
        ASSERT_EQ(r->size(), lines >= 22 ? 2u : 1u);
        for (const auto& [prn, list] : *r) {
            ASSERT_EQ(list.size(), 1u);
            // A number shortened by the cut could still parse; comparing with the full text shows
            // that no such value was kept.
            EXPECT_EQ(list.front().omega, full->at(prn).front().omega);
            EXPECT_EQ(list.front().toe, full->at(prn).front().toe);
        }
    }
    // Without this the loop would also pass if the reader refused each cut text and never gave a
    // warning.
    EXPECT_GT(told, 0u);

    set_current_lang(Lang::En);
    // The text keeps this many whole lines, then tail_chars characters of the next one.
    struct Case {
        std::size_t lines, tail_chars;
        std::string warning;
    };
    const Case cases[] = {
        {19, 0, "Ephemeris of G07 left out, line 15: the file ends inside its record."},
        {20, 30, "Ephemeris of G07 left out, line 15: the file ends inside its record."},
        {20, 10, "Ephemeris of G07 left out, line 15: the file ends inside its record."},
        // Its last line, which holds nothing that is read, cut or without its line end: the
        // record stands.
        {21, 20, ""},
        {21, 42, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.warning);
        std::size_t at = 0;
        for (std::size_t l = 0; l < c.lines; ++l) at = text.find('\n', at) + 1;
        warnings.clear();
        auto r = read_rinex_nav(text.substr(0, at + c.tail_chars), &warnings);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->size(), c.warning.empty() ? 2u : 1u);
        EXPECT_EQ(warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
    }
}

TEST(RinexNav, ReadsEveryFieldSortedByToe) {
    // The later Toe comes first in the text, so the order checked below can only come from
    // sorting.
    auto r = read_rinex_nav(kHeader + gps(5, "2024 01 01 02 00 00", " 0.720000000000D+04") + gps(5, kDate));
    ASSERT_TRUE(r.ok()) << r.error();
    const auto& list = r->at(5);
    ASSERT_EQ(list.size(), 2u);
    // Week 2295 × 604800 s, added to the GPS epoch at 315964800, gives 1703980800.
    EXPECT_EQ(list[0].toe, 1703980800.0);  // Toe 0 of week 2295
    EXPECT_EQ(list[1].toe, 1703980800.0 + 7200.0);
    const GpsEphemeris& e = list[0];
    // toc comes from the date on the record's first line, toe from the week and the seconds in it.
    // Here they lie 86400 s apart and the record is still kept.
    EXPECT_EQ(e.toc, 1704067200.0);  // 2024-01-01 00:00:00 on the 1970-based count
    // The values from here on differ from one another, so a field read from the wrong column or
    // line shows up.
    EXPECT_DOUBLE_EQ(e.af0, -0.123456789012e-03);
    EXPECT_DOUBLE_EQ(e.af1, -0.454747350886e-11);
    EXPECT_DOUBLE_EQ(e.crs, -0.203125e+02);
    EXPECT_DOUBLE_EQ(e.delta_n, 0.459697005595e-08);
    EXPECT_DOUBLE_EQ(e.m0, 0.298741310101e+01);
    EXPECT_DOUBLE_EQ(e.cuc, -0.106915831566e-05);
    EXPECT_DOUBLE_EQ(e.e, 0.108218183648e-01);
    EXPECT_DOUBLE_EQ(e.cus, 0.807270407677e-05);
    EXPECT_DOUBLE_EQ(e.sqrt_a, 0.515365263176e+04);
    EXPECT_DOUBLE_EQ(e.cic, 0.130385160446e-06);
    EXPECT_DOUBLE_EQ(e.omega0, -0.200640863403e+01);
    EXPECT_DOUBLE_EQ(e.cis, 0.577419996262e-07);
    EXPECT_DOUBLE_EQ(e.i0, 0.955684911030);
    EXPECT_DOUBLE_EQ(e.crc, 0.22403125e+03);
    EXPECT_DOUBLE_EQ(e.omega, 0.676796541690);
    EXPECT_DOUBLE_EQ(e.omega_dot, -0.813998763540e-08);
    EXPECT_DOUBLE_EQ(e.idot, 0.342871567434e-09);
    EXPECT_EQ(e.health, 0.0);
}

// One damaged record costs that record alone, and says so.
TEST(RinexNav, RecordsWithMalformedOrImpossibleValuesAreLeftOutWithAWarning) {
    auto with_line = [](std::string record, int line, int k, const std::string& field) {
        std::size_t at = 0;
        for (int i = 0; i < line; ++i) at = record.find('\n', at) + 1;
        record.replace(at + 4 + 19 * static_cast<std::size_t>(k), 19, field);
        return record;
    };
    struct Case {
        const char* name;
        std::string record;
        std::string warning;
    };
    const Case cases[] = {
        {"a number that does not parse whole", with_line(gps(5, kDate), 0, 1, "-7.859256356e20D-09"),
         "Ephemeris of G05 left out, line 11: af0 “-7.859256356e20D-09” is not a number."},
        {"a blank field", with_line(gps(5, kDate), 4, 3, std::string(19, ' ')),
         "Ephemeris of G05 left out, line 15: OMEGA DOT missing."},
        {"nan", with_line(gps(5, kDate), 1, 2, "                nan"),
         "Ephemeris of G05 left out, line 12: Delta n “nan” is not a number."},
        {"eccentricity 1.5", with_line(gps(5, kDate), 2, 1, " 0.150000000000D+01"),
         "Ephemeris of G05 left out, line 11: impossible value (e 1.5)."},
        {"a clock one hour off", with_line(gps(5, kDate), 0, 1, " 0.360000000000D+04"),
         "Ephemeris of G05 left out, line 11: impossible value (af0 3600)."},
        {"an orbit beyond the Moon", with_line(gps(5, kDate), 2, 3, " 0.100000000000D+06"),
         "Ephemeris of G05 left out, line 11: impossible value (sqrt(A) 100000)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_current_lang(Lang::En);
        std::vector<std::string> warnings;
        // Good records on both sides: neither the one already read nor the one still to come may
        // be lost with the damaged one.
        auto r = read_rinex_nav(kHeader + gps(3, kDate) + c.record + gps(7, kDate), &warnings);
        ASSERT_TRUE(r.ok()) << r.error();
        std::set<int> got;
        for (const auto& [prn, list] : *r) got.insert(prn);
        EXPECT_EQ(got, (std::set<int>{3, 7}));
        EXPECT_EQ(warnings, std::vector<std::string>{c.warning});
    }
    set_current_lang(Lang::Fr);
    std::vector<std::string> warnings;
    auto r = read_rinex_nav(kHeader + with_line(gps(5, kDate), 0, 1, "-7.859256356e20D-09"), &warnings);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(warnings, std::vector<std::string>{"Éphéméride de G05 écartée, ligne 3 : af0 « -7.859256356e20D-09 » n'est pas un nombre."});
    set_current_lang(Lang::En);
}

TEST(RinexNav, FieldsAndHeaderFailures) {
    struct Field {
        std::string line;
        std::size_t k;
        double expected;  // NaN: not a number
    };
    const double nan = std::nan("");
    // k counts from 0 and field k starts at index 4 + 19 × k, so field 1 of the first line starts
    // at index 23. It is shorter than 19 characters and uses a small d, and still reads as 2.5.
    const Field fields[] = {
        {"     0.100000000000D+01 0.25d+01", 1, 2.5},
        {"     0.100000000000D+01", 1, nan},   // the line ends before the field
        {"    ", 0, nan},                       // an empty field
        {"     abc", 0, nan},
        {"    -0.5E-3", 0, -0.5e-3},            // cut at the line end
    };
    for (const Field& f : fields) {
        const double v = nav_field(f.line, f.k);
        // NaN is not equal even to itself, so it needs a check of its own.
        if (std::isnan(f.expected)) {
            EXPECT_TRUE(std::isnan(v)) << f.line;
        } else {
            EXPECT_DOUBLE_EQ(v, f.expected) << f.line;
        }
    }
    for (Lang lang : {Lang::En, Lang::Fr}) {
        set_current_lang(lang);
        auto v2 = read_rinex_nav("     2.11           N: GPS NAV DATA                         RINEX VERSION / TYPE\n"
                                 "                                                            END OF HEADER\n");
        ASSERT_FALSE(v2.ok());
        EXPECT_EQ(v2.error(), lang == Lang::En ? "Navigation RINEX v2.11 (v3 expected)." : "Navigation RINEX v2.11 (v3 attendue).");
        // The version is shown as a number, so 2.0 becomes v2. This text has no END OF HEADER
        // line, yet the version is what gets reported.
        auto v2_0 = read_rinex_nav("     2.0            N: GPS NAV DATA                         RINEX VERSION / TYPE\n");
        EXPECT_EQ(v2_0.error(), lang == Lang::En ? "Navigation RINEX v2 (v3 expected)." : "Navigation RINEX v2 (v3 attendue).");
        // Records count only after END OF HEADER. Without that line the good G03 record is not
        // read, and the failure is the one for a file with no usable ephemeris.
        auto no_end = read_rinex_nav("     3.04           N: GNSS NAV DATA    M: MIXED            RINEX VERSION / TYPE\n" +
                                     gps(3, kDate));
        ASSERT_FALSE(no_end.ok());
        EXPECT_EQ(no_end.error(), lang == Lang::En ? "No sane GPS ephemeris in the navigation file."
                                                   : "Aucune éphéméride GPS saine dans le fichier de navigation.");
    }
    set_current_lang(Lang::En);
}

TEST(RinexNav, RealFiles) {
    // One file stands for the whole set of real data: if it is there and another is missing, the
    // test fails instead of skipping.
    if (!std::filesystem::exists(test::realdata_path("gnss/07590920_nav_v3.rnx"))) GTEST_SKIP() << "no real data";
    set_current_lang(Lang::En);
    struct Case {
        const char* file;
        std::string error;  // empty: read
    };
    const Case cases[] = {
        {"gnss/07590920_nav_v3.rnx", ""},
        {"gnss/07590920.05n", "Navigation RINEX v2.1 (v3 expected)."},
        {"gnss/CEDA00USA_R_20182100000_01D_MN.rnx.gz", "No sane GPS ephemeris in the navigation file."},
        {"gnss/BRDC00IGS_R_20201360000_01D_MN.rnx", "No sane GPS ephemeris in the navigation file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto bytes = read_file_bytes(test::realdata_path(c.file));
        ASSERT_TRUE(bytes.ok());
        // Compressed and plain files go through the same call; the cases hold both kinds.
        auto text = rinex_text_from_bytes(*bytes);
        ASSERT_TRUE(text.ok()) << text.error();
        std::vector<std::string> warnings;
        auto r = read_rinex_nav(*text, &warnings);
        if (!c.error.empty()) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), c.error);
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_TRUE(warnings.empty());
        // Without its final line feed the file reads the same, with no warning.
        std::string unended = *text;
        // Ensures that the character taken off is the line feed and not part of the last record.
        ASSERT_EQ(unended.back(), '\n');
        unended.pop_back();
        std::vector<std::string> unended_warnings;
        auto u = read_rinex_nav(unended, &unended_warnings);
        ASSERT_TRUE(u.ok()) << u.error();
        EXPECT_TRUE(unended_warnings.empty()) << unended_warnings.front();
        ASSERT_EQ(u->size(), r->size());
        // Satellites, list lengths and Toe values are compared; the other fields are not.
        for (const auto& [prn, list] : *r) {
            ASSERT_EQ(u->at(prn).size(), list.size());
            for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(u->at(prn)[i].toe, list[i].toe);
        }
        std::size_t records = 0;
        for (const auto& [prn, list] : *r) {
            records += list.size();
            // Starts at 1 to have a previous entry. Equal Toe values are accepted, so two
            // ephemerides of a satellite may share one.
            for (std::size_t i = 1; i < list.size(); ++i) EXPECT_LE(list[i - 1].toe, list[i].toe);
        }
        EXPECT_EQ(r->size(), 28u);
        EXPECT_EQ(records, 162u);
    }
}

}  // namespace
}  // namespace lum
