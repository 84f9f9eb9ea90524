/*
 * Turns the text of a RINEX 2 or 3 observation file into GPS code pseudoranges for a time window.
 * read_rinex_obs takes the version, the observation types and the approximate position from the
 * header, turns the type list into two index lists in order of preference, then hands the
 * remaining lines to the reader for that version. Both body readers walk a cursor over one
 * LineIndex and must step over an epoch's lines even when it lies outside the window, or they
 * would lose their place. pick_codes chooses values through the index lists, and keep_epoch stores
 * epochs under a byte limit.
 */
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
    // Order and duplicates matter in both lists: the position of a type is the number of its field
    // in the body.
    std::vector<std::string_view> types_v2;
    std::vector<std::string_view> types_v3;
    std::size_t body_start = 0;  // index of the first body line
};

// The index of the first type of `types` equal to each code of `priority`, in priority order.
std::vector<std::size_t> index_list(const std::vector<std::string_view>& types,
                                    std::initializer_list<std::string_view> priority) {
    // Codes the file does not declare are left out, so an empty result means none of them is
    // there. With types L1, C1, P1 and priority P1, C1 the result is 2, 1.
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

bool in_window(double t, double t_start, double t_end) { return t_start <= t && t <= t_end; }

// One satellite's fields: `value(i)` gives the field of type index i and `line(i)` the index of
// the line it stands on.
struct SatFields {
    char system;
    std::uint8_t prn;
};

// An observation counts when it is a finite number other than zero. Text that is not a number
// (infinity and not-a-number included) makes it missing, with a warning.
template <class Value, class Line>
std::optional<double> present(std::size_t type, const SatFields& sat, Value& value, Line& line, ReadWarnings& warnings) {
    const std::string_view field = value(type);
    // A blank field fails here as well; the test on the trimmed text below tells it from damage,
    // so it is missing without a warning.
    auto v = parse_finite(field);
    if (!v) {
        const std::string_view t = trim(field);
        // Past the cap the message would not be kept, so it is counted without the cost of
        // formatting it.
        if (!t.empty() && warnings.full()) warnings.skip();
        else if (!t.empty())
            warnings.add(trf("Ligne {} : observation « {} » de {}{:02} illisible, ignorée.",
                             "Line {}: observation “{}” of {}{:02} is not a number; left out.", line(type) + 1, t,
                             sat.system, sat.prn));
        return std::nullopt;
    }
    // RINEX may write a missing observation as zero, so this gives no warning.
    if (*v == 0.0) return std::nullopt;
    return v;
}

// Picks code_l1 and code_l2 through the index lists.
template <class Value, class Line>
std::optional<SatObs> pick_codes(const std::vector<std::size_t>& l1, const std::vector<std::size_t>& l2, const SatFields& sat,
                                 Value&& value, Line&& line, ReadWarnings& warnings) {
    // The first usable value in priority order wins, so a blank or damaged preferred code falls
    // back to the next one. A damaged one still leaves its warning.
    SatObs s;
    bool have = false;
    for (std::size_t i : l1) {
        if (auto v = present(i, sat, value, line, warnings)) {
            s.code_l1 = *v;
            have = true;
            break;
        }
    }
    if (!have) return std::nullopt;
    for (std::size_t i : l2) {
        if (auto v = present(i, sat, value, line, warnings)) {
            s.code_l2 = *v;
            break;
        }
    }
    s.prn = sat.prn;
    return s;
}

// A RINEX 2 satellite identifier: a system letter or a blank, then a number.
bool v2_identifier(std::string_view id) {
    // id must be three characters long; read_v2_body checks the length of the list first.
    // parse_integer trims, so "G 7" and "G07" both read as 7, while a blank number refuses the
    // identifier.
    const char sys = id[0];
    return (sys == ' ' || (sys >= 'A' && sys <= 'Z')) && parse_integer<std::uint8_t>(id.substr(1, 2)).has_value();
}

std::string epoch_refused(std::size_t line, std::uint32_t claimed) {
    return trf("Ligne {} : époque annonçant {} satellites sans les lister, écartée.",
               "Line {}: epoch claiming {} satellites it does not list; left out.", line + 1, claimed);
}

std::string epoch_cut(std::size_t line, std::size_t held, std::uint32_t claimed) {
    return trf("Ligne {} : le fichier se termine dans cette époque, {} satellite(s) sur {} lu(s).",
               "Line {}: the file ends inside this epoch; {} of its {} satellites read.", line + 1, held, claimed);
}

std::string event_cut(std::size_t line, std::uint32_t claimed) {
    return trf("Ligne {} : le fichier se termine dans les {} enregistrements de cet événement.",
               "Line {}: the file ends inside the {} records of this event.", line + 1, claimed);
}

// Rounds up without adding to a first, so it cannot overflow: 7 by 5 gives 1 + 1 = 2. b must not
// be zero.
std::size_t ceil_div(std::size_t a, std::size_t b) { return a / b + (a % b != 0); }

// What the kept epochs may take: a few days at 1 Hz; later epochs are left out with a warning.
constexpr std::uint64_t kMaxObservationBytes = std::uint64_t{128} << 20;

// Appends the epoch unless it takes the kept ones past kMaxObservationBytes; false once they are full.
bool keep_epoch(ObsEpoch&& epoch, std::size_t line, ObsFile& out, std::uint64_t& kept_bytes, ReadWarnings& warnings) {
    // The heap block and its header, the list entry.
    kept_bytes += sizeof(ObsEpoch) + 16 + epoch.sats.size() * sizeof(SatObs);
    // The total is not lowered again, so the epoch that crosses the limit is dropped and the
    // callers stop reading there.
    if (kept_bytes > kMaxObservationBytes) {
        warnings.add(trf("Époques à partir de la ligne {} ignorées : plus de {} Mo d'observations.",
                         "Epochs from line {} on left out: over {} MB of observations.", line + 1, kMaxObservationBytes >> 20));
        return false;
    }
    epoch.sats.shrink_to_fit();  // the growth slack would outweigh the observations
    out.epochs.push_back(std::move(epoch));
    return true;
}

// Returns the number of epoch records met (inside the window or not).
std::size_t read_v2_body(const LineIndex& lines, std::size_t cursor, std::size_t type_count,
                         const std::vector<std::size_t>& l1, const std::vector<std::size_t>& l2, double t_start,
                         double t_end, ObsFile& out, ReadWarnings& warnings) {
    // RINEX 2 has no mark at the start of an epoch line, so a line is taken for one when its
    // columns parse. Lines that fail are passed over one by one until one fits, which is how the
    // reader finds its place again after damage.
    std::size_t records = 0;
    std::uint64_t kept_bytes = 0;
    const std::size_t end = lines.size();
    // An observation line has five fields: 12 types take 3 lines for each satellite, however few
    // of the codes are used.
    const std::size_t lines_per_sat = ceil_div(type_count, 5);
    // Compares with the lines left rather than adding first, so the cursor stops at end however
    // large the count.
    auto skip = [&](std::size_t count) { cursor = count >= end - cursor ? end : cursor + count; };
    std::string sat_list;
    while (cursor < end) {
        const std::string_view line = lines[cursor++];
        auto n_field = column(line, 29, 32);
        std::optional<std::uint32_t> n;
        if (n_field) n = parse_integer<std::uint32_t>(*n_field);
        if (!n) continue;
        auto flag = parse_integer<std::int32_t>(line.substr(28, 1));
        // From flag 2 on, n counts the lines of an event rather than satellites. They are jumped
        // over so that none is tried as an epoch; an unreadable flag is handled the same way.
        if (!flag || *flag >= 2) {
            if (*n > end - cursor) warnings.add(event_cut(cursor - 1, *n));
            skip(*n);
            continue;
        }
        auto year = parse_integer<std::int32_t>(line.substr(1, 2));
        auto month = parse_integer<std::int32_t>(line.substr(4, 2));
        auto day = parse_integer<std::int32_t>(line.substr(7, 2));
        auto hour = parse_integer<std::int32_t>(line.substr(10, 2));
        auto minute = parse_integer<std::int32_t>(line.substr(13, 2));
        if (!year || !month || !day || !hour || !minute) continue;
        // Seconds that do not read would put the epoch's observations at another time.
        const auto sec_field = column(line, 15, 26);
        const std::optional<double> seconds = sec_field ? parse_finite(*sec_field) : std::nullopt;
        if (!seconds) continue;
        // Two-digit years: 80 to 99 become 1980 to 1999, 0 to 79 become 2000 to 2079.
        const std::int64_t y = *year < 80 ? 2000 + *year : 1900 + *year;
        if (!valid_date(y, *month, *day)) continue;
        const double time = gps_time_count(y, *month, *day, *hour, *minute, *seconds);
        const bool inside = in_window(time, t_start, t_end);

        // The satellite list must hold the n identifiers it claims, its continuation lines
        // blank up to column 32; otherwise the count is damaged and its lines are not this
        // epoch's: the epoch is left out and the next line is tried as an epoch record.
        const std::size_t epoch_line = cursor - 1;
        // Columns 32 to 68 hold twelve identifiers of three characters.
        sat_list.assign(column_cut(line, 32, 68));
        bool listed = true;
        if (*n > 12) {
            // 30 satellites leave 18 after the first line, so 2 more lines. The cursor stays put
            // during the check, so a refused epoch resumes right after its first line.
            const std::size_t more = ceil_div(*n - 12, 12);
            for (std::size_t k = 0; k < more && listed; ++k) {
                const std::size_t at = cursor + k;
                if (at >= end || trim(column_cut(lines[at], 0, 32)).size() != 0 || lines[at].size() <= 32) {
                    listed = false;
                    break;
                }
                sat_list.append(column_cut(lines[at], 32, 68));
            }
        }
        // This must come before the identifier check, which takes three characters for each
        // satellite: 14 satellites need 42.
        if (listed && sat_list.size() < 3 * static_cast<std::size_t>(*n)) listed = false;
        for (std::size_t i = 0; listed && i < *n; ++i) listed = v2_identifier(std::string_view(sat_list).substr(3 * i, 3));
        if (!listed) {
            warnings.add(epoch_refused(epoch_line, *n));
            continue;
        }
        ++records;
        if (*n > 12) cursor += ceil_div(*n - 12, 12);
        const std::size_t first_obs = cursor;
        // With 7 types and 8 satellites the epoch takes 16 lines; when fewer remain, the cursor
        // goes to the end and the satellites still whole are read below.
        if (lines_per_sat != 0 && *n > (end - cursor) / lines_per_sat) {
            cursor = end;
        } else {
            cursor += static_cast<std::size_t>(*n) * lines_per_sat;
        }
        // The cursor already stands on the line after this epoch, so leaving here keeps the next
        // one aligned.
        if (!inside) continue;

        // Satellites whose lines the text holds; the others are cut off by its end.
        const std::size_t held = lines_per_sat == 0 ? *n : std::min<std::size_t>(*n, (end - first_obs) / lines_per_sat);
        if (held < *n) warnings.add(epoch_cut(epoch_line, held, *n));
        ObsEpoch epoch;
        epoch.time = time;
        for (std::size_t i = 0; i < held; ++i) {
            if (3 * i + 3 > sat_list.size()) break;
            const char sys = sat_list[3 * i];
            // Satellites of other systems are passed over, but i still counts them because their
            // lines take up room in the epoch.
            if (sys != 'G' && sys != ' ') continue;
            auto prn = parse_integer<std::uint8_t>(std::string_view(sat_list).substr(3 * i + 1, 2));
            if (!prn) continue;
            const std::size_t base = first_obs + i * lines_per_sat;
            auto value = [&](std::size_t type) -> std::string_view {
                // Type 7 stands on the second line, columns 32 to 46. A field is 16 wide; its last
                // two columns are left out because they hold flags rather than the value.
                const std::size_t at = base + type / 5;
                if (at >= cursor) return {};
                const std::size_t k = type % 5;
                return column_cut(lines[at], 16 * k, 16 * k + 14);
            };
            auto line_of = [&](std::size_t type) { return base + type / 5; };
            if (auto s = pick_codes(l1, l2, SatFields{'G', *prn}, value, line_of, warnings)) epoch.sats.push_back(*s);
        }
        // An epoch without a usable GPS satellite is dropped without a warning. When keep_epoch
        // refuses, reading ends and records covers just the part read so far.
        if (!epoch.sats.empty() && !keep_epoch(std::move(epoch), epoch_line, out, kept_bytes, warnings)) break;
    }
    return records;
}

// Returns the number of epoch records met (inside the window or not).
Result<std::size_t> read_v3_body(const LineIndex& lines, std::size_t cursor,
                                 const std::vector<std::size_t>& l1, const std::vector<std::size_t>& l2, double t_start,
                                 double t_end, ObsFile& out, ReadWarnings& warnings) {
    // RINEX 3 marks its epochs with ">" and puts a satellite on one line, so no line count is
    // derived from the types. Unlike in the RINEX 2 reader, a bad date or time fails the whole
    // read.
    const std::size_t end = lines.size();
    std::size_t records = 0;
    std::uint64_t kept_bytes = 0;
    std::string_view tokens[8];
    while (cursor < end) {
        const std::string_view line = lines[cursor++];
        if (line.empty() || line.front() != '>') continue;
        std::size_t count = 0;
        for_each_token(line.substr(1), [&](std::string_view t) {
            // Date and time take six tokens, then come flag and count; later tokens are counted
            // but not stored.
            if (count < 8) tokens[count] = t;
            ++count;
        });
        // A token the line lacks reads as empty, so the date parts fail below, while the flag and
        // the count fall back to 0.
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
        auto seconds = parse_finite(token(5));
        if (!seconds) return fail(tr("époque : seconde", "epoch: second"));
        const std::uint32_t flag = parse_integer<std::uint32_t>(token(6)).value_or(0);
        const std::uint32_t n = parse_integer<std::uint32_t>(token(7)).value_or(0);
        if (!valid_date(*year, *month, *day)) return fail(tr("époque : date invalide", "epoch: invalid date"));
        const std::size_t first = cursor;
        cursor = n >= end - cursor ? end : cursor + n;
        // No record of an epoch starts with ">": a count that reaches the next epoch is damaged.
        std::size_t next_epoch = first;
        while (next_epoch < cursor && (lines[next_epoch].empty() || lines[next_epoch].front() != '>')) ++next_epoch;
        // With 12 records claimed and the next ">" after 8, those 8 lines are dropped and reading
        // resumes at that ">", so one bad count does not swallow the following epochs. Events go
        // through this test too.
        if (next_epoch < cursor) {
            warnings.add(epoch_refused(first - 1, n));
            cursor = next_epoch;
            continue;
        }
        if (flag >= 2) {
            if (n > end - first) warnings.add(event_cut(first - 1, n));
            continue;
        }
        ++records;
        const double time = gps_time_count(*year, *month, *day, *hour, *minute, *seconds);
        if (!in_window(time, t_start, t_end)) continue;
        if (cursor - first < n) warnings.add(epoch_cut(first - 1, cursor - first, n));
        ObsEpoch epoch;
        epoch.time = time;
        for (std::size_t r = first; r < cursor; ++r) {
            const std::string_view rec = lines[r];
            // types_v3 lists the types of system G, so the index lists fit no other record.
            if (rec.empty() || rec.front() != 'G') continue;
            auto num = column(rec, 1, 3);
            if (!num) continue;
            auto prn = parse_integer<std::uint8_t>(*num);
            if (!prn || *prn == 0) continue;
            // Three characters of identifier, then 16 columns a field with 14 of value: index 2 is
            // columns 35 to 49.
            auto value = [&](std::size_t m) { return column_cut(rec, 3 + 16 * m, 17 + 16 * m); };
            auto line_of = [&](std::size_t) { return r; };
            if (auto s = pick_codes(l1, l2, SatFields{'G', *prn}, value, line_of, warnings)) epoch.sats.push_back(*s);
        }
        if (!epoch.sats.empty() && !keep_epoch(std::move(epoch), first - 1, out, kept_bytes, warnings)) break;
    }
    return records;
}

Error header_missing(std::size_t line_count) {
    return fail(trf("END OF HEADER absent : l'en-tête ne se termine pas ({} lignes lues).",
                    "END OF HEADER missing: the header never ends ({} lines read).", line_count));
}

}  // namespace

Result<ObsFile> read_rinex_obs(std::string_view text, double t_start, double t_end) {
    // LineIndex keeps 32-bit offsets, so the size must be checked before it is built.
    if (auto too_large = rinex_text_too_large(text)) return fail(*too_large);
    const LineIndex lines(text);
    Header h;
    bool header_ended = false;
    h.body_start = lines.size();
    bool last_sys_taken = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const std::string_view label = header_label(line);
        if (label == "END OF HEADER") {
            h.body_start = i + 1;
            header_ended = true;
            break;
        }
        if (label == "RINEX VERSION / TYPE") {
            // A known label means at least 60 columns, so the fixed substr calls in this loop stay
            // inside the line. A version that does not read becomes 0 and takes the RINEX 2 path.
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
            // Starts past the count and stops before the label. Further lines with this label
            // append, so a long list keeps one numbering.
            for_each_token(line.substr(6, 54), [&](std::string_view t) { h.types_v2.push_back(t); });
        } else if (label == "SYS / # / OBS TYPES") {
            const char c = line.front();
            // A blank system letter continues the list of the line before. After G, blank lines
            // are taken; after R, they are not, so no types of another system shift the indexes.
            last_sys_taken = c == 'G' || (c == ' ' && last_sys_taken);
            if (last_sys_taken) {
                for_each_token(line.substr(7, 53), [&](std::string_view t) { h.types_v3.push_back(t); });
            }
        }
    }

    ObsFile out;
    out.approx_position = h.approx;
    std::size_t records = 0;
    {
        // The inner block matters: the destructor of warnings adds the closing count to
        // out.warnings, and that must happen before out is returned.
        ReadWarnings warnings(out.warnings);
        if (h.version >= 3) {
            auto l1 = index_list(h.types_v3, {"C1C", "C1W", "C1P", "C1X"});
            auto l2 = index_list(h.types_v3, {"C2W", "C2P", "C2L", "C2X", "C2S", "C2C"});
            // An L1 code is required; an empty l2 is accepted and leaves code_l2 unset.
            if (l1.empty()) return fail(tr("Aucun code C1 GPS dans l'en-tête RINEX.", "No GPS C1 code in the RINEX header."));
            if (!header_ended) return header_missing(lines.size());
            auto r = read_v3_body(lines, h.body_start, l1, l2, t_start, t_end, out, warnings);
            if (!r) return std::move(r).take_error();
            records = *r;
        } else {
            auto l1 = index_list(h.types_v2, {"P1", "C1"});
            auto l2 = index_list(h.types_v2, {"P2", "C2"});
            if (l1.empty()) {
                return fail(tr("Aucun code C1/P1 dans l'en-tête RINEX v2.", "No C1/P1 code in the RINEX v2 header."));
            }
            if (!header_ended) return header_missing(lines.size());
            // Passes the number of types declared, not of codes used, because the lines for a
            // satellite depend on it.
            records = read_v2_body(lines, h.body_start, h.types_v2.size(), l1, l2, t_start, t_end, out, warnings);
        }
    }
    // A file whose epochs all lie outside the window passes and returns an empty list, because
    // records counts those epochs too. Events and refused epochs are not counted.
    if (records == 0) {
        if (h.body_start == lines.size())
            return fail(trf("Aucune époque dans le fichier d'observations : rien ne suit l'en-tête (ligne {}).",
                            "No epochs in the observation file: nothing follows the header (line {}).", h.body_start));
        return fail(trf("Aucune époque dans le fichier d'observations : aucune des {} lignes après l'en-tête (dès la ligne {}) "
                        "n'est un enregistrement d'époque.",
                        "No epochs in the observation file: none of the {} lines after the header (from line {}) is an epoch "
                        "record.",
                        lines.size() - h.body_start, h.body_start + 1));
    }
    return out;
}

}  // namespace lum
