#include "gnss/rinex_obs.h"

#include <string>

#include "base/text.h"
#include "gnss/rinex_text.h"

namespace lum {

using namespace gnss;

namespace {

template <class F>
void for_each_token(std::string_view s, F&& f) {
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_space(s[i])) ++i;
        if (i >= s.size()) break;
        std::size_t j = i;
        while (j < s.size() && !is_space(s[j])) ++j;
        f(s.substr(i, j - i));
        i = j;
    }
}

struct Header {
    double version = 0.0;
    std::optional<std::array<double, 3>> approx;
    std::vector<std::string_view> types_v2;
    std::vector<std::string_view> types_v3;
    std::size_t body_start = 0;  // index of the first body line
};

// The index of the first type of `types` equal to each code of `priority`, in priority order.
std::vector<std::size_t> index_list(const std::vector<std::string_view>& types,
                                    std::initializer_list<std::string_view> priority) {
    std::vector<std::size_t> out;
    for (std::string_view code : priority) {
        for (std::size_t i = 0; i < types.size(); ++i) {
            if (types[i] == code) {
                out.push_back(i);
                break;
            }
        }
    }
    return out;
}

// An observation counts when it parses and is not zero (not-a-number counts).
std::optional<double> present(std::string_view field) {
    auto v = parse_float(field);
    if (!v || *v == 0.0) return std::nullopt;
    return v;
}

bool in_window(double t, double t_start, double t_end) { return t_start <= t && t <= t_end; }

// Picks code_l1 and code_l2 through the index lists; `value(i)` gives the field of type index i.
template <class Value>
std::optional<SatObs> pick_codes(const std::vector<std::size_t>& l1, const std::vector<std::size_t>& l2,
                                 Value&& value) {
    SatObs s;
    bool have = false;
    for (std::size_t i : l1) {
        if (auto v = present(value(i))) {
            s.code_l1 = *v;
            have = true;
            break;
        }
    }
    if (!have) return std::nullopt;
    for (std::size_t i : l2) {
        if (auto v = present(value(i))) {
            s.code_l2 = *v;
            break;
        }
    }
    return s;
}

std::size_t ceil_div(std::size_t a, std::size_t b) { return a / b + (a % b != 0); }

void read_v2_body(const std::vector<std::string_view>& lines, std::size_t cursor, std::size_t type_count,
                  const std::vector<std::size_t>& l1, const std::vector<std::size_t>& l2, double t_start,
                  double t_end, ObsFile& out) {
    const std::size_t end = lines.size();
    const std::size_t lines_per_sat = ceil_div(type_count, 5);
    auto skip = [&](std::size_t count) { cursor = count >= end - cursor ? end : cursor + count; };
    std::string sat_list;
    while (cursor < end) {
        const std::string_view line = lines[cursor++];
        auto n_field = column(line, 29, 32);
        std::optional<std::uint32_t> n;
        if (n_field) n = parse_integer<std::uint32_t>(*n_field);
        if (!n) continue;
        auto flag = parse_integer<std::int32_t>(line.substr(28, 1));
        if (!flag || *flag >= 2) {
            skip(*n);
            continue;
        }
        auto year = parse_integer<std::int32_t>(line.substr(1, 2));
        auto month = parse_integer<std::int32_t>(line.substr(4, 2));
        auto day = parse_integer<std::int32_t>(line.substr(7, 2));
        auto hour = parse_integer<std::int32_t>(line.substr(10, 2));
        auto minute = parse_integer<std::int32_t>(line.substr(13, 2));
        if (!year || !month || !day || !hour || !minute) continue;
        double seconds = 0.0;
        if (auto f = column(line, 15, 26)) seconds = parse_float(*f).value_or(0.0);
        const std::int64_t y = *year < 80 ? 2000 + *year : 1900 + *year;
        if (!valid_date(y, *month, *day)) continue;
        const double time = gps_time_count(y, *month, *day, *hour, *minute, seconds);
        const bool inside = in_window(time, t_start, t_end);

        if (inside) sat_list.assign(column_cut(line, 32, 68));
        if (*n > 12) {
            const std::size_t more = ceil_div(*n - 12, 12);
            for (std::size_t k = 0; k < more && cursor < end; ++k, ++cursor) {
                if (inside) sat_list.append(column_cut(lines[cursor], 32, 68));
            }
        }
        const std::size_t first_obs = cursor;
        if (lines_per_sat != 0 && *n > (end - cursor) / lines_per_sat) {
            cursor = end;
        } else {
            cursor += static_cast<std::size_t>(*n) * lines_per_sat;
        }
        if (!inside) continue;

        ObsEpoch epoch;
        epoch.time = time;
        for (std::size_t i = 0; i < *n; ++i) {
            if (3 * i + 3 > sat_list.size()) break;
            const char sys = sat_list[3 * i];
            if (sys != 'G' && sys != ' ') continue;
            auto prn = parse_integer<std::uint8_t>(std::string_view(sat_list).substr(3 * i + 1, 2));
            if (!prn) continue;
            const std::size_t base = first_obs + i * lines_per_sat;
            auto value = [&](std::size_t type) -> std::string_view {
                const std::size_t at = base + type / 5;
                if (at >= cursor) return {};
                const std::size_t k = type % 5;
                return column_cut(lines[at], 16 * k, 16 * k + 14);
            };
            if (auto s = pick_codes(l1, l2, value)) {
                s->prn = *prn;
                epoch.sats.push_back(*s);
            }
        }
        if (!epoch.sats.empty()) out.epochs.push_back(std::move(epoch));
    }
}

Status read_v3_body(const std::vector<std::string_view>& lines, std::size_t cursor,
                    const std::vector<std::size_t>& l1, const std::vector<std::size_t>& l2, double t_start,
                    double t_end, ObsFile& out) {
    const std::size_t end = lines.size();
    std::string_view tokens[8];
    while (cursor < end) {
        const std::string_view line = lines[cursor++];
        if (line.empty() || line.front() != '>') continue;
        std::size_t count = 0;
        for_each_token(line.substr(1), [&](std::string_view t) {
            if (count < 8) tokens[count] = t;
            ++count;
        });
        auto token = [&](std::size_t i) { return i < count ? tokens[i] : std::string_view{}; };
        auto year = parse_integer<std::int32_t>(token(0));
        if (!year) return fail(tr("époque : année", "epoch: year"));
        auto month = parse_integer<std::int32_t>(token(1));
        if (!month) return fail(tr("époque : mois", "epoch: month"));
        auto day = parse_integer<std::int32_t>(token(2));
        if (!day) return fail(tr("époque : jour", "epoch: day"));
        auto hour = parse_integer<std::int32_t>(token(3));
        if (!hour) return fail(tr("époque : heure", "epoch: hour"));
        auto minute = parse_integer<std::int32_t>(token(4));
        if (!minute) return fail(tr("époque : minute", "epoch: minute"));
        auto seconds = parse_float(token(5));
        if (!seconds) return fail(tr("époque : seconde", "epoch: second"));
        const std::uint32_t flag = parse_integer<std::uint32_t>(token(6)).value_or(0);
        const std::uint32_t n = parse_integer<std::uint32_t>(token(7)).value_or(0);
        if (!valid_date(*year, *month, *day)) return fail(tr("époque : date invalide", "epoch: invalid date"));
        const std::size_t first = cursor;
        cursor = n >= end - cursor ? end : cursor + n;
        if (flag >= 2) continue;
        const double time = gps_time_count(*year, *month, *day, *hour, *minute, *seconds);
        if (!in_window(time, t_start, t_end)) continue;
        ObsEpoch epoch;
        epoch.time = time;
        for (std::size_t r = first; r < cursor; ++r) {
            const std::string_view rec = lines[r];
            if (rec.empty() || rec.front() != 'G') continue;
            auto num = column(rec, 1, 3);
            if (!num) continue;
            auto prn = parse_integer<std::uint8_t>(*num);
            if (!prn || *prn == 0) continue;
            auto value = [&](std::size_t m) { return column_cut(rec, 3 + 16 * m, 17 + 16 * m); };
            if (auto s = pick_codes(l1, l2, value)) {
                s->prn = *prn;
                epoch.sats.push_back(*s);
            }
        }
        if (!epoch.sats.empty()) out.epochs.push_back(std::move(epoch));
    }
    return {};
}

}  // namespace

Result<ObsFile> read_rinex_obs(std::string_view text, double t_start, double t_end) {
    const std::vector<std::string_view> lines = split_lines(text);
    Header h;
    h.body_start = lines.size();
    bool last_sys_taken = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const std::string_view label = header_label(line);
        if (label == "END OF HEADER") {
            h.body_start = i + 1;
            break;
        }
        if (label == "RINEX VERSION / TYPE") {
            h.version = parse_float(line.substr(0, 9)).value_or(0.0);
            const std::string_view type = line.size() >= 21 ? line.substr(20, 1) : std::string_view{};
            if (type != "O") {
                return fail(trf("Fichier RINEX de type « {} » (observations attendues).",
                                "RINEX file of type “{}” (observations expected).", type));
            }
        } else if (label == "APPROX POSITION XYZ") {
            std::optional<double> v[3];
            std::size_t k = 0;
            for_each_token(line.substr(0, 60), [&](std::string_view t) {
                if (k < 3) v[k] = parse_float(t);
                ++k;
            });
            if (v[0] && v[1] && v[2]) h.approx = std::array<double, 3>{*v[0], *v[1], *v[2]};
        } else if (label == "# / TYPES OF OBSERV") {
            for_each_token(line.substr(6, 54), [&](std::string_view t) { h.types_v2.push_back(t); });
        } else if (label == "SYS / # / OBS TYPES") {
            const char c = line.front();
            last_sys_taken = c == 'G' || (c == ' ' && last_sys_taken);
            if (last_sys_taken) {
                for_each_token(line.substr(7, 53), [&](std::string_view t) { h.types_v3.push_back(t); });
            }
        }
    }

    ObsFile out;
    out.approx_position = h.approx;
    if (h.version >= 3) {
        auto l1 = index_list(h.types_v3, {"C1C", "C1W", "C1P", "C1X"});
        auto l2 = index_list(h.types_v3, {"C2W", "C2P", "C2L", "C2X", "C2S", "C2C"});
        if (l1.empty()) return fail(tr("Aucun code C1 GPS dans l'en-tête RINEX.", "No GPS C1 code in the RINEX header."));
        Status st = read_v3_body(lines, h.body_start, l1, l2, t_start, t_end, out);
        if (!st) return std::move(st).take_error();
    } else {
        auto l1 = index_list(h.types_v2, {"P1", "C1"});
        auto l2 = index_list(h.types_v2, {"P2", "C2"});
        if (l1.empty()) {
            return fail(tr("Aucun code C1/P1 dans l'en-tête RINEX v2.", "No C1/P1 code in the RINEX v2 header."));
        }
        read_v2_body(lines, h.body_start, h.types_v2.size(), l1, l2, t_start, t_end, out);
    }
    return out;
}

}  // namespace lum
