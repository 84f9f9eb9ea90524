/*
 * Checks read_rinex_obs, and the line and number helpers beside it, mostly on RINEX 2 and 3 texts
 * built in memory. Small builders lay out header records, epoch lines and observation lines in
 * fixed columns; the tests join these, read the text and compare epochs, satellites, codes,
 * warnings and error messages. Many expected messages quote line numbers that follow from how many
 * lines the builders write, so a change to a builder moves them. Message texts are compared word
 * for word, so tests that check them set the language first. One test reads real files where these
 * are present, and another a text with too many lines.
 */
#include "gnss/rinex_obs.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/text.h"
#include "gnss/gunzip.h"
#include "gnss/rinex_load.h"
#include "gnss/rinex_nav.h"
#include "support/lang_guard.h"
#include "support/temp_dir.h"
#include "gnss/rinex_text.h"

namespace lum {
namespace {

// Passed as -kInf and kInf for the time window, so that no epoch is left out because of its time.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Pads the content to 60 columns and puts the label after it. resize cuts as well as pads, so
// content longer than 60 characters would lose its end rather than push the label out of its
// column.
std::string label(std::string content, const std::string& lab) {
    content.resize(60, ' ');
    return content + lab + "\n";
}

std::string v2_header(const std::string& types_line, const std::string& extra = "") {
    return label("     2.11           OBSERVATION DATA    G (GPS)", "RINEX VERSION / TYPE") +
           label("  4789028.4701   176610.0133  4195017.0310", "APPROX POSITION XYZ") + types_line + extra +
           label("", "END OF HEADER");
}

// One RINEX 2 observation line of up to 5 fields (14 columns and 2 flag columns each).
std::string obs_line(const std::vector<std::string>& fields) {
    std::string s;
    for (const std::string& f : fields) {
        std::string v = f;
        // Right-aligns the value: "1.0" gets 11 blanks before it. A value longer than 14
        // characters would not be cut and would shift the fields after it.
        if (v.size() < 14) v.insert(0, 14 - v.size(), ' ');
        s += v + "  ";
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    // With trailing blanks gone, empty fields at the end leave a short line, so the reader has to
    // take absent columns as missing values.
    return s + "\n";
}

// Lays out 26 columns of date, two blanks, the flag at offset 28, the count at offsets 29 to 31
// and the identifiers from offset 32. The date must have exactly 26 characters and each identifier
// three, or what follows moves out of its columns. The count is the size of ids, so blank
// identifiers can serve to set the record count of an event.
std::string v2_epoch(const std::string& date, int flag, const std::vector<std::string>& ids) {
    std::string s = date + "  " + std::to_string(flag);
    std::string n = std::to_string(ids.size());
    // Right-aligns the count in three columns, which needs ids to hold at most 999 entries: with
    // more, the unsigned subtraction would wrap round.
    s += std::string(3 - n.size(), ' ') + n;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // Twelve identifiers fit on a line. The thirteenth starts a continuation line, with 32
        // blanks before it so that it stands under the first.
        if (i != 0 && i % 12 == 0) s += "\n" + std::string(32, ' ');
        s += ids[i];
    }
    return s + "\n";
}

const std::string kDate = " 24  1  1  0  0  0.0000000";  // 2024-01-01 00:00:00
// kDate in seconds from 1970-01-01, the scale in which the reader gives epoch times; an epoch half
// a minute later is kT + 30.
constexpr double kT = 1704067200.0;

// A satellite as it should be read. l2 is empty where no L2 code was found, while l1 is a plain
// number because a satellite without an L1 code is not kept.
struct Expect {
    int prn;
    double l1;
    std::optional<double> l2;
};

void expect_sats(const ObsEpoch& e, const std::vector<Expect>& want) {
    // A failed ASSERT leaves only this helper, not the calling test. It stops the loop from
    // indexing past the end of e.sats.
    ASSERT_EQ(e.sats.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(e.sats[i].prn, want[i].prn) << i;
        EXPECT_EQ(e.sats[i].code_l1, want[i].l1) << i;
        EXPECT_EQ(e.sats[i].code_l2, want[i].l2) << i;
    }
}

TEST(RinexObs, Version2PicksCodesByPriority) {
    // Types C1 L1 L2 P2 P1: P1 before C1, P2 for L2.
    const std::string h = v2_header(label("     5    C1    L1    L2    P2    P1", "# / TYPES OF OBSERV"));
    // G01 has both L1 codes and takes P1, 20000021. G02 has a blank P1 and G03 a zero one, which
    // also counts as missing, so both fall back to C1. " 04", with a blank system letter, is read
    // as GPS satellite 4. R05 and E11 are not wanted, but their lines must still be consumed, or
    // G06 would be given one of them. G06 has a P2 but no L1 code and is left out.
    const std::string body = v2_epoch(kDate, 0, {"G01", "G02", "G03", " 04", "R05", "E11", "G06"}) +
                             obs_line({"20000001.000", "1.0", "2.0", "20000011.000", "20000021.000"}) +
                             obs_line({"20000002.000", "1.0", "2.0", "20000012.000", ""}) +
                             obs_line({"20000003.000", "1.0", "2.0", "", "0.000"}) +
                             obs_line({"20000004.000"}) +
                             obs_line({"20000005.000", "", "", "20000015.000"}) +
                             obs_line({"20000006.000"}) +
                             obs_line({"", "1.0", "2.0", "20000016.000", ""});
    auto r = read_rinex_obs(h + body, -kInf, kInf);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->epochs.size(), 1u);
    EXPECT_EQ(r->epochs[0].time, kT);
    expect_sats(r->epochs[0], {{1, 20000021.0, 20000011.0},
                               {2, 20000002.0, 20000012.0},
                               {3, 20000003.0, std::nullopt},
                               {4, 20000004.0, std::nullopt}});
    // Asserted rather than expected, because the next line dereferences the optional.
    ASSERT_TRUE(r->approx_position);
    EXPECT_EQ((*r->approx_position)[0], 4789028.4701);
}

TEST(RinexObs, Version2LineCountsAndEvents) {
    struct Case {
        const char* name;
        std::string text;
        // Runs in parallel with sats: sats[i] is the satellite count of the epoch at times[i].
        std::vector<double> times;
        std::vector<std::size_t> sats;
    };
    std::vector<Case> cases;
    {
        // 10 types: two lines per satellite; P1 is type 7 (line 1, field 2).
        const std::string h = v2_header(label("    10    L1    L2    C2    S1    S2    D1    D2    P1    C1    P2",
                                              "# / TYPES OF OBSERV"));
        std::string body = v2_epoch(kDate, 0, {"G01", "G02"});
        for (int s = 0; s < 2; ++s) {
            body += obs_line({"1.0", "2.0", "3.0", "4.0", "5.0"});
            // Ten types at five a line put P1, C1 and P2 on this second line. C1 is blank, so the
            // satellite is kept only if the reader finds P1 in the third field.
            body += obs_line({"6.0", "7.0", "2100000" + std::to_string(s) + ".000", "", "2200000" + std::to_string(s) + ".000"});
        }
        cases.push_back({"10 types read 2 lines per satellite", h + body, {kT}, {2}});
    }
    {
        // 15 types continued on a second record: 3 lines per satellite, C1 is type 14.
        const std::string h = v2_header(
            label("    15    L1    L2    C2    S1    S2    D1    D2    L5    S5", "# / TYPES OF OBSERV") +
            label("          D5    L7    S7    D7    P2    C1", "# / TYPES OF OBSERV"));
        // Nine types stand on the first types record and six on the second. Only with both lists
        // joined does C1 fall in the last field of the third line, 21000000 here.
        std::string body = v2_epoch(kDate, 0, {"G09"});
        body += obs_line({"1", "2", "3", "4", "5"}) + obs_line({"6", "7", "8", "9", "10"}) +
                obs_line({"11", "12", "13", "22000000.000", "21000000.000"});
        body += v2_epoch(" 24  1  1  0  0 30.0000000", 0, {"G10"});
        // Short lines still count as lines: the reader has to step over two of them, each with one
        // field, to reach the C1 at the end of the third.
        body += obs_line({"1"}) + obs_line({"6"}) + obs_line({"", "", "", "", "21000001.000"});
        cases.push_back({"15 types read 3 lines per satellite", h + body, {kT, kT + 30}, {1, 1}});
    }
    {
        const std::string h = v2_header(label("     2    C1    P2", "# / TYPES OF OBSERV"));
        std::vector<std::string> ids;
        std::string lines;
        for (int i = 1; i <= 14; ++i) {
            ids.push_back((i < 10 ? "G0" : "G") + std::to_string(i));
            // The observation lines follow only after both identifier lines, so the reader must
            // gather all 14 identifiers before it takes the first of these.
            lines += obs_line({std::to_string(20000000 + i) + ".000", "21000000.000"});
        }
        std::string body = v2_epoch(kDate, 0, ids) + lines;
        // Found only if the continuation line and all 14 observation lines before it were
        // consumed, no more and no fewer.
        body += v2_epoch(" 24  1  1  0  0 30.0000000", 0, {"G01"}) + obs_line({"20000000.000"});
        cases.push_back({"14 satellites: 2 identifiers on the continuation line", h + body, {kT, kT + 30}, {14, 1}});
    }
    {
        const std::string h = v2_header(label("     2    C1    P2", "# / TYPES OF OBSERV"));
        std::string body = v2_epoch(kDate, 0, {"G01"}) + obs_line({"20000000.000"});
        // With flag 4 the count field gives the number of records that follow, not of satellites.
        // Three blank identifiers make it 3.
        body += v2_epoch(" 24  1  1  0  0 30.0000000", 4, {"   ", "   ", "   "});
        // The first skipped record looks like a valid epoch line for G02 and the second like its
        // observation. A reader that dropped the event line without stepping over its records
        // would report an extra epoch at kT + 30.
        body += label(" 24  1  1  0  0 30.0000000  0  1G02", "COMMENT") + label("20000000.000", "COMMENT") +
                label("x", "COMMENT");
        body += v2_epoch(" 24  1  1  0  1  0.0000000", 0, {"G03"}) + obs_line({"20000000.000"});
        cases.push_back({"flag 4 skips its 3 special records", h + body, {kT, kT + 60}, {1, 1}});
    }
    {
        const std::string h = v2_header(label("     2    C1    P2", "# / TYPES OF OBSERV"));
        // The two epochs run backwards in time, and the expected list shows that they stay in file
        // order.
        std::string body = v2_epoch(" 79  1  1  0  0  0.0000000", 0, {"G01"}) + obs_line({"20000000.000"}) +
                           v2_epoch(" 80  1  1  0  0  0.0000000", 0, {"G01"}) + obs_line({"20000000.000"});
        cases.push_back({"year 79 is 2079, 80 is 1980", h + body, {3439756800.0, 315532800.0}, {1, 1}});
    }
    {
        const std::string h = v2_header(label("     2    C1    P2", "# / TYPES OF OBSERV"));
        // Month 13 makes that line no epoch, and its observation line is then passed over too. The
        // epoch at kT, with satellite number 0, is the only one left.
        std::string body = "garbage line\n" + v2_epoch(" 24 13  1  0  0  0.0000000", 0, {"G01"}) +
                           obs_line({"20000000.000"}) + v2_epoch(kDate, 0, {"G00"}) + obs_line({"20000000.000"});
        cases.push_back({"bad lines are dropped and reading goes on; G00 is kept in version 2", h + body, {kT}, {1}});
    }
    {
        // Seconds that do not read drop the epoch line; its observation line is no epoch either.
        const std::string h = v2_header(label("     2    C1    P2", "# / TYPES OF OBSERV"));
        std::string body;
        // Each entry fills the 11 columns of the seconds. "nan" and "-inf" matter because
        // parse_float accepts such words, as FieldParsing shows, so a field that parses is not yet
        // a usable time.
        for (const char* sec : {"  x.0000000", "        nan", "       -inf", "           "})
            body += v2_epoch(std::string(" 24  1  1  0  0") + sec, 0, {"G01"}) + obs_line({"20000000.000"});
        body += v2_epoch(" 24  1  1  0  1  0.0000000", 0, {"G02"}) + obs_line({"20000000.000"});
        cases.push_back({"epoch lines whose seconds do not read are dropped", h + body, {kT + 60}, {1}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = read_rinex_obs(c.text, -kInf, kInf);
        ASSERT_TRUE(r.ok()) << r.error();
        // The sizes must agree before the loop uses positions in c.times to index r->epochs.
        ASSERT_EQ(r->epochs.size(), c.times.size());
        for (std::size_t i = 0; i < c.times.size(); ++i) {
            EXPECT_EQ(r->epochs[i].time, c.times[i]);
            EXPECT_EQ(r->epochs[i].sats.size(), c.sats[i]);
        }
    }
}

std::string v3_header(const std::string& sys_lines) {
    return label("     3.04           OBSERVATION DATA    M", "RINEX VERSION / TYPE") + sys_lines +
           label("", "END OF HEADER");
}

// The identifier comes first, so field i starts at offset 3 + 16 * i, the second value for example
// at 19. Unlike obs_line, this keeps the trailing blanks.
std::string v3_rec(const std::string& id, const std::vector<std::string>& fields) {
    std::string s = id;
    for (const std::string& f : fields) {
        std::string v = f;
        if (v.size() < 14) v.insert(0, 14 - v.size(), ' ');
        s += v + "  ";
    }
    return s + "\n";
}

TEST(RinexObs, Version3MixedFileTakesOnlyGps) {
    // A types record with a blank system letter continues the list of the system above it. If the
    // reader credited the C1W under R or the C2W under E to GPS, it could look for the GPS codes
    // in the wrong columns.
    const std::string h = v3_header(
        label("R    4 C1C L1C C2C L2C", "SYS / # / OBS TYPES") + label("       C1W", "SYS / # / OBS TYPES") +
        label("G    5 L1C C1W C1C C2L C2W", "SYS / # / OBS TYPES") + label("       S1C", "SYS / # / OBS TYPES") +
        label("E    2 C1C L1C", "SYS / # / OBS TYPES") + label("       C2W", "SYS / # / OBS TYPES"));
    // G01 has every code and takes C1C, 20000011, and C2W, 21000011. G02 lacks both of these and
    // falls back to C1W and C2L. R03 and E05 are other systems, G00 is refused here although
    // version 2 keeps it, and G04 has an L2 code but no L1 code. G06 is the single record of a
    // flag 4 event, so it is skipped and kT + 30 gives no epoch.
    const std::string body = "> 2024 01 01 00 00  0.0000000  0  6\n" +
                             v3_rec("G01", {"1.0", "20000001.000", "20000011.000", "21000001.000", "21000011.000"}) +
                             v3_rec("G02", {"1.0", "20000002.000", "", "21000002.000"}) +
                             v3_rec("R03", {"20000003.000", "1.0"}) + v3_rec("G00", {"1.0", "20000000.000"}) +
                             v3_rec("G04", {"1.0", "", "", "21000004.000"}) + v3_rec("E05", {"20000005.000"}) +
                             "> 2024 01 01 00 00 30.0000000  4  1\n" + v3_rec("G06", {"1.0", "20000006.000"}) +
                             "> 2024 01 01 00 01  0.0000000  0  1\n" + v3_rec("G07", {"1.0", "20000007.000"});
    auto r = read_rinex_obs(h + body, -kInf, kInf);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->epochs.size(), 2u);
    EXPECT_FALSE(r->approx_position);
    // C1C before C1W; C2W before C2L; the R and E continuation lines are never taken.
    expect_sats(r->epochs[0], {{1, 20000011.0, 21000011.0}, {2, 20000002.0, 21000002.0}});
    EXPECT_EQ(r->epochs[1].time, kT + 60);
    expect_sats(r->epochs[1], {{7, 20000007.0, std::nullopt}});
}

TEST(RinexObs, WindowAndFailures) {
    const std::string h3 = v3_header(label("G    2 C1C C2W", "SYS / # / OBS TYPES"));
    const std::string e0 = "> 2024 01 01 00 00  0.0000000  0  1\n" + v3_rec("G01", {"20000000.000"});
    const std::string e1 = "> 2024 01 01 00 00 30.0000000  0  1\n" + v3_rec("G01", {"20000000.000"});
    // Gives -1 for a refused text, so that a failure cannot pass for an empty window.
    auto count = [](const std::string& text, double a, double b) {
        auto r = read_rinex_obs(text, a, b);
        return r.ok() ? static_cast<int>(r->epochs.size()) : -1;
    };
    // Both bounds belong to the window: epochs exactly at kT and kT + 30 are counted, while bounds
    // one millisecond further in exclude them. The third call moves only the lower bound and so
    // keeps one.
    EXPECT_EQ(count(h3 + e0 + e1, kT, kT + 30), 2);
    EXPECT_EQ(count(h3 + e0 + e1, kT + 0.001, kT + 29.999), 0);
    EXPECT_EQ(count(h3 + e0 + e1, kT + 0.001, kT + 30), 1);

    struct Case {
        std::string text;
        std::string en, fr;
    };
    // A version 3 epoch record that does not parse fails the read and names the first field at
    // fault, where the version 2 cases above drop the line and go on. "nan" and "-Infinity" are
    // refused as seconds, and a lone "+" is no minute. The last three texts fail on the header
    // alone.
    const Case cases[] = {
        {h3 + "> 2024 13 01 00 00  0.0000000  0  1\n", "epoch: invalid date", "époque : date invalide"},
        {h3 + "> 2024 01 01 00 00 abc  0  1\n", "epoch: second", "époque : seconde"},
        {h3 + "> 2024 01 01 00 00 nan  0  1\n", "epoch: second", "époque : seconde"},
        {h3 + "> 2024 01 01 00 00 -Infinity  0  1\n", "epoch: second", "époque : seconde"},
        {h3 + "> x\n", "epoch: year", "époque : année"},
        {h3 + "> 2024\n", "epoch: month", "époque : mois"},
        {h3 + "> 2024 01 01 00 +\n", "epoch: minute", "époque : minute"},
        {v3_header(label("G    2 L1C C2W", "SYS / # / OBS TYPES")), "No GPS C1 code in the RINEX header.",
         "Aucun code C1 GPS dans l'en-tête RINEX."},
        {v2_header(label("     2    L1    P2", "# / TYPES OF OBSERV")), "No C1/P1 code in the RINEX v2 header.",
         "Aucun code C1/P1 dans l'en-tête RINEX v2."},
        {label("     3.04           N: GNSS NAV DATA    M: MIXED", "RINEX VERSION / TYPE"),
         "RINEX file of type “N” (observations expected).", "Fichier RINEX de type « N » (observations attendues)."},
    };
    for (const Case& c : cases) {
        for (Lang lang : {Lang::En, Lang::Fr}) {
            set_current_lang(lang);
            auto r = read_rinex_obs(c.text, -kInf, kInf);
            ASSERT_FALSE(r.ok()) << c.en;
            EXPECT_EQ(r.error(), lang == Lang::En ? c.en : c.fr);
        }
    }
    // The chosen language outlives the loop, so English is put back for whatever runs next.
    set_current_lang(Lang::En);
    // Two numbers only: no position.
    auto two = read_rinex_obs(label("     2.11           OBSERVATION DATA    G", "RINEX VERSION / TYPE") +
                                  label("  4789028.4701   176610.0133", "APPROX POSITION XYZ") +
                                  label("     1    C1", "# / TYPES OF OBSERV") + label("", "END OF HEADER") +
                                  v2_epoch(kDate, 0, {"G01"}) + obs_line({"20000000.000"}),
                              -kInf, kInf);
    ASSERT_TRUE(two.ok());
    EXPECT_FALSE(two->approx_position);
}

// Files that hold no epoch at all fail with what is wrong, instead of an empty success.
TEST(RinexObs, FilesWithoutEpochsFail) {
    const std::string h2 = v2_header(label("     2    C1    P2", "# / TYPES OF OBSERV"));
    const std::string h3 = v3_header(label("G    2 C1C C2W", "SYS / # / OBS TYPES"));
    // Only END OF HEADER ends the header, so the epoch line and its observation line are taken as
    // header lines too: two records and these two make the 4 in the message.
    const std::string no_end = label("     2.11           OBSERVATION DATA    G (GPS)", "RINEX VERSION / TYPE") +
                               label("     2    C1    P2", "# / TYPES OF OBSERV") + v2_epoch(kDate, 0, {"G01"}) +
                               obs_line({"20000000.000"});
    std::string repeated;
    // Each copy has 4 lines, 8000 in all. The first copy is the header, and none of the 7996 lines
    // after it is an epoch record, although they are well-formed header records.
    for (int i = 0; i < 2000; ++i) repeated += h2;
    struct Case {
        const char* name;
        std::string text;
        std::string en, fr;
    };
    // The long line is 8 MiB without a break after a three-line header, so it counts as one line,
    // number 4.
    const Case cases[] = {
        {"header only", h2, "No epochs in the observation file: nothing follows the header (line 4).",
         "Aucune époque dans le fichier d'observations : rien ne suit l'en-tête (ligne 4)."},
        {"version 3 header only", h3, "No epochs in the observation file: nothing follows the header (line 3).",
         "Aucune époque dans le fichier d'observations : rien ne suit l'en-tête (ligne 3)."},
        {"no END OF HEADER", no_end, "END OF HEADER missing: the header never ends (4 lines read).",
         "END OF HEADER absent : l'en-tête ne se termine pas (4 lignes lues)."},
        {"the header 2000 times", repeated,
         "No epochs in the observation file: none of the 7996 lines after the header (from line 5) is an epoch record.",
         "Aucune époque dans le fichier d'observations : aucune des 7996 lignes après l'en-tête (dès la ligne 5) n'est un "
         "enregistrement d'époque."},
        {"one long line", h3 + std::string(8u << 20, 'x') + "\n",
         "No epochs in the observation file: none of the 1 lines after the header (from line 4) is an epoch record.",
         "Aucune époque dans le fichier d'observations : aucune des 1 lignes après l'en-tête (dès la ligne 4) n'est un "
         "enregistrement d'époque."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (Lang lang : {Lang::En, Lang::Fr}) {
            set_current_lang(lang);
            auto r = read_rinex_obs(c.text, -kInf, kInf);
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), lang == Lang::En ? c.en : c.fr);
        }
    }
    set_current_lang(Lang::En);
    // Epochs outside the window still count: the file is fine, the window empty.
    auto outside = read_rinex_obs(h2 + v2_epoch(kDate, 0, {"G01"}) + obs_line({"20000000.000"}), 0, 1);
    ASSERT_TRUE(outside.ok()) << outside.error();
    EXPECT_TRUE(outside->epochs.empty());
}

// A satellite count that the epoch does not back up is refused, and reading finds the next epoch.
TEST(RinexObs, EpochClaimingMoreSatellitesThanItListsIsLeftOut) {
    const std::string h2 = v2_header(label("     2    C1    P2", "# / TYPES OF OBSERV"));
    std::string bad = v2_epoch(" 24  1  1  0  0 30.0000000", 0, {"G01", "G02"});
    // Offsets 29 to 31 are where v2_epoch writes the count, so the line still lists two satellites
    // but now claims 999.
    bad.replace(29, 3, "999");
    const std::string good1 = v2_epoch(kDate, 0, {"G01", "G02"}) + obs_line({"20000001.000"}) + obs_line({"20000002.000"});
    const std::string good2 = v2_epoch(" 24  1  1  0  1  0.0000000", 0, {"G03"}) + obs_line({"20000003.000"});
    std::string later;
    // The twenty copies take 40 lines, far fewer than 999 satellites need, so a reader that
    // trusted the count would swallow them all. Epochs with the same time are kept, not merged:
    // good1 and these make 21.
    for (int i = 0; i < 20; ++i) later += good2;
    set_current_lang(Lang::En);
    auto r = read_rinex_obs(h2 + good1 + bad + obs_line({"20000001.000"}) + obs_line({"20000002.000"}) + later, -kInf, kInf);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->epochs.size(), 21u);
    EXPECT_EQ(r->epochs[1].time, kT + 60);
    EXPECT_EQ(r->warnings, std::vector<std::string>{"Line 8: epoch claiming 999 satellites it does not list; left out."});

    // Version 3: the count runs into the next epoch record.
    const std::string h3 = v3_header(label("G    2 C1C C2W", "SYS / # / OBS TYPES"));
    // G01, the one record this epoch does list, is dropped with it: only the 20 epochs at minutes
    // 10 to 29 remain.
    std::string v3 = h3 + "> 2024 01 01 00 00  0.0000000  0 999\n" + v3_rec("G01", {"20000001.000"});
    for (int i = 0; i < 20; ++i)
        v3 += "> 2024 01 01 00 " + std::to_string(10 + i) + "  0.0000000  0  1\n" + v3_rec("G02", {"20000002.000"});
    auto r3 = read_rinex_obs(v3, -kInf, kInf);
    ASSERT_TRUE(r3.ok()) << r3.error();
    EXPECT_EQ(r3->epochs.size(), 20u);
    EXPECT_EQ(r3->warnings, std::vector<std::string>{"Line 4: epoch claiming 999 satellites it does not list; left out."});
}

TEST(RinexObs, ValuesThatAreNotNumbersAreMissingWithAWarning) {
    const std::string h2 = v2_header(label("     2    P1    C1", "# / TYPES OF OBSERV"));
    const std::string body = v2_epoch(kDate, 0, {"G01", "G02", "G03", "G04"}) + obs_line({"nan", "20000001.000"}) +
                             obs_line({"inf", "-infinity"}) + obs_line({"2.0e7x", ""}) + obs_line({"20000004.000"});
    set_current_lang(Lang::En);
    auto r = read_rinex_obs(h2 + body, -kInf, kInf);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->epochs.size(), 1u);
    expect_sats(r->epochs[0], {{1, 20000001.0, std::nullopt}, {4, 20000004.0, std::nullopt}});
    EXPECT_EQ(r->warnings, (std::vector<std::string>{"Line 6: observation “nan” of G01 is not a number; left out.",
                                                     "Line 7: observation “inf” of G02 is not a number; left out.",
                                                     "Line 7: observation “-infinity” of G02 is not a number; left out.",
                                                     "Line 8: observation “2.0e7x” of G03 is not a number; left out."}));
    // However many, the warnings stay few.
    std::string many = v2_epoch(kDate, 0, {"G01"}) + obs_line({"nan"});
    std::string text = h2;
    for (int i = 0; i < 500; ++i) text += many;
    auto flood = read_rinex_obs(text, -kInf, kInf);
    ASSERT_TRUE(flood.ok());
    // The 500 epochs give one warning each. The list keeps the first kMaxWarnings and adds one
    // summary line; with 50 kept, 450 are left to count there.
    ASSERT_EQ(flood->warnings.size(), gnss::ReadWarnings::kMaxWarnings + 1);
    EXPECT_EQ(flood->warnings.back(), "… and 450 more warnings.");
}

// Three satellites per epoch; version 2 with 6 types writes two lines per satellite.
std::string two_epochs(bool v3) {
    // Both forms hold epochs at kT and kT + 30 with the same codes: version 2 in 4 + 2 * 7 = 18
    // lines, version 3 in 3 + 2 * 4 = 11. Later tests cut the text at fixed line counts, so this
    // layout is part of what they expect.
    std::string t;
    if (v3) {
        t = v3_header(label("G    4 C1C L1C C2W L2W", "SYS / # / OBS TYPES"));
        for (const char* date : {"> 2024 01 01 00 00  0.0000000  0  3", "> 2024 01 01 00 00 30.0000000  0  3"}) {
            t += std::string(date) + "\n";
            for (int s = 1; s <= 3; ++s)
                t += v3_rec("G0" + std::to_string(s), {std::to_string(21000000 + s) + ".125", "1.0", "22000000.250", "2.0"});
        }
    } else {
        // Both codes stand on a satellite's first line and the second holds only S2. Losing the
        // second line therefore loses no code, yet the satellite must count as incomplete.
        t = v2_header(label("     6    L1    L2    C1    P2    S1    S2", "# / TYPES OF OBSERV"));
        for (const std::string& date : {kDate, std::string(" 24  1  1  0  0 30.0000000")}) {
            t += v2_epoch(date, 0, {"G01", "G02", "G03"});
            for (int s = 1; s <= 3; ++s)
                t += obs_line({"1.0", "2.0", std::to_string(21000000 + s) + ".125", "22000000.250", "45.0"}) + obs_line({"40.0"});
        }
    }
    return t;
}

// Compares without tolerance, since both files are read from the same digits. The size checks come
// first because b is indexed by positions in a.
void expect_same_epochs(const ObsFile& a, const ObsFile& b) {
    ASSERT_EQ(a.epochs.size(), b.epochs.size());
    for (std::size_t e = 0; e < a.epochs.size(); ++e) {
        ASSERT_EQ(a.epochs[e].time, b.epochs[e].time);
        ASSERT_EQ(a.epochs[e].sats.size(), b.epochs[e].sats.size()) << "epoch " << e;
        for (std::size_t k = 0; k < a.epochs[e].sats.size(); ++k) {
            EXPECT_EQ(a.epochs[e].sats[k].prn, b.epochs[e].sats[k].prn);
            EXPECT_EQ(a.epochs[e].sats[k].code_l1, b.epochs[e].sats[k].code_l1);
            EXPECT_EQ(a.epochs[e].sats[k].code_l2, b.epochs[e].sats[k].code_l2);
        }
    }
}

TEST(RinexObs, TextCutShortLosesSatellitesOnlyWithAWarning) {
    for (bool v3 : {false, true}) {
        SCOPED_TRACE(v3 ? "v3" : "v2");
        const std::string text = two_epochs(v3);
        auto full = read_rinex_obs(text, -kInf, kInf);
        ASSERT_TRUE(full.ok()) << full.error();
        ASSERT_EQ(full->epochs.size(), 2u);
        EXPECT_TRUE(full->warnings.empty());
        // Cut anywhere: refused, warned, or read as the complete file's first epochs. A last line
        // counts with or without its line feed, so a cut inside it that leaves a shorter but
        // well-formed record reads as that record: only the cut line's satellite may differ.
        std::size_t told = 0, inside_a_line = 0;
        // Tries every prefix, from the empty text to the one that lacks only the final line feed.
        for (std::size_t cut = 0; cut < text.size(); ++cut) {
            const std::string cut_text = text.substr(0, cut);
            auto r = read_rinex_obs(cut_text, -kInf, kInf);
            // The empty text has to be refused here, because text[cut - 1] below needs a cut of at
            // least 1.
            if (!r) continue;
            if (!r->warnings.empty()) {
                ++told;
                continue;
            }
            SCOPED_TRACE(::testing::Message() << "cut at " << cut);
            const bool unended = text[cut - 1] != '\n';
            if (unended) {
                ++inside_a_line;
                // Adding the line feed must change nothing, as a last line reads the same with and
                // without one.
                auto ended = read_rinex_obs(cut_text + "\n", -kInf, kInf);
                ASSERT_TRUE(ended.ok()) << ended.error();
                EXPECT_TRUE(ended->warnings.empty());
                expect_same_epochs(*ended, *r);
            }
            ASSERT_LE(r->epochs.size(), 2u);
            for (std::size_t e = 0; e < r->epochs.size(); ++e) {
                const ObsEpoch& a = r->epochs[e];
                const bool cut_line_here = unended && e + 1 == r->epochs.size();
                ASSERT_EQ(a.time, full->epochs[e].time);
                // Without a warning, each satellite the epoch claims has its lines, so only the
                // third can be cut. It may lose its code and be dropped, or keep a shorter number:
                // "21000003.125" cut after "2100" can read as 2100. The loop below therefore skips
                // k == 2 in this epoch.
                if (cut_line_here) ASSERT_GE(a.sats.size(), 2u);
                else ASSERT_EQ(a.sats.size(), 3u);
                for (std::size_t k = 0; k < a.sats.size() && !(cut_line_here && k == 2); ++k) {
                    EXPECT_EQ(a.sats[k].prn, full->epochs[e].sats[k].prn);
                    EXPECT_EQ(a.sats[k].code_l1, full->epochs[e].sats[k].code_l1);
                }
            }
        }
        // Shows that both kinds of cut did occur; otherwise a reader that refused every shortened
        // text would pass.
        EXPECT_GT(told, 0u);
        EXPECT_GT(inside_a_line, 0u);
    }
}

TEST(RinexObs, EpochCutShortByTheEndOfTheFileIsNamed) {
    test::LangGuard en(Lang::En);
    constexpr std::size_t kWhole = std::string::npos;
    struct Case {
        const char* what;
        bool v3;
        // For example, 16 lines and 40 characters of the 17th keep G01 and G02 of the second epoch
        // whole and end inside the C1 value of G03, hence 2 of 3.
        std::size_t lines;       // of the complete text, kept whole
        std::size_t tail_chars;  // then this much of the next line (kWhole: all of it), without its line end
        // When the second epoch yields no satellite, the last epoch read is the first one. That is
        // why some cases expect 3 beside a warning of 0 of 3.
        std::size_t sats;        // of the last epoch read
        std::string warning;     // the only one, or none
    };
    // Version 2: a header of 4 lines, epochs on lines 5 and 12, two lines per satellite.
    // Version 3: a header of 3 lines, epochs on lines 4 and 8, one line per satellite.
    const Case cases[] = {
        {"v2, one satellite of three", false, 7, 0, 1, "Line 5: the file ends inside this epoch; 1 of its 3 satellites read."},
        {"v2, inside a value", false, 16, 40, 2, "Line 12: the file ends inside this epoch; 2 of its 3 satellites read."},
        {"v2, the next epoch line alone", false, 11, kWhole, 3, "Line 12: the file ends inside this epoch; 0 of its 3 satellites read."},
        {"v2, inside the next epoch line, which is then no epoch record", false, 11, 20, 3, ""},
        {"v2, the last satellite's last line without its line end", false, 17, kWhole, 3, ""},
        {"v3, one record of three", true, 5, 0, 1, "Line 4: the file ends inside this epoch; 1 of its 3 satellites read."},
        {"v3, the next epoch line alone", true, 7, kWhole, 3, "Line 8: the file ends inside this epoch; 0 of its 3 satellites read."},
        {"v3, the last record without its line end", true, 10, kWhole, 3, ""},
        // An event of two comment records after the first epoch, on line 12 (version 2) or 8 (version 3).
        {"v2, inside an event", false, 12, 0, 3, "Line 12: the file ends inside the 2 records of this event."},
        {"v3, inside an event", true, 8, 0, 3, "Line 8: the file ends inside the 2 records of this event."},
    };
    auto with_event = [](bool v3) {
        std::string t = two_epochs(v3);
        std::size_t at = 0;
        // Each step moves at to the start of the next line, so it ends just past the header and
        // the first epoch: 3 + 4 = 7 lines or 4 + 7 = 11. The second epoch is left out of the
        // result.
        for (int l = 0; l < (v3 ? 7 : 11); ++l) at = t.find('\n', at) + 1;
        const std::string event = v3 ? "> 2024 01 01 00 00 10.0000000  4  2\n"
                                     : v2_epoch(" 24  1  1  0  0 10.0000000", 4, {"   ", "   "});
        // The event is complete here. The cut comes later, from the case's line count, right after
        // the event line, so neither of its two records is left.
        return t.substr(0, at) + event + label("a comment", "COMMENT") + label("another", "COMMENT");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The wording of the case name picks the text: only names that end in "event" get the one
        // with the event, so renaming a case can change what is read.
        const std::string text = std::string(c.what).ends_with("event") ? with_event(c.v3) : two_epochs(c.v3);
        std::size_t at = 0;
        for (std::size_t l = 0; l < c.lines; ++l) at = text.find('\n', at) + 1;
        // The distance to the next line feed leaves that line feed out, so kWhole keeps all of the
        // line but not its end.
        const std::size_t tail = c.tail_chars == kWhole ? text.find('\n', at) - at : c.tail_chars;
        auto r = read_rinex_obs(text.substr(0, at + tail), -kInf, kInf);
        ASSERT_TRUE(r.ok()) << r.error();
        ASSERT_FALSE(r->epochs.empty());
        EXPECT_EQ(r->epochs.back().sats.size(), c.sats);
        EXPECT_EQ(r->warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
    }
    test::LangGuard fr(Lang::Fr);
    const std::string text = two_epochs(false);
    auto r = read_rinex_obs(text.substr(0, text.rfind('\n', text.size() - 2) + 1), -kInf, kInf);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->warnings, std::vector<std::string>{"Ligne 12 : le fichier se termine dans cette époque, 2 satellite(s) sur 3 lu(s)."});
}

TEST(RinexObs, RealFiles) {
    // Looks for this one file only. Where it exists the others are expected as well, and a missing
    // one fails at the read below.
    if (!std::filesystem::exists(test::realdata_path("gnss/07590920.05o"))) GTEST_SKIP() << "no real data";
    set_current_lang(Lang::En);
    struct Case {
        const char* file;
        // Empty for a file that must read. Otherwise only the error is compared and the figures
        // after it are not used.
        std::string error;
        std::size_t epochs;
        double first, last;
        // Zero leaves the count of the first epoch unchecked.
        std::size_t first_sats;
        int prn;
        double l1, l2;
    };
    // The times agree with the epoch counts: 2879 steps of 30 s make 86370 s, and 69 steps of 15 s
    // make 1035 s. The third file ends 5 ms past its 119 steps of 30 s.
    const Case cases[] = {
        {"gnss/york0440.15d", "", 2880, 1423785600.0, 1423785600.0 + 86370.0, 10, 7, 24482102.132, 24482104.087},
        {"gnss/P43300USA_R_20190012056_17M_15S_MO.crx", "", 70, 1546376205.0, 1546377240.0, 0, 1, 24689619.566,
         24689621.833},
        {"gnss/07590920.05o", "", 120, 1112400000.0, 1112403570.005, 0, 3, 24767686.375, 24767684.822},
        {"gnss/CEDA00USA_R_20182100000_23H_15S_MO.rnx.gz", "No GPS C1 code in the RINEX header.", 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto bytes = read_file_bytes(test::realdata_path(c.file));
        ASSERT_TRUE(bytes.ok());
        // Takes the plain, Compact RINEX and gzip files of the table alike, so read_rinex_obs is
        // given plain text in each case.
        auto text = rinex_text_from_bytes(*bytes);
        ASSERT_TRUE(text.ok()) << text.error();
        auto r = read_rinex_obs(*text, -kInf, kInf);
        if (!c.error.empty()) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), c.error);
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.error();
        // The streamed part is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(r->warnings.empty()) << r->warnings.front();
        // Many writers end a file without a final line feed: its last line still counts, in a
        // Compact RINEX file too.
        {
            std::vector<std::uint8_t> unended = *bytes;
            // Makes sure that the byte removed next is a line end and not data. The gzip file does
            // not get this far, as its expected error ends its round above.
            ASSERT_EQ(unended.back(), '\n');
            unended.pop_back();
            // A file with CR LF line ends loses both characters, so that its last line has no
            // trace of a line end.
            if (unended.back() == '\r') unended.pop_back();
            auto restored = rinex_text_from_bytes(unended);
            ASSERT_TRUE(restored.ok()) << restored.error();
            auto u = read_rinex_obs(*restored, -kInf, kInf);
            ASSERT_TRUE(u.ok()) << u.error();
            EXPECT_TRUE(u->warnings.empty()) << u->warnings.front();
            expect_same_epochs(*u, *r);
        }
        ASSERT_EQ(r->epochs.size(), c.epochs);
        EXPECT_EQ(r->epochs.front().time, c.first);
        // A fraction such as .005 has no exact binary form, so the last time is compared to within
        // a microsecond.
        EXPECT_NEAR(r->epochs.back().time, c.last, 1e-6);
        if (c.first_sats) {
            EXPECT_EQ(r->epochs.front().sats.size(), c.first_sats);
        }
        const SatObs& s = r->epochs.front().sats.front();
        EXPECT_EQ(s.prn, c.prn);
        EXPECT_EQ(s.code_l1, c.l1);
        // An empty optional is unequal to any number, so this also checks that an L2 code was
        // found.
        EXPECT_EQ(s.code_l2, c.l2);
    }
}

TEST(RinexText, FieldParsing) {
    using namespace gnss;
    // Values outside the range of the target type are refused, not wrapped: 255 fits std::uint8_t,
    // 256 and -1 do not. The std::int64_t checks go to the limits, where the lowest value is read
    // and one more than the highest is not.
    EXPECT_EQ(parse_integer<std::uint8_t>("255"), 255);
    EXPECT_FALSE(parse_integer<std::uint8_t>("256"));
    EXPECT_FALSE(parse_integer<std::uint8_t>("-1"));
    EXPECT_EQ(parse_integer<std::int64_t>("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_FALSE(parse_integer<std::int64_t>("9223372036854775808"));
    // Blanks around the number and one leading plus sign are accepted. A sign alone, an empty text
    // or a blank between digits is not.
    EXPECT_EQ(parse_integer<std::int32_t>(" +12 "), 12);
    EXPECT_FALSE(parse_integer<std::int32_t>("+"));
    EXPECT_FALSE(parse_integer<std::int32_t>(""));
    EXPECT_FALSE(parse_integer<std::int32_t>("1 2"));
    EXPECT_EQ(parse_float(" +1.5e3 "), 1500.0);
    EXPECT_EQ(parse_float("-.5"), -0.5);
    // These words parse as floating-point values, so a caller that needs a finite number must
    // check for that itself.
    EXPECT_TRUE(std::isnan(*parse_float("nan")));
    EXPECT_TRUE(std::isinf(*parse_float("-inf")));
    EXPECT_FALSE(parse_float("1.2.3"));
    EXPECT_FALSE(parse_float("+-1"));
    EXPECT_FALSE(parse_float(""));
    // A line feed ends a line rather than separating two, so "a\n" is one line. The empty line
    // between b and c counts, which makes 4.
    EXPECT_EQ(split_lines("a\r\nb\n\nc").size(), 4u);
    EXPECT_EQ(split_lines("a\n").size(), 1u);
    EXPECT_TRUE(split_lines("").empty());
}

// The compact index gives the lines split_lines gives.
TEST(RinexText, LineIndexMatchesSplitLines) {
    // The texts cover the awkward line ends: none at all, a carriage return at the very end, two
    // before a line feed, and runs of empty lines. Both ways of splitting must agree on where a
    // carriage return belongs.
    for (std::string_view text : {"", "a", "a\n", "a\r\nb\n\nc", "\r\n\r", "x\r", "\n\n\n", "one\r\r\ntwo\n"}) {
        const gnss::LineIndex index(text);
        const auto lines = gnss::split_lines(text);
        ASSERT_EQ(index.size(), lines.size()) << text;
        for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(index[i], lines[i]) << text << " line " << i;
    }
}

// A text of millions of empty lines, a few hundred kilobytes of gzip, is refused before its lines
// are indexed rather than taking many times its size.
TEST(RinexText, TooManyLinesAreRefusedBeforeTheyAreIndexed) {
    test::LangGuard en(Lang::En);
    const std::string header = v3_header("G    1 C1C                                                  SYS / # / OBS TYPES\n");
    // The line feeds add kMaxRinexLines empty lines to the three of the header, so the text is
    // three lines over the limit.
    const std::string many = header + std::string(gnss::kMaxRinexLines, '\n');
    const std::string message = "File too large to read (over 16000000 lines or 4 GB).";
    // The text holds no epoch either, so getting this message instead of the one about missing
    // epochs shows that the size is checked first.
    EXPECT_EQ(read_rinex_obs(many, -1e300, 1e300).error(), message);
    EXPECT_EQ(read_rinex_nav(many).error(), message);
    // This prefix is kMaxRinexLines characters long. A line takes at least one character, so it
    // cannot hold more lines than the limit and must be accepted.
    EXPECT_FALSE(gnss::rinex_text_too_large(std::string_view(many).substr(0, many.size() - header.size())));
    test::LangGuard fr(Lang::Fr);
    EXPECT_EQ(read_rinex_obs(many, -1e300, 1e300).error(), "Fichier trop volumineux pour être lu (plus de 16000000 lignes ou de 4 Go).");
}

}  // namespace
}  // namespace lum
