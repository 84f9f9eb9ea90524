/*
 * Turns a segment archive into channel samples and appends them to the time and value vectors of
 * the run. The table in the archive gives channel names, each name leads to a ".sar" member, and
 * the member's byte count over the segment's frame span gives the channel's rate. Decoding writes
 * only to its own buffer and takes from an atomic budget, so segments can be decoded in parallel;
 * planning makes the same checks from declared sizes, without inflating samples. Placing and
 * appending change the shared assembly and must go in segment order, because the first segment to
 * hold a channel fixes its index and recorded rate.
 */
#include "importers/wintax_segment.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cmath>
#include <new>
#include <optional>
#include <span>
#include <unordered_set>

#include "base/text.h"
#include "base/uninit_vector.h"
#include "importers/import_text.h"
#include "model/zip.h"

namespace lum {

namespace {

constexpr std::string_view kTableName = "dltable.t04";
constexpr std::uint16_t kChannelSectionId = 4;
// Only the first 16 bytes of a record are read, as the name; the other 8 are stepped over.
constexpr std::uint64_t kChannelRecordSize = 24;

std::string truncated_header() {
    return trf("{} : en-t\u00eate tronqu\u00e9.", "{}: truncated header.", kTableName);
}

// Room for `more` bytes past those in use, the bytes in use kept.
void reserve_bytes(WintaxDecodedSegment& d, std::size_t more) {
    // Doubling keeps a run of growing members from copying the buffer for each one. With 1,000,000
    // bytes used of 1,048,576, asking for 100,000 more gives a need of 1,100,000 and a new
    // capacity of 2,097,152. The `growth` lambda in decode_wintax_segment works out the same
    // figure to charge the budget, so the two must change together.
    const std::size_t need = d.used + more;
    if (need <= d.capacity) return;
    const std::size_t grown = std::max({need, 2 * d.capacity, std::size_t{1} << 20});
    // Allocated before `d` is touched: if this throws, the old buffer and capacity still stand and
    // the caller can go on with them.
    auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(grown);
    if (d.used > 0) std::memcpy(bytes.get(), d.bytes.get(), d.used);
    d.bytes = std::move(bytes);
    d.capacity = grown;
}

}  // namespace

bool take_budget(std::atomic<std::uint64_t>* budget, std::uint64_t bytes) {
    if (budget == nullptr) return true;
    // A failed exchange reloads `left`, so the test against `bytes` is made again on the fresh
    // value. Two threads cannot both take the last bytes, and the counter cannot wrap below zero.
    // Relaxed order is enough because the counter publishes no other data.
    std::uint64_t left = budget->load(std::memory_order_relaxed);
    do {
        if (left < bytes) return false;
    } while (!budget->compare_exchange_weak(left, left - bytes, std::memory_order_relaxed));
    return true;
}

void give_budget(std::atomic<std::uint64_t>* budget, std::uint64_t bytes) {
    // Nothing here checks that the bytes were taken before, so a caller must give back no more
    // than it took or the bound rises.
    if (budget != nullptr) budget->fetch_add(bytes, std::memory_order_relaxed);
}

// Only a snapshot, as other threads may take bytes right after it. Without a budget it is
// UINT64_MAX, so a caller must scale it down before adding to it.
std::uint64_t budget_left(const std::atomic<std::uint64_t>* budget) {
    return budget == nullptr ? UINT64_MAX : budget->load(std::memory_order_relaxed);
}

// The map points into `entries`: the vector must outlive it and must not reallocate while it is in
// use.
std::unordered_map<std::string, const ZipEntry*> entries_by_name(const std::vector<ZipEntry>& entries) {
    std::unordered_map<std::string, const ZipEntry*> map;
    map.reserve(entries.size());
    for (const auto& e : entries) map[e.name] = &e;
    return map;
}

std::vector<std::string> channel_table_names(Bytes section) {
    std::vector<std::string> names;
    // An incomplete last record is ignored: 50 bytes give two names. Empty and repeated names are
    // kept, so the result matches the records one for one.
    for (std::uint64_t at = 0; at + kChannelRecordSize <= section.size(); at += kChannelRecordSize) {
        std::string_view field(reinterpret_cast<const char*>(section.data() + at), 16);
        // With no NUL in the field, find gives npos and substr keeps all 16 bytes, so a name that
        // fills the field is not cut.
        field = field.substr(0, field.find('\0'));
        names.emplace_back(trim_white_space(utf8_lossy(field)));
    }
    return names;
}

// A byte of samples becomes a time and a value of the same size in the run.
constexpr std::uint64_t kRunBytesPerSampleByte = 2;


std::string channel_section_outside_message() {
    return trf("{} : section des voies hors du fichier.", "{}: channel section lies outside the file.", kTableName);
}

namespace {

// The channel names of a segment archive's table, checked as the decoding needs it.
Result<std::vector<std::string>> read_channel_table(Bytes archive,
                                                    const std::unordered_map<std::string, const ZipEntry*>& by_name,
                                                    std::string_view folder) {
    auto table_entry = by_name.find(std::string(kTableName));
    if (table_entry == by_name.end())
        return fail(trf("{} : {} absent.", "{}: {} missing.", folder, kTableName));
    auto table_bytes = zip_read_entry(archive, *table_entry->second);
    if (!table_bytes) return std::move(table_bytes).take_error();
    const Bytes table(table_bytes.value());
    const std::uint64_t length = table.size();

    // These 8 bytes cover the count at 2 and the declared size at 4, which is why both are
    // dereferenced below without a test of their own.
    if (length < 8) return fail(truncated_header());
    const std::uint32_t declared = *be_at<std::uint32_t>(table, 4);
    if (declared != length)
        return fail(trf("{} : taille d\u00e9clar\u00e9e {} \u2260 taille r\u00e9elle {} \u2014 fichier non reconnu.",
                        "{}: declared size {} \u2260 actual size {} \u2014 unrecognised file.", kTableName, declared,
                        length));

    const std::uint16_t count = *be_at<std::uint16_t>(table, 2);
    std::optional<std::pair<std::uint32_t, std::uint32_t>> section;  // size, offset
    for (std::uint64_t i = 0; i < count; ++i) {
        // Directory entries of 12 bytes follow the 8-byte header: size at +0, offset at +4, id at
        // +8. Entry 2 starts at 32, with its offset at 36 and its id at 40.
        const std::uint64_t at = 8 + 12 * i;
        auto size = be_at<std::uint32_t>(table, at);
        // The offset field is checked here, although it is read only once the id matches, so that
        // the dereference below cannot meet an empty optional.
        if (!size || !in_bounds(length, at + 4, 4)) return fail(truncated_header());
        auto id = be_at<std::uint16_t>(table, at + 8);
        if (!id) return fail(truncated_header());
        // The first entry with this id wins and the search stops, so entries after it are not even
        // checked for truncation.
        if (*id == kChannelSectionId) {
            section = {{*size, *be_at<std::uint32_t>(table, at + 4)}};
            break;
        }
    }
    if (!section)
        return fail(trf("{} : section des voies (id {}) absente.", "{}: channel section (id {}) not found.", kTableName,
                        kChannelSectionId));
    const auto [size, offset] = *section;
    // Must come before the subspan below, which relies on the section lying inside the table.
    if (!in_bounds(length, offset, size)) return fail(channel_section_outside_message());
    // A size of 0 passes and gives an empty list, hence a segment without channels; 60 bytes are
    // refused, since 12 are left over after two records.
    if (size % kChannelRecordSize != 0)
        return fail(trf("{} : section des voies de {} o, non multiple de {}.",
                        "{}: channel section is {} B, not a multiple of {}.", kTableName, size, kChannelRecordSize));
    // The names are copied into strings, so they outlive the inflated table, which is released on
    // return.
    return channel_table_names(table.subspan(offset, size));
}

}  // namespace

Result<std::vector<std::string>> wintax_segment_channel_names(Bytes archive, std::string_view folder) {
    auto dir = zip_read_directory(archive);
    if (!dir) return std::move(dir).take_error();
    return read_channel_table(archive, entries_by_name(dir.value()), folder);
}

namespace {

// Seconds the segment's frames span: the counter's rate is deduced from the segment's length.
double segment_frame_span(const WintaxSegment& segment) {
    // An end counter at or below the start gives 0 frames, instead of an unsigned difference that
    // wraps to a huge count.
    const std::uint32_t frames =
        segment.abs_free_count_end > segment.abs_free_count_start
            ? segment.abs_free_count_end - segment.abs_free_count_start
            : 0;
    // Used when there are no frames or no positive length to deduce a rate from.
    double frame_rate = 20.0;
    if (frames > 0 && segment.crono_time > 0.0)
        frame_rate = std::max(std::round(static_cast<double>(frames) / segment.crono_time), 1.0);
    // One more than the counter's difference, so that both end frames count. Counters 0 to 1200
    // over 60 s give a frame rate of 20 and a span of 1201 / 20 = 60.05 s. The floor of 1 on the
    // deduced rate keeps this division away from zero.
    return (static_cast<double>(frames) + 1.0) / frame_rate;
}

std::string no_sample_warning(const std::string& name, std::string_view data_name, const WintaxSegment& segment) {
    return trf("Voie {} : aucun échantillon dans {} du segment {}, ignorée.",
               "Channel {}: no sample in {} of segment {}, skipped.", quote_name(name), data_name, segment.folder);
}

// The rate and the samples kept of a channel whose member inflated to `got` bytes (8 or more),
// with the warnings of a member cut short or too long; an error refuses the run.
Result<WintaxDecodedChannel> check_channel_samples(const std::string& name, std::string_view data_name,
                                                   std::uint64_t got, const WintaxSegment& segment, double span,
                                                   std::vector<std::string>& warnings) {
    const std::uint64_t n = got / 8;
    // Written as a negation so that NaN is refused too. A span of 0 arises when the segment's
    // length is so tiny that its frame rate overflows to infinity.
    if (!(span > 0.0))
        return fail(trf("Voie {} : dur\u00e9e de segment nulle.", "Channel {}: segment duration is zero.",
                        quote_name(name)));
    // For a 60 s segment spanning 60.05 s, 9608 bytes are 1201 samples, and 1201 / 60.05 gives 20
    // Hz. The length then calls for 60 * 20 = 1200 samples, so one is dropped, which raises no
    // warning.
    const double rate = static_cast<double>(n) / span;
    const double r = std::round(rate);
    // Catches rates under 0.5, which round to 0. A rate of 0.6 rounds to 1 and is refused by the
    // next test instead. Past this point the rate is at least 1, so the time step 1 / R is finite.
    if (r < 1.0)
        return fail(trf("Voie {} : cadence d\u00e9duite {:.4f} Hz \u2014 sous le hertz, non g\u00e9r\u00e9e.",
                        "Channel {}: deduced rate {:.4f} Hz \u2014 below 1 Hz, unsupported.", quote_name(name),
                        rate));
    // The tolerance is 1 % of the rate, with a floor of 0.05 Hz that rules below 5 Hz. At 10 Hz it
    // is 0.1: 10.08 passes and 10.3 is refused. From 50 Hz up it is at least 0.5, the most that
    // rounding can shift a value, so this test no longer refuses anything.
    if (std::fabs(rate - r) > std::max(0.01 * r, 0.05))
        return fail(trf("Voie {} : cadence d\u00e9duite {:.4f} Hz, non enti\u00e8re \u2014 dur\u00e9e de segment "
                        "probablement fausse.",
                        "Channel {}: deduced rate {:.4f} Hz is not an integer \u2014 the segment duration is "
                        "probably wrong.",
                        quote_name(name), rate));
    // Clamped because converting a double that does not fit the integer type is undefined
    // behaviour; the sample cap below is clamped for the same reason.
    const std::uint32_t R = r >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(r);
    const double wanted = std::round(segment.crono_time * static_cast<double>(R));
    // A zero, negative or NaN segment length gives a cap of 0: the channel is still returned, with
    // no samples kept.
    const std::uint64_t cap = !(wanted > 0.0) ? 0
                              : wanted >= 18446744073709551615.0 ? UINT64_MAX
                                                                 : static_cast<std::uint64_t>(wanted);
    // Never above the whole samples present, so later reads of `count` doubles stay within the
    // inflated bytes.
    const std::uint64_t m = std::min(n, cap);
    // Writers give each channel whole samples over the whole segment: bytes past the last whole
    // sample, or fewer samples than the segment's length holds at the rate, are a file cut short.
    if (got % 8 != 0)
        warnings.push_back(trf("Voie {} : {} octet(s) après le dernier échantillon entier de {} du segment "
                               "{}, ignoré(s).",
                               "Channel {}: {} byte(s) after the last whole sample of {} in segment {}, "
                               "skipped.",
                               quote_name(name), got % 8, data_name, segment.folder));
    if (static_cast<double>(n) < wanted)
        warnings.push_back(trf("Voie {} : {} échantillons dans le segment {}, {} attendus à {} Hz sur ses "
                               "{:.3f} s.",
                               "Channel {}: {} samples in segment {}, {} expected at {} Hz over its {:.3f} s.",
                               quote_name(name), n, segment.folder, cap, R, segment.crono_time));
    // The last frame's sample may fall past the segment's end; more than that is data lost.
    if (n - m > 1)
        warnings.push_back(trf("Voie {} : {} échantillons dans le segment {}, {} gardés pour ses {:.3f} s.",
                               "Channel {}: {} samples in segment {}, {} kept for its {:.3f} s.", quote_name(name),
                               n, segment.folder, m, segment.crono_time));
    // The offset is a placeholder that decode_wintax_segment replaces once it accepts the channel.
    return WintaxDecodedChannel{name, R, m, 0};
}

}  // namespace

void warn_of_implausible_values(const std::string& name, const std::string& folder, const std::uint8_t* p,
                                std::uint64_t count, std::vector<std::string>& warnings) {
    // Values no sensor gives are bytes of something else read as doubles.
    for (std::uint64_t j = 0; j < count; ++j) {
        const double v = detail::load_le<double>(p + 8 * j);
        // An infinity is reported, but NaN is not, since every comparison with it is false. The
        // loop stops at the first hit, so a channel gets at most one such warning per call.
        if (wintax_value_implausible(v)) {
            warnings.push_back(trf("Voie {} : valeur {:g} dans le segment {}, données probablement corrompues.",
                                   "Channel {}: value {:g} in segment {}, the data is probably damaged.",
                                   quote_name(name), v, folder));
            break;
        }
    }
}

Status decode_wintax_segment(Bytes archive, const WintaxSegment& segment, WintaxDecodedSegment& decoded) {
    // The buffer, its capacity and the budget pointer are kept. Setting `used` to 0 also means
    // that growing the buffer copies nothing from the segment before. After an error the contents
    // may be partial and are not to be appended.
    decoded.channels.clear();
    decoded.used = 0;
    decoded.folder = segment.folder;
    decoded.warnings.clear();
    auto dir = zip_read_directory(archive);
    if (!dir) return std::move(dir).take_error();
    const auto by_name = entries_by_name(dir.value());

    auto table = read_channel_table(archive, by_name, segment.folder);
    if (!table) return std::move(table).take_error();
    const std::vector<std::string> names = std::move(table).value();
    const double span = segment_frame_span(segment);

    decoded.channels.reserve(names.size());
    for (const std::string& name : names) {
        const std::string data_name = fmt::format("{}.sar", name);
        auto entry = by_name.find(data_name);
        // A declared channel without its member refuses the whole segment, while one with too few
        // bytes, or too large for the budget, is only skipped with a warning.
        if (entry == by_name.end())
            return fail(trf("{} : voie {} d\u00e9clar\u00e9e dans {} sans fichier {}.",
                            "{}: channel {} declared in {} but {} is missing.", segment.folder, quote_name(name),
                            kTableName, data_name));
        if (entry->second->uncompressed_size < 8) {
            decoded.warnings.push_back(no_sample_warning(name, data_name, segment));
            continue;
        }
        // Inflated straight into the segment's buffer; anything unusual goes through
        // zip_read_entry, which gives the same bytes or the error.
        const std::size_t at = decoded.used;
        const std::uint32_t declared_size = entry->second->uncompressed_size;
        // Each inflated byte is held twice over in the run, as a time and a value, and here as far
        // as the buffer has to grow for it.
        const auto growth = [&](std::uint64_t bytes) -> std::uint64_t {
            // The result is the added capacity, not the bytes asked for: with 1,000,000 used of
            // 1,048,576, a member of 100,000 bytes is charged 1,048,576 here. One that fits is
            // charged 0.
            const std::uint64_t need = decoded.used + bytes;
            if (need <= decoded.capacity) return 0;
            return std::max<std::uint64_t>({need, 2 * std::uint64_t{decoded.capacity}, std::uint64_t{1} << 20}) -
                   decoded.capacity;
        };
        const auto over_budget = [&](std::uint64_t bytes) {
            decoded.warnings.push_back(trf("Voie {} : {} du segment {} ({} o) ignoré, la lecture dépasserait la "
                                           "mémoire qu'elle peut prendre.",
                                           "Channel {}: {} of segment {} ({} B) skipped, reading it would take more "
                                           "memory than the reading may use.",
                                           quote_name(name), data_name, segment.folder, bytes));
        };
        // Charged before anything is allocated or inflated. A member of 80,000 bytes that fits the
        // buffer takes 160,000. Skipping leaves `used` alone, so a smaller channel later in the
        // table can still be read.
        if (!take_budget(decoded.budget, kRunBytesPerSampleByte * declared_size + growth(declared_size))) {
            over_budget(declared_size);
            continue;
        }
        std::optional<std::size_t> got;
        bool room = false;
        // The declared size decides an allocation only up to a limit drawn from the compressed
        // size. Beyond it, or when memory runs out, `room` stays false and the slower path below
        // takes over.
        if (declared_size <= zip_member_limit(entry->second->compressed_size)) {
            try {
                reserve_bytes(decoded, declared_size);
                room = true;
            } catch (const std::bad_alloc&) {
            }
        }
        if (room)
            got = zip_read_entry_to(archive, *entry->second,
                                    std::span<std::uint8_t>(decoded.bytes.get() + at, decoded.capacity - at));
        if (!got) {
            // A declared size that lies is damage: past what is left, the run is refused.
            const std::uint64_t more = budget_left(decoded.budget) / (kRunBytesPerSampleByte + 1);
            // Each byte beyond the declared size costs three: two in the run and one in this
            // buffer. With 3,000,000 left and 80,000 declared, the member may inflate to 1,080,000
            // bytes. Dividing first also keeps the sum from wrapping when there is no budget.
            auto data = zip_read_entry(archive, *entry->second, std::uint64_t{declared_size} + more);
            if (!data) return std::move(data).take_error();
            // Only the excess is charged, the declared bytes having been taken above: 90,000 real
            // bytes against 80,000 declared take 30,000 more.
            if (data.value().size() > declared_size)
                take_budget(decoded.budget, (kRunBytesPerSampleByte + 1) * (data.value().size() - declared_size));
            // Growing may move the buffer; `at` stays valid because it is an offset and not a
            // pointer.
            reserve_bytes(decoded, data.value().size());
            std::copy(data.value().begin(), data.value().end(), decoded.bytes.get() + at);
            got = data.value().size();
        }
        // Tested again on the real size, since the member may have inflated to less than it
        // declared.
        if (*got / 8 == 0) {
            decoded.warnings.push_back(no_sample_warning(name, data_name, segment));
            continue;
        }
        auto ch = check_channel_samples(name, data_name, *got, segment, span, decoded.warnings);
        if (!ch) return std::move(ch).take_error();
        // Only the samples kept are looked at, so an odd value in the dropped tail raises no
        // warning.
        warn_of_implausible_values(name, segment.folder, decoded.bytes.get() + at, ch->count, decoded.warnings);
        ch->offset = at;
        // Advances by the samples kept, not by the bytes inflated: 9608 bytes with 1200 samples
        // kept move it by 9600, and the next member overwrites the tail. Offsets thus stay
        // multiples of 8.
        decoded.used = at + static_cast<std::size_t>(ch->count) * 8;
        decoded.channels.push_back(std::move(ch).value());
    }
    return {};
}

bool plan_wintax_segment(Bytes archive, const WintaxSegment& segment, WintaxSegmentPlan& plan) {
    // On a false return the plan may be partly filled and must not be used. The budget is not
    // consulted here, so a plan can hold channels that the decoding would skip for lack of it.
    plan = {};
    auto dir = zip_read_directory(archive);
    if (!dir) return false;
    // Moved into the plan before the map is built, so that the map's pointers refer to
    // `plan.entries` and can be turned into indices below.
    plan.entries = std::move(dir).value();
    const auto by_name = entries_by_name(plan.entries);
    auto table = read_channel_table(archive, by_name, segment.folder);
    if (!table) return false;
    const double span = segment_frame_span(segment);
    for (const std::string& name : table.value()) {
        const std::string data_name = fmt::format("{}.sar", name);
        auto entry = by_name.find(data_name);
        if (entry == by_name.end()) return false;
        const ZipEntry& e = *entry->second;
        if (e.uncompressed_size < 8) {
            plan.warnings.push_back(no_sample_warning(name, data_name, segment));
            continue;
        }
        // Only members that zip_read_entry_to gives whole at their declared size, as the decoding
        // would read them; it finds out whether they truly are.
        const bool plain = e.method == 8 || (e.method == 0 && e.compressed_size == e.uncompressed_size);
        // In the zip format, method 8 is deflate and method 0 is stored, whose two sizes must
        // agree.
        if (!plain || e.uncompressed_size > zip_member_limit(e.compressed_size)) return false;
        // The declared size stands in for the inflated one, so the rate, the count and the
        // warnings match the decoding's as long as the member keeps to it.
        auto ch = check_channel_samples(name, data_name, e.uncompressed_size, segment, span, plan.warnings);
        if (!ch) return false;
        // The pointer difference is the member's index in `plan.entries`. The warning count is
        // taken after this channel's own checks and includes those of channels skipped before it,
        // which marks where a value warning found later belongs.
        plan.channels.push_back({std::move(ch).value(), static_cast<std::size_t>(&e - plan.entries.data()),
                                 plan.warnings.size()});
        plan.inflated_bytes += e.uncompressed_size;
    }
    return true;
}

std::vector<std::size_t> place_wintax_channels(std::span<const WintaxDecodedChannel> channels,
                                               const std::string& folder, WintaxAssembly& assembly) {
    // Records of this table that landed in each channel, so that a name given twice in one
    // table opens a channel of its own instead of sending one axis back to t0.
    std::unordered_map<std::string, std::uint32_t> occurrences;
    // Like `occurrences`, it lives for one call only, so the same name in the next segment finds
    // its channel again instead of being taken for a duplicate.
    std::unordered_set<std::string> filled;
    std::vector<std::size_t> indices;
    indices.reserve(channels.size());
    for (const WintaxDecodedChannel& ch : channels) {
        const std::string& name = ch.name;
        const std::uint32_t R = ch.rate;
        // The k-th record of a name in this table goes to "name (k)"; a target already filled by
        // this table (a record literally named so) moves on to the next free number.
        std::uint32_t k = ++occurrences[name];
        // A table listing "A", "A", "A (2)" fills "A", then "A (2)"; the third is the first record
        // of its name, finds its target taken and becomes "A (2) (2)". `k` is a copy, so numbers
        // skipped here are not counted in `occurrences`; a later clash is again caught by
        // `filled`.
        std::string target = k == 1 ? name : fmt::format("{} ({})", name, k);
        while (filled.count(target)) target = fmt::format("{} ({})", name, ++k);
        filled.insert(target);

        std::size_t index;
        if (auto it = assembly.index_by_name.find(target); it != assembly.index_by_name.end()) {
            index = it->second;
            // A changed rate only warns, and the recorded rate stays that of the first segment.
            // The samples are still timed at their own rate, because append_wintax_segment uses
            // the decoded channel's.
            if (assembly.rates[index] != R)
                assembly.warnings.push_back(trf("Voie {} : cadence déduite {} Hz dans le segment {}, {} Hz dans les "
                                                "segments précédents.",
                                                "Channel {}: deduced rate {} Hz in segment {}, {} Hz in the earlier "
                                                "segments.",
                                                quote_name(target), R, folder, assembly.rates[index]));
        } else {
            // Names, rates, times and values grow together, so that one index serves all four; a
            // channel added to one must be added to the others.
            index = assembly.names.size();
            assembly.names.push_back(target);
            assembly.rates.push_back(R);
            assembly.times.emplace_back();
            assembly.values.emplace_back();
            assembly.index_by_name.emplace(target, index);
            // Warned only when the channel is opened, so a duplicate present in every segment is
            // reported once per run.
            if (target != name)
                assembly.warnings.push_back(trf("Deux canaux nomm\u00e9s \u00ab {0} \u00bb : le doublon devient "
                                                "\u00ab {1} \u00bb.",
                                                "Two channels named \u201c{0}\u201d: the duplicate becomes "
                                                "\u201c{1}\u201d.",
                                                name, target));
        }
        // One index per input channel, in the same order, which lets the caller pair them by
        // position.
        indices.push_back(index);
    }
    return indices;
}

void append_wintax_segment(const WintaxDecodedSegment& decoded, double t0, WintaxAssembly& assembly,
                           double time_to_come) {
    assembly.warnings.insert(assembly.warnings.end(), decoded.warnings.begin(), decoded.warnings.end());
    // All channels are opened before any is written: opening one may reallocate the outer vectors,
    // which would leave the references taken in the loop dangling.
    const std::vector<std::size_t> indices = place_wintax_channels(decoded.channels, decoded.folder, assembly);
    for (std::size_t c = 0; c < decoded.channels.size(); ++c) {
        const WintaxDecodedChannel& ch = decoded.channels[c];
        const std::size_t index = indices[c];
        const std::uint32_t R = ch.rate;
        const std::uint64_t m = ch.count;
        std::vector<double>& times = assembly.times[index];
        std::vector<double>& values = assembly.values[index];
        // Room for this segment's samples before appending them; growing at least by doubling
        // keeps a run of many segments from copying each channel once per segment.
        const std::size_t need = times.size() + static_cast<std::size_t>(m);
        if (times.capacity() < need) {
            // An empty channel gets exactly what it needs; later ones at least double. With 1000
            // samples filling a capacity of 1000, adding 200 needs 1200 and reserves 2000.
            const std::size_t grown = std::max(need, times.size() == 0 ? need : 2 * times.capacity());
            // Room for the rest of the run at this rate at once spares the copies of growing;
            // pages not written stay unbacked, so a guess too high costs address space only.
            const double guess = std::ceil(time_to_come * static_cast<double>(R)) + static_cast<double>(times.size());
            bool reserved = false;
            // With 600 s to come at 100 Hz, an empty channel reserves 60,000 samples though its
            // first segment may need only 6,000. The guess is used only when it beats normal
            // growth, and the upper bound keeps a wild hint from being tried. A NaN hint fails the
            // comparison.
            if (guess > static_cast<double>(grown) && guess < 4294967296.0) {
                try {
                    times.reserve(static_cast<std::size_t>(guess));
                    values.reserve(static_cast<std::size_t>(guess));
                    reserved = true;
                } catch (const std::bad_alloc&) {
                }
            }
            // Also reached when `times` got its large room and `values` did not: the first reserve
            // then does nothing and the second makes the smaller room.
            if (!reserved) {
                times.reserve(grown);
                values.reserve(grown);
            }
        }
        // Each time is worked out from the sample's index, not by adding up steps, so rounding
        // errors do not build up along the segment. With t0 = 60 at 100 Hz, sample 250 falls at
        // 62.5 s.
        const double step = 1.0 / static_cast<double>(R);
        const std::uint8_t* p = decoded.bytes.get() + ch.offset;
        // Appended, not resized then written: a resize fills the room with zeros first.
        append_generated(times, static_cast<std::size_t>(m),
                         [t0, step](std::size_t j) { return t0 + static_cast<double>(j) * step; });
        // Appends the same `m` as for the times, which keeps the two vectors equal in length. The
        // values are copied out, so the decoded buffer can be reused afterwards.
        append_generated(values, static_cast<std::size_t>(m),
                         [p](std::size_t j) { return detail::load_le<double>(p + 8 * j); });
    }
}

Status read_wintax_channel_table(Bytes archive, const WintaxSegment& segment, double t0, WintaxAssembly& assembly) {
    // No budget is set, so no channel is skipped for memory, and without a hint of the time to
    // come the channels grow by doubling. If the decoding fails, the assembly has not been
    // touched.
    WintaxDecodedSegment decoded;
    if (auto st = decode_wintax_segment(archive, segment, decoded); !st) return st;
    append_wintax_segment(decoded, t0, assembly);
    return {};
}

}  // namespace lum
