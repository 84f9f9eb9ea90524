#include "importers/wintax.h"

#include <cmath>

#include "base/text.h"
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
    if (assembly.names.empty())
        return fail(tr("Aucune voie exploitable dans ce run WinTAX.", "No usable channel in this WinTAX run."));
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

Result<Dataset> read_wintax_zip_run(std::vector<std::uint8_t> archive, const std::filesystem::path& path) {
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

Result<Dataset> read_wintax_run(RunSource source, const std::filesystem::path& path) {
    auto header = read_run_header(source);
    if (!header) return std::move(header).take_error();
    std::vector<WintaxSegment>& segments = header.value();

    std::vector<double> starts(segments.size());
    double total = 0.0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        starts[i] = total;
        total += segments[i].crono_time;
        segments[i].present = run_file_exists(source, fmt::format("{}/{}", segments[i].folder, kSegmentArchive));
    }

    WintaxAssembly assembly;
    std::vector<std::string> warnings;
    double duration = 0.0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const WintaxSegment& seg = segments[i];
        if (!seg.present) {
            warnings.push_back(missing_segment_warning(seg, total));
            continue;
        }
        auto file = read_run_file(source, fmt::format("{}/{}", seg.folder, kSegmentArchive));
        if (!file) return std::move(file).take_error();
        if (!file.value())
            return fail(trf("{}/{} illisible.", "{}/{} is unreadable.", seg.folder, kSegmentArchive));
        const std::vector<std::uint8_t> bytes = std::move(*file.value());
        auto read = read_wintax_channel_table(bytes, seg, starts[i], assembly);
        if (!read) return std::move(read).take_error();
        move_warnings(assembly, warnings);
        double end = starts[i] + seg.crono_time;
        if (!std::isnan(end)) duration = std::max(duration, end);
    }

    std::optional<double> hint;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (!segments[i].present) continue;
        if (segments[i].start_time > 0.0)
            hint = segments[i].start_time + segments[i].start_time_ns * 0.000000001 - starts[i];
        break;
    }
    return dataset_from_wintax(path, std::move(assembly), duration, hint, std::move(warnings));
}

}  // namespace lum
