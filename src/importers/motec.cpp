/*
 * Decodes the image of one log into a Dataset, in passes that each rely on the one before. parse
 * checks the header, walks the linked channel records into Entry values, then turns each entry
 * that has samples into a Plan with an encoding and a conversion. Planning comes first because
 * decode reads through raw pointers with no bounds check of its own. Decoding then follows data
 * offsets rather than chain order, which lets read_motec_ld release its buffer from the front. The
 * header date must therefore be read before the first sample, and channels still come out in chain
 * order.
 */
#include "importers/motec.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "base/files.h"
#include "base/text.h"
#include "base/uninit_vector.h"
#include "importers/sample_arrays.h"

namespace lum {

namespace {

// The last header field needed at this point is the 4-byte data pointer at offset 12, which ends
// at byte 16.
constexpr std::uint64_t kHeaderMinSize = kMotecHeadBytes;
constexpr std::uint32_t kMarker = 0x40;
// 104 bytes. The farthest field parse reads is the byte at offset 101, so one bounds check of this
// size covers every field of a record.
constexpr std::uint64_t kRecordSize = 0x68;
constexpr std::int64_t kNameField = 32;
// Bytes searched after a record at most, so a distant next record cannot turn each lookup into a
// scan of the file.
constexpr std::int64_t kNameSearchSpan = 4096;
constexpr std::int64_t kLongNameMax = 256;

enum class Encoding { Int16, Int32, Float32, Float16 };

// One channel record with its numbers as stored. Nothing here has been checked against the file
// size or against other channels; the planning loop in parse does that.
struct Entry {
    // File offset of the record, not its index: it drives the overlap search and labels a channel
    // without a name.
    std::uint64_t record = 0;
    std::string name;
    std::string unit;
    std::uint64_t data_offset = 0;
    // Samples, not bytes. Stored as 32 bits but held in 64, so that count * size plus the data
    // offset cannot wrap.
    std::uint64_t count = 0;
    std::int16_t shift = 0;
    std::int16_t multiplier = 0;
    std::int16_t scale = 0;
    std::int16_t decimals = 0;
    std::uint16_t kind = 0;  // the sample kind that logger software writes at offset 18
    std::uint16_t size = 0;
    std::uint16_t rate = 0;
    std::uint8_t type = 0;
};

// A read past the end gives zero, which looks like a real zero field. Where the difference
// matters, check the bounds first, as parse does for each record.
template <class T>
T le(Bytes file, std::uint64_t offset) {
    return le_at<T>(file, offset).value_or(T{});
}

// A text field ends at its first NUL or fills its width.
Bytes field_bytes(Bytes file, std::uint64_t offset, std::uint64_t width) {
    // The caller must already know that offset + width lies inside the file, since subspan does
    // not check it.
    Bytes f = file.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(width));
    auto nul = std::find(f.begin(), f.end(), std::uint8_t{0});
    return f.first(static_cast<std::size_t>(nul - f.begin()));
}

// A name that fills its field may have been cut by the writer, which then keeps the whole name
// somewhere after the record. Window bounds are signed: a next record placed before the end of
// this one, or a data area before it, leaves an empty window instead of a wrapped-around one.
std::optional<std::string> complete_name(Bytes file, std::uint64_t r, std::uint64_t next, std::uint64_t data_area,
                                         Bytes cut) {
    const auto size = static_cast<std::int64_t>(file.size());
    const auto rec = static_cast<std::int64_t>(r);
    // The last record has next = 0, so the start of the data area bounds its window instead. The
    // same goes for a next pointer that is not ahead or lies past the end of the file.
    std::int64_t limit = (next > r && next <= file.size()) ? static_cast<std::int64_t>(next)
                                                           : static_cast<std::int64_t>(data_area);
    std::int64_t begin = rec + static_cast<std::int64_t>(kRecordSize);
    std::int64_t end = std::min(begin + kNameSearchSpan, limit);
    // A window shorter than the name field cannot hold the whole name. With a record at 0x1000 and
    // the next at 0x1078, the window starts at 0x1068 and has 16 bytes, so the search is given up.
    // The test on size keeps w1 inside the image.
    if (end - begin < kNameField || end > size) return std::nullopt;
    const std::uint8_t* w0 = file.data() + begin;
    const std::uint8_t* w1 = file.data() + end;
    // Raw bytes are compared, before any conversion to UTF-8, and the first match wins.
    const std::uint8_t* hit = std::search(w0, w1, cut.begin(), cut.end());
    if (hit == w1) return std::nullopt;
    const std::uint8_t* nul = std::find(hit, w1, std::uint8_t{0});
    // Without a NUL inside the window, or with one too far away, the match is not taken as a name
    // and the caller keeps the cut one.
    if (nul == w1 || nul - hit > kLongNameMax) return std::nullopt;
    return latin1_to_string(Bytes(hit, static_cast<std::size_t>(nul - hit)));
}

// `shown_type` receives whichever of the two type fields made the decision, so that the error
// message in parse shows the value that was refused. An accepted encoding always has the width
// given by `size`, which decode depends on.
std::optional<Encoding> encoding_of(const Entry& e, unsigned& shown_type) {
    // Logger software and third-party writers put the kind at offset 18; byte 101 is only a
    // fallback for files that leave that field unset.
    switch (e.kind) {
        // These kinds are integers and the size picks the width. Once a kind is listed here, byte
        // 101 is not consulted, so a size of 8 is refused outright.
        case 0:
        case 3:
        case 5:
            shown_type = e.kind;
            if (e.size == 2) return Encoding::Int16;
            if (e.size == 4) return Encoding::Int32;
            return std::nullopt;
        case 7:
            shown_type = e.kind;
            if (e.size == 4) return Encoding::Float32;
            if (e.size == 2) return Encoding::Float16;
            return std::nullopt;
        default: break;
    }
    shown_type = e.type;
    if (e.size == 2 && e.type == 1) return Encoding::Int16;
    if (e.size == 4 && e.type == 1) return Encoding::Int32;
    if (e.size == 4 && e.type == 3) return Encoding::Float32;
    return std::nullopt;
}

// IEEE 754 half precision. The 10 mantissa bits are treated as an integer, so the exponent bias of
// 15 becomes 25: 0x3C00 has exponent 15 and mantissa 0, giving 1024 × 2^-10 = 1. Exponent 0 has no
// implicit leading bit and counts in steps of 2^-24.
double half_to_double(std::uint16_t h) {
    int exponent = (h >> 10) & 0x1F;
    int mantissa = h & 0x3FF;
    double v;
    if (exponent == 0)
        v = std::ldexp(static_cast<double>(mantissa), -24);
    else if (exponent == 31)
        v = mantissa != 0 ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
    else
        v = std::ldexp(static_cast<double>(mantissa + 1024), exponent - 25);
    // Applied last so that zero and infinity keep their sign too.
    return (h & 0x8000) != 0 ? -v : v;
}

// value = (raw × factor + shift) × multiplier, in that order. With decimals 2, scale 5, shift 3
// and multiplier 2, the factor is 0.01 / 5 = 0.002, and a raw 1000 becomes (2 + 3) × 2 = 10.
struct Conversion {
    bool identity = true;
    double factor = 1.0;
    double shift = 0.0;
    double multiplier = 1.0;
};

// The encoding is a template parameter, so the choice is made at compile time and not once per
// sample.
template <Encoding E>
double load_sample(const std::uint8_t* p) {
    if constexpr (E == Encoding::Int16) return sample_le<std::int16_t>(p);
    if constexpr (E == Encoding::Int32) return sample_le<std::int32_t>(p);
    if constexpr (E == Encoding::Float32) return sample_le<float>(p);
    if constexpr (E == Encoding::Float16) return half_to_double(sample_le<std::uint16_t>(p));
}

// `width` is the distance between samples and must be the byte size of E. Each value depends only
// on its index, and the result holds no reference to the file.
template <Encoding E>
std::vector<double> decode_as(const std::uint8_t* p, std::uint64_t n, std::size_t width, const Conversion& c) {
    const auto count = static_cast<std::size_t>(n);
    if (c.identity) return generated_samples(count, [p, width](std::size_t i) { return load_sample<E>(p + i * width); });
    return generated_samples(count, [p, width, c](std::size_t i) {
        return (load_sample<E>(p + i * width) * c.factor + c.shift) * c.multiplier;
    });
}

// Checks nothing: parse has already verified that the block ends inside the file, and encoding_of
// that the entry's size equals the width passed here.
std::vector<double> decode(Bytes file, const Entry& e, Encoding enc, const Conversion& c) {
    const std::uint8_t* p = file.data() + e.data_offset;
    switch (enc) {
        case Encoding::Int16: return decode_as<Encoding::Int16>(p, e.count, 2, c);
        case Encoding::Int32: return decode_as<Encoding::Int32>(p, e.count, 4, c);
        case Encoding::Float32: return decode_as<Encoding::Float32>(p, e.count, 4, c);
        case Encoding::Float16: return decode_as<Encoding::Float16>(p, e.count, 2, c);
    }
    return {};
}

// Reads 1 to `max_digits` decimal digits.
bool take_number(std::string_view& s, int max_digits, int& out) {
    int digits = 0;
    // Reset even when no digit follows. Digits beyond the maximum stay in `s`, where the caller's
    // separator test refuses them: "123/" read with two digits leaves "3/".
    out = 0;
    while (digits < max_digits && !s.empty() && s.front() >= '0' && s.front() <= '9') {
        out = out * 10 + (s.front() - '0');
        s.remove_prefix(1);
        ++digits;
    }
    return digits > 0;
}

// Consumes the character only when it matches.
bool take_char(std::string_view& s, char c) {
    if (s.empty() || s.front() != c) return false;
    s.remove_prefix(1);
    return true;
}

// Days since 1970-01-01 of a "first/second/year" text, the day in the place `day_first` says.
std::optional<std::int64_t> parse_date(std::string_view s, bool day_first) {
    int a = 0, b = 0, y = 0;
    if (!take_number(s, 2, a) || !take_char(s, '/') || !take_number(s, 2, b) || !take_char(s, '/') ||
        !take_number(s, 4, y) || !s.empty())
        return std::nullopt;
    int d = day_first ? a : b;
    int m = day_first ? b : a;
    // The calendar check refuses what the digits alone allow, such as 31/02 or month 0.
    std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)},
                                    std::chrono::day{static_cast<unsigned>(d)}};
    if (!ymd.ok()) return std::nullopt;
    return std::chrono::sys_days(ymd).time_since_epoch().count();
}

// Seconds since midnight: "13:05:09" gives 46800 + 300 + 9 = 47109. The whole text must match, and
// a second of 60 is refused.
std::optional<std::int64_t> parse_time_of_day(std::string_view s) {
    int h = 0, m = 0, sec = 0;
    if (!take_number(s, 2, h) || !take_char(s, ':') || !take_number(s, 2, m) || !take_char(s, ':') ||
        !take_number(s, 2, sec) || !s.empty())
        return std::nullopt;
    if (h > 23 || m > 59 || sec > 59) return std::nullopt;
    return h * 3600 + m * 60 + sec;
}

// The last field read starts at 126 and is 16 bytes wide, hence the minimum of 142. The clock text
// is taken as it stands, with no time zone applied, and an unreadable date or time gives no hint
// rather than a failure.
std::optional<double> epoch_hint(Bytes file) {
    if (file.size() < 142) return std::nullopt;
    std::string date = latin1_to_string(field_bytes(file, 94, 16));
    std::string time = latin1_to_string(field_bytes(file, 126, 16));
    // Day first wins whenever it makes a valid date: "03/04/2024" is 3 April. Only a text like
    // "04/25/2024", where 25 cannot be a month, reaches the second reading.
    auto days = parse_date(date, true);
    if (!days) days = parse_date(date, false);
    auto secs = parse_time_of_day(time);
    if (!days || !secs) return std::nullopt;
    return static_cast<double>(*days * 86400 + *secs);
}

// True when [begin, end) meets the header (everything before the first record) or a channel
// record; `entries` are in chain order, which only advances.
bool data_overlaps_records(const std::vector<Entry>& entries, std::uint64_t first, std::uint64_t begin,
                           std::uint64_t end) {
    // An empty range meets nothing. A sample size of 0 passes here and is refused afterwards by
    // encoding_of.
    if (begin >= end) return false;
    if (begin < first) return true;
    // Finds the first record that ends after `begin`; there is an overlap if it also starts before
    // `end`. With records at 0x200 and 0x300, data in [0x268, 0x300) touches neither, as both
    // ranges are half-open. The binary search needs the entries in ascending order.
    auto it = std::lower_bound(entries.begin(), entries.end(), begin,
                               [](const Entry& e, std::uint64_t at) { return e.record + kRecordSize <= at; });
    return it != entries.end() && it->record < end;
}

// A channel for a message: its name, or where its record lies when it has none.
std::string channel_label(const Entry& e) {
    if (!e.name.empty()) return trf("Canal {}", "Channel {}", quote_name(e.name));
    return trf("Canal de l'enregistrement {:#x}", "Channel of the record at {:#x}", e.record);
}

std::string unread_after(const Entry& e, std::uint64_t bytes) {
    return trf("{} : {} octet(s) non lus après ses données — fichier possiblement altéré.",
               "{}: {} unread byte(s) after its data — the file may be damaged.", channel_label(e), bytes);
}

}  // namespace

Status check_motec_header(Bytes head, std::uint64_t file_size) {
    auto bad_header = [] {
        return fail(tr("Pas un fichier MoTeC .ld (marqueur ou pointeurs invalides).",
                       "Not a MoTeC .ld file (bad marker or pointers)."));
    };
    // `head` may be just the start of the file, so its length and the file's are tested
    // separately.
    if (file_size < kHeaderMinSize || head.size() < kHeaderMinSize) return bad_header();
    const auto marker = le<std::uint32_t>(head, 0);
    const std::uint64_t first = le<std::uint32_t>(head, 8);
    const std::uint64_t data_area = le<std::uint32_t>(head, 12);
    // Requires header, records and data in that order, with room for at least one record's worth
    // of bytes before the first record. Whether the records themselves fit is left to the chain
    // walk.
    if (marker != kMarker || first < kRecordSize || data_area <= first || file_size < data_area) return bad_header();
    return {};
}

namespace {

// `done_below` may be empty; otherwise it is called between channels with an offset below which
// nothing will be read again.
Result<Dataset> parse(Bytes file, std::string source, const std::function<void(std::uint64_t)>& done_below) {
    const std::uint64_t size = file.size();
    if (Status head = check_motec_header(file, size); !head) return std::move(head).take_error();
    const std::uint64_t first = le<std::uint32_t>(file, 8);
    const std::uint64_t data_area = le<std::uint32_t>(file, 12);

    std::vector<Entry> entries;
    std::uint64_t r = first;
    // The first record must point back to 0, and each later one to the record just visited.
    std::uint64_t expected_back = 0;
    for (;;) {
        // Must precede every field read: past the end, `le` would return a next pointer of 0 and
        // the chain would seem to finish normally.
        if (!in_bounds(size, r, kRecordSize))
            return fail(trf("Enregistrement de canal hors du fichier (offset {:#x}).",
                            "Channel record lies outside the file (offset {:#x}).", r));
        const std::uint64_t back = le<std::uint32_t>(file, r);
        if (back != expected_back)
            return fail(trf("Chaînage des canaux incohérent à {:#x} (retour {:#x}, attendu {:#x}).",
                            "Inconsistent channel chain at {:#x} (back-pointer {:#x}, expected {:#x}).", r, back,
                            expected_back));
        const std::uint64_t next = le<std::uint32_t>(file, r + 4);
        Entry e;
        e.record = r;
        e.data_offset = le<std::uint32_t>(file, r + 8);
        e.count = le<std::uint32_t>(file, r + 12);
        e.kind = le<std::uint16_t>(file, r + 18);
        e.size = le<std::uint16_t>(file, r + 20);
        e.rate = le<std::uint16_t>(file, r + 22);
        e.shift = le<std::int16_t>(file, r + 24);
        e.multiplier = le<std::int16_t>(file, r + 26);
        e.scale = le<std::int16_t>(file, r + 28);
        e.decimals = le<std::int16_t>(file, r + 30);
        e.type = le<std::uint8_t>(file, r + 101);
        Bytes name = field_bytes(file, r + 32, kNameField);
        e.name = latin1_to_string(name);
        if (e.name.size() == static_cast<std::size_t>(kNameField)) {
            if (auto whole = complete_name(file, r, next, data_area, name)) e.name = std::move(*whole);
        }
        // Writers that follow the public layout keep an 8-byte short name at 64 and the unit in
        // the 12 bytes at 72; the logger's own software leaves 72 empty and puts the unit at 64.
        Bytes unit = field_bytes(file, r + 72, 12);
        if (unit.empty()) unit = field_bytes(file, r + 64, 16);
        e.unit = latin1_to_string(unit);
        entries.push_back(std::move(e));
        // Strict progress guarantees that the walk ends even on a looping chain, and gives the
        // ascending order that data_overlaps_records searches.
        if (next != 0 && next <= r)
            return fail(trf("Chaînage des canaux non croissant à {:#x} (suivant {:#x}).",
                            "Channel chain does not advance at {:#x} (next {:#x}).", r, next));
        if (next == 0) break;
        expected_back = r;
        r = next;
    }

    Dataset ds;
    ds.source = std::move(source);
    // A count of 0 is taken as not declared. A mismatch only warns, since the chain itself decides
    // which channels exist.
    const std::uint64_t declared = le<std::uint16_t>(file, 86);
    if (declared != 0 && declared != entries.size())
        ds.warnings.push_back(trf("L'en-tête annonce {} canaux, {} lus — fichier possiblement altéré.",
                                  "Header declares {} channels, {} read — the file may be damaged.", declared,
                                  entries.size()));

    // Read before decoding: the decoding hands the bytes behind it back to the system.
    ds.epoch_hint_utc = epoch_hint(file);

    // Every channel is checked in chain order before any is decoded, so the first faulty one in
    // the file names the failure whatever order the decoding takes.
    struct Plan {
        // Points into `entries`, which must not grow or be reordered from here on.
        const Entry* entry;
        Encoding encoding;
        Conversion conversion;
    };
    std::vector<Plan> plans;
    for (const Entry& e : entries) {
        // Skipped before the other checks, so an empty channel with a zero rate or unknown type
        // does not fail the file. It also guarantees count - 1 cannot wrap in the duration below.
        if (e.count == 0) {
            ds.warnings.push_back(trf("{} : aucun échantillon, ignoré.", "{}: no sample, skipped.", channel_label(e)));
            continue;
        }
        if (e.rate == 0)
            return fail(trf("Canal {} : cadence nulle.", "Channel {}: zero sample rate.", quote_name(e.name)));
        const std::uint64_t end = e.data_offset + e.count * e.size;
        if (end > size)
            return fail(trf("Canal {} : données hors du fichier (fin attendue {:#x}).",
                            "Channel {}: data lies outside the file (expected end {:#x}).", quote_name(e.name), end));
        // Samples read from the header or a channel record would be those bytes taken for data.
        if (data_overlaps_records(entries, first, e.data_offset, end))
            return fail(trf("Canal {} : données dans l'en-tête ou les enregistrements de canaux (offset {:#x}).",
                            "Channel {}: data lies inside the header or the channel records (offset {:#x}).",
                            quote_name(e.name), e.data_offset));
        unsigned shown_type = 0;
        auto enc = encoding_of(e, shown_type);
        if (!enc)
            return fail(trf("Canal {} : type d'échantillon inconnu (taille {}, type {}).",
                            "Channel {}: unknown sample type (size {}, type {}).", quote_name(e.name), e.size,
                            shown_type));
        Conversion c;
        // The neutral settings bypass the arithmetic. A scale of 0 is never neutral, so it always
        // meets the division check below.
        c.identity = e.shift == 0 && e.multiplier == 1 && e.scale == 1 && e.decimals == 0;
        if (!c.identity) {
            if (e.scale == 0)
                return fail(trf("Canal {} : facteur d'échelle nul.", "Channel {}: zero scale factor.",
                                quote_name(e.name)));
            c.factor = std::pow(10.0, -static_cast<double>(e.decimals)) / static_cast<double>(e.scale);
            c.shift = e.shift;
            c.multiplier = e.multiplier;
        }
        plans.push_back({&e, *enc, c});
    }
    if (plans.empty())
        return fail(tr("Aucun canal exploitable dans ce fichier MoTeC.", "No usable channel in this MoTeC file."));

    // Decoded in the order of the data, so that what lies below the next channel's data can be
    // released as the decoding moves on.
    std::vector<std::size_t> order(plans.size());
    // Indices into `plans` are sorted, not the plans, so each result can be stored back at its
    // chain position. The stable sort keeps channels with equal offsets in chain order.
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return plans[a].entry->data_offset < plans[b].entry->data_offset;
    });
    // Writers lay the channels' data end to end up to the end of the file, two channels at most
    // sharing one block: a block that runs into another is a damaged pointer or count, and bytes
    // that no block covers are samples lost.
    const Entry* prev = nullptr;
    std::uint64_t covered = 0;
    for (std::size_t k : order) {
        const Entry& e = *plans[k].entry;
        const std::uint64_t end = e.data_offset + e.count * e.size;
        if (prev != nullptr) {
            // Sharing means the same start and the same end. Blocks [0x1000, 0x1100) and [0x1000,
            // 0x1080) start together but differ in length, and are refused as an overlap.
            if (e.data_offset == prev->data_offset && end == covered) continue;
            if (e.data_offset < covered)
                return fail(trf("{} : ses données chevauchent celles du canal {}.",
                                "{}: its data overlaps that of channel {}.", channel_label(e), quote_name(prev->name)));
            if (e.data_offset > covered) ds.warnings.push_back(unread_after(*prev, e.data_offset - covered));
        }
        prev = &e;
        covered = end;
    }
    // `prev` is set here because `plans` is not empty.
    if (covered < size) ds.warnings.push_back(unread_after(*prev, size - covered));
    // Sized in advance because the loop fills the channels out of order.
    ds.channels.resize(plans.size());
    double duration = 0.0;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const Plan& p = plans[order[k]];
        const Entry& e = *p.entry;
        Channel& ch = ds.channels[order[k]];
        ch.name = e.name;
        ch.values = decode(file, e, p.encoding, p.conversion);
        const double step = 1.0 / static_cast<double>(e.rate);
        ch.time = motec_time_axis(step, e.count);
        // Time of the last sample, not count / rate: 100 samples at 10 Hz end at 9.9 s.
        duration = std::max(duration, static_cast<double>(e.count - 1) * step);
        // The stored conversion is already applied to the values, so this is set just to carry the
        // unit.
        if (!e.unit.empty()) ch.cal = ChannelCal{1.0, 0.0, e.unit};
        // The next block's start is the limit, not this block's end: when two channels share a
        // block the two offsets are equal, and bytes still to be decoded stay in place.
        if (done_below && k + 1 < order.size()) done_below(plans[order[k + 1]].entry->data_offset);
    }

    // Counts names as read, in chain order: the first "Speed" keeps its name and the second
    // becomes "Speed (2)".
    std::unordered_map<std::string, std::size_t> seen;
    for (Channel& ch : ds.channels) {
        std::size_t k = ++seen[ch.name];
        if (k < 2) continue;
        ds.warnings.push_back(trf("Deux canaux nommés {} : le doublon devient {}.",
                                  "Two channels named {}: the duplicate becomes {}.", quote_name(ch.name),
                                  quote_name(fmt::format("{} ({})", ch.name, k))));
        ch.name = fmt::format("{} ({})", ch.name, k);
    }

    ds.time = two_point_axis(duration);
    return ds;
}

}  // namespace

std::string latin1_to_string(Bytes bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::uint8_t b : bytes) {
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else {
            // Bytes from 0x80 up become two: 0xE9 gives 0xC3 0xA9. The result can thus be longer
            // than the input, and its size is not a character count.
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

// Multiplying by the index, instead of adding the step repeatedly, keeps rounding errors from
// building up over a long log.
std::vector<double> motec_time_axis(double step, std::uint64_t count) {
    return generated_samples(static_cast<std::size_t>(count), [step](std::size_t i) { return static_cast<double>(i) * step; });
}

// Passes no release callback, so the caller's image is left as it was.
Result<Dataset> parse_motec_ld(Bytes file, std::string source) { return parse(file, std::move(source), {}); }

Result<Dataset> read_motec_ld(const std::filesystem::path& path) {
    auto image = read_file_buffer(path);
    if (!image) return fail(trf("Ouverture impossible : {}", "Cannot open file: {}", image.error()));
    // Works on the buffer owned by `image`, which must outlive the parse. Bytes below a released
    // offset must not be read again; the Dataset holds its own copies of names and samples.
    FrontRelease release(image->data(), image->size());
    return parse(Bytes(*image), path.string(), [&](std::uint64_t offset) { release(offset); });
}

}  // namespace lum
