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
    const std::size_t a = 4 + 19 * k;
    if (line.size() < a) return kNaN;
    std::string_view raw = line.substr(a, 19);
    char buf[24];
    const std::size_t n = raw.size();
    for (std::size_t i = 0; i < n; ++i) buf[i] = raw[i] == 'D' || raw[i] == 'd' ? 'E' : raw[i];
    return parse_float(std::string_view(buf, n)).value_or(kNaN);
}

namespace {

std::optional<GpsEphemeris> parse_gps_record(const std::vector<std::string_view>& lines, std::size_t at) {
    const std::string_view l0 = lines[at];
    auto prn = parse_integer<std::uint8_t>(l0.substr(1, 2));
    if (!prn || *prn == 0) return std::nullopt;
    std::int32_t date[6];
    std::size_t count = 0;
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
    if (nav_field(line(6), 1) != 0.0) return std::nullopt;
    const double sqrt_a = nav_field(line(2), 3);
    if (!std::isfinite(sqrt_a) || !(sqrt_a > 1000.0)) return std::nullopt;

    GpsEphemeris e;
    e.toc = gps_time_count(date[0], date[1], date[2], date[3], date[4], date[5]);
    e.af0 = nav_field(l0, 1);
    e.af1 = nav_field(l0, 2);
    e.af2 = nav_field(l0, 3);
    e.crs = nav_field(line(1), 1);
    e.delta_n = nav_field(line(1), 2);
    e.m0 = nav_field(line(1), 3);
    e.cuc = nav_field(line(2), 0);
    e.e = nav_field(line(2), 1);
    e.cus = nav_field(line(2), 2);
    e.sqrt_a = sqrt_a;
    e.toe = toe_sow + week * kGpsWeek + kGpsEpoch;
    e.cic = nav_field(line(3), 1);
    e.omega0 = nav_field(line(3), 2);
    e.cis = nav_field(line(3), 3);
    e.i0 = nav_field(line(4), 0);
    e.crc = nav_field(line(4), 1);
    e.omega = nav_field(line(4), 2);
    e.omega_dot = nav_field(line(4), 3);
    e.idot = nav_field(line(5), 0);
    e.health = 0.0;
    (void)prn;
    return e;
}

}  // namespace

Result<EphemerisTable> read_rinex_nav(std::string_view text) {
    auto no_ephemeris = [] {
        return fail(tr("Aucune éphéméride GPS saine dans le fichier de navigation.",
                       "No sane GPS ephemeris in the navigation file."));
    };
    const std::vector<std::string_view> lines = split_lines(text);
    std::size_t cursor = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view label = header_label(lines[i]);
        if (label == "RINEX VERSION / TYPE") {
            const double version = parse_float(lines[i].substr(0, 9)).value_or(0.0);
            if (version < 3) {
                // The same text in both languages.
                return fail(fmt::format("Navigation RINEX v{} (v3 attendue).", version));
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
        if (l0.size() < 23 || l0.front() == ' ') continue;
        const std::size_t follow = l0.front() == 'R' || l0.front() == 'S' ? 3 : 7;
        const bool complete = end - cursor >= follow;
        cursor = complete ? cursor + follow : end;
        if (l0.front() != 'G' || !complete) continue;
        auto prn = parse_integer<std::uint8_t>(l0.substr(1, 2));
        if (!prn || *prn == 0) continue;
        if (auto e = parse_gps_record(lines, at)) table[*prn].push_back(*e);
    }
    if (table.empty()) return no_ephemeris();
    for (auto& [prn, list] : table) {
        std::stable_sort(list.begin(), list.end(), [](const GpsEphemeris& a, const GpsEphemeris& b) {
            return std::strong_order(a.toe, b.toe) < 0;
        });
    }
    return table;
}

}  // namespace lum
