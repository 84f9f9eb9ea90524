/*
 * Runs the steps behind a base-station correction on one RtkWindowState. rtk_reinit fills it for a
 * recording, rtk_start_search and rtk_start_session launch the jobs, and the two poll functions
 * take in their messages. A job counts as running while its receiver, bases_rx or session_rx, is
 * set, so the paths that end a job reset it. The session needs a base selected from the search,
 * and rtk_apply_result turns its result into corrected channels once.
 */
#include "gnss/rtk_correction.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <memory>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/threads.h"
#include "base/text.h"
#include "gnss/base_error.h"
#include "gnss/rinex_text.h"

namespace lum {
namespace {

// The pointer leads into ds.channels, so it must not be kept once that list changes.
const Channel* exact(const Dataset& ds, const std::string& name) {
    if (name.empty()) return nullptr;
    for (const auto& c : ds.channels)
        if (c.name == name) return &c;
    return nullptr;
}

std::string guess(const Dataset& ds, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (exact(ds, n)) return n;
    return {};
}

// 1 to `max` digits, the whole text.
std::optional<int> digits(std::string_view s, std::size_t max) {
    if (s.empty() || s.size() > max) return std::nullopt;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

// Empty parts are kept, so n separators give n + 1 parts; "12::30" gives three, and digits then
// refuses the empty one.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    for (;;) {
        const auto at = s.find(sep, pos);
        out.push_back(s.substr(pos, at == std::string_view::npos ? std::string_view::npos : at - pos));
        if (at == std::string_view::npos) return out;
        pos = at + 1;
    }
}

std::optional<double> parse_date_days(std::string_view s) {
    const auto f = split(s, '-');
    if (f.size() != 3) return std::nullopt;
    const auto y = digits(f[0], 4), m = digits(f[1], 2), d = digits(f[2], 2);
    if (!y || !m || !d || !gnss::valid_date(*y, *m, *d)) return std::nullopt;
    return static_cast<double>(gnss::days_from_civil(*y, *m, *d));
}

std::optional<double> parse_time_seconds(std::string_view s) {
    const auto f = split(s, ':');
    if (f.size() != 2 && f.size() != 3) return std::nullopt;
    const auto h = digits(f[0], 2), m = digits(f[1], 2);
    if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
    int sec = 0;
    if (f.size() == 3) {
        const auto sv = digits(f[2], 2);
        // 60 allows a leap second: 23:59:60 gives 86400, the first second of the next day.
        if (!sv || *sv > 60) return std::nullopt;
        sec = *sv;
    }
    return *h * 3600.0 + *m * 60.0 + sec;
}

std::string trimmed(const std::string& s) { return std::string(gnss::trim(s)); }

}  // namespace

std::optional<double> channel_median(const Dataset& ds, const std::string& name) {
    const Channel* c = exact(ds, name);
    if (!c) return std::nullopt;
    return gnss::calibrated_median(*c, true);
}

// The key holds the source, the channel name, the address and size of its values, and its cal; a
// change in one of them computes the median anew. The values themselves are not compared, which
// keeps a hit cheap. A missing median is cached too, since valid is separate from the value.
std::optional<double> cached_channel_median(RtkMedianCache& cache, const Dataset& ds, const std::string& name) {
    const Channel* c = exact(ds, name);
    if (!c) return std::nullopt;
    if (!(cache.valid && cache.source == ds.source && cache.name == name && cache.data == c->values.data() &&
          cache.size == c->values.size() && cache.cal == c->cal)) {
        cache = {ds.source, name, c->values.data(), c->values.size(), c->cal, channel_median(ds, name), true};
    }
    return cache.value;
}

// The receivers are left alone, so a session started for the previous recording can still deliver;
// rtk_poll_session compares launch_source for that case.
void rtk_reinit(RtkWindowState& s, const Dataset& ds) {
    s.last_source = ds.source;
    s.bases.clear();
    s.selected_base.reset();
    s.result.reset();
    s.error.reset();
    s.log.clear();
    s.lat_channel = guess(ds, {"gps_lat", "GPS_Lat", "fused_lat"});
    s.lon_channel = guess(ds, {"gps_lng", "GPS_Long", "gps_lon", "GPS_Lon", "fused_lon"});
    s.alt_channel = guess(ds, {"gps_alt", "GPS_Alt", "altitude"});
    std::optional<double> t;
    // 946684800 is 10957 days, the start of 2000 on this count. Earlier values are not taken as a
    // clock, and the hint is tried next.
    if (ds.epoch_utc && *ds.epoch_utc > 946684800.0) {
        t = *ds.epoch_utc;
        s.clock_origin = ClockOrigin::FromFile;
    } else if (ds.epoch_hint_utc && *ds.epoch_hint_utc > 946684800.0) {
        t = *ds.epoch_hint_utc;
        // Only a .pds file's hint is its offload time; other readers give the file's own date.
        std::string ext = std::filesystem::path(ds.source).extension().string();
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        s.clock_origin = ext == ".pds" ? ClockOrigin::OffloadTime : ClockOrigin::FileDate;
    } else {
        // Empty texts make rtk_session_start return nothing until a date and time are entered.
        s.clock_origin = ClockOrigin::Unknown;
        s.date_text.clear();
        s.time_text.clear();
    }
    if (t) {
        // 1000000000 gives day 11574 and 6400 seconds, written 2001-09-09 and 01:46:40; fractions
        // of a second are lost. rtk_session_start parses these texts, so their format must stay
        // one it accepts.
        const auto whole = static_cast<std::int64_t>(std::trunc(*t));
        const std::int64_t days = whole >= 0 ? whole / 86400 : -((-whole + 86399) / 86400);
        const std::int64_t sod = whole - days * 86400;
        const gnss::CivilDate date = gnss::civil_from_days(days);
        s.date_text = fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
        s.time_text = fmt::format("{:02}:{:02}:{:02}", sod / 3600, sod / 60 % 60, sod % 60);
    }
}

std::optional<double> rtk_session_start(const RtkWindowState& s) {
    const auto days = parse_date_days(trimmed(s.date_text));
    const auto sec = parse_time_seconds(trimmed(s.time_text));
    if (!days || !sec) return std::nullopt;
    // The texts are local time, so the offset is taken away: 14:00 at +2 h is 12:00 UTC.
    return *days * 86400 + *sec + s.utc_offset_h * (-3600.0);
}

void rtk_append_log(RtkWindowState& s, std::string line) {
    s.log.push_back(std::move(line));
    // The 201st entry drops the oldest 100 and leaves 101, so the erase runs once in a hundred
    // entries rather than at each one.
    if (s.log.size() > 200) s.log.erase(s.log.begin(), s.log.begin() + 100);
}

// Returns true while the search is still running. Waiting messages are drained in one call until
// the queue is empty, the channel closes or a result arrives.
bool rtk_poll_bases(RtkWindowState& s) {
    while (s.bases_rx) {
        std::optional<gnss::BaseSearchMessage> m;
        switch (s.bases_rx->try_receive(m)) {
            case gnss::Received::Empty: return true;
            // A channel closed before a result means the job ended without one, so an error is
            // shown rather than an endless wait.
            case gnss::Received::Closed:
                s.bases_rx.reset();
                s.querying.reset();
                s.error = job_ended_without_result_text();
                return false;
            case gnss::Received::Message: break;
        }
        if (const auto* p = std::get_if<gnss::BaseSearchProgress>(&*m)) {
            s.querying = p->network;
            continue;
        }
        Result<gnss::BaseSearch>& r = std::get<Result<gnss::BaseSearch>>(*m);
        if (r) {
            s.bases = std::move(r->stations);
            s.catalogue_notes = std::move(r->notes);
            s.selected_base.reset();
            // Preselects the first station with an archive; without one, nothing stays selected.
            for (std::size_t i = 0; i < s.bases.size(); ++i)
                if (s.bases[i].has_archive) {
                    s.selected_base = i;
                    break;
                }
        } else {
            s.error = r.error();
        }
        s.bases_rx.reset();
        s.querying.reset();
    }
    return false;
}

// Works like rtk_poll_bases: progress goes to the log, and a final message resets session_rx,
// which ends the loop.
bool rtk_poll_session(RtkWindowState& s, const Dataset& ds) {
    while (s.session_rx) {
        std::optional<gnss::SessionMessage> m;
        switch (s.session_rx->try_receive(m)) {
            case gnss::Received::Empty: return true;
            case gnss::Received::Closed:
                s.session_rx.reset();
                s.error = job_ended_without_result_text();
                return false;
            case gnss::Received::Message: break;
        }
        if (auto* p = std::get_if<gnss::SessionProgress>(&*m)) {
            rtk_append_log(s, std::move(p->text));
            continue;
        }
        if (auto* d = std::get_if<gnss::SessionDone>(&*m)) {
            if (s.launch_source && *s.launch_source != ds.source) {
                // Computed for the track of another recording: applying it here would shift the wrong track.
                s.error = tr("Recalage ignoré : il a été calculé pour un autre enregistrement.",
                             "Alignment dropped: it was computed for another recording.");
            } else {
                rtk_append_log(s, tr("Recalage terminé.", "Alignment done."));
                s.result = std::move(*d->result);
                // Lets rtk_apply_result run, which refuses a result already applied.
                s.applied = false;
            }
        } else {
            s.error = std::get<gnss::SessionFailed>(*m).text;
        }
        s.session_rx.reset();
    }
    return false;
}

std::string rtk_querying_text(gnss::BaseNetwork n) {
    // The networks are listed in the order the search asks them.
    return fmt::format("{} {} ({}/3)…", tr("Interrogation du réseau", "Querying"), gnss::network_label(n), int(n) + 1);
}

void rtk_start_search(RtkWindowState& s, double lat, double lon) {
    s.error.reset();
    s.search_note.reset();
    s.querying.reset();
    // A fresh cancel flag per job: a cancel of the last one must not stop this one.
    s.services.cancel = std::make_shared<std::atomic<bool>>(false);
    s.bases_rx = gnss::spawn_find_bases(s.services, lat, lon);
}

void rtk_cancel_jobs(RtkWindowState& s) {
    if (!s.bases_rx && !s.session_rx) return;
    // The flag is raised and the notes are written before the receivers are dropped: the notes
    // test which job was running, and once a receiver is gone no later message from its job is
    // read.
    if (s.services.cancel) s.services.cancel->store(true);
    if (s.session_rx) rtk_append_log(s, tr("Annulé.", "Cancelled."));
    if (s.bases_rx) s.search_note = tr("Annulé.", "Cancelled.");
    s.bases_rx.reset();
    s.querying.reset();
    s.session_rx.reset();
}

void rtk_start_session(RtkWindowState& s, const Dataset& ds, double start_utc) {
    // selected_base must be set and within bases; rtk_selected_has_archive tests both.
    const gnss::BaseStation chosen = s.bases[*s.selected_base];
    std::vector<gnss::BaseStation> nearby = gnss::nearby_bases_except(s.bases, chosen.id);
    const Channel* lat = exact(ds, s.lat_channel);
    // lo starts above hi, so a missing channel or one without a finite time leaves lo > hi, and
    // the test below turns the span into 0 to 0.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    if (lat)
        for (double t : channel_times(ds, *lat))
            if (std::isfinite(t)) lo = std::min(lo, t), hi = std::max(hi, t);
    if (!(lo <= hi)) lo = hi = 0;
    // Kept for the end of the job: rtk_apply_result needs this start even if the date text has
    // changed since, and rtk_poll_session checks the source.
    s.launch_start_utc = start_utc;
    s.launch_source = ds.source;
    s.error.reset();
    s.result.reset();
    s.log.clear();
    rtk_append_log(s, fmt::format("Base {} ({:.1f} km)…", chosen.id, chosen.distance_km));
    gnss::SessionParams p;
    p.start_utc = start_utc;
    p.t_first = lo;
    p.t_last = hi;
    p.smoothing_s = s.smoothing_s;
    p.absolute = s.absolute;
    s.services.cancel = std::make_shared<std::atomic<bool>>(false);
    s.session_rx = gnss::spawn_rtk_session(s.services, chosen, std::move(nearby), p);
}

std::optional<std::vector<gnss::CorrectedChannel>> rtk_apply_result(RtkWindowState& s, const Dataset& ds) {
    if (!s.result || s.applied) return std::nullopt;
    // The window's latitude median is the track's median latitude, already at hand.
    auto r = gnss::apply_base_error(ds, *s.result, s.launch_start_utc, s.lat_channel, s.lon_channel,
                                    s.alt_channel.empty() ? std::nullopt : std::optional<std::string>(s.alt_channel),
                                    cached_channel_median(s.lat_median, ds, s.lat_channel));
    // Set before the outcome is looked at, so a failure is not tried again on the next call.
    s.applied = true;
    if (!r) {
        s.error = r.error();
        s.result.reset();
        return std::nullopt;
    }
    return std::move(*r);
}

bool rtk_selected_has_archive(const RtkWindowState& s) {
    return s.selected_base && *s.selected_base < s.bases.size() && s.bases[*s.selected_base].has_archive;
}

bool rtk_position_channels_present(const RtkWindowState& s, const Dataset& ds) {
    // Altitude is not required: rtk_apply_result passes none when its name is empty.
    return exact(ds, s.lat_channel) && exact(ds, s.lon_channel);
}

}  // namespace lum
