/*
 * Exercises the logger CSV reader from raw bytes to a finished Dataset: failure messages, CSV
 * dialect, number and stamp parsing, clock repair, warnings, limits, and equal results however the
 * input is cut. Most tests hold CSV text in a table of cases, run it through parse and compare
 * channels, time axis, epoch, warnings or error text. stamp_text turns microseconds into time
 * cells, and same_values compares columns that hold NaN. The tuning tests read the same bytes with
 * several thread counts, block sizes and piece sizes. The message language is global state, so
 * tests that compare texts set it before they parse.
 */
#include "model/logger_csv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "support/temp_dir.h"

namespace lum {
namespace {

constexpr std::int64_t kSec = 1'000'000;
constexpr std::int64_t kDay = 86'400 * kSec;
constexpr std::int64_t kBase = 1'714'521'600 * kSec;  // 2024-05-01 00:00:00 UTC
const double kNaN = std::nan("");

// "YYYY-MM-DD HH:MM:SS.ffffff" for microseconds since 1970.
std::string stamp_text(std::int64_t us) {
    // Division truncates toward zero, so a negative time is floored by hand, twice: -500000 gives
    // secs 0 and frac -500000, then frac 500000 and secs -1, then sod 86399 and days -1, which
    // prints as 1969-12-31 23:59:59.500000.
    std::int64_t secs = us / kSec, frac = us % kSec;
    if (frac < 0) {
        frac += kSec;
        --secs;
    }
    std::int64_t days = secs / 86400, sod = secs % 86400;
    if (sod < 0) {
        sod += 86400;
        --days;
    }
    // Gregorian date from a day count, with years that begin in March so that the leap day comes
    // last. For kBase, days is 19844, z 739312, era 5 and doe 8827; that gives yoe 24, doy 61 and
    // mp 2, hence day 1, month 5 and year 24 + 5 * 400 = 2024.
    std::int64_t z = days + 719468;
    std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    std::int64_t doe = z - era * 146097;
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t mp = (5 * doy + 2) / 153;
    std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, so they add one.
    std::int64_t y = yoe + era * 400 + (m <= 2);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:06}", y, m, d, sod / 3600, sod / 60 % 60, sod % 60, frac);
}

// Reads from memory under a made-up source name, with the default tuning unless a test passes its
// own.
Result<Dataset> parse(std::string_view csv, const CsvReadTuning& tuning = {}) {
    return parse_logger_csv(csv, "mem.csv", tuning);
}

// Same values, NaN equal to NaN.
bool same_values(const std::vector<double>& a, const std::vector<double>& b) {
    // Must come first, as the loop indexes b by the size of a. A plain == on the vectors would not
    // do, since NaN differs from itself.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
    return true;
}

// Text for failure messages, since a failed same_values tells only that the columns differ.
std::string show(const std::vector<double>& v) {
    std::string s;
    for (double x : v) s += fmt::format("{} ", x);
    return s;
}

// Each case runs in English and then in French, so a text missing from one language shows up. Line
// numbers in the messages count physical lines from 1, blank ones and those inside quotes
// included.
TEST(LoggerCsv, FailuresGiveTheirMessageInBothLanguages) {
    struct Case {
        const char* name;
        std::string csv;
        const char* en;
        const char* fr;
    };
    const Case cases[] = {
        {"empty file", "", "The CSV needs a time column and at least one channel.",
         "Le CSV doit contenir une colonne temps et au moins un canal."},
        {"only blank lines", "\n\r\n\n", "The CSV needs a time column and at least one channel.",
         "Le CSV doit contenir une colonne temps et au moins un canal."},
        {"time column only", "time\n2024-05-01 00:00:00,1\n", "The CSV needs a time column and at least one channel.",
         "Le CSV doit contenir une colonne temps et au moins un canal."},
        {"header and no row", "time,rpm\n", "No usable data in the file.", "Aucune donnée exploitable dans le fichier."},
        {"header then blank lines", "time,rpm\r\n\r\n\n", "No usable data in the file.",
         "Aucune donnée exploitable dans le fichier."},
        {"bad UTF-8 in the header", "time,r\xFFpm\n1,2\n", "Unreadable header: invalid UTF-8 on line 1",
         "En-tête illisible : UTF-8 invalide à la ligne 1"},
        {"header after blank lines", "\n\ntime,\xC3(\n", "Unreadable header: invalid UTF-8 on line 3",
         "En-tête illisible : UTF-8 invalide à la ligne 3"},
        // Bad text fails before the width check: the header could not be read at all.
        {"bad one-column header", "ti\xC0\x80me\n", "Unreadable header: invalid UTF-8 on line 1",
         "En-tête illisible : UTF-8 invalide à la ligne 1"},
        {"first bad row decides", "time,a\n1,1\n\n1,\xE2\x82\n1,\xFF\n", "Unreadable row: invalid UTF-8 on line 4",
         "Ligne illisible : UTF-8 invalide à la ligne 4"},
        {"bad cell beyond the header", "time,a\r\n1,1,\xED\xA0\x80\r\n", "Unreadable row: invalid UTF-8 on line 2",
         "Ligne illisible : UTF-8 invalide à la ligne 2"},
        {"bad time cell", "time,a\r1,1\r\xF5,1\r", "Unreadable row: invalid UTF-8 on line 3",
         "Ligne illisible : UTF-8 invalide à la ligne 3"},
        {"bad text in a quoted row", "time,a\n\"x\ny\",1\n1,\"\xF4\x90\x80\x80\"\n", "Unreadable row: invalid UTF-8 on line 4",
         "Ligne illisible : UTF-8 invalide à la ligne 4"},
    };
    for (const auto& c : cases) {
        for (Lang lang : {Lang::En, Lang::Fr}) {
            set_current_lang(lang);
            auto r = parse(c.csv);
            ASSERT_FALSE(r.ok()) << c.name;
            EXPECT_EQ(r.error(), lang == Lang::En ? c.en : c.fr) << c.name;
        }
    }
    // Put back, since the setting outlives this test.
    set_current_lang(Lang::En);
}

TEST(LoggerCsv, FileErrorsAndTheFileSource) {
    test::TempDir dir;
    set_current_lang(Lang::En);
    auto missing = read_logger_csv(dir.file("none.csv"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Cannot open file: No such file or directory");
    set_current_lang(Lang::Fr);
    // A folder is refused with its own text, not with the one for a missing file.
    auto folder = read_logger_csv(dir.path());
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error(), "Ouverture impossible : est un dossier");
    set_current_lang(Lang::En);

    // The last row ends with an empty speed cell, which must become NaN without shortening the
    // column or raising a warning.
    auto path = dir.write("run.csv", "time,rpm,speed\n2024-05-01 00:00:00,1000,1.5\n2024-05-01 00:00:00.01,1100,\n");
    auto r = read_logger_csv(path);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->source, path.string());
    // The epoch is the first stamp in seconds. The time axis is relative to it, so the second row
    // is at 0.01 s.
    EXPECT_EQ(r->epoch_utc, 1'714'521'600.0);
    EXPECT_FALSE(r->epoch_hint_utc.has_value());
    EXPECT_TRUE(r->warnings.empty());
    EXPECT_EQ(r->time, (std::vector<double>{0.0, 0.01}));
    ASSERT_EQ(r->channels.size(), 2u);
    // Both channels use the time axis of the dataset, so neither carries its own.
    for (const auto& ch : r->channels) {
        EXPECT_FALSE(ch.time.has_value());
        EXPECT_FALSE(ch.cal.has_value());
        EXPECT_FALSE(ch.formula.has_value());
        EXPECT_FALSE(ch.is_virtual);
    }
    EXPECT_EQ(r->channels[0].values, (std::vector<double>{1000, 1100}));
    EXPECT_TRUE(same_values(r->channels[1].values, {1.5, kNaN}));
}

// The first column is time and gives no channel. Its cells here are not valid stamps, so the times
// fall back on row indices; the test looks at names, values and the row count only.
TEST(LoggerCsv, DialectRowsAndFields) {
    struct Case {
        const char* name;
        std::string csv;
        std::vector<std::string> names;
        std::vector<std::vector<double>> columns;
    };
    // Cases worth tracing: the unclosed quote swallows the line end and 8,8, so one row remains,
    // with an unreadable cell. Text after a closing quote is kept, which joins "1"2 to 12. A lone
    // pair of quotes is a row with an empty time and a missing cell, whereas an empty line is no
    // row.
    const Case cases[] = {
        {"LF", "t,a\n1,1\n2,2\n", {"a"}, {{1, 2}}},
        {"CR", "t,a\r1,1\r2,2\r", {"a"}, {{1, 2}}},
        {"CRLF", "t,a\r\n1,1\r\n2,2\r\n", {"a"}, {{1, 2}}},
        {"mixed ends, no final end", "t,a\r\n1,1\r2,2\n3,3", {"a"}, {{1, 2, 3}}},
        {"blank lines are no rows", "\r\n\nt,a\n\n1,1\r\n\r\n\r2,2\n\n", {"a"}, {{1, 2}}},
        {"short row gives NaN", "t,a,b,c\n1,1\n2,2,3,4\n", {"a", "b", "c"}, {{1, 2}, {kNaN, 3}, {kNaN, 4}}},
        {"trailing comma gives an empty cell", "t,a,b\n1,1,\n", {"a", "b"}, {{1}, {kNaN}}},
        {"cells beyond the header are ignored", "t,a\n1,1,2,3\n", {"a"}, {{1}}},
        {"quoted comma stays one cell", "t,\"a,b\",c\n1,\"1,5\",\"2\"\n", {"a,b", "c"}, {{kNaN}, {2}}},
        {"doubled quote", "t,\"say \"\"hi\"\"\"\n1,\"3\"\n", {"say \"hi\""}, {{3}}},
        {"line end inside quotes", "t,\"two\nlines\"\n\"x\r\ny\",4\n5,5\n", {"two\nlines"}, {{4, 5}}},
        {"text after a closing quote", "t,\"ab\"c\"d\n1,\"1\"2\n", {"abc\"d"}, {{12}}},
        {"quote inside a plain cell is a character", "t,a\"b\n1,2\n", {"a\"b"}, {{2}}},
        {"unclosed quote runs to the end", "t,a\n1,\"7\n8,8\n", {"a"}, {{kNaN}}},
        {"names are not trimmed", "t, a ,a\n1,1,2\n", {" a ", "a"}, {{1}, {2}}},
        {"duplicate names give two channels", "t,rpm,rpm\n1,1,2\n", {"rpm", "rpm"}, {{1}, {2}}},
        {"empty name", "t,,x\n1,1,2\n", {"", "x"}, {{1}, {2}}},
        {"UTF-8 names", "t,température °C\n1,20\n", {"température °C"}, {{20}}},
        {"row of one empty quoted cell", "t,a\n\"\"\n1,1\n", {"a"}, {{kNaN, 1}}},
        {"spaces make a row", "t,a\n  \n1,1\n", {"a"}, {{kNaN, 1}}},
    };
    for (const auto& c : cases) {
        auto r = parse(c.csv);
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
        // Must stop the test on a mismatch, as the loop below indexes both lists.
        ASSERT_EQ(r->channels.size(), c.names.size()) << c.name;
        for (std::size_t j = 0; j < c.names.size(); ++j) {
            EXPECT_EQ(r->channels[j].name, c.names[j]) << c.name;
            EXPECT_TRUE(same_values(r->channels[j].values, c.columns[j]))
                << c.name << " column " << j << ": " << show(r->channels[j].values);
        }
        EXPECT_EQ(r->time.size(), c.columns[0].size()) << c.name;
    }
}

// A cell is trimmed of white space and must then be a number to its last character; otherwise it
// is NaN, not an error. Overflow gives infinity (1e400), while hexadecimal, a second sign or an
// exponent without digits give NaN.
TEST(LoggerCsv, ChannelCells) {
    struct Case {
        const char* cell;
        double value;
    };
    const Case cases[] = {
        {" 12.5 ", 12.5},
        {"12.5", 12.5},
        {"-3", -3},
        {"+1.25", 1.25},
        {"1e3", 1000},
        {"-2.5E-2", -0.025},
        {"1.", 1},
        {".5", 0.5},
        {"1e400", INFINITY},
        {"inf", INFINITY},
        {"-Infinity", -INFINITY},
        {"+INF", INFINITY},
        {"NaN", kNaN},
        {"abc", kNaN},
        {"", kNaN},
        {"   ", kNaN},
        {".", kNaN},
        {"+", kNaN},
        {"+-1", kNaN},
        {"--1", kNaN},
        {"1e", kNaN},
        {"1.2.3", kNaN},
        {"0x10", kNaN},
        {"1 2", kNaN},
        {"infinit", kNaN},
        {"\t7\t", 7},
        {"\xC2\xA0" "8\xE3\x80\x80", 8},                // no-break space, ideographic space
        {"\xE2\x80\x89-9\xE2\x80\xAF\xC2\x85", -9},     // thin space; narrow no-break space, NEL
        {"\xE2\x80\x8B" "1", kNaN},                     // zero-width space is not white space
    };
    for (const auto& c : cases) {
        // A valid stamp keeps the row ordinary, so the channel cell is the one thing under test.
        std::string csv = std::string("t,v\n2024-05-01 00:00:00,") + c.cell + "\n";
        auto r = parse(csv);
        ASSERT_TRUE(r.ok()) << c.cell;
        ASSERT_EQ(r->channels[0].values.size(), 1u);
        double got = r->channels[0].values[0];
        // NaN is unequal to itself, so EXPECT_EQ could not check it.
        if (std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(got)) << "'" << c.cell << "' read " << got;
        } else {
            EXPECT_EQ(got, c.value) << "'" << c.cell << "'";
        }
    }
}

TEST(LoggerCsv, NumbersRoundLikeStrtod) {
    // Short decimals take a quick path, long ones the general parser: both must round correctly.
    std::uint64_t seed = 12345;
    // A 64-bit linear congruential generator; the fixed seed makes a failure repeatable. The
    // callers shift the result right because its low bits repeat with short periods.
    auto next = [&] { return seed = seed * 6364136223846793005ull + 1442695040888963407ull; };
    for (int i = 0; i < 20000; ++i) {
        // The top 4 bits give 0 to 15, folded to 0 to 11 digits; the next line folds 0 to 31 to 0
        // to 13. Together that makes up to 24 digits, more than a double can hold exactly.
        int int_digits = static_cast<int>(next() >> 60) % 12;
        int frac_digits = static_cast<int>(next() >> 59) % 14;
        std::string s = (next() >> 63) ? "-" : "";
        for (int k = 0; k < int_digits; ++k) s += static_cast<char>('0' + (next() >> 40) % 10);
        // The text needs at least one digit: with none on either side it becomes ".5". With whole
        // digits and no fraction the point is left out.
        if (frac_digits > 0 || int_digits == 0) s += '.';
        for (int k = 0; k < frac_digits; ++k) s += static_cast<char>('0' + (next() >> 40) % 10);
        if (int_digits == 0 && frac_digits == 0) s += '5';
        double want = std::strtod(s.c_str(), nullptr);
        double got = parse_logger_number(s);
        // Compares the bits, so that -0 and 0 count as different and a rounding error in the last
        // bit shows.
        ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << s << " read " << got;
    }
    // Edges of the format: 2^53 + 1 lies halfway between two doubles and rounds to the even one,
    // 2^53. Then come more digits than fit, signed zeros, subnormals and the largest finite value.
    for (const char* s : {"9007199254740992", "9007199254740993", "12345678901234567890123", "0.30000000000000004",
                          "-0", "-0.0", "1e-320", "4.9e-324", "1.7976931348623157e308"}) {
        double want = std::strtod(s, nullptr);
        double got = parse_logger_number(s);
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << s;
    }
}

// The parser gives microseconds since 1970, or nullopt when a part of the text fails. The fraction
// has one to nine digits and is cut, not rounded, at microseconds: .999999999 gives 999999.
// One-digit fields pass; fields that are too wide, impossible dates and second 60 do not.
TEST(LoggerCsv, StampFormat) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> us;
    };
    const std::int64_t t = kBase + (14 * 3600 + 3 * 60 + 7) * kSec;  // 2024-05-01 14:03:07
    const Case cases[] = {
        {"2024-05-01 14:03:07", t},
        {"2024-05-01 14:03:07.2", t + 200000},
        {"2024-05-01 14:03:07.25", t + 250000},
        {"2024-05-01 14:03:07.250", t + 250000},
        {"2024-05-01 14:03:07.1234", t + 123400},
        {"2024-05-01 14:03:07.12345", t + 123450},
        {"2024-05-01 14:03:07.123456", t + 123456},
        {"2024-05-01 14:03:07.1234567", t + 123456},
        {"2024-05-01 14:03:07.12345678", t + 123456},
        {"2024-05-01 14:03:07.999999999", t + 999999},
        {"2024-05-01 14:03:07.1234567890", std::nullopt},
        {"2024-05-01 14:03:07.", std::nullopt},
        {"2024-5-1 4:3:7", kBase + (4 * 3600 + 3 * 60 + 7) * kSec},
        {"1970-01-01 00:00:05", 5 * kSec},
        {"1969-12-31 23:59:59.5", -500000},
        {"2000-02-29 00:00:00", 951782400 * kSec},
        {"2024-02-29 23:59:59", 1709251199 * kSec},
        {"2023-02-29 00:00:00", std::nullopt},
        {"1900-02-29 00:00:00", std::nullopt},
        {"2024-04-31 00:00:00", std::nullopt},
        {"2024-13-01 00:00:00", std::nullopt},
        {"2024-00-01 00:00:00", std::nullopt},
        {"2024-05-00 00:00:00", std::nullopt},
        {"2024-05-01 24:00:00", std::nullopt},
        {"2024-05-01 23:60:00", std::nullopt},
        {"2024-05-01 23:59:60", std::nullopt},
        {"2024-05-01T14:03:07", std::nullopt},
        {"2024-05-01  14:03:07", std::nullopt},
        {"2024-05-01 14:03", std::nullopt},
        {"2024-05-01 14:03:07Z", std::nullopt},
        {"2024-05-01 14:03:07.5 ", std::nullopt},
        {"20240-05-01 14:03:07", std::nullopt},
        {"2024-005-01 14:03:07", std::nullopt},
        {"-2024-05-01 14:03:07", std::nullopt},
        {"", std::nullopt},
        {"2024-05-01", std::nullopt},
    };
    // There is no trimming at this level: a trailing space already makes a stamp fail.
    for (const auto& c : cases) EXPECT_EQ(parse_logger_stamp(c.text), c.us) << c.text;

    // Through the reader the cell is trimmed first, Unicode white space included.
    auto r = parse("t,v\n\xE3\x80\x80 2024-05-01 00:00:01.5\t,1\n 2024-05-01 00:00:02 ,2\n");
    ASSERT_TRUE(r.ok());
    // The first stamp is 1.5 s past kBase and the second 2 s past it, so the epoch ends in 1.5 and
    // the second time is 0.5.
    EXPECT_EQ(r->epoch_utc, 1'714'521'601.5);
    EXPECT_EQ(r->time, (std::vector<double>{0.0, 0.5}));
}

// Stamps in microseconds, 10000 apart. The entries are optional so that a test can blank some out
// or shift them to bend the clock.
std::vector<std::optional<std::int64_t>> every_10ms(std::size_t n, std::int64_t start = kBase) {
    std::vector<std::optional<std::int64_t>> s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(start + static_cast<std::int64_t>(i) * 10000);
    return s;
}

// Multiplies instead of adding up steps, so that rounding errors do not pile up along a long axis.
std::vector<double> axis(std::size_t n, double step, double start = 0.0) {
    std::vector<double> t;
    for (std::size_t i = 0; i < n; ++i) t.push_back(start + static_cast<double>(i) * step);
    return t;
}

// A step of more than 30 days either way is replaced by a reference step: the upper median of the
// steps shorter than an hour, or 10 ms when there are none. The rows before the jump move to the
// later clock, so the epoch becomes first stamp + jump - reference, while time still starts at 0
// on the first stamped row.
TEST(LoggerCsv, ClockRepairAndTimeAxis) {
    struct Case {
        const char* name;
        std::vector<std::optional<std::int64_t>> stamps;  // nullopt: a cell that does not parse
        std::vector<double> time;
        // Expected UTC seconds of time 0, or nullopt when the stamps give no usable date.
        std::optional<double> epoch;
    };
    std::vector<Case> cases;

    {  // Clock set forward by 40 days between rows 500 and 501: rows 0..500 move forward.
        auto s = every_10ms(1000);
        // The step into row 501 is 40 days and 10 ms and becomes 10 ms, so the correction added to
        // the epoch is exactly 40 days.
        for (std::size_t i = 501; i < s.size(); ++i) *s[i] += 40 * kDay;
        cases.push_back({"40-day jump", s, axis(1000, 0.01), 1'714'521'600.0 + 40 * 86400});
    }
    {  // Backwards by 40 days: folded the same way.
        auto s = every_10ms(10);
        for (std::size_t i = 5; i < s.size(); ++i) *s[i] -= 40 * kDay;
        cases.push_back({"40 days back", s, axis(10, 0.01), 1'714'521'600.0 - 40 * 86400});
    }
    {
        auto s = every_10ms(4);
        // Taking off 10000 makes the step into row 2 exactly 30 days, the longest one left alone.
        for (std::size_t i = 2; i < s.size(); ++i) *s[i] += 30 * kDay - 10000;
        cases.push_back({"exactly 30 days: no repair", s, {0.0, 0.01, 0.01 + 30 * 86400, 0.02 + 30 * 86400},
                         1'714'521'600.0});
    }
    {
        auto s = every_10ms(4);
        // One microsecond longer and the step is replaced; the epoch moves by 30 days + 1 us - 10
        // ms.
        for (std::size_t i = 2; i < s.size(); ++i) *s[i] += 30 * kDay + 1 - 10000;
        cases.push_back({"30 days and 1 us: repaired", s, axis(4, 0.01), 1'714'521'600.0 + 30 * 86400 + 1e-6 - 0.01});
    }
    {  // Steps 20 ms, 2 h, 40 days: the 2-hour step is neither repaired nor the reference.
        // Of the three steps 20 ms alone counts for the reference. It replaces the 40-day step, so
        // d lies 0.02 s after c and the epoch gains 40 days - 0.02 s.
        std::int64_t a = kBase, b = a + 20000, c = b + 2 * 3600 * kSec, d = c + 40 * kDay;
        cases.push_back({"2-hour jump", {a, b, c, d}, {0.0, 0.02, 7200.02, 7200.04},
                         1'714'521'600.0 + 40 * 86400 - 0.02});
    }
    {
        auto s = every_10ms(12);
        for (std::size_t i = 4; i < s.size(); ++i) *s[i] += 40 * kDay;
        // Rows 8 and later have gained 85 days in all. Each jump is folded by itself, and the
        // corrections add up in the epoch.
        for (std::size_t i = 8; i < s.size(); ++i) *s[i] += 45 * kDay;
        cases.push_back({"two 40-day jumps", s, axis(12, 0.01), 1'714'521'600.0 + 85 * 86400});
    }
    {  // A step of exactly one hour is not kept either: the reference stays 10 ms.
        std::int64_t a = kBase, b = a + 10000, c = b + 3600 * kSec, d = c + 40 * kDay;
        cases.push_back({"one-hour step", {a, b, c, d}, {0.0, 0.01, 3600.01, 3600.02}, 1'714'521'600.0 + 40 * 86400 - 0.01});
    }
    {  // Kept steps 10, 40, 20, 30 ms: sorted, index 2 is 30 ms.
        std::int64_t a = kBase;
        // The last step, 50 days, becomes 30 ms: 0.1 + 0.03 = 0.13. A lower median would give 20
        // ms and a last time of 0.12.
        std::vector<std::optional<std::int64_t>> s = {a, a + 10000, a + 50000, a + 70000, a + 100000,
                                                      a + 100000 + 50 * kDay};
        cases.push_back({"reference is the upper median", s, {0.0, 0.01, 0.05, 0.07, 0.1, 0.13},
                         1'714'521'600.0 + 50 * 86400 - 0.03});
    }
    {  // Negative and zero steps are kept: -10, 0, 0 ms → the median is 0.
        std::int64_t a = kBase;
        // Index 1 of the sorted steps -10, 0, 0 is 0, so the 90-day step becomes 0 and the last
        // row keeps the time of the row before.
        std::vector<std::optional<std::int64_t>> s = {a, a - 10000, a - 10000, a - 10000, a - 10000 + 90 * kDay};
        cases.push_back({"negative and zero steps count", s, {0.0, -0.01, -0.01, -0.01, -0.01},
                         1'714'521'600.0 + 90 * 86400});
    }
    {  // No step is kept: the reference is 10 ms.
        cases.push_back({"lone jump uses 10 ms", {kBase, kBase + 60 * kDay}, {0.0, 0.01}, 1'714'521'600.0 + 60 * 86400 - 0.01});
    }
    cases.push_back({"no stamp parses", {std::nullopt, std::nullopt, std::nullopt}, {0.0, 1.0, 2.0}, std::nullopt});
    {
        // The steps are good, so the time axis is too, but a clock in 1970 tells no date and the
        // epoch stays empty.
        auto s = every_10ms(3, 5 * kSec);
        cases.push_back({"clock never set (1970)", s, axis(3, 0.01), std::nullopt});
    }
    // The date limit is exclusive: midnight of 2000-01-01 gives no epoch, one microsecond later
    // does.
    cases.push_back({"first stamp at 2000-01-01 00:00:00", {946'684'800 * kSec}, {0.0}, std::nullopt});
    cases.push_back({"first stamp just after 2000", {946'684'800 * kSec + 1}, {0.0}, 946'684'800.000001});

    // A row whose stamp does not parse has its row index as its time; the stamped rows keep
    // theirs, relative to the first stamped row and repaired across folds.
    {
        auto s = every_10ms(6);
        // Row 2 gets the time 2.0 between neighbours at 0.01 and 0.03, so code that uses the axis
        // cannot count on it to rise.
        s[2] = std::nullopt;
        cases.push_back({"bad stamp among good", s, {0.0, 0.01, 2.0, 0.03, 0.04, 0.05}, 1'714'521'600.0});
    }
    {
        std::int64_t a = kBase;
        std::vector<std::optional<std::int64_t>> s = {a, std::nullopt, std::nullopt, std::nullopt, a + 40000};
        cases.push_back({"gap of bad stamps", s, {0.0, 1.0, 2.0, 3.0, 0.04}, 1'714'521'600.0});
    }
    {
        auto s = every_10ms(8);
        s[0] = s[1] = std::nullopt;
        s[7] = std::nullopt;
        // Stops before row 7, whose entry is already empty. The fold is measured between stamped
        // neighbours, rows 3 and 5: 40 days and 20 ms becomes 10 ms, a correction of 40 days +
        // 0.01 s. Row 2, the first stamp, is at kBase + 0.02 s, so the epoch is kBase + 40 days +
        // 0.03 s.
        for (std::size_t i = 5; i < 7; ++i) *s[i] += 40 * kDay;
        s[4] = std::nullopt;
        // Stamped rows 2, 3, 5, 6; the fold between 3 and 5 leaves them 10 ms apart.
        cases.push_back({"bad stamps at both ends and across a fold", s, {0.0, 1.0, 0.0, 0.01, 4.0, 0.02, 0.03, 7.0},
                         1'714'521'600.0 + 40 * 86400 + 0.03});
    }
    {
        // Two rows end up at 0.0: row 0 through its index, row 1 as the origin of the stamped
        // rows.
        std::vector<std::optional<std::int64_t>> s = {std::nullopt, kBase, std::nullopt, std::nullopt};
        cases.push_back({"one stamp: the other rows are their index", s, {0.0, 0.0, 2.0, 3.0}, 1'714'521'600.0});
    }
    {  // Past the last stamp the index again, not a step from the stamps.
        std::int64_t a = kBase;
        std::vector<std::optional<std::int64_t>> s = {a, a + 20000, a + 40000, a + 70000, std::nullopt, std::nullopt};
        cases.push_back({"bad stamps after the last good one", s, {0.0, 0.02, 0.04, 0.07, 4.0, 5.0}, 1'714'521'600.0});
    }

    for (const auto& c : cases) {
        std::string csv = "time,row\n";
        // A missing stamp is written as a time without seconds, which does not parse. The second
        // column holds the row index, so a lost or reordered row shows in the check of the values.
        for (std::size_t i = 0; i < c.stamps.size(); ++i)
            csv += fmt::format("{},{}\n", c.stamps[i] ? stamp_text(*c.stamps[i]) : "2024-05-01 12:00", i);
        auto r = parse(csv);
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
        ASSERT_EQ(r->time.size(), c.time.size()) << c.name;
        bool close = true;
        // One flag for the whole axis, so that a failure prints once and not for each of up to
        // 1000 rows.
        for (std::size_t i = 0; i < c.time.size(); ++i) close = close && std::abs(r->time[i] - c.time[i]) < 1e-9;
        EXPECT_TRUE(close) << c.name << ": " << show(r->time);
        ASSERT_EQ(r->epoch_utc.has_value(), c.epoch.has_value()) << c.name;
        if (c.epoch) {
            EXPECT_NEAR(*r->epoch_utc, *c.epoch, 1e-6) << c.name;
        }
        // Repair touches the time alone; the channel values stay as read.
        EXPECT_EQ(r->channels[0].values, axis(c.stamps.size(), 1.0)) << c.name;
    }
}

// A few thousand rows with every kind of line end, bad cells and bad stamps, read with pieces and
// blocks cut small: the same recording and the same first error as one block on one thread.
std::string mixed_file(std::size_t rows, bool with_quotes) {
    std::string s = "time,a,b,c\r\n";
    // Used in turn. The doubled ends add blank lines, so line numbers run ahead of row numbers.
    const char* ends[] = {"\n", "\r\n", "\r", "\n\n", "\r\n\r\n"};
    for (std::size_t i = 0; i < rows; ++i) {
        // Every 97th stamp from row 5 on is unreadable, and past the middle the clock is 40 days
        // ahead, so each cutting must agree on both the replaced times and the repair.
        std::string stamp = i % 97 == 5 ? "bad" : stamp_text(kBase + static_cast<std::int64_t>(i) * 10000 +
                                                              (i > rows / 2 ? 40 * kDay : 0));
        s += stamp;
        s += fmt::format(",{}.{:04}", i, i * 7 % 10000);
        // Rows divisible by 13 leave out b. The quoted "1,5" is one unreadable cell, and the plain
        // value has spaces to trim.
        if (i % 13 != 0) s += fmt::format(",{}", with_quotes && i % 50 == 0 ? "\"1,5\"" : " -2.5e1 ");
        // In row 11 the x lands in c and both 9s fall past the header. In row 0, where b is left
        // out, x lands in b, one 9 in c and the other past the header.
        if (i % 11 == 0) s += ",x,9,9";
        s += ends[i % 5];
    }
    return s;
}

// Returns void, as the ASSERT macros require; a failed ASSERT leaves this helper, not the calling
// test. Numbers must be exactly equal, without a tolerance. The source is not compared, so that a
// read from memory can be matched with one from a file.
void expect_same(const Result<Dataset>& a, const Result<Dataset>& b, const std::string& what) {
    ASSERT_EQ(a.ok(), b.ok()) << what;
    if (!a.ok()) {
        EXPECT_EQ(a.error(), b.error()) << what;
        // A failed result holds no Dataset, so stop before its fields are read.
        return;
    }
    EXPECT_TRUE(same_values(a->time, b->time)) << what;
    EXPECT_EQ(a->epoch_utc, b->epoch_utc) << what;
    EXPECT_EQ(a->warnings, b->warnings) << what;
    ASSERT_EQ(a->channels.size(), b->channels.size()) << what;
    for (std::size_t j = 0; j < a->channels.size(); ++j) {
        EXPECT_EQ(a->channels[j].name, b->channels[j].name) << what;
        EXPECT_TRUE(same_values(a->channels[j].values, b->channels[j].values)) << what << " channel " << j;
    }
}

TEST(LoggerCsv, BlocksAndParallelPiecesReadLikeOneRowAfterAnother) {
    set_current_lang(Lang::En);
    // The reference: one thread, and a block larger than the whole file.
    const CsvReadTuning one{1, 64u << 20, 64u << 20};
    // Threads, block bytes, least piece bytes. The first keeps one block but allows many pieces;
    // the last two have blocks shorter than a row with a stamp, so that rows run over block
    // borders.
    const CsvReadTuning tunings[] = {{4, 64u << 20, 16}, {3, 4096, 64}, {8, 30000, 100}, {1, 16, 1}, {1, 33, 1}};
    test::TempDir dir;
    for (bool quotes : {false, true}) {
        std::string csv = mixed_file(3000, quotes);
        auto ref = parse(csv, one);
        ASSERT_TRUE(ref.ok()) << ref.error();
        ASSERT_EQ(ref->time.size(), 3000u);
        EXPECT_TRUE(ref->epoch_utc.has_value());

        std::string bad = csv;
        // Two bad rows: the earlier one wins whichever piece finishes first.
        std::size_t late = bad.find("2024-05-01 00:00:12.000000");
        // Rows are 10 ms apart, so 5 s is row 500 and 12 s is row 1200. Both lie before the clock
        // jump and have readable stamps, which the searches rely on: a change of the pattern in
        // mixed_file can break them.
        std::size_t early = bad.find("2024-05-01 00:00:05.000000");
        ASSERT_NE(late, std::string::npos);
        ASSERT_NE(early, std::string::npos);
        // Overwrites the first digit of the month. \xC3 is then followed by a digit instead of a
        // continuation byte, and \xFF is never valid in UTF-8. The length does not change, so the
        // offset of the early row still holds.
        bad[late + 5] = '\xC3';
        bad[early + 5] = '\xFF';
        auto ref_bad = parse(bad, one);
        ASSERT_FALSE(ref_bad.ok());
        // The line number is not worked out here; the comparisons below hold the full message
        // equal for each tuning.
        EXPECT_EQ(ref_bad.error().rfind("Unreadable row: invalid UTF-8 on line ", 0), 0u) << ref_bad.error();

        auto path = dir.write("mixed.csv", csv);
        auto bad_path = dir.write("bad.csv", bad);
        for (const auto& t : tunings) {
            std::string what = fmt::format("quotes {} threads {} block {} piece {}", quotes, t.threads, t.block_bytes,
                                           t.min_piece_bytes);
            expect_same(ref, parse(csv, t), what);
            expect_same(ref_bad, parse(bad, t), what + " bad");
            auto from_file = read_logger_csv(path, t);
            ASSERT_TRUE(from_file.ok());
            expect_same(ref, from_file, what + " file");
            expect_same(ref_bad, read_logger_csv(bad_path, t), what + " bad file");
        }
    }
}

// A file that ends inside its last row (cut while the row was written) still has that row read as
// any other, short cells and all, and says which line may be cut; a column that never parses is
// told too. Read in one block or many, the outcome is the same.
TEST(LoggerCsv, LastRowWithoutLineEndIsReadAndSaid) {
    set_current_lang(Lang::En);
    const std::string t1 = "2024-05-01 00:00:00", t2 = "2024-05-01 00:00:01";
    struct Case {
        const char* name;
        std::string csv;
        std::vector<std::vector<double>> columns;
        std::vector<std::string> warnings;
    };
    std::vector<Case> cases = {
        {"cut inside the last row", "t,a,b,c\n" + t1 + ",1,2,3\n" + t2 + ",4,178.8", {{1, 4}, {2, 178.8}, {3, kNaN}},
         {"line 3 has no line end: it may be cut"}},
        {"whole last row without its line end", "t,a,b\n" + t1 + ",1,2\n" + t2 + ",4,5", {{1, 4}, {2, 5}},
         {"line 3 has no line end: it may be cut"}},
        {"last line end kept", "t,a,b\n" + t1 + ",1,2\n" + t2 + ",4,5\r", {{1, 4}, {2, 5}}, {}},
        {"short row elsewhere keeps its NaN cells", "t,a,b\n" + t1 + ",1\n" + t2 + ",4,5\n", {{1, 4}, {kNaN, 5}}, {}},
        {"quoted row cut", "t,a,b\n" + t1 + ",\"1\",2\n" + t2 + ",\"4", {{1, 4}, {2, kNaN}},
         {"line 3 has no line end: it may be cut"}},
        {"open quote ends the file after a line end: the row's first line is named",
         "t,a,b\n\n" + t1 + ",1,2\n" + t2 + ",\"4\n5\n", {{1, kNaN}, {2, kNaN}}, {"line 4 has no line end: it may be cut"}},
        {"a column of text", "t,a,b\n" + t1 + ",x,2\n" + t2 + ",y,3\n", {{kNaN, kNaN}, {2, 3}},
         {"Channel “a”: no readable value, all its samples are NaN."}},
    };
    {  // 1001 whole rows, then the last value of row 1002 cut from 31.4 to 31.
        std::string csv = "time,speed,temp\n";
        std::vector<double> speed, temp;
        for (int i = 0; i < 1002; ++i) {
            csv += stamp_text(kBase + i * 10000) + fmt::format(",{},{}", i, i == 1001 ? "31" : "31.4");
            if (i < 1001) csv += "\n";
            speed.push_back(i);
            temp.push_back(i == 1001 ? 31 : 31.4);
        }
        cases.push_back({"1002 rows, the last cut", csv, {speed, temp}, {"line 1003 has no line end: it may be cut"}});
    }
    {  // Lines counted in pieces: many of them cut a CR LF in two.
        std::string csv = "t,a\r\n" + t1 + ",1\r\n";
        for (int i = 0; i < 300000; ++i) csv += "\r\n";
        cases.push_back({"300 000 blank CR LF lines, then a row without its line end", csv + t2 + ",2", {{1, 2}},
                         {"line 300003 has no line end: it may be cut"}});
    }
    // Tiny blocks for the small files; the long one in blocks of a few rows.
    const CsvReadTuning tunings[] = {{1, 64u << 20, 64u << 20}, {3, 16, 1}, {2, 100, 7}};
    for (const auto& c : cases) {
        // Taken by value, since the block size is changed for long files and the table must stay
        // as it is.
        for (CsvReadTuning t : tunings) {
            // A 16-byte block becomes 640 bytes, so the file of about 600 kB takes some 940 blocks
            // instead of 37 500.
            if (c.csv.size() > 1000) t.block_bytes *= 40;
            auto r = parse(c.csv, t);
            ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
            ASSERT_EQ(r->channels.size(), c.columns.size()) << c.name;
            for (std::size_t j = 0; j < c.columns.size(); ++j)
                EXPECT_TRUE(same_values(r->channels[j].values, c.columns[j]))
                    << c.name << " column " << j << ": " << show(r->channels[j].values);
            EXPECT_EQ(r->time.size(), c.columns[0].size()) << c.name;
            // Compares the full list, so a warning too many fails as well as a missing one.
            EXPECT_EQ(r->warnings, c.warnings) << c.name;
        }
    }
    set_current_lang(Lang::Fr);
    // The last row also lacks its b cell, yet the missing line end is the sole warning: a short
    // row by itself raises none.
    EXPECT_EQ(parse("t,a,b\n" + t1 + ",1,2\n" + t2 + ",4")->warnings,
              std::vector<std::string>{"la ligne 3 n'a pas de fin de ligne : elle est peut-être coupée"});
}

// A time cell that does not read gives its row the row index as time, as plain a stamp as it
// is wrong: the warning names the first such line and counts the others.
TEST(LoggerCsv, UnreadableTimesAreReplacedByTheRowIndexAndSaid) {
    set_current_lang(Lang::En);
    struct Case {
        const char* name;
        std::string csv;
        std::size_t index;  // a row whose time is its index
        std::vector<std::string> warnings;
    };
    std::vector<Case> cases;
    // Writes n rows whose time cells come from time_of and whose line end is sep. The auto
    // parameter lets each case pass its own lambda.
    auto rows = [](std::size_t n, auto time_of, const char* sep) {
        std::string csv = "time,a\n";
        for (std::size_t i = 0; i < n; ++i) csv += time_of(i) + fmt::format(",{}{}", i, sep);
        return csv;
    };
    auto good = [](std::size_t i) { return stamp_text(kBase + static_cast<std::int64_t>(i) * 10000); };
    cases.push_back({"row 501 has the time x",
                     rows(1000, [&](std::size_t i) { return i == 500 ? std::string("x") : good(i); }, "\n"), 500,
                     {"Line 502: unreadable time, replaced by the row index (500 s)."}});
    cases.push_back({"an empty time after blank lines, in a quoted file",
                     "time,a\r\n\r\n" + good(0) + ",\"1\"\r\r\n" + good(1) + ",\"x\ny\"\n,3\n" + good(3) + ",4\n", 2,
                     {"Line 7: unreadable time, replaced by the row index (2 s)."}});
    cases.push_back({"three bad times",
                     rows(20, [&](std::size_t i) { return i == 3 || i == 7 || i == 19 ? std::string(" 12:00 ") : good(i); },
                          "\r"),
                     7, {"Line 5 and 2 more: unreadable time, replaced by the row index in seconds."}});
    cases.push_back({"no time reads", rows(4, [](std::size_t) { return std::string("t"); }, "\n"), 3,
                     {"Line 2 and 3 more: unreadable time, replaced by the row index in seconds."}});
    // Tiny blocks for the small files; the long one in blocks of a few rows.
    const CsvReadTuning tunings[] = {{1, 64u << 20, 64u << 20}, {3, 16, 1}, {4, 300, 50}};
    for (const auto& c : cases) {
        for (CsvReadTuning t : tunings) {
            if (c.csv.size() > 1000) t.block_bytes *= 40;
            auto r = parse(c.csv, t);
            ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
            ASSERT_GT(r->time.size(), c.index) << c.name;
            EXPECT_EQ(r->time[c.index], static_cast<double>(c.index)) << c.name;
            EXPECT_EQ(r->warnings, c.warnings) << c.name;
        }
    }
    set_current_lang(Lang::Fr);
    EXPECT_EQ(parse(cases[0].csv)->warnings,
              std::vector<std::string>{"Ligne 502 : temps illisible, remplacé par l'indice de la ligne (500 s)."});
}

// Whatever the block size and the number of threads, the same bytes give the same recording with
// the same warnings, or the same message: quoted line ends, CR-only ends, an invalid byte in a last
// row without its line end, a row cut inside a quote.
TEST(LoggerCsv, SameBytesGiveOneOutcomeWhateverTheCutting) {
    set_current_lang(Lang::En);
    struct Case {
        const char* name;
        std::string csv;
        std::string error;  // empty: the file loads
    };
    // Short texts, so that small blocks and pieces can cut through quotes, CR LF pairs and the
    // unended last row.
    const Case cases[] = {
        {"72 bytes found by the fuzzer",
         std::string("ttime,\"a,b\",\"c\"\"d\"\r0:00\n\"2025-0500:00\",1,\"x\r\ny\"\x0b\rbad,NaN,2\r\n197i45678\xc3" "9,"),
         "Unreadable row: invalid UTF-8 on line 6"},
        {"quoted line ends and CR-only ends", "t,a,b\r1,\"2\r\n3\",4\r\r\"5\",6,7\r8,\"9\"", ""},
        {"plain rows, then a quote in the cut last row", "t,a\n1,2\n3,4\n5,\"6", ""},
        {"invalid byte in a whole last row", "t,a,b\n1,2,3\n4,\xff,6\n", "Unreadable row: invalid UTF-8 on line 3"},
        {"short last row without its line end", "t,a,b,c\n2024-05-01 00:00:00,1,2,3\n2024-05-01 00:00:01,4", ""},
    };
    std::vector<CsvReadTuning> tunings;
    // 4 * 6 * 3 = 72 tunings. Sizes such as 17 and 23 move the cuts to other bytes than 16 and its
    // multiples do.
    for (unsigned threads : {1u, 2u, 3u, 8u})
        for (std::size_t block : {16u, 17u, 23u, 40u, 64u, 4096u})
            for (std::size_t piece : {1u, 5u, 64u}) tunings.push_back({threads, block, piece});
    for (const auto& c : cases) {
        // Read with the default tuning. It is checked by itself for success and error text; its
        // values serve as the measure for the other tunings.
        const auto ref = parse(c.csv);
        ASSERT_EQ(ref.ok(), c.error.empty()) << c.name;
        if (!ref.ok()) {
            EXPECT_EQ(ref.error(), c.error) << c.name;
        }
        for (const auto& t : tunings)
            expect_same(ref, parse(c.csv, t),
                        fmt::format("{}: threads {} block {} piece {}", c.name, t.threads, t.block_bytes, t.min_piece_bytes));
    }
}

// A header of a few megabytes could name millions of channels, each with its own bookkeeping:
// the columns past the limit are dropped with a warning, their cells ignored.
TEST(LoggerCsv, ColumnsPastTheChannelLimitAreDroppedAndSaid) {
    set_current_lang(Lang::En);
    // Counts channels without the time column, whereas the warning counts columns and so says
    // 100001.
    constexpr std::size_t kLimit = 100000;
    std::string csv = "t";
    // Names c0 to c100002, so the last three channels are past the limit.
    for (std::size_t j = 0; j < kLimit + 3; ++j) csv += ",c" + std::to_string(j);
    csv += "\n";
    for (int row = 0; row < 2; ++row) {
        csv += stamp_text(kBase + row * kSec);
        for (std::size_t j = 0; j < kLimit + 3; ++j) csv += "," + std::to_string(j % 10);
        csv += "\n";
    }
    auto r = parse(csv);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->channels.size(), kLimit);
    EXPECT_EQ(r->channels.back().name, "c99999");
    // 99999 % 10 is 9 in both rows. The dropped columns hold 0, 1 and 2, so a column shifted at
    // the limit would show here.
    EXPECT_EQ(r->channels.back().values, (std::vector<double>{9, 9}));
    EXPECT_EQ(r->warnings, std::vector<std::string>{"3 column(s) past the first 100001 dropped: too many channels."});
    set_current_lang(Lang::Fr);
}

// Each row costs its stamp, its time and one value per channel however short it is. A file with
// more rows than the budget holds is refused at the first row that does not fit, before the columns
// grow for it, whatever the cutting; a bad row before that one is told instead.
TEST(LoggerCsv, RowsPastTheMemoryBudgetRefuseTheFile) {
    set_current_lang(Lang::En);
    // 62 channels: 512 bytes a row, so that 1 MiB holds 2048 rows (lines 2 to 2049).
    constexpr std::uint64_t kBudget = 1u << 20;
    // A row costs 8 bytes for the stamp, 8 for the time and 62 * 8 for the channels, even if it
    // holds three cells. Lines are numbered from 2, so the default bad_line of 0 matches none.
    auto file = [](std::size_t rows, const char* row, std::size_t bad_line = 0) {
        std::string csv = "t";
        for (int j = 0; j < 62; ++j) csv += ",c" + std::to_string(j);
        csv += "\n";
        for (std::size_t line = 2; line < rows + 2; ++line) csv += line == bad_line ? "1,\xFF,3\n" : row;
        return csv;
    };
    const std::string refused = "Line 2050: too many rows for the memory set aside for reading (1 MB).";
    struct Case {
        const char* name;
        std::string csv;
        std::string error;  // empty: the file loads
    };
    const Case cases[] = {
        {"as many rows as fit", file(2048, "1,2,3\n"), ""},
        {"one row more", file(2049, "1,2,3\n"), refused},
        {"rows that hold a time only", file(3000, "1\n"), refused},
        {"quoted rows", file(3000, "\"1\",2,3\n"), refused},
        {"bad row as the last that fits", file(3000, "1,2,3\n", 2049), "Unreadable row: invalid UTF-8 on line 2049"},
        {"bad row past it", file(3000, "1,2,3\n", 2050), refused},
    };
    // The same budget under different cuttings: the refusal must name the same line whether the
    // rows come in one block or in many small ones.
    const CsvReadTuning tunings[] = {
        {0, 16u << 20, 1u << 20, kBudget}, {1, 16, 1, kBudget}, {3, 256, 8, kBudget}, {8, 4096, 64, kBudget}};
    for (const auto& c : cases) {
        for (const auto& t : tunings) {
            const std::string what = fmt::format("{}: threads {} block {}", c.name, t.threads, t.block_bytes);
            auto r = parse(c.csv, t);
            ASSERT_EQ(r.ok(), c.error.empty()) << what;
            if (r.ok()) {
                EXPECT_EQ(r->time.size(), 2048u) << what;
            } else {
                EXPECT_EQ(r.error(), c.error) << what;
            }
        }
    }

    // The budget of a real read: a file of 150 kB, rows that hold a time only under a header of
    // 20000 channels, would take 800 MB.
    std::string wide = "t";
    for (std::size_t j = 0; j < 20000; ++j) wide += ",c" + std::to_string(j);
    wide += "\n";
    for (int row = 0; row < 5000; ++row) wide += "x\n";
    auto r = parse(wide);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Line 4195: too many rows for the memory set aside for reading (640 MB).");
    set_current_lang(Lang::Fr);
    EXPECT_EQ(parse(file(2049, "1\n"), tunings[0]).error(),
              "Ligne 2050 : trop de lignes pour la mémoire réservée à la lecture (1 Mo).");
}

TEST(LoggerCsv, BadRowLineNumberCountsEveryKindOfLineEnd) {
    set_current_lang(Lang::En);
    // Lines: 1 header, 2 row, 3 blank (CR LF), 4 row, 5 blank (CR), 6 bad row.
    std::string csv = "t,a\r\n1,1\r\n\r\n2,2\r\r3,\xFF\n";
    // The header up to its CR is 4 bytes, so a cut after 4 bytes falls between CR and LF. The pair
    // must count as one line end there too, or the reported line would be larger than 6. The last
    // tuning is the default.
    for (const auto& t : {CsvReadTuning{1, 4, 1}, CsvReadTuning{2, 5, 1}, CsvReadTuning{}}) {
        auto r = parse(csv, t);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "Unreadable row: invalid UTF-8 on line 6");
    }
}

}  // namespace
}  // namespace lum
