/*
 * Writes one random observation session twice in step, as plain RINEX and as Compact RINEX, so a
 * decoder's output can be held against known text. Encoder::run draws the header, then appends one
 * epoch after another to both texts. Epoch lines go through write_record, which remembers the text
 * a decoder would hold, and observations through encode, which keeps one stream of differences per
 * satellite and observation type. One seeded generator feeds all draws, so an added or moved draw
 * changes what follows it for the same seed.
 */
#include "support/crinex_writer.h"

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <vector>

#include <fmt/format.h>

namespace lum::test {
namespace {

// The label must start right after column 60, so shorter content is padded with blanks; resize
// would also cut longer content there.
std::string label(std::string content, const std::string& lab) {
    content.resize(60, ' ');
    return content + lab + "\n";
}

std::string trim_end(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The encoder's side of one differenced stream.
struct Stream {
    bool active = false;
    // Between 1 and 9 once the stream is active; d then has order + 1 entries, and the arithmetic
    // starts at d[1].
    unsigned order = 0;
    std::uint64_t count = 0;
    std::int64_t last = 0;
    std::vector<std::int64_t> d;  // d[j]: the latest j-th difference
};

class Encoder {
public:
    Encoder(bool v3, std::uint32_t seed) : v3_(v3), rng_(seed) {}

    CrinexPair run(int epochs);

private:
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    // A first or restarted value is written whole as "order&value"; later ones as the highest
    // difference available so far, up to the order. With order 2, the values 10, 13, 18, 25 give
    // "2&10", "3", "2", "2".
    std::string encode(Stream& s, std::int64_t v) {
        if (!s.active || chance(0.04)) {
            static const char* kOrders[] = {"", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "12"};
            const std::string k = kOrders[pick(0, 11)];
            // No digit means order 3, "0" is taken as 1 and "12" is capped at 9. An order of 0
            // would leave d with one entry, and the write to nd[1] below would fall outside it.
            s.order = k.empty() ? 3 : k == "0" ? 1 : std::min<unsigned>(static_cast<unsigned>(std::stoi(k)), 9);
            s.active = true;
            s.count = 0;
            s.last = v;
            s.d.assign(s.order + 1, 0);
            return k + "&" + std::to_string(v);
        }
        s.count += 1;
        const std::size_t i = static_cast<std::size_t>(std::min<std::uint64_t>(s.order, s.count));
        // Works on a copy because nd[j] needs the previous epoch's d[j - 1], which an update in
        // place would already have overwritten.
        std::vector<std::int64_t> nd = s.d;
        nd[1] = v - s.last;
        for (std::size_t j = 2; j <= i; ++j) nd[j] = nd[j - 1] - s.d[j - 1];
        s.d = nd;
        s.last = v;
        return std::to_string(nd[i]);
    }

    // The text difference that turns the decoder's record `old` into `now`.
    std::string text_diff(const std::string& old, const std::string& now) {
        std::string diff;
        const std::size_t n = std::max(old.size(), now.size());
        for (std::size_t p = 0; p < n; ++p) {
            const char o = p < old.size() ? old[p] : ' ';
            const char c = p < now.size() ? now[p] : ' ';
            // A blank means "unchanged", so a character that turns blank needs the mark "&": from
            // "abc" to "a d" the difference is " &d".
            diff.push_back(o == c ? ' ' : c == ' ' ? '&' : c);
        }
        return trim_end(diff);
    }

    // Writes the epoch line whole the first time and now and then later, otherwise as a
    // difference, and brings record_ to what a decoder holds after it.
    void write_record(std::string& crx, const std::string& rec) {
        const bool init = !have_record_ || chance(0.2);
        if (init) {
            // The version 1 form marks a whole record by putting "&" over its first column, which
            // is blank in the dates built by run; the version 3 record starts with its own ">".
            crx += v3_ ? rec : "&" + rec.substr(1);
            record_ = rec;
        } else {
            crx += text_diff(record_, rec);
            // Between whole records the kept text can grow but not shrink: columns past a shorter
            // record become blanks, so later differences still line up.
            if (record_.size() < rec.size()) record_.resize(rec.size(), ' ');
            for (std::size_t p = 0; p < record_.size(); ++p) record_[p] = p < rec.size() ? rec[p] : ' ';
        }
        crx += "\n";
        have_record_ = true;
    }

    // Values are held as integer thousandths, which keeps the differences exact: 23456789012
    // prints as 23456789.012.
    std::string value_text(std::int64_t v) { return fmt::format("{:14.3f}", static_cast<double>(v) / 1000.0); }

    std::string flags() {
        std::string f;
        f += chance(0.2) ? static_cast<char>('0' + pick(0, 7)) : ' ';
        f += chance(0.5) ? static_cast<char>('0' + pick(1, 9)) : ' ';
        return f;
    }

    bool v3_;
    std::mt19937 rng_;
    bool have_record_ = false;
    std::string record_;
    std::map<std::string, std::vector<Stream>> streams_;
    std::map<std::string, std::vector<std::int64_t>> truth_;
};

CrinexPair Encoder::run(int epochs) {
    CrinexPair out;
    std::string header;
    std::map<char, std::vector<std::string>> types;
    if (!v3_) {
        std::vector<std::string> pool = {"L1", "L2", "P1", "C2", "P2", "S1", "S2", "D1", "D2", "L5", "C5"};
        std::shuffle(pool.begin(), pool.end(), rng_);
        std::vector<std::string> t(pool.begin(), pool.begin() + pick(4, 11));
        // C1 goes in after the random choice, so it is present at a random place. That makes 5 to
        // 12 types, and more than 9 need a second header line.
        t.insert(t.begin() + pick(0, static_cast<int>(t.size())), "C1");
        types[' '] = t;
        header += label("     2.11           OBSERVATION DATA    M (MIXED)", "RINEX VERSION / TYPE");
        header += label("  4789028.4701   176610.0133  4195017.0310", "APPROX POSITION XYZ");
        for (std::size_t i = 0; i < t.size(); i += 9) {
            std::string l = i == 0 ? fmt::format("{:6}", t.size()) : std::string(6, ' ');
            for (std::size_t j = i; j < std::min(t.size(), i + 9); ++j) l += fmt::format("{:>6}", t[j]);
            header += label(l, "# / TYPES OF OBSERV");
        }
    } else {
        std::vector<std::string> pool = {"L1C", "D1C", "S1C", "C1W", "S1W", "C2W", "L2W", "C2L", "L2L",
                                         "S2L", "C5Q", "L5Q", "C2X", "C1X", "C2S", "C2P"};
        std::shuffle(pool.begin(), pool.end(), rng_);
        std::vector<std::string> g(pool.begin(), pool.begin() + pick(3, 15));
        g.insert(g.begin() + pick(0, static_cast<int>(g.size())), "C1C");
        types['G'] = g;
        types['R'] = {"C1C", "L1C", "S1C", "C2C", "L2C", "S2C"};
        types['E'] = {"C1C", "L1C", "C5Q", "L5Q"};
        header += label("     3.04           OBSERVATION DATA    M", "RINEX VERSION / TYPE");
        header += label(" -2268682.1122 -3949823.1452  4451278.8623", "APPROX POSITION XYZ");
        for (const auto& [sys, t] : types) {
            for (std::size_t i = 0; i < t.size(); i += 13) {
                std::string l = i == 0 ? fmt::format("{}  {:3}", sys, t.size()) : std::string(6, ' ');
                for (std::size_t j = i; j < std::min(t.size(), i + 13); ++j) l += " " + t[j];
                header += label(l, "SYS / # / OBS TYPES");
            }
        }
    }
    header += label("", "END OF HEADER");
    out.plain = header;
    out.compact = v3_ ? label("3.0                 COMPACT RINEX FORMAT", "CRINEX VERS   / TYPE")
                      : label("1.0                 COMPACT RINEX FORMAT", "CRINEX VERS   / TYPE");
    out.compact += label("test encoder", "CRINEX PROG / DATE") + header;

    std::vector<std::string> ids;
    for (int i = 1; i <= 24; ++i) ids.push_back(fmt::format("G{:02}", i));
    ids.insert(ids.end(), {"R05", "R17", "E11", "E30"});
    ids.push_back(v3_ ? "J01" : " 07");  // an unknown system; a blank system letter
    double sec = 0.0;
    int minute = 0, hour = 0;
    for (int e = 0; e < epochs; ++e) {
        // A step is at most 30 s, so one subtraction brings the seconds back under 60. Hours are
        // not wrapped into a new day, which holds up to 2879 epochs.
        sec += chance(0.1) ? 0.5 : 30.0;
        if (sec >= 60.0) {
            sec -= 60.0;
            if (++minute == 60) {
                minute = 0;
                ++hour;
            }
        }
        const std::string date = v3_ ? fmt::format("> 2019 01 01 {:02} {:02}{:11.7f}", hour, minute, sec)
                                     : fmt::format(" 19  1  1 {:2} {:2}{:11.7f}", hour, minute, sec);
        if (chance(0.1)) {
            // An event: its records follow the epoch line, with no clock line.
            const int n = pick(0, 3);
            const std::string rec = date + fmt::format("  4{:3}", n);
            // The event line also becomes the kept record, so the next epoch line may be
            // differenced against it.
            write_record(out.compact, rec);
            out.plain += rec + "\n";
            for (int k = 0; k < n; ++k) {
                const std::string c = label(fmt::format("event note {}", k), "COMMENT");
                out.compact += c;
                out.plain += c;
            }
            continue;
        }
        std::vector<std::string> sats = ids;
        std::shuffle(sats.begin(), sats.end(), rng_);
        sats.resize(static_cast<std::size_t>(pick(1, 17)));
        const int flag = chance(0.1) ? 1 : 0;
        // The part before the satellite list is 32 columns wide in version 2 and 41 in version 3,
        // where six blanks follow the 35 columns that the plain text keeps.
        std::string rec = date + fmt::format("  {}{:3}", flag, sats.size()) + (v3_ ? "      " : "");
        std::string list;
        for (const auto& s : sats) list += s;
        write_record(out.compact, rec + list);
        // A clock value is written as a fresh start with its own order, so no clock stream has to
        // be kept between epochs; the plain text carries no clock.
        out.compact += chance(0.5) ? "\n" : fmt::format("{}&{}\n", pick(1, 3), pick(-99999, 99999));
        if (v3_) {
            out.plain += rec.substr(0, 35) + "\n";
        } else {
            out.plain += rec;
            for (std::size_t i = 0; i < sats.size(); ++i) {
                if (i != 0 && i % 12 == 0) out.plain += "\n" + std::string(32, ' ');
                out.plain += sats[i];
            }
            out.plain += "\n";
        }
        for (const std::string& id : sats) {
            const char sys = v3_ ? id[0] : ' ';
            auto tt = types.find(sys);
            // A system without a declared type list still gets three values per satellite, in both
            // texts.
            const std::size_t count = tt == types.end() ? 3 : tt->second.size();
            auto& st = streams_[id];
            auto& tr = truth_[id];
            st.resize(count);
            if (tr.empty()) {
                for (std::size_t j = 0; j < count; ++j) tr.push_back(static_cast<std::int64_t>(pick(15000, 26000)) * 1000000 + pick(0, 999999));
            }
            std::vector<std::string> fields;
            std::string plain_line = v3_ ? id : "";
            std::string plain_values;
            for (std::size_t j = 0; j < count; ++j) {
                // The true value moves on even when the field is missing. The stream is then left
                // alone, so the next value written is differenced against the last one written.
                tr[j] += pick(-3000000, 3000000);
                const bool missing = chance(0.12);
                fields.push_back(missing ? "" : encode(st[j], tr[j]));
                std::string cell = missing ? std::string(14, ' ') : value_text(tr[j]);
                cell += missing ? "  " : flags();
                // Version 2 puts five values on a line, so a break comes before the sixth and the
                // eleventh; version 3 keeps them on one line.
                if (!v3_ && j != 0 && j % 5 == 0) {
                    plain_line += trim_end(plain_values) + "\n";
                    plain_values.clear();
                }
                plain_values += cell;
            }
            plain_line += trim_end(plain_values) + "\n";
            std::string data;
            // A missing field is empty but keeps its separator: "5", "", "7" become "5  7".
            // Missing fields at the end disappear with the trailing blanks unless the digits below
            // follow them.
            for (std::size_t j = 0; j < fields.size(); ++j) data += (j ? " " : "") + fields[j];
            if (chance(0.6)) data += fmt::format(" {} {}", pick(0, 9), pick(0, 9));
            out.compact += trim_end(data) + "\n";
            out.plain += plain_line;
        }
    }
    return out;
}

}  // namespace

CrinexPair random_crinex(bool v3, std::uint32_t seed, int epochs) { return Encoder(v3, seed).run(epochs); }

}  // namespace lum::test
