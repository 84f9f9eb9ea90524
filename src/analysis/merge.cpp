/*
 * Puts several recordings on one timeline by shifting the times of their channels, leaving the
 * sample values as they are. The merge runs in passes that build on each other: prefixes, then the
 * earliest usable UTC clock as origin, then one shift per source, then the channels made from
 * both. Prefixes and shifts are matched to the sources by index, so each pass must add exactly one
 * entry per source. Decisions the user should know about are gathered as notes. The inputs are
 * only read; the result holds its own copies.
 */
#include "analysis/merge.h"

#include <cmath>
#include <ctime>
#include <map>

#include "base/path_name.h"
#include "base/text.h"
#include "importers/import_text.h"
#include "persistence/json_reader.h"  // is_valid_utf8

namespace lum {

std::string merge_prefix(std::string_view text) {
    std::string out(trim_white_space(text));
    // Merged names are joined as "prefix:name", so a colon within the prefix would blur where the
    // channel's name begins: " a:b " becomes "a_b".
    for (char& c : out)
        if (c == ':') c = '_';
    if (out.empty()) return "source";
    return out;
}

std::string merge_file_name(std::string_view path) {
    const std::string_view name = last_path_component(path);
    if (name.empty() || !is_valid_utf8(name)) return "source";
    return std::string(name);
}

std::string merge_stem(std::string_view path, std::string_view fallback) {
    std::string_view name = last_path_component(path);
    const std::size_t dot = name.rfind('.');
    // A dot in first place is not taken as an extension, so ".csv" stays whole, while "run.tar.gz"
    // gives "run.tar".
    if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    if (name.empty() || !is_valid_utf8(name)) return std::string(fallback);
    return std::string(name);
}

std::optional<double> usable_epoch(const Dataset& ds) {
    if (ds.epoch_utc && std::isfinite(*ds.epoch_utc)) return ds.epoch_utc;
    return std::nullopt;
}

std::string utc_date_text(double unix_seconds) {
    // NaN is shown as the epoch itself, 1970-01-01 00:00:00. Infinity survives the truncation and
    // is turned away by the range test, which must come before the cast because converting an
    // out-of-range double to an integer is undefined.
    double t = std::isnan(unix_seconds) ? 0.0 : std::trunc(unix_seconds);
    // Past about ±2^55 s the year no longer fits the calendar routines.
    if (!(std::fabs(t) < 3.6e16)) return {};
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    if (!gmtime_r(&tt, &tm)) return {};
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return std::string(buf, n);
}

Result<MergeOutput> merge_sources(std::span<const MergeInput> sources) {
    if (sources.empty()) return fail(tr("Aucune source à fusionner.", "No source to merge."));
    MergeOutput out;

    std::vector<std::string> names;
    std::map<std::string, std::size_t> seen;
    for (const MergeInput& s : sources) {
        std::string p = merge_prefix(s.prefix);
        // Counting is done on the cleaned prefix and starts from zero for a new one: "run" given
        // three times yields "run", "run (2)" and "run (3)".
        const std::size_t count = ++seen[p];
        names.push_back(count == 1 ? p : fmt::format("{} ({})", p, count));
    }

    // Taking the earliest clock makes every shift derived from a clock zero or positive: epochs
    // 1000 and 1012.5 give shifts 0 and 12.5.
    std::optional<double> origin;
    for (const MergeInput& s : sources)
        if (std::optional<double> e = usable_epoch(*s.dataset))
            if (!origin || *e < *origin) origin = e;

    std::vector<double> shifts;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        // A usable clock takes precedence over the manual offset. `origin` surely has a value
        // here, since this same epoch took part in the search above.
        if (std::optional<double> e = usable_epoch(*sources[i].dataset)) {
            shifts.push_back(*e - *origin);
            continue;
        }
        shifts.push_back(sources[i].offset);
        // Without any clock at all, the single note at the end covers all sources, so none is
        // added for each.
        if (origin)
            out.notes.push_back(trf("« {} » n'a pas d'horloge UTC : placée à {:+.3f} s du début (réglable).",
                                    "“{}” has no UTC clock: placed at {:+.3f} s from the start (adjustable).",
                                    names[i], sources[i].offset));
    }

    std::size_t total = 0;
    for (const MergeInput& s : sources) total += s.dataset->channels.size();
    out.merged.channels.reserve(total);
    double start = std::numeric_limits<double>::infinity();
    double end = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const Dataset& ds = *sources[i].dataset;
        const double shift = shifts[i];
        for (const Channel& c : ds.channels) {
            Channel m;
            m.name = fmt::format("{}:{}", names[i], c.name);
            const std::vector<double>& axis = channel_times(ds, c);
            std::vector<double> t;
            if (axis.size() == c.values.size()) {
                t.resize(axis.size());
                for (std::size_t k = 0; k < axis.size(); ++k) t[k] = axis[k] + shift;
            } else if (!c.values.empty()) {
                // Times and samples cannot be paired, so the samples are numbered from the shift:
                // 12.5 with three samples gives 12.5, 13.5 and 14.5. A channel without samples
                // gets an empty axis and no note.
                t.resize(c.values.size());
                for (std::size_t k = 0; k < t.size(); ++k) t[k] = shift + double(k);
                out.notes.push_back(trf("« {} » : {} instants pour {} échantillons, axe refait à une seconde par "
                                        "échantillon.",
                                        "“{}”: {} times for {} samples, axis rebuilt at one second per sample.",
                                        m.name, axis.size(), c.values.size()));
            }
            if (!t.empty()) {
                // Only the two ends are read, which gives the true span as long as the times
                // ascend.
                if (t.front() < start) start = t.front();  // NaN compares false: ignored
                if (t.back() > end) end = t.back();
            }
            m.time = std::move(t);
            m.values = c.values;
            m.filter = c.filter;
            m.cal = c.cal;
            out.merged.channels.push_back(std::move(m));
        }
    }
    if (out.merged.channels.empty())
        return fail(tr("Les sources ne contiennent aucun canal.", "The sources contain no channel."));
    // Reached when no channel has times or an end is infinite; the tiny length keeps the span from
    // being empty.
    if (!std::isfinite(start) || !std::isfinite(end)) {
        start = 0.0;
        end = 0.000001;
    }

    if (origin)
        out.notes.push_back(trf("Origine commune (UTC la plus ancienne) : {}.", "Common origin (earliest UTC): {}.",
                                utc_date_text(*origin)));
    else
        out.notes.push_back(tr("Aucune horloge UTC commune : fichiers alignés au départ (décalages manuels).",
                               "No common UTC clock: files aligned at the start (manual offsets)."));

    out.merged.epoch_utc = origin;
    out.prefixes = names;
    out.shifts = shifts;
    out.merged.source = fmt::format("{} + {} source(s)", names.front(), sources.size() - 1);
    // The recording's own axis holds just the two ends of the span; samples must be read against
    // their channel's `time`, not this one.
    out.merged.time = {start, end};
    return out;
}

}  // namespace lum
