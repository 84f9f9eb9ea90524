/*
 * Reads the text of a RINEX 3 navigation file into a table of GPS ephemerides by satellite number.
 * read_rinex_nav checks the size and the version, finds the end of the header, then steps over the
 * records by their line counts and hands the complete G records to parse_gps_record, which gets
 * its orbit and clock numbers through nav_field. A record that cannot be used is left out, with or
 * without a warning, and reading goes on. The lists are sorted at the end, and a file that yields
 * no ephemeris is an error.
 */
#include "gnss/rinex_nav.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <string>

#include "base/text.h"
#include "gnss/rinex_text.h"
#include "gnss/wgs84.h"

namespace lum {

using namespace gnss;

double nav_field(std::string_view line, std::size_t k) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    // Fields 0 to 3 start at columns 4, 23, 42 and 61. On the first line of a record field 0 lies
    // over the date, which is why the clock terms are read from k = 1.
    const std::size_t a = 4 + 19 * k;
    if (line.size() < a) return kNaN;
    std::string_view raw = line.substr(a, 19);
    char buf[24];
    const std::size_t n = raw.size();
    // "1.5D-05" becomes "1.5E-05". The field has at most 19 characters, so it fits in `buf`, and
    // one cut short by the line end is parsed as far as it goes.
    for (std::size_t i = 0; i < n; ++i) buf[i] = raw[i] == 'D' || raw[i] == 'd' ? 'E' : raw[i];
    return parse_float(std::string_view(buf, n)).value_or(kNaN);
}

namespace {

// A field the record needs: text that is not a finite number, a blank field included, leaves
// the record out.
struct FieldReader {
    const LineIndex& lines;
    std::size_t at;
    std::optional<std::string> problem;

    double operator()(std::size_t l, std::size_t k, const char* name) {
        const double v = nav_field(lines[at + l], k);
        // Only the first problem is kept. Later fields are still read and may return NaN, so the
        // caller has to look at `problem` before using any value.
        if (std::isfinite(v) || problem) return v;
        const std::string_view line = lines[at + l];
        const std::size_t a = 4 + 19 * k;
        const std::string_view text = line.size() <= a ? std::string_view{} : trim(line.substr(a, 19));
        problem = text.empty() ? trf("ligne {} : {} absent", "line {}: {} missing", at + l + 1, name)
                               : trf("ligne {} : {} « {} » n'est pas un nombre", "line {}: {} “{}” is not a number",
                                     at + l + 1, name, text);
        return v;
    }
};

// Bounds no GPS broadcast ephemeris leaves; the text names the first one broken.
std::optional<std::string> impossible(const GpsEphemeris& e) {
    struct Bound {
        const char* name;
        double value, limit;
    };
    const Bound bounds[] = {
        {"af0", e.af0, 1.0},           {"af1", e.af1, 1e-6},         {"af2", e.af2, 1e-6},
        {"Crs", e.crs, 1e4},           {"Crc", e.crc, 1e4},          {"Cuc", e.cuc, 1e-2},
        {"Cus", e.cus, 1e-2},          {"Cic", e.cic, 1e-2},         {"Cis", e.cis, 1e-2},
        {"Delta n", e.delta_n, 1e-6},  {"OMEGA DOT", e.omega_dot, 1e-6}, {"IDOT", e.idot, 1e-6},
        {"i0", e.i0, 3.2},
    };
    // Each test is written as a negated "within bounds", so a NaN fails it too, where a plain
    // "greater than" would let it pass.
    for (const Bound& b : bounds)
        if (!(std::fabs(b.value) <= b.limit)) return fmt::format("{} {}", b.name, b.value);
    if (!(e.e >= 0.0 && e.e < 1.0)) return fmt::format("e {}", e.e);
    if (!(e.sqrt_a <= 1e4)) return fmt::format("sqrt(A) {}", e.sqrt_a);
    return std::nullopt;
}

// The caller must make sure that the first line has at least 23 characters and that seven more
// lines follow it: the substr calls and lines[at + 6] rely on this. Returns nothing for a record
// to leave out; a warning is added only for failures found once the FieldReader is in use.
std::optional<GpsEphemeris> parse_gps_record(const LineIndex& lines, std::size_t at,
                                             ReadWarnings& warnings) {
    const std::string_view l0 = lines[at];
    auto prn = parse_integer<std::uint8_t>(l0.substr(1, 2));
    if (!prn || *prn == 0) return std::nullopt;
    std::int32_t date[6];
    std::size_t count = 0;
    // Columns 3 to 22, ending just before af0 at column 23. "2024 01 15 02 00 00" gives the six
    // integers; a missing, seventh or non-integer part drops the record.
    std::string_view epoch = l0.substr(3, 20);
    std::size_t i = 0;
    while (i < epoch.size()) {
        while (i < epoch.size() && is_space(epoch[i])) ++i;
        if (i >= epoch.size()) break;
        std::size_t j = i;
        while (j < epoch.size() && !is_space(epoch[j])) ++j;
        if (count == 6) return std::nullopt;
        auto v = parse_integer<std::int32_t>(epoch.substr(i, j - i));
        if (!v) return std::nullopt;
        date[count++] = *v;
        i = j;
    }
    if (count != 6 || !valid_date(date[0], date[1], date[2])) return std::nullopt;
    auto line = [&](std::size_t l) { return lines[at + l]; };
    const double toe_sow = nav_field(line(3), 0);
    const double week = nav_field(line(5), 2);
    if (!std::isfinite(toe_sow) || !std::isfinite(week)) return std::nullopt;
    // The health field. NaN differs from 0 as well, so a record whose health is blank is dropped
    // like an unhealthy one.
    if (nav_field(line(6), 1) != 0.0) return std::nullopt;
    const double sqrt_a = nav_field(line(2), 3);
    // The lower bound of sqrt(A); the upper one, 1e4, is tested in impossible().
    if (!std::isfinite(sqrt_a) || !(sqrt_a > 1000.0)) return std::nullopt;

    FieldReader field{lines, at, std::nullopt};
    GpsEphemeris e;
    e.toc = gps_time_count(date[0], date[1], date[2], date[3], date[4], date[5]);
    e.af0 = field(0, 1, "af0");
    e.af1 = field(0, 2, "af1");
    e.af2 = field(0, 3, "af2");
    e.crs = field(1, 1, "Crs");
    e.delta_n = field(1, 2, "Delta n");
    e.m0 = field(1, 3, "M0");
    e.cuc = field(2, 0, "Cuc");
    e.e = field(2, 1, "e");
    e.cus = field(2, 2, "Cus");
    e.sqrt_a = sqrt_a;
    // Week and seconds of week joined into one count, so that records of different weeks compare
    // directly: week 2300 with 7200 s gives 7200 + 1391040000 + 315964800 = 1707012000.
    e.toe = toe_sow + week * kGpsWeek + kGpsEpoch;
    e.cic = field(3, 1, "Cic");
    e.omega0 = field(3, 2, "OMEGA0");
    e.cis = field(3, 3, "Cis");
    e.i0 = field(4, 0, "i0");
    e.crc = field(4, 1, "Crc");
    e.omega = field(4, 2, "omega");
    e.omega_dot = field(4, 3, "OMEGA DOT");
    e.idot = field(5, 0, "IDOT");
    // Records with any other health have already returned above.
    e.health = 0.0;
    std::optional<std::string> problem = field.problem;
    // The bounds are tested only when all the fields were read, so that an unreadable field is
    // reported as such and not as an impossible value.
    if (!problem) {
        if (auto bad = impossible(e))
            problem = trf("ligne {} : valeur impossible ({})", "line {}: impossible value ({})", at + 1, *bad);
    }
    if (problem) {
        warnings.add(trf("Éphéméride de G{:02} écartée, {}.", "Ephemeris of G{:02} left out, {}.", *prn, *problem));
        return std::nullopt;
    }
    return e;
}

}  // namespace

Result<EphemerisTable> read_rinex_nav(std::string_view text, std::vector<std::string>* warnings_out) {
    std::vector<std::string> unused;
    ReadWarnings warnings(warnings_out ? *warnings_out : unused);
    auto no_ephemeris = [] {
        return fail(tr("Aucune éphéméride GPS saine dans le fichier de navigation.",
                       "No sane GPS ephemeris in the navigation file."));
    };
    if (auto too_large = rinex_text_too_large(text)) return fail(*too_large);
    const LineIndex lines(text);
    // Stays at the end when no "END OF HEADER" is found: no record is then read and the result is
    // the no-ephemeris error.
    std::size_t cursor = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view label = header_label(lines[i]);
        if (label == "RINEX VERSION / TYPE") {
            // A version that cannot be read counts as 0 and is refused like version 2.
            const double version = parse_float(lines[i].substr(0, 9)).value_or(0.0);
            if (version < 3) {
                return fail(trf("Navigation RINEX v{} (v3 attendue).", "Navigation RINEX v{} (v3 expected).", version));
            }
        }
        if (label == "END OF HEADER") {
            cursor = i + 1;
            break;
        }
    }
    EphemerisTable table;
    const std::size_t end = lines.size();
    while (cursor < end) {
        const std::size_t at = cursor++;
        const std::string_view l0 = lines[at];
        // A short line or one starting with a space cannot begin a record. Only that line is
        // skipped, so reading picks up again at the next record start after stray lines.
        if (l0.size() < 23 || l0.front() == ' ') continue;
        // Lines after the first: R and S records have 4 in all, the others 8. Other systems are
        // measured too, so that the cursor lands on the next record's first line.
        const std::size_t follow = l0.front() == 'R' || l0.front() == 'S' ? 3 : 7;
        const bool complete = end - cursor >= follow;
        // A G record at index 10 has moved the cursor to 11, and the 7 lines after it move it to
        // 18. A truncated record sends it to the end, which stops the loop.
        cursor = complete ? cursor + follow : end;
        if (l0.front() != 'G') continue;
        auto prn = parse_integer<std::uint8_t>(l0.substr(1, 2));
        if (!prn || *prn == 0) continue;
        if (!complete) {
            warnings.add(trf("Éphéméride de G{:02} écartée, ligne {} : le fichier se termine dans son enregistrement.",
                             "Ephemeris of G{:02} left out, line {}: the file ends inside its record.", *prn, at + 1));
            continue;
        }
        // The satellite's entry is created only once a record has been accepted, so no list in the
        // table is empty.
        if (auto e = parse_gps_record(lines, at, warnings)) table[*prn].push_back(*e);
    }
    if (table.empty()) return no_ephemeris();
    for (auto& [prn, list] : table) {
        // Stable, so records with the same toe keep the order they have in the file.
        std::stable_sort(list.begin(), list.end(), [](const GpsEphemeris& a, const GpsEphemeris& b) {
            return std::strong_order(a.toe, b.toe) < 0;
        });
    }
    return table;
}

}  // namespace lum
