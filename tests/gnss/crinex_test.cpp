/*
 * Checks the decoding of Compact RINEX text back into plain RINEX, from a single difference field
 * up to whole files of both supported layouts, v1 and v3. The first tests call the field, record
 * and satellite-list functions directly; the others build a compact text by hand or with a seeded
 * generator, restore it, and compare either the restored lines or what read_rinex_obs makes of
 * them. Going through that reader shows that the restored text keeps its line count and columns in
 * step. Error messages depend on a global language, so the tests that switch it set English again
 * as their last language change.
 */
#include "gnss/crinex.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "base/text.h"
#include "gnss/rinex_obs.h"
#include "gnss/rinex_text.h"
#include "support/crinex_writer.h"

namespace lum {
namespace {

// Given as both ends of the time range of read_rinex_obs, so that no epoch is left out of a
// comparison.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Builds one header line: the content is padded, or cut, to 60 columns so that the label starts in
// column 61, where RINEX readers look for it. A content longer than 60 characters loses its end
// without notice.
std::string label(std::string content, const std::string& lab) {
    content.resize(60, ' ');
    return content + lab + "\n";
}

const std::string kV1Start = label("1.0                 COMPACT RINEX FORMAT", "CRINEX VERS   / TYPE") +
                             label("RNX2CRX ver.4.0.6", "CRINEX PROG / DATE") +
                             label("     2.11           OBSERVATION DATA    G (GPS)", "RINEX VERSION / TYPE");
const std::string kV3Start = label("3.0                 COMPACT RINEX FORMAT", "CRINEX VERS   / TYPE") +
                             label("RNX2CRX ver.4.0.6", "CRINEX PROG / DATE") +
                             label("     3.04           OBSERVATION DATA    M", "RINEX VERSION / TYPE");

// Gives a complete v1 header for a one-digit number of types. The count ends in column 6 and each
// code takes 6 more, so nine codes fill the 60 columns exactly (6 + 9 * 6); a two-digit count
// would shift the codes by one column.
std::string v1_header(int types) {
    std::string l = "     " + std::to_string(types);
    for (int i = 0; i < types && i < 9; ++i) l += i == 0 ? "    C1" : i == 1 ? "    P2" : "    L" + std::to_string(i);
    return kV1Start + label(l, "# / TYPES OF OBSERV") + label("", "END OF HEADER");
}

// The body lines after the copied header.
std::vector<std::string> body_lines(const std::string& restored) {
    std::vector<std::string> out;
    bool body = false;
    for (std::string_view l : gnss::split_lines(restored)) {
        // Tested before the flag is set below, so that the END OF HEADER line itself is not part
        // of the result. A text without that line gives an empty list, which the test of a header
        // cut short relies on.
        if (body) out.emplace_back(l);
        if (gnss::header_label(l) == "END OF HEADER") body = true;
    }
    return out;
}

// Feeds the fields of each case to one DiffState in turn, since the meaning of a difference
// depends on the fields before it. A nullopt stands for a field that restores no value.
TEST(DecodeDiffField, OrdersInitialisationsAndDamage) {
    struct Step {
        std::string field;
        std::optional<std::int64_t> value;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        unsigned order;
    };
    // In the third-order case the order in use grows by one with each field: 100, then 100 + 3 =
    // 103, then the first difference becomes 3 + 3 = 6 and gives 109, then the second stays 3, the
    // first becomes 9 and gives 118. The second-order case works alike: 10, 15, then 5 + 1 = 6
    // gives 21, as if the two blank fields had not been there.
    const Case cases[] = {
        {"third order", {{"3&100", 100}, {"3", 103}, {"3", 109}, {"0", 118}}, 3},
        {"empty order means 3", {{"&5000", 5000}, {"1", 5001}}, 3},
        {"order above 9 is 9", {{"12&5000", 5000}}, 9},
        {"order 0 is 1", {{"0&5000", 5000}, {"2", 5002}, {"2", 5004}}, 1},
        {"a difference before any initialisation", {{"-7", std::nullopt}, {"1&10", 10}, {"-7", 3}}, 1},
        {"an empty field keeps the state", {{"2&10", 10}, {"5", 15}, {"", std::nullopt}, {"  ", std::nullopt}, {"1", 21}}, 2},
        {"an unparsable field keeps the state", {{"1&10", 10}, {"x", std::nullopt}, {"3&", std::nullopt}, {"1", 11}}, 1},
        {"blanks around both parts", {{" 2 & -40 ", -40}, {"+4", -36}}, 2},
        {"wraps on overflow", {{"1&9223372036854775807", std::numeric_limits<std::int64_t>::max()},
                               {"1", std::numeric_limits<std::int64_t>::min()}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiffState s;
        for (const Step& st : c.steps) EXPECT_EQ(decode_diff_field(s, st.field), st.value) << st.field;
        // The order is checked after the last step, which also shows that a damaged initialisation
        // changes nothing: after \"1&10\" the field \"3&\" has no value, and the order stays 1
        // rather than becoming 3.
        EXPECT_EQ(s.order, c.order);
    }
}

TEST(ApplyTextDiff, BlanksKeepAmpersandBlanksOthersReplace) {
    const std::string rec = " 15  2 13  0  0  0.0000000  0 10G07G27";
    struct Case {
        std::string diff, expected;
    };
    // Columns count from 0. Column 15 is a blank that becomes 1, and column 7 is the 1 of 13,
    // which the ampersand blanks out. A difference longer than the record extends it, and its
    // blanks beyond the old end are kept as padding before the x.
    const Case cases[] = {
        {std::string(15, ' ') + "1", " 15  2 13  0  01 0.0000000  0 10G07G27"},
        {"       &", " 15  2  3  0  0  0.0000000  0 10G07G27"},
        {std::string(rec.size(), ' ') + "G09", rec + "G09"},
        {"", rec},
        {std::string(rec.size() + 2, ' ') + "x", rec + "  x"},
    };
    for (const Case& c : cases) EXPECT_EQ(apply_text_diff(rec, c.diff), c.expected) << "[" << c.diff << "]";
    // Characters, not bytes.
    EXPECT_EQ(apply_text_diff("é b", "  c"), "é c");
    // The other direction: one two-byte character of the difference replaces one character of the
    // record. Counted in bytes, the case above would put the c on the blank and leave the b behind
    // it.
    EXPECT_EQ(apply_text_diff("ab", " é"), "aé");
}

TEST(RinexSatList, IdentifiersInsideTheRecord) {
    // The count says 3, but the record ends inside the third identifier. The two characters G1 are
    // not a whole identifier and are dropped, so the list can be shorter than the count.
    const std::string v1 = " 15  2 13  0  0  0.0000000  0  3G07G27G1";
    const auto ids = rinex_sat_list(v1, 3, false);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0], "G07");
    EXPECT_EQ(ids[1], "G27");
    // Identifiers start after 41 characters here, against 32 in the v1 record above, which is why
    // the function needs to know the layout. The blank in R 5 is returned as written, not turned
    // into a zero.
    const std::string v3 = "> 2019 01 01 20 56 45.0000000  0  2      G01R 5";
    const auto ids3 = rinex_sat_list(v3, 2, true);
    ASSERT_EQ(ids3.size(), 2u);
    EXPECT_EQ(ids3[1], "R 5");
}

TEST(ReadCrinex, RestoresLayoutsOfTheRinexText) {
    // 14 satellites: identifiers on two lines; 7 types: two observation lines per satellite.
    std::string epoch = "&19  1  1  0  0  0.0000000  0 14";
    std::string data;
    // Only the first satellite initialises its seven streams. The others carry a lone difference
    // with nothing to add it to.
    for (int i = 1; i <= 14; ++i) {
        epoch += (i < 10 ? "G0" : "G") + std::to_string(i);
        data += i == 1 ? "3&20000000123 3&-7 3&1 3&2 3&3 3&4 3&5\n" : "-7\n";
    }
    // The empty line after the epoch record is the receiver clock line. It must be there even
    // without a clock value, or the first data line would be taken for it.
    auto r = read_crinex_v1(v1_header(7) + epoch + "\n\n" + data);
    ASSERT_TRUE(r.ok()) << r.error();
    const auto lines = body_lines(*r);
    // Two lines for the epoch record, then two observation lines for each of the 14 satellites.
    ASSERT_EQ(lines.size(), 2u + 14 * 2);
    // The ampersand that starts a full v1 record comes back as a blank. Twelve identifiers fit on
    // the line, and the other two go to a continuation line indented by 32 columns, under the
    // first identifier.
    EXPECT_EQ(lines[0], " 19  1  1  0  0  0.0000000  0 14G01G02G03G04G05G06G07G08G09G10G11G12");
    EXPECT_EQ(lines[1], std::string(32, ' ') + "G13G14");
    // Streams are integers in thousandths, so 20000000123 is written as 20000000.123. Each value
    // takes 14 columns and two flag columns, five values to a line; blanks at the end of a line
    // are not written.
    EXPECT_EQ(lines[2], "  20000000.123          -0.007           0.001           0.002           0.003");
    EXPECT_EQ(lines[3], "         0.004           0.005");
    // A difference before any initialisation restores nothing: the whole record is blank.
    EXPECT_EQ(lines[4], "");
    // The second blank line matters as much as the first: the reader takes a fixed number of lines
    // per satellite, and a missing one would shift all that follows.
    EXPECT_EQ(lines[5], "");

    // Compact RINEX 3: one line per satellite; a system without a type count writes the identifier alone.
    const std::string v3 = kV3Start + label("G    2 C1C C2W", "SYS / # / OBS TYPES") + label("", "END OF HEADER") +
                           "> 2019 01 01 20 56 45.0000000  0  2      G01J07\n\n3&24689619566 3&24689621833\n1&5 1&6\n";
    auto r3 = read_crinex_v3(v3);
    ASSERT_TRUE(r3.ok()) << r3.error();
    const auto l3 = body_lines(*r3);
    ASSERT_EQ(l3.size(), 3u);
    // The identifiers leave the epoch line, as RINEX 3 writes each of them at the head of its own
    // satellite line.
    EXPECT_EQ(l3[0], "> 2019 01 01 20 56 45.0000000  0  2");
    EXPECT_EQ(l3[1], "G01  24689619.566    24689621.833");
    // The header declares types for G only. The data line of J07 is still consumed, but its two
    // values have no columns to go to.
    EXPECT_EQ(l3[2], "J07");
}

TEST(ReadCrinex, EventEpochsHaveNoClockLineAndTouchNoState) {
    // The event's two records follow its epoch line at once; the next epoch continues the streams.
    const std::string text = v1_header(2) +
                             "&19  1  1  0  0  0.0000000  0  1G01\n\n3&20000000000 3&21000000000\n"
                             "&19  1  1  0  0 15.0000000  4  2\n"
                             "first special record\n"
                             "                                                            COMMENT\n"
                             "&19  1  1  0  0 30.0000000  0  1G01\n\n1000 2000\n";
    auto r = read_crinex_v1(text);
    ASSERT_TRUE(r.ok()) << r.error();
    const auto lines = body_lines(*r);
    // Two lines for the first epoch, three for the event and its records, two for the last epoch.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[2], " 19  1  1  0  0 15.0000000  4  2");
    EXPECT_EQ(lines[3], "first special record");
    EXPECT_EQ(lines[4], "                                                            COMMENT");
    // The streams go on from the first epoch: 20000000000 + 1000 and 21000000000 + 2000. Had the
    // event reset them, these fields would be differences without a start and the line would be
    // blank.
    EXPECT_EQ(lines[6], "  20000001.000    21000002.000");
    auto obs = read_rinex_obs(*r, -kInf, kInf);
    ASSERT_TRUE(obs.ok()) << obs.error();
    // The event is not counted as an epoch by the reader, so index 1 below is the epoch after it.
    ASSERT_EQ(obs->epochs.size(), 2u);
    EXPECT_EQ(obs->epochs[1].sats[0].code_l1, 20000001.0);

    const std::string v3 = kV3Start + label("G    2 C1C C2W", "SYS / # / OBS TYPES") + label("", "END OF HEADER") +
                           "> 2019 01 01 20 56 45.0000000  0  1      G01\n\n3&24689619566 3&24689621833\n"
                           "> 2019 01 01 20 57 00.0000000  4  1\n"
                           "                                                            COMMENT\n"
                           "> 2019 01 01 20 57 15.0000000  0  1      G01\n\n1 2\n";
    auto r3 = read_crinex_v3(v3);
    ASSERT_TRUE(r3.ok()) << r3.error();
    auto obs3 = read_rinex_obs(*r3, -kInf, kInf);
    ASSERT_TRUE(obs3.ok()) << obs3.error();
    ASSERT_EQ(obs3->epochs.size(), 2u);
    // The v3 stream also continues across the event: 24689621833 + 2, in thousandths.
    EXPECT_EQ(obs3->epochs[1].sats[0].code_l2, 24689621.835);
}

TEST(ReadCrinex, ShortEpochRecordWritesTheRestoredCount) {
    // The record announces 3 satellites but holds 2 identifiers: the reader must take 2 records.
    struct Case {
        bool v3;
        std::string text;
    };
    const Case cases[] = {
        {false, v1_header(2) + "&19  1  1  0  0  0.0000000  0  3G01G02\n\n3&20000000000 3&21000000000\n"
                               "3&20000000001 3&21000000001\n"
                               "&19  1  1  0  0 30.0000000  0  1G03\n\n3&20000000003 3&21000000003\n"},
        {true, kV3Start + label("G    2 C1C C2W", "SYS / # / OBS TYPES") + label("", "END OF HEADER") +
                   "> 2019 01 01 00 00  0.0000000  0  3      G01G02\n\n3&20000000000 3&21000000000\n"
                   "3&20000000001 3&21000000001\n"
                   "> 2019 01 01 00 00 30.0000000  0  1      G03\n\n3&20000000003 3&21000000003\n"},
    };
    // If the announced 3 were copied into the restored text, the reader would take the next epoch
    // line for the third satellite's record. The second epoch is there to show that it is still
    // found.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v3 ? "v3" : "v1");
        auto r = c.v3 ? read_crinex_v3(c.text) : read_crinex_v1(c.text);
        ASSERT_TRUE(r.ok()) << r.error();
        auto obs = read_rinex_obs(*r, -kInf, kInf);
        ASSERT_TRUE(obs.ok()) << obs.error();
        ASSERT_EQ(obs->epochs.size(), 2u);
        EXPECT_EQ(obs->epochs[0].sats.size(), 2u);
        // 1 January 2019 at 00:00:30, in seconds since 1970.
        EXPECT_EQ(obs->epochs[1].time, 1546300830.0);
        ASSERT_EQ(obs->epochs[1].sats.size(), 1u);
        EXPECT_EQ(obs->epochs[1].sats[0].prn, 3);
    }
}

TEST(ReadCrinex, Failures) {
    struct Case {
        std::string text;
        bool v3;
        std::string en, fr;
    };
    // The checks go from the first line on: no text, no Compact RINEX marker, another version than
    // the function reads, then a header without types. The version in the message loses a zero
    // decimal, so 3.0 gives v3 while 2.5 stays v2.5.
    const Case cases[] = {
        {"", false, "Empty CRINEX.", "CRINEX vide."},
        {"", true, "Empty CRINEX.", "CRINEX vide."},
        {"     2.11           OBSERVATION DATA\n", false, "Not a Compact RINEX file.", "Pas un fichier Compact RINEX."},
        {kV3Start, false, "Compact RINEX v3 unsupported here (v1 expected).",
         "Compact RINEX v3 non géré ici (v1 attendu)."},
        {kV1Start, true, "Compact RINEX v1 unsupported (v3 expected).", "Compact RINEX v1 non géré (v3 attendu)."},
        {"2.5 COMPACT RINEX\n", true, "Compact RINEX v2.5 unsupported (v3 expected).",
         "Compact RINEX v2.5 non géré (v3 attendu)."},
        {kV1Start + label("", "END OF HEADER"), false, "RINEX v2 header without “# / TYPES OF OBSERV”.",
         "En-tête RINEX v2 sans « # / TYPES OF OBSERV »."},
    };
    for (const Case& c : cases) {
        for (Lang lang : {Lang::En, Lang::Fr}) {
            // Set before the call, because the message is already in its final language when the
            // reader returns it.
            set_current_lang(lang);
            auto r = c.v3 ? read_crinex_v3(c.text) : read_crinex_v1(c.text);
            ASSERT_FALSE(r.ok()) << c.en;
            EXPECT_EQ(r.error(), lang == Lang::En ? c.en : c.fr);
        }
    }
    set_current_lang(Lang::En);
    // The same header without types is fine for Compact RINEX 3 (its types come from another record).
    const std::string v3_no_types = label("3.0                 COMPACT RINEX FORMAT", "CRINEX VERS   / TYPE") +
                                    label("x", "CRINEX PROG / DATE") +
                                    label("     3.04           OBSERVATION DATA    M", "RINEX VERSION / TYPE") +
                                    label("", "END OF HEADER") + "> 2024 01 01 00 00  0.0000000  0  0\n\n";
    // The epoch record with 0 satellites and its empty clock line are needed here: a body without
    // any epoch record is an error of its own.
    EXPECT_TRUE(read_crinex_v3(v3_no_types).ok());
    // A text that ends inside the header gives the header copied so far.
    auto partial = read_crinex_v1(kV1Start + label("     2    C1    P2", "# / TYPES OF OBSERV"));
    ASSERT_TRUE(partial.ok());
    // No END OF HEADER was copied, so body_lines finds no body at all.
    EXPECT_EQ(body_lines(*partial).size(), 0u);
}

// A body without any epoch record, or with one no count of satellites can fill, is refused with
// its line rather than restored into an empty file.
TEST(ReadCrinex, DataWithoutSaneEpochRecordsFails) {
    const std::string h1 = v1_header(2);  // 5 lines
    // Also five lines, so that line numbers in the messages mean the same for both layouts.
    const std::string h3 = kV3Start + label("G    2 C1C C2W", "SYS / # / OBS TYPES") + label("", "END OF HEADER");
    // 8 MiB, or 8388608 bytes, the size quoted in the messages below. With the ampersand in front
    // of it the record has 8388609.
    const std::string line(8u << 20, 'x');
    struct Case {
        const char* name;
        std::string text;
        bool v3;
        std::string en, fr;
    };
    const Case cases[] = {
        {"header only", h1, false,
         "No epochs in the Compact RINEX file: none of the 0 lines after the header (from line 6) is an epoch record.",
         "Aucune époque dans le fichier Compact RINEX : aucune des 0 lignes après l'en-tête (dès la ligne 6) n'est un "
         "enregistrement d'époque."},
        {"an 8 MB line of garbage", h3 + line + "\n" + line + "\n", true,
         "No epochs in the Compact RINEX file: none of the 2 lines after the header (from line 6) is an epoch record.",
         "Aucune époque dans le fichier Compact RINEX : aucune des 2 lignes après l'en-tête (dès la ligne 6) n'est un "
         "enregistrement d'époque."},
        {"an 8 MB epoch record", h1 + "&" + line + "\n", false,
         "Compact RINEX, line 6: epoch record of 8388609 bytes (at most 3038).",
         "Compact RINEX, ligne 6 : enregistrement d'époque de 8388609 octets (au plus 3038)."},
        {"an 8 MB difference", h3 + "> 2024 01 01 00 00  0.0000000  0  0\n\n" + line + "\n", true,
         "Compact RINEX, line 8: epoch record of 8388608 bytes (at most 3038).",
         "Compact RINEX, ligne 8 : enregistrement d'époque de 8388608 octets (au plus 3038)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (Lang lang : {Lang::En, Lang::Fr}) {
            set_current_lang(lang);
            auto r = c.v3 ? read_crinex_v3(c.text) : read_crinex_v1(c.text);
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), lang == Lang::En ? c.en : c.fr);
        }
    }
    set_current_lang(Lang::En);
}

TEST(ReadCrinex, RestoredTextIsBounded) {
    // A six-digit type count: every satellite would restore 200 000 lines of blanks.
    std::string text = kV1Start + label("999999    C1", "# / TYPES OF OBSERV") + label("", "END OF HEADER");
    for (int e = 0; e < 40; ++e) {
        text += "&19  1  1  0  0  0.0000000  0 12G01G02G03G04G05G06G07G08G09G10G11G12\n\n";
        for (int s = 0; s < 12; ++s) text += "3&1\n";
    }
    // Makes sure that the case really goes over the limit. The input is about 5 KB, which allows
    // some 1.2 million bytes, while the 96 million restored lines need at least one byte each.
    ASSERT_LT(crinex_output_limit(text.size()), 40u * 12 * 200000);
    for (Lang lang : {Lang::En, Lang::Fr}) {
        set_current_lang(lang);
        auto r = read_crinex_v1(text);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), lang == Lang::En ? "Compact RINEX text too large to restore."
                                              : "Texte Compact RINEX trop volumineux à restaurer.");
    }
    set_current_lang(Lang::En);
    // The limit is 32 times the input plus 1 MiB; the fixed part leaves room for short texts.
    EXPECT_EQ(crinex_output_limit(1000), 32u * 1000 + (1u << 20));
}

// The restored text ends where the compact one does, so that the reader sees an epoch cut short;
// a last line counts with or without its line feed, as in a RINEX text.
TEST(ReadCrinex, TextCutShortLosesSatellitesOnlyWithAWarning) {
    for (bool v3 : {false, true}) {
        SCOPED_TRACE(v3 ? "v3" : "v1");
        // Two epochs and an event between them.
        const test::CrinexPair pair = test::random_crinex(v3, v3 ? 25 : 1, 2);
        auto restore = [&](std::string_view text) { return v3 ? read_crinex_v3(text) : read_crinex_v1(text); };
        auto whole = restore(pair.compact);
        ASSERT_TRUE(whole.ok()) << whole.error();
        auto full = read_rinex_obs(*whole, -kInf, kInf);
        ASSERT_TRUE(full.ok()) << full.error();
        // The whole file must give no warning, otherwise a warning after a cut would prove nothing
        // about the cut.
        ASSERT_TRUE(full->warnings.empty()) << full->warnings.front();
        ASSERT_FALSE(full->epochs.empty());
        std::size_t told = 0, inside_a_line = 0;
        // Tries each proper prefix of the compact text, one byte at a time. An error from either
        // reader or a warning counts as telling the user; only the prefixes that pass in silence
        // are compared with the complete file.
        for (std::size_t cut = 0; cut < pair.compact.size(); ++cut) {
            const std::string cut_text = pair.compact.substr(0, cut);
            auto text = restore(cut_text);
            if (!text) continue;
            auto r = read_rinex_obs(*text, -kInf, kInf);
            if (!r) continue;
            if (!r->warnings.empty()) {
                ++told;
                continue;
            }
            // Nothing told: the complete file's first epochs, but for the satellite of a last line
            // cut into a shorter record, which no reader can tell from a whole one.
            SCOPED_TRACE(::testing::Message() << "cut at " << cut);
            // The index cannot go below zero: the empty prefix was refused by the restore step
            // above and never gets here.
            const bool unended = pair.compact[cut - 1] != '\n';
            if (unended) {
                ++inside_a_line;
                // A missing last line feed must make no difference to the restored text.
                auto ended = restore(cut_text + "\n");
                ASSERT_TRUE(ended.ok()) << ended.error();
                EXPECT_EQ(*ended, *text);
            }
            ASSERT_LE(r->epochs.size(), full->epochs.size());
            for (std::size_t e = 0; e < r->epochs.size(); ++e) {
                const ObsEpoch& a = r->epochs[e];
                const ObsEpoch& b = full->epochs[e];
                // Only the last epoch can be touched by a cut inside a line; those before it must
                // be complete.
                const bool cut_line_here = unended && e + 1 == r->epochs.size();
                ASSERT_EQ(a.time, b.time);
                // At most one satellite may be missing without a warning.
                if (cut_line_here) ASSERT_GE(a.sats.size() + 1, b.sats.size());
                else ASSERT_EQ(a.sats.size(), b.sats.size());
                // Leaves out the last satellite of the cut epoch, whose values may come from fewer
                // digits than were written. With 5 satellites in the full epoch, indexes 0 to 3
                // are compared.
                for (std::size_t k = 0; k < a.sats.size() && !(cut_line_here && k + 1 >= b.sats.size()); ++k) {
                    EXPECT_EQ(a.sats[k].prn, b.sats[k].prn);
                    EXPECT_EQ(a.sats[k].code_l1, b.sats[k].code_l1);
                    EXPECT_EQ(a.sats[k].code_l2, b.sats[k].code_l2);
                }
            }
        }
        // Both kinds of cut must have occurred, or the loop could pass without having tested them.
        EXPECT_GT(told, 0u);
        EXPECT_GT(inside_a_line, 0u);
    }
}

// The generator gives the same observations as compact and as plain text. Both go through
// read_rinex_obs and are compared as parsed epochs; the seed is in the trace so that a failing
// file can be made again.
TEST(ReadCrinex, RoundTripEqualsThePlainText) {
    for (bool v3 : {false, true}) {
        for (std::uint32_t seed = 1; seed <= 25; ++seed) {
            SCOPED_TRACE(::testing::Message() << (v3 ? "v3" : "v1") << " seed " << seed);
            const test::CrinexPair pair = test::random_crinex(v3, seed);
            auto restored = v3 ? read_crinex_v3(pair.compact) : read_crinex_v1(pair.compact);
            ASSERT_TRUE(restored.ok()) << restored.error();
            auto want = read_rinex_obs(pair.plain, -kInf, kInf);
            auto got = read_rinex_obs(*restored, -kInf, kInf);
            ASSERT_TRUE(want.ok()) << want.error();
            ASSERT_TRUE(got.ok()) << got.error();
            // Guards against a generator that yields next to nothing, for which the comparisons
            // below would pass without meaning.
            ASSERT_GT(want->epochs.size(), 20u);
            EXPECT_EQ(got->approx_position, want->approx_position);
            // Must stop the test on a mismatch, since the loop uses one index for both lists.
            ASSERT_EQ(got->epochs.size(), want->epochs.size());
            for (std::size_t e = 0; e < want->epochs.size(); ++e) {
                const ObsEpoch& a = got->epochs[e];
                const ObsEpoch& b = want->epochs[e];
                ASSERT_EQ(a.time, b.time) << "epoch " << e;
                ASSERT_EQ(a.sats.size(), b.sats.size()) << "epoch " << e;
                for (std::size_t s = 0; s < a.sats.size(); ++s) {
                    EXPECT_EQ(a.sats[s].prn, b.sats[s].prn);
                    EXPECT_EQ(a.sats[s].code_l1, b.sats[s].code_l1);
                    EXPECT_EQ(a.sats[s].code_l2, b.sats[s].code_l2);
                }
            }
        }
    }
}

}  // namespace
}  // namespace lum
