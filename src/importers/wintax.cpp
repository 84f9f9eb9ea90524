#include "importers/wintax.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <memory>
#include <cmath>
#include <cstring>
#include <exception>
#include <system_error>
#include <unordered_set>

#include "base/files.h"
#include "base/run_pieces.h"
#include "base/text.h"
#include "base/uninit_vector.h"
#include "model/zip.h"

namespace lum {

namespace {

constexpr std::string_view kSegmentArchive = "cableData.ztx";

std::string missing_segment_warning(const WintaxSegment& seg, double total) {
    std::string extra = seg.lap_marker.empty() ? std::string() : fmt::format(", \u00ab {} \u00bb", seg.lap_marker);
    double share = total > 0.0 ? seg.crono_time * 100.0 / total : 0.0;
    double size = static_cast<double>(seg.lap_size) / 1048576.0;
    return trf("Segment absent de l'archive : {} (segment {}, Abs {}{}) \u2014 {:.3f} s et {:.1f} Mo manquants, soit "
               "{:.1f} % du run.",
               "Segment missing from the archive: {} (segment {}, Abs {}{}) \u2014 {:.3f} s and {:.1f} MB missing, "
               "i.e. {:.1f}% of the run.",
               seg.folder, seg.lap, seg.abs, extra, seg.crono_time, size, share);
}

// A time and a value per sample.
constexpr std::uint64_t kRunBytesPerSample = 16;

// The run's bytes: the archive, or the files of the folder (a few levels deep).
std::uint64_t run_input_bytes(const RunSource& source) {
    if (const auto* archive = std::get_if<RunArchive>(&source)) return archive->bytes.size();
    std::uint64_t total = 0;
    std::error_code ec;
    std::size_t seen = 0;
    auto it = std::filesystem::recursive_directory_iterator(std::get<RunFolder>(source).path, ec);
    for (; !ec && it != std::filesystem::recursive_directory_iterator() && seen < 1'000'000; it.increment(ec), ++seen) {
        if (it.depth() > 3) it.disable_recursion_pending();
        std::error_code size_ec;
        if (it->is_regular_file(size_ec)) total += it->file_size(size_ec);
    }
    return total;
}

void move_warnings(WintaxAssembly& assembly, std::vector<std::string>& warnings) {
    for (auto& w : assembly.warnings) warnings.push_back(std::move(w));
    assembly.warnings.clear();
}

}  // namespace

std::vector<Channel> channels_from_assembly(WintaxAssembly& assembly) {
    std::vector<Channel> channels;
    channels.reserve(assembly.names.size());
    for (std::size_t k = 0; k < assembly.names.size(); ++k) {
        Channel ch;
        ch.name = std::move(assembly.names[k]);
        ch.values = std::move(assembly.values[k]);
        ch.time = std::move(assembly.times[k]);
        channels.push_back(std::move(ch));
    }
    return channels;
}

Result<Dataset> dataset_from_wintax(const std::filesystem::path& path, WintaxAssembly assembly, double duration,
                                    std::optional<double> epoch_hint, std::vector<std::string> warnings) {
    if (assembly.names.empty()) {
        // What left the run empty is the reason to give.
        move_warnings(assembly, warnings);
        std::string why = tr("Aucune voie exploitable dans ce run WinTAX.", "No usable channel in this WinTAX run.");
        if (!warnings.empty()) why += " " + warnings.front();
        return fail(std::move(why));
    }
    // A single segment read on its own leaves its duplicate warnings in the assembly.
    move_warnings(assembly, warnings);
    Dataset ds;
    ds.epoch_hint_utc = epoch_hint;
    ds.source = path.string();
    ds.time = two_point_axis(duration);
    ds.channels = channels_from_assembly(assembly);
    ds.warnings = std::move(warnings);
    return ds;
}

Result<Dataset> read_wintax_zip_run(ByteBuffer archive, const std::filesystem::path& path) {
    auto dir = zip_read_directory(archive);
    if (!dir) return std::move(dir).take_error();
    const ZipEntry* header = nullptr;
    for (const auto& e : dir.value()) {
        if (is_run_lap_header(e.name)) {
            header = &e;
            break;
        }
    }
    if (!header)
        return fail(trf("Aucun {} : ce n'est pas un run WinTAX.", "No {} found: this is not a WinTAX run.",
                        kRunLapHeaderName));
    RunArchive source;
    source.prefix = header->name.substr(0, header->name.size() - 16);
    source.bytes = std::move(archive);
    return read_wintax_run(std::move(source), path);
}

unsigned wintax_default_workers() {
    // Past a handful of threads the copies into the run, made in order, set the pace. The cores
    // this process may run on, as the other readers count them, not every core of the machine.
    return std::min(available_processors(), 4u);
}

Result<Dataset> read_wintax_run(RunSource source, const std::filesystem::path& path) {
    return read_wintax_run(std::move(source), path, wintax_default_workers());
}

namespace {

// A folder named by an earlier block: the same segment twice would lay its samples twice.
void drop_repeated_folders(std::vector<WintaxSegment>& segments, std::vector<std::string>& warnings) {
    std::unordered_set<std::string> named;
    std::size_t repeated = 0;
    std::string first;
    std::erase_if(segments, [&](const WintaxSegment& s) {
        if (named.insert(s.folder).second) return false;
        if (repeated++ == 0) first = s.folder;
        return true;
    });
    if (repeated > 0)
        warnings.push_back(trf("{} : {} bloc(s) <Lap> nomment un dossier de segment déjà nommé, d'abord {} : "
                               "ignoré(s).",
                               "{}: {} <Lap> block(s) name a segment folder an earlier block names, first {}: "
                               "skipped.",
                               kRunLapHeaderName, repeated, first));
}

// A segment archive that no block of the header names has no place on the run's timeline: a
// header damaged there lost it.
void warn_of_unlisted_segments(const RunSource& source, const std::vector<WintaxSegment>& segments,
                               std::vector<std::string>& warnings) {
    std::size_t peeked = 0;
    for (const std::string& found : run_segment_folders(source, kSegmentArchive)) {
        const bool listed = std::any_of(segments.begin(), segments.end(),
                                        [&](const WintaxSegment& s) { return same_run_folder(source, s.folder, found); });
        if (listed) continue;
        // Its channels are named, as the run would have named them, when its table can be read;
        // a few archives of bounded size are opened for that, no more.
        std::string held;
        constexpr std::size_t kMostPeeked = 16;
        constexpr std::uint64_t kMostPeekedBytes = std::uint64_t{64} << 20;
        if (auto file = peeked++ < kMostPeeked
                            ? read_run_file(source, fmt::format("{}/{}", found, kSegmentArchive), kMostPeekedBytes)
                            : RunFileResult(std::optional<std::vector<std::uint8_t>>());
            file && file.value()) {
            if (auto names = wintax_segment_channel_names(**file, found)) {
                std::unordered_map<std::string, std::uint32_t> times;
                for (const std::string& n : names.value()) {
                    const std::uint32_t k = ++times[n];
                    held += (held.empty() ? "" : ", ") + quote_name(k == 1 ? n : fmt::format("{} ({})", n, k));
                }
            }
        }
        if (held.empty())
            warnings.push_back(trf("Archive de segment {}/{} présente dans le run mais dans aucun bloc <Lap> de {} : "
                                   "ignorée.",
                                   "Segment archive {}/{} is in the run but in no <Lap> block of {}: left out.", found,
                                   kSegmentArchive, kRunLapHeaderName));
        else
            warnings.push_back(trf("Archive de segment {}/{} présente dans le run mais dans aucun bloc <Lap> de {} : "
                                   "ignorée, avec ses voies {}.",
                                   "Segment archive {}/{} is in the run but in no <Lap> block of {}: left out, with its "
                                   "channels {}.",
                                   found, kSegmentArchive, kRunLapHeaderName, held));
    }
}

// Where each segment starts on the run's timeline, marking the segments whose archive is there.
struct Timeline {
    std::vector<double> starts;
    double total = 0.0;
    // Seconds of present segments from each one to the end: sizes each channel once.
    std::vector<double> to_come;
};

Timeline lay_out_segments(const RunSource& source, std::vector<WintaxSegment>& segments) {
    Timeline t;
    t.starts.resize(segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
        t.starts[i] = t.total;
        t.total += segments[i].crono_time;
        segments[i].present = run_file_exists(source, fmt::format("{}/{}", segments[i].folder, kSegmentArchive));
    }
    t.to_come.assign(segments.size() + 1, 0.0);
    for (std::size_t i = segments.size(); i-- > 0;) {
        const double d = segments[i].present && segments[i].crono_time > 0.0 ? segments[i].crono_time : 0.0;
        t.to_come[i] = t.to_come[i + 1] + d;
    }
    return t;
}

// A stored segment archive is read where it lies in the run's archive, not copied out.
std::vector<std::optional<Bytes>> stored_segment_views(const RunSource& source,
                                                       const std::vector<WintaxSegment>& segments) {
    std::vector<std::optional<Bytes>> in_place(segments.size());
    const auto* archive = std::get_if<RunArchive>(&source);
    if (!archive) return in_place;
    auto dir = zip_read_directory(archive->bytes);
    if (!dir) return in_place;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (!segments[i].present) continue;
        const std::string entry = fmt::format("{}{}/{}", archive->prefix, segments[i].folder, kSegmentArchive);
        for (const auto& e : dir.value()) {
            if (e.name != entry) continue;
            in_place[i] = zip_stored_entry_view(archive->bytes, e);
            break;
        }
    }
    return in_place;
}

// One segment decoded by a worker into buffers of its own.
struct Slot {
    WintaxDecodedSegment decoded;
    Status status;
    std::exception_ptr thrown;
};

// `pool` is what the memory budget leaves to the batch being decoded.
void decode_segment(const RunSource& source, const WintaxSegment& seg, const std::optional<Bytes>& in_place,
                    std::atomic<std::uint64_t>& pool, Slot& slot) {
    slot.decoded.budget = &pool;
    try {
        if (in_place) {
            slot.status = decode_wintax_segment(*in_place, seg, slot.decoded);
            return;
        }
        auto file = read_run_file(source, fmt::format("{}/{}", seg.folder, kSegmentArchive), budget_left(&pool));
        if (!file) {
            slot.status = std::move(file).take_error();
        } else if (!file.value()) {
            slot.status = fail(trf("{}/{} illisible.", "{}/{} is unreadable.", seg.folder, kSegmentArchive));
        } else {
            const std::vector<std::uint8_t> bytes = std::move(*file.value());
            // The copied archive is held while its channels are read.
            const bool held = take_budget(&pool, bytes.size());
            slot.status = decode_wintax_segment(bytes, seg, slot.decoded);
            if (held) give_budget(&pool, bytes.size());
        }
    } catch (...) {
        slot.thrown = std::current_exception();
    }
}

// The run's start in UTC from the first present segment's clock.
std::optional<double> run_epoch_hint(const std::vector<WintaxSegment>& segments, const std::vector<double>& starts) {
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (!segments[i].present) continue;
        if (segments[i].start_time > 0.0)
            return segments[i].start_time + segments[i].start_time_ns * 0.000000001 - starts[i];
        break;
    }
    return std::nullopt;
}

// A warning of the run, or the place of a channel's value check, whose warning comes once the
// channel is inflated.
struct PendingWarning {
    std::string text;
    std::size_t check = SIZE_MAX;
};

// One segment's share of a channel of the run.
struct ChannelPart {
    std::size_t segment;
    std::size_t planned;  // in the segment's plan
    std::size_t check;    // its value check
};

// The run read channel by channel, each on a worker: every channel sized once from the plans of
// the segments, its members inflated and appended in segment order, its time axis written once
// the run's archive is let go. Taken only where it gives what the reading segment by segment
// gives: an archive whose segments are all stored in it and planned sound, and a budget that the
// reading segment by segment could not run out of; nullopt otherwise, and also when a member turns
// out not to be what its plan says, with nothing of the run's source changed.
std::optional<Result<Dataset>> read_run_by_channel(RunSource& source, const std::filesystem::path& path,
                                                   const std::vector<WintaxSegment>& segments,
                                                   const Timeline& timeline,
                                                   const std::vector<std::optional<Bytes>>& in_place, unsigned workers,
                                                   const std::vector<std::string>& warnings_so_far) {
    if constexpr (std::endian::native != std::endian::little) return std::nullopt;
    auto* archive = std::get_if<RunArchive>(&source);
    if (!archive) return std::nullopt;
    for (std::size_t i = 0; i < segments.size(); ++i)
        if (segments[i].present && !in_place[i]) return std::nullopt;

    std::vector<WintaxSegmentPlan> plans(segments.size());
    std::atomic<bool> sound{true};
    try {
        run_shared_pieces(segments.size(), std::max<unsigned>(workers, 1), [&](std::size_t i) {
            if (segments[i].present && sound.load(std::memory_order_relaxed) &&
                !plan_wintax_segment(*in_place[i], segments[i], plans[i]))
                sound.store(false, std::memory_order_relaxed);
        });
    } catch (...) {
        return std::nullopt;
    }
    if (!sound.load()) return std::nullopt;

    // What the reading segment by segment holds at most: the archive, a time and a value for every
    // inflated byte, and a buffer per worker of at most twice the largest segment (or its first
    // megabyte). Under the budget, it skips no channel, whatever the order of its workers.
    const std::uint64_t input_bytes = archive->bytes.size();
    std::uint64_t inflated = 0, largest = 0;
    for (const WintaxSegmentPlan& plan : plans) {
        inflated += plan.inflated_bytes;
        largest = std::max(largest, plan.inflated_bytes);
    }
    const std::uint64_t slots = std::min<std::uint64_t>(std::max<unsigned>(workers, 1), segments.size());
    const std::uint64_t buffers = slots * std::max<std::uint64_t>(2 * largest, std::uint64_t{1} << 20);
    const std::uint64_t held = input_bytes + 2 * inflated + buffers;
    if (held < inflated || held > read_memory_budget(input_bytes)) return std::nullopt;

    // The channels laid out, and the warnings in the order of the reading segment by segment.
    WintaxAssembly assembly;
    std::vector<std::vector<ChannelPart>> parts;
    std::vector<PendingWarning> pending;
    std::size_t checks = 0;
    double duration = 0.0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const WintaxSegment& seg = segments[i];
        if (!seg.present) {
            pending.push_back({missing_segment_warning(seg, timeline.total)});
            continue;
        }
        WintaxSegmentPlan& plan = plans[i];
        std::vector<WintaxDecodedChannel> channels;
        channels.reserve(plan.channels.size());
        std::size_t from = 0;
        for (const WintaxPlannedChannel& ch : plan.channels) {
            for (; from < ch.warnings_end; ++from) pending.push_back({std::move(plan.warnings[from])});
            pending.push_back({std::string(), checks++});
            channels.push_back(ch.channel);
        }
        for (; from < plan.warnings.size(); ++from) pending.push_back({std::move(plan.warnings[from])});
        const std::vector<std::size_t> indices = place_wintax_channels(channels, seg.folder, assembly);
        for (std::string& w : assembly.warnings) pending.push_back({std::move(w)});
        assembly.warnings.clear();
        parts.resize(assembly.names.size());
        for (std::size_t k = 0; k < indices.size(); ++k)
            parts[indices[k]].push_back({i, k, checks - plan.channels.size() + k});
        double end = timeline.starts[i] + seg.crono_time;
        if (!std::isnan(end)) duration = std::max(duration, end);
    }

    // Largest channels first, so that the last to finish is a short one.
    std::vector<std::uint64_t> totals(parts.size(), 0);
    for (std::size_t c = 0; c < parts.size(); ++c)
        for (const ChannelPart& part : parts[c]) totals[c] += plans[part.segment].channels[part.planned].channel.count;
    std::vector<std::size_t> order(parts.size());
    for (std::size_t c = 0; c < order.size(); ++c) order[c] = c;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return totals[a] > totals[b]; });

    std::vector<std::string> checked(checks);
    std::atomic<bool> failed{false};
    try {
        run_shared_pieces(order.size(), std::max<unsigned>(workers, 1), [&](std::size_t t) {
            const std::size_t c = order[t];
            std::uint64_t widest = 0;
            for (const ChannelPart& part : parts[c]) {
                const WintaxSegmentPlan& plan = plans[part.segment];
                widest = std::max<std::uint64_t>(widest, plan.entries[plan.channels[part.planned].entry].uncompressed_size);
            }
            // Each member lands here, where its values are checked while they are still in cache.
            auto scratch = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(widest));
            std::vector<double>& values = assembly.values[c];
            values.reserve(static_cast<std::size_t>(totals[c]));
            for (const ChannelPart& part : parts[c]) {
                if (failed.load(std::memory_order_relaxed)) return;
                const WintaxSegmentPlan& plan = plans[part.segment];
                const WintaxPlannedChannel& ch = plan.channels[part.planned];
                const ZipEntry& entry = plan.entries[ch.entry];
                const auto got = zip_read_entry_to(*in_place[part.segment], entry,
                                                   std::span<std::uint8_t>(scratch.get(), static_cast<std::size_t>(widest)));
                if (got != entry.uncompressed_size) {
                    failed.store(true, std::memory_order_relaxed);
                    return;
                }
                // The values are checked as they are copied; the rare member that fails is
                // looked through again for its first bad value.
                const std::uint8_t* p = scratch.get();
                bool implausible = false;
                append_generated(values, static_cast<std::size_t>(ch.channel.count), [p, &implausible](std::size_t j) {
                    double v;  // little-endian, as the plan requires: one load, not eight
                    std::memcpy(&v, p + 8 * j, 8);
                    implausible |= wintax_value_implausible(v);
                    return v;
                });
                if (implausible) {
                    std::vector<std::string> found;
                    warn_of_implausible_values(ch.channel.name, segments[part.segment].folder, p, ch.channel.count,
                                               found);
                    if (!found.empty()) checked[part.check] = std::move(found.front());
                }
            }
        });
    } catch (...) {
        // The reading segment by segment meets the same fault, or gets past it its own way.
        return std::nullopt;
    }
    if (failed.load()) return std::nullopt;

    // Every member is read: the archive goes before the time axes take their room.
    archive->bytes = ByteBuffer();
    run_shared_pieces(order.size(), std::max<unsigned>(workers, 1), [&](std::size_t t) {
        const std::size_t c = order[t];
        std::vector<double>& times = assembly.times[c];
        times.reserve(static_cast<std::size_t>(totals[c]));
        for (const ChannelPart& part : parts[c]) {
            const WintaxDecodedChannel& ch = plans[part.segment].channels[part.planned].channel;
            const double t0 = timeline.starts[part.segment];
            const double step = 1.0 / static_cast<double>(ch.rate);
            append_generated(times, static_cast<std::size_t>(ch.count),
                             [t0, step](std::size_t j) { return t0 + static_cast<double>(j) * step; });
        }
    });

    std::vector<std::string> warnings = warnings_so_far;
    for (PendingWarning& w : pending) {
        if (w.check == SIZE_MAX)
            warnings.push_back(std::move(w.text));
        else if (!checked[w.check].empty())
            warnings.push_back(std::move(checked[w.check]));
    }
    return dataset_from_wintax(path, std::move(assembly), duration, run_epoch_hint(segments, timeline.starts),
                               std::move(warnings));
}

}  // namespace

Result<Dataset> read_wintax_run(RunSource source, const std::filesystem::path& path, unsigned workers) {
    std::vector<std::string> warnings;
    auto header = read_run_header(source, &warnings);
    if (!header) return std::move(header).take_error();
    std::vector<WintaxSegment>& segments = header.value();
    drop_repeated_folders(segments, warnings);
    warn_of_unlisted_segments(source, segments, warnings);
    const Timeline timeline = lay_out_segments(source, segments);
    const std::vector<std::optional<Bytes>> in_place = stored_segment_views(source, segments);
    if (auto by_channel = read_run_by_channel(source, path, segments, timeline, in_place, workers, warnings))
        return std::move(*by_channel);

    // Segments are decoded a batch at a time, each worker into its own buffers, then appended
    // in segment order: the run, its warnings and the first error in that order are those of a
    // one-by-one reading, and no more than a batch of decoded segments waits in memory.
    std::atomic<std::uint64_t> pool{0};
    const std::size_t batch = std::max<unsigned>(workers, 1);
    const std::uint64_t input_bytes = run_input_bytes(source);
    const std::uint64_t budget = read_memory_budget(input_bytes);
    std::uint64_t assembled = 0;  // samples in the run so far
    WintaxAssembly assembly;
    double duration = 0.0;
    // Kept from batch to batch: their buffers serve again.
    std::vector<Slot> slots(std::min(batch, segments.size()));
    for (std::size_t first = 0; first < segments.size(); first += batch) {
        const std::size_t last = std::min(segments.size(), first + batch);
        for (Slot& slot : slots) {
            slot.status = {};
            slot.thrown = nullptr;
        }
        std::vector<std::size_t> todo;
        for (std::size_t i = first; i < last; ++i)
            if (segments[i].present) todo.push_back(i);
        // The batch shares what the budget leaves once the run's bytes, its samples so far and
        // the batch's buffers are counted.
        std::uint64_t held = input_bytes + kRunBytesPerSample * assembled;
        for (const Slot& slot : slots) held += slot.decoded.capacity;
        pool.store(budget > held ? budget - held : 0);
        run_shared_pieces(todo.size(), batch, [&](std::size_t t) {
            const std::size_t i = todo[t];
            decode_segment(source, segments[i], in_place[i], pool, slots[i - first]);
        });
        for (std::size_t i = first; i < last; ++i) {
            const WintaxSegment& seg = segments[i];
            if (!seg.present) {
                warnings.push_back(missing_segment_warning(seg, timeline.total));
                continue;
            }
            Slot& slot = slots[i - first];
            if (slot.thrown) std::rethrow_exception(slot.thrown);
            if (!slot.status) return std::move(slot.status).take_error();
            append_wintax_segment(slot.decoded, timeline.starts[i], assembly, timeline.to_come[i]);
            for (const WintaxDecodedChannel& ch : slot.decoded.channels) assembled += ch.count;
            move_warnings(assembly, warnings);
            double end = timeline.starts[i] + seg.crono_time;
            if (!std::isnan(end)) duration = std::max(duration, end);
        }
    }
    return dataset_from_wintax(path, std::move(assembly), duration, run_epoch_hint(segments, timeline.starts),
                               std::move(warnings));
}

}  // namespace lum
