/*
 * Restores Compact RINEX 1 and 3 text to plain RINEX observation text. read_crinex copies the
 * header, noting how many observation types to expect, then takes the body epoch by epoch: a
 * record line, a clock line and one data line per satellite. Epoch records are rebuilt by
 * apply_text_diff from the previous record, and values by decode_diff_field from a DiffState kept
 * per satellite and type. Both depend on what came before, so lines must be taken strictly in
 * order. Output size is checked against crinex_output_limit, and a body that ends early yields
 * what was restored up to there.
 */
#include "gnss/crinex.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "base/text.h"
#include "base/utf8.h"
#include "gnss/rinex_text.h"

namespace lum {

using namespace gnss;

namespace {

bool is_ascii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// Code points of a UTF-8 text; invalid sequences become U+FFFD first.
std::u32string code_points(std::string_view s) {
    // Once the text is valid UTF-8, the lead byte alone gives the sequence length. Example: C3 A9
    // is 2 bytes long and gives (0x03 << 6) | 0x29 = 0xE9.
    const std::string valid = utf8_lossy(s);
    std::u32string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size();) {
        const unsigned char c = static_cast<unsigned char>(valid[i]);
        int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k < len && i + k < valid.size(); ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
        }
        out.push_back(cp);
        i += static_cast<std::size_t>(len);
    }
    return out;
}

// A restored integer v written as v ÷ 1000 with 3 decimals, right-aligned in 14 columns, then the
// two blank flag columns.
void append_value(std::string& out, std::int64_t v) {
    // Below 2^52 thousandths the nearest double prints back the same digits.
    constexpr std::int64_t kExact = 4'000'000'000'000'000;
    // Digits are written backwards from the buffer's end with integer arithmetic. Example:
    // -1234567 becomes \"-1234.567\", 9 characters, so 5 blanks go in front.
    if (v > -kExact && v < kExact) {
        char buf[32];
        char* p = buf + sizeof buf;
        std::uint64_t a = v < 0 ? static_cast<std::uint64_t>(-v) : static_cast<std::uint64_t>(v);
        std::uint64_t frac = a % 1000;
        std::uint64_t whole = a / 1000;
        for (int k = 0; k < 3; ++k) {
            *--p = static_cast<char>('0' + frac % 10);
            frac /= 10;
        }
        *--p = '.';
        // Runs at least once so that a value under one unit keeps its leading zero: 5 gives
        // \"0.005\".
        do {
            *--p = static_cast<char>('0' + whole % 10);
            whole /= 10;
        } while (whole != 0);
        if (v < 0) *--p = '-';
        const std::size_t len = static_cast<std::size_t>(buf + sizeof buf - p);
        // A number wider than 14 characters is written in full and pushes the following columns
        // right.
        if (len < 14) out.append(14 - len, ' ');
        out.append(p, len);
    } else {
        fmt::format_to(std::back_inserter(out), "{:14.3f}", static_cast<double>(v) / 1000.0);
    }
    out.append("  ");
}

// Strips trailing blanks back to line_start at most, so that an all-blank line becomes an empty
// one and does not swallow the newline before it.
void end_line(std::string& out, std::size_t line_start) {
    std::size_t n = out.size();
    while (n > line_start && is_space(out[n - 1])) --n;
    out.resize(n);
    out.push_back('\n');
}

// Packs the three bytes of an identifier into one integer: \"G01\" gives 0x473031. The identifier
// must have three bytes, which rinex_sat_list ensures.
std::uint32_t sat_key(std::string_view id) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(id[0])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(id[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(id[2]));
}

// 41 columns before the identifiers of a Compact RINEX 3 record, 3 per satellite, 999 at most.
constexpr std::size_t kMaxEpochRecord = 41 + 3 * 999;

Error too_large() {
    return fail(tr("Texte Compact RINEX trop volumineux à restaurer.", "Compact RINEX text too large to restore."));
}

// The epoch record written for a normal epoch: its leading columns with the count columns
// holding the number of identifiers actually restored, so that the reader takes exactly the
// satellite records that follow.
void append_epoch_head(std::string& out, std::string_view record, std::size_t head, std::size_t count_at,
                       std::size_t count) {
    const std::size_t start = out.size();
    out.append(record.substr(0, std::min(record.size(), head)));
    // Padding a short record to the full head makes sure the three count characters below land
    // inside the text.
    if (out.size() - start < head) out.append(head - (out.size() - start), ' ');
    char buf[8];
    // The cap keeps the number to three characters, which is all that is copied. A count of 7 is
    // written as two blanks and a 7.
    std::snprintf(buf, sizeof buf, "%3zu", std::min<std::size_t>(count, 999));
    std::memcpy(out.data() + start + count_at, buf, 3);
}

// Cuts the text into lines without copying: the views returned point into `text`, which must
// outlive them.
struct Lines {
    std::string_view text;
    std::size_t pos = 0;
    std::size_t number = 0;  // of the line last returned, from 1
    bool done() const { return pos >= text.size(); }
    // The next line, or nothing at the end of the text.
    std::optional<std::string_view> next() {
        if (pos >= text.size()) return std::nullopt;
        ++number;
        std::size_t nl = text.find('\n', pos);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view line = text.substr(pos, end - pos);
        // A carriage return is dropped only in front of a newline; one that ends the text without
        // a newline stays in the line.
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        return line;
    }
};

Result<std::string> read_crinex(std::string_view text, bool v3) {
    Lines lines{text};
    auto first = lines.next();
    if (!first) return fail(tr("CRINEX vide.", "Empty CRINEX."));
    if (first->find("COMPACT RINEX") == std::string_view::npos) {
        return fail(tr("Pas un fichier Compact RINEX.", "Not a Compact RINEX file."));
    }
    double version = 0.0;
    // An unreadable version counts as 0, which both range checks below refuse.
    if (auto f = column(*first, 0, 4)) version = parse_float(*f).value_or(0.0);
    if (!v3 && !(version >= 1 && version < 2)) {
        return fail(trf("Compact RINEX v{} non géré ici (v1 attendu).", "Compact RINEX v{} unsupported here (v1 expected).",
                        version));
    }
    if (v3 && !(version >= 3 && version < 4)) {
        return fail(trf("Compact RINEX v{} non géré (v3 attendu).", "Compact RINEX v{} unsupported (v3 expected).", version));
    }
    (void)lines.next();  // program and date

    const std::uint64_t limit = crinex_output_limit(text.size());
    std::string out;
    // Three times the input is a starting capacity only; the string can still grow up to the
    // limit.
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(3 * static_cast<std::uint64_t>(text.size()), limit)));
    std::size_t type_count = 0;             // Compact RINEX 1
    // A system the header does not declare keeps 0 types, so its satellites are written as an
    // identifier without values.
    std::size_t sys_types[256] = {};        // Compact RINEX 3, by system letter
    bool header_ended = false;
    while (auto line = lines.next()) {
        out.append(*line);
        out.push_back('\n');
        const std::string_view label = header_label(*line);
        if (!v3 && label == "# / TYPES OF OBSERV") {
            auto t = parse_integer<std::uint32_t>(line->substr(0, 6));
            // A line whose count is unreadable or zero leaves the earlier count standing, as
            // continuation lines with a blank count need.
            if (t && *t != 0) type_count = *t;
        } else if (v3 && label == "SYS / # / OBS TYPES" && line->front() != ' ') {
            sys_types[static_cast<unsigned char>(line->front())] =
                parse_integer<std::uint32_t>(line->substr(3, 3)).value_or(0);
        }
        if (label == "END OF HEADER") {
            header_ended = true;
            break;
        }
    }
    if (!v3 && type_count == 0) {
        return fail(tr("En-tête RINEX v2 sans « # / TYPES OF OBSERV ».", "RINEX v2 header without “# / TYPES OF OBSERV”."));
    }
    if (out.size() > limit) return too_large();
    // A header that stops before its end mark is returned as copied, with no body.
    if (!header_ended) return out;

    // Lives across epochs, because each difference builds on the same satellite's earlier values.
    std::unordered_map<std::uint32_t, std::vector<DiffState>> states;
    // Empty until the first full epoch record. Lines before it have nothing to be a difference of
    // and are skipped.
    std::optional<std::string> record;
    std::vector<std::optional<std::int64_t>> values;
    const std::size_t body_line = lines.number + 1;
    // Each pass consumes a whole epoch, so the line read here is expected to be an epoch record or
    // its difference.
    while (auto line = lines.next()) {
        // An epoch record lists at most 999 satellites; a longer one is damage, and carrying
        // it from difference to difference would copy it once per line.
        if (line->size() > kMaxEpochRecord && (record || (!line->empty() && line->front() == (v3 ? '>' : '&'))))
            return fail(trf("Compact RINEX, ligne {} : enregistrement d'époque de {} octets (au plus {}).",
                            "Compact RINEX, line {}: epoch record of {} bytes (at most {}).", lines.number, line->size(),
                            kMaxEpochRecord));
        if (!v3 && !line->empty() && line->front() == '&') {
            // A leading & marks a full record. It is replaced by a blank so that it appears
            // neither in the output nor in later differences.
            record.emplace(*line);
            (*record)[0] = ' ';
        } else if (v3 && !line->empty() && line->front() == '>') {
            record.emplace(*line);
        } else if (record) {
            *record = apply_text_diff(*record, *line);
        } else {
            continue;
        }
        // This view and the identifiers taken from it point into `record`, which must not change
        // until the epoch is written.
        const std::string_view rec = *record;
        // An epoch record on the text's last line keeps the count it declares, so that the reader
        // names the epoch whose satellites the text ends before.
        const bool last_line = lines.done();

        bool special = false;
        std::size_t n = 0;
        if (!v3) {
            // In version 1 a short record or an unreadable flag is handled as an event. In version
            // 3 both count as a normal epoch.
            auto flag = rec.size() < 29 ? std::optional<std::int32_t>(9) : parse_integer<std::int32_t>(rec.substr(28, 1));
            special = !flag || *flag >= 2;
            if (auto f = column(rec, 29, 32)) n = parse_integer<std::uint32_t>(*f).value_or(0);
        } else {
            auto flag = rec.size() < 32 ? std::optional<std::uint32_t>(0) : parse_integer<std::uint32_t>(rec.substr(31, 1));
            special = flag && *flag >= 2;
            if (auto f = column(rec, 32, 35)) n = parse_integer<std::uint32_t>(*f).value_or(0);
        }

        if (special) {
            // An event has no clock line: the special records follow the epoch line at once.
            const std::size_t start = out.size();
            out.append(v3 ? rec.substr(0, std::min<std::size_t>(rec.size(), 35)) : rec);
            end_line(out, start);
            // For an event, n counts the lines that follow, not satellites, and they are copied as
            // they stand.
            for (std::size_t k = 0; k < n; ++k) {
                auto extra = lines.next();
                if (!extra) break;
                out.append(*extra);
                out.push_back('\n');
            }
            if (out.size() > limit) return too_large();
            continue;
        }

        (void)lines.next();  // receiver clock offset difference, not restored
        const std::vector<std::string_view> ids = rinex_sat_list(rec, n, v3);
        std::size_t start = out.size();
        if (!v3) {
            append_epoch_head(out, rec, 32, 29, last_line ? n : ids.size());
            for (std::size_t i = 0; i < ids.size(); ++i) {
                // Twelve identifiers fit on a line, and the rest continue under column 32. With 14
                // satellites the first line holds 12 and the second 2.
                if (i != 0 && i % 12 == 0) {
                    end_line(out, start);
                    start = out.size();
                    out.append(32, ' ');
                }
                out.append(ids[i]);
            }
        } else {
            append_epoch_head(out, rec, 35, 32, last_line ? n : ids.size());
        }
        end_line(out, start);
        if (last_line) break;

        // Records stop where the text does, so that the epoch reads as cut short.
        for (std::string_view id : ids) {
            const std::optional<std::string_view> line_of_data = lines.next();
            if (!line_of_data) break;
            const std::string_view data = *line_of_data;
            const std::size_t types = v3 ? sys_types[static_cast<unsigned char>(id[0])] : type_count;
            // Creates an empty list the first time a satellite is seen. Nothing else is inserted
            // while this reference is in use.
            std::vector<DiffState>& sat = states[sat_key(id)];
            // A line of L characters holds at most L + 1 fields, which bounds the list even when
            // the header declares a huge number of types.
            values.assign(std::min<std::size_t>(types, data.size() + 1), std::nullopt);
            // Fields at single blanks; states come to life as their fields arrive.
            std::size_t pos = 0;
            // Two blanks in a row enclose an empty field: \"12  7\" gives 12, nothing, 7. What
            // follows the last type's field is not read, and the flag columns come out blank.
            for (std::size_t j = 0; j < types && pos <= data.size(); ++j) {
                std::size_t blank = data.find(' ', pos);
                if (blank == std::string_view::npos) blank = data.size();
                const std::string_view field = data.substr(pos, blank - pos);
                pos = blank + 1;
                // A missing value leaves its state untouched, so a later difference continues from
                // the last value decoded.
                if (field.empty()) continue;
                if (sat.size() <= j) sat.resize(j + 1);
                values[j] = decode_diff_field(sat[j], field);
            }
            auto value_at = [&](std::size_t j) { return j < values.size() ? values[j] : std::nullopt; };
            start = out.size();
            if (v3) out.append(id);
            for (std::size_t j = 0; j < types; ++j) {
                // Version 1 output wraps after five values, 5 × 16 = 80 columns.
                if (!v3 && j != 0 && j % 5 == 0) {
                    end_line(out, start);
                    start = out.size();
                    // Checked at each wrapped line, because a short data line under a large type
                    // count can expand into a great many blank columns.
                    if (out.size() > limit) return too_large();
                }
                if (auto v = value_at(j)) {
                    append_value(out, *v);
                } else {
                    // A missing or undecodable value keeps its 14 + 2 columns, so the values after
                    // it stay in place.
                    out.append(16, ' ');
                }
            }
            end_line(out, start);
            if (out.size() > limit) return too_large();
        }
    }
    if (!record)
        return fail(trf("Aucune époque dans le fichier Compact RINEX : aucune des {} lignes après l'en-tête (dès la ligne {}) "
                        "n'est un enregistrement d'époque.",
                        "No epochs in the Compact RINEX file: none of the {} lines after the header (from line {}) is an "
                        "epoch record.",
                        lines.number + 1 - body_line, body_line));
    return out;
}

}  // namespace

std::uint64_t crinex_output_limit(std::uint64_t input_size) {
    constexpr std::uint64_t kMiB = 1u << 20;
    // Saturates well before the product below could overflow: 32 × 2^56 is 2^61. An input of 1 MiB
    // may grow to 33 MiB.
    if (input_size > (std::uint64_t{1} << 56)) return ~std::uint64_t{0};
    return 32 * input_size + kMiB;
}

// Example: \"3&1000\" starts at 1000 with order 3. The fields 5, 2 and 1 then give 1005, 1012 and
// 1022, the first difference going 5, 7, 10 as the higher ones are summed into it.
std::optional<std::int64_t> decode_diff_field(DiffState& state, std::string_view field) {
    field = trim(field);
    if (field.empty()) return std::nullopt;
    const std::size_t amp = field.find('&');
    if (amp != std::string_view::npos) {
        auto v = parse_integer<std::int64_t>(trim(field.substr(amp + 1)));
        if (!v) return std::nullopt;
        auto k = parse_integer<std::uint64_t>(trim(field.substr(0, amp)));
        // Order 3 when the number is unreadable, otherwise kept within 1 to 9. An order of at
        // least 1 keeps the index i below from reaching 0, where i - 1 would wrap round.
        const unsigned order = !k ? 3u : *k == 0 ? 1u : static_cast<unsigned>(std::min<std::uint64_t>(*k, 9));
        state.order = order;
        // Index 0 is unused: diffs[j] holds the difference of order j. Clearing them cuts the link
        // with the previous run of values.
        state.diffs.assign(order + 1, 0);
        state.value = *v;
        state.count = 0;
        state.active = true;
        return *v;
    }
    auto d = parse_integer<std::int64_t>(field);
    // A bare number means nothing until an initial value has started the state, so it yields no
    // value.
    if (!d || !state.active) return std::nullopt;
    state.count += 1;
    // Right after a start fewer differences are known than the order asks for, so the field is of
    // order 1, then 2, up to the full order.
    const std::size_t i = static_cast<std::size_t>(std::min<std::uint64_t>(state.order, state.count));
    // Adds in unsigned arithmetic, because damaged input can overflow and signed overflow is
    // undefined.
    auto wrap_add = [](std::int64_t a, std::int64_t b) {
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
    };
    state.diffs[i] = *d;
    for (std::size_t j = i - 1; j >= 1; --j) state.diffs[j] = wrap_add(state.diffs[j], state.diffs[j + 1]);
    state.value = wrap_add(state.value, state.diffs[1]);
    return state.value;
}

std::string apply_text_diff(std::string_view old, std::string_view diff) {
    // In ASCII one byte is one column, so the difference can be applied bytewise. Example: \"AB
    // C\" with \" &D\" gives \"A DC\": a blank keeps the old character and & clears it.
    if (is_ascii(old) && is_ascii(diff)) {
        std::string out(old);
        if (out.size() < diff.size()) out.resize(diff.size(), ' ');
        for (std::size_t p = 0; p < diff.size(); ++p) {
            const char c = diff[p];
            if (c == ' ') continue;
            out[p] = c == '&' ? ' ' : c;
        }
        return out;
    }
    // Works on code points so that a character of several bytes still takes one column and later
    // columns stay aligned.
    std::u32string o = code_points(old);
    const std::u32string d = code_points(diff);
    if (o.size() < d.size()) o.resize(d.size(), U' ');
    for (std::size_t p = 0; p < d.size(); ++p) {
        if (d[p] == U' ') continue;
        o[p] = d[p] == U'&' ? U' ' : d[p];
    }
    std::string out;
    out.reserve(o.size());
    for (char32_t c : o) append_utf8(out, static_cast<std::uint32_t>(c));
    return out;
}

std::vector<std::string_view> rinex_sat_list(std::string_view record, std::size_t n, bool v3) {
    const std::size_t first = v3 ? 41 : 32;
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t a = first + 3 * i;
        // An identifier cut off by the record's end is dropped, so fewer than n may come back. A
        // version 3 record of 49 characters yields 2 even if n is 3.
        if (a + 3 > record.size()) break;
        out.push_back(record.substr(a, 3));
    }
    return out;
}

Result<std::string> read_crinex_v1(std::string_view text) { return read_crinex(text, false); }
Result<std::string> read_crinex_v3(std::string_view text) { return read_crinex(text, true); }

}  // namespace lum
