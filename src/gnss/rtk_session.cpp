/*
 * Turns a chosen base station and a recording's time span into the inputs of base_error_series:
 * observation epochs sorted by time, an approximate position when a file gives one, and
 * ephemerides per satellite. rtk_session drives the steps in order: time window, UTC days,
 * candidate stations, observations, ephemerides. The SessionRun methods work out an archive's name
 * and url, then download and decode it through fetch_text. An absent archive is not an error and
 * leads to the next source, whereas a failed request or an unreadable text ends the session.
 */
#include "gnss/rtk_session.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <map>

#include <fmt/format.h>

#include "base/text.h"
#include "base/utf8.h"
#include "gnss/base_error.h"
#include "gnss/crinex.h"
#include "gnss/gunzip.h"
#include "gnss/rinex_text.h"

namespace lum::gnss {
namespace {

// Strips every trailing slash, because the formats that use the result start their path with one:
// "base//" gives "base", and an empty text stays empty.
std::string trim_slash(std::string base) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

// Changes the letters A to Z alone, whatever the locale; the bytes of other characters pass
// through.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Compares plain ASCII ranges, so the answer does not depend on the locale and a byte of a
// multi-byte character is refused.
bool ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Year and day of the year of a day count from 1970-01-01.
std::pair<std::int32_t, std::uint32_t> year_doy(std::int64_t days) {
    // The distance to 1 January of the year gives the day, counted from 1: day count 0 is day 1 of
    // 1970, and 31 is day 32.
    const std::int64_t year = civil_year(days);
    return {static_cast<std::int32_t>(year), static_cast<std::uint32_t>(days - days_from_civil(year, 1, 1) + 1)};
}

// The conversion has no failure path, so unusable content can only be reported later, by the
// decoder or the reader.
std::string bytes_text(const std::vector<std::uint8_t>& b) {
    return utf8_lossy(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

// gunzip, text decoding, then the Compact RINEX decoder when one is given.
Result<std::string> decode_archive(const std::vector<std::uint8_t>& gz, Result<std::string> (*crinex)(std::string_view)) {
    auto raw = gunzip_bytes(gz);
    if (!raw) return fail(raw.error());
    std::string text = bytes_text(*raw);
    // A null decoder means that the unzipped text is already plain RINEX, as for the navigation
    // files and the CORS 'o' files.
    if (!crinex) return text;
    return crinex(text);
}

// What the fetching methods share during one session. The three references are borrowed from the
// arguments of rtk_session, so an object must not outlive that call. hourly_listings maps a
// directory url to its listing for the whole session: the url holds no station, so trying a
// neighbour does not download the same listing again.
struct SessionRun {
    const GnssServices& services;
    const SessionParams& params;
    const SessionSender& tx;
    SessionWindow w;
    std::map<std::string, std::string> hourly_listings;

    // An archive's text through the cache, none when it is absent. A cached copy that does not
    // decode would fail every later session the same way: it is removed and the archive
    // downloaded once more; a download that does not decode is not kept either.
    Result<std::optional<std::string>> fetch_text(bool use_cache, const std::string& url, const std::string& name,
                                                  Result<std::string> (*crinex)(std::string_view)) {
        // Two passes at most. The second happens only when the first body came from the cache and
        // did not decode; a fresh download that does not decode returns the decoder's error at
        // once.
        for (bool again = false;; again = true) {
            FetchOutcome o = rinex_cache_fetch(services, use_cache, url, name);
            if (o.cache_note) send_progress(tx, std::move(*o.cache_note));
            if (o.failed()) return fail(o.error);
            // Absence is a success that holds an empty optional, so callers test the result first
            // and the optional second.
            if (o.absent()) return std::optional<std::string>{};
            auto text = decode_archive(o.body, crinex);
            if (text) return std::optional<std::string>(std::move(*text));
            // Comes before the return below, so that a fresh download that cannot be read leaves
            // the cache too, not only an old copy.
            if (use_cache) drop_cache_entry(name);
            if (!o.from_cache || again) return fail(text.error());
            send_progress(tx, trf("Archive en cache {} illisible ({}) : retirée, nouveau téléchargement.",
                                  "Cached archive {} unreadable ({}): removed, downloading it again.", name,
                                  text.error()));
        }
    }

    // The daily text of a day, none, or the error that ends the session.
    Result<std::optional<std::string>> euref_daily(const BaseStation& st, const ArchiveDay& d) {
        const std::string dir =
            fmt::format("{}/root_ftp/EUREF/obs/{}/{:03}/", trim_slash(services.endpoints.euref), d.year, d.doy);
        // The listing is needed because a station id shorter than nine characters does not give
        // the whole file name: the rest of the station part and the _R or _S mark are read from
        // it.
        const FetchOutcome listing = http_get_retry(services, dir, {.max_body_bytes = services.catalogue_max_body_bytes});
        if (listing.failed()) return fail(listing.error);
        if (listing.absent()) return std::optional<std::string>{};
        const auto name = find_station_file(bytes_text(listing.body), st.id, fmt::format("_{}{:03}0000_01D_30S_MO.crx.gz", d.year, d.doy));
        if (!name) return std::optional<std::string>{};
        return fetch_text(day_is_complete(services, d.year, d.doy), dir + *name, *name, &read_crinex_v3);
    }

    // Gathers the hourly files that exist for a day without a daily one. An hour without a file is
    // skipped, so the result can be shorter than `hours`, or empty; an error discards the texts
    // already gathered.
    Result<std::vector<std::string>> euref_hourly(const BaseStation& st, const ArchiveDay& d, const std::vector<int>& hours) {
        std::vector<std::string> texts;
        const bool complete = day_is_complete(services, d.year, d.doy);
        for (int hh : hours) {
            const std::string dir = fmt::format("{}/root_ftp/EUREF/nrt/{:03}/{:02}/", trim_slash(services.endpoints.euref), d.doy, hh);
            auto it = hourly_listings.find(dir);
            if (it == hourly_listings.end()) {
                const FetchOutcome l = http_get_retry(services, dir, {.max_body_bytes = services.catalogue_max_body_bytes});
                if (l.failed()) return fail(l.error);
                // An absent directory is stored as an empty listing, in which no name is found, so
                // it is not requested again for the next station.
                it = hourly_listings.emplace(dir, l.absent() ? std::string() : bytes_text(l.body)).first;
            }
            // The directory path has no year, so the year in the suffix is what keeps out a file
            // of the same day number from another year. For 2024, day 10, hour 7, the suffix
            // starts with _20240100700_01H.
            const auto name = find_station_file(it->second, st.id, fmt::format("_{}{:03}{:02}00_01H_30S_MO.crx.gz", d.year, d.doy, hh));
            if (!name) continue;
            auto text = fetch_text(complete, dir + *name, *name, &read_crinex_v3);
            if (!text) return fail(text.error());
            if (*text) texts.push_back(std::move(**text));
        }
        return texts;
    }

    // Builds the short RINEX names directly, without a listing: site abcd on day 10 of 2024 gives
    // abcd0100.24o.gz.
    Result<std::optional<std::string>> cors_daily(const BaseStation& st, const ArchiveDay& d) {
        const std::string l = ascii_lower(st.id);
        // The identifier comes from a remote catalogue: it builds paths only when it is a plain site id.
        if (!cors_site_id_ok(l)) return std::optional<std::string>{};
        const std::string dir = fmt::format("{}/rinex/{}/{:03}/{}", trim_slash(services.endpoints.cors), d.year, d.doy, l);
        // The plain file is tried first, then the Compact RINEX one, which alone needs a decoder.
        // An error ends the loop just as a text does; only absence moves on to the second name.
        for (const char kind : {'o', 'd'}) {
            const std::string name = fmt::format("{}{:03}0.{:02}{}.gz", l, d.doy, d.yy, kind);
            auto text = fetch_text(true, dir + "/" + name, name, kind == 'o' ? nullptr : &read_crinex_v1);
            if (!text || *text) return text;
        }
        return std::optional<std::string>{};
    }
};

}  // namespace

// The 18 s take UTC to GPS time, the scale of the window. With start_utc 1000000, t_first 0 and
// t_last 100, it runs from 999418 to 1000718, which is 1200 s longer than the recording.
SessionWindow session_window(const SessionParams& p) {
    return {p.start_utc + p.t_first - 600 + 18, p.start_utc + p.t_last + 600 + 18};
}

double day_start_unix(std::int32_t year, std::uint32_t doy) {
    return static_cast<double>((days_from_civil(year, 1, 1) + static_cast<std::int64_t>(doy) - 1) * 86400);
}

std::vector<ArchiveDay> archive_days(double ws, double we) {
    const auto d0 = static_cast<std::int64_t>(std::floor(ws / 86400));
    // A window of three days can begin late in one day and end in the fourth, hence the limit of
    // d0 + 3.
    const auto d1 = std::min(static_cast<std::int64_t>(std::floor(we / 86400)), d0 + 3);
    std::vector<ArchiveDay> days;
    for (std::int64_t d = d0; d <= d1; ++d) {
        // Noon of day d is used so that the division lands far from a day boundary, where rounding
        // could give the neighbouring day.
        const auto [year, doy] = year_doy(static_cast<std::int64_t>(std::floor((86400.0 * static_cast<double>(d) + 43200) / 86400)));
        // The last member is the two-digit year of the CORS names, kept between 0 and 99 even for
        // a negative year: 2024 gives 24 and -1 gives 99.
        days.push_back({year, doy, ((year % 100) + 100) % 100});
    }
    return days;
}

// The outcome of the send is ignored: a progress line that is not delivered does not stop the
// session.
void send_progress(const SessionSender& tx, std::string text) { (void)tx.send(SessionProgress{std::move(text)}); }

// Keeps the order of `bases`, which becomes the order in which the fallbacks are tried. Ids are
// compared exactly, case included.
std::vector<BaseStation> nearby_bases_except(const std::vector<BaseStation>& bases, std::string_view id) {
    std::vector<BaseStation> out;
    for (const auto& b : bases)
        if (b.has_archive && b.id != id) out.push_back(b);
    return out;
}

// Finds the suffix, then checks the 11 characters before it: nine letters or digits that begin
// with `id`, case ignored, then _R or _S. If the listing holds
// BRUX00BEL_R_20240100000_01D_30S_MO.crx.gz, the id brux with the suffix from _2024 on returns
// that whole name.
std::optional<std::string> find_station_file(std::string_view listing, std::string_view id, std::string_view suffix) {
    if (suffix.empty()) return std::nullopt;
    std::string u(id);
    for (char& c : u) c = ascii_upper(c);
    // Other stations' files of the same day carry the same suffix, so the search resumes one
    // character further after each mismatch.
    for (std::size_t p = listing.find(suffix); p != std::string_view::npos; p = listing.find(suffix, p + 1)) {
        // The first test keeps p - 11 from wrapping below zero; the second keeps c[i] inside the
        // nine-character station name.
        if (p < 11 || u.size() > 9) continue;
        const std::string_view c = listing.substr(p - 11, 11);
        bool same = true;
        for (std::size_t i = 0; i < u.size(); ++i) same = same && ascii_upper(c[i]) == u[i];
        if (!same) continue;
        if (!std::all_of(c.begin(), c.begin() + 9, ascii_alnum)) continue;
        if (c.substr(9) != "_R" && c.substr(9) != "_S") continue;
        // Returns the listing's own spelling, not that of `id`, because the name becomes part of
        // the url.
        return std::string(c) + std::string(suffix);
    }
    return std::nullopt;
}

// An hour counts when its span touches the window, both ends included. With day_start 0, ws 3000
// and we 7300 the result is 0, 1, 2. A window that starts exactly at 3600 still takes hour 0, so
// an epoch on the boundary is not missed.
std::vector<int> archive_hours(double day_start, double ws, double we) {
    std::vector<int> hours;
    for (int h = 0; h < 24; ++h)
        if (ws <= day_start + 3600.0 * (h + 1) && day_start + 3600.0 * h <= we) hours.push_back(h);
    return hours;
}

// True only once the following midnight UTC has passed. For the EUREF and ephemeris files the
// answer decides whether the cache may be used: the file of a day still running can change, and a
// stored early copy would hide the later data. A negative clock counts as 0.
bool day_is_complete(const GnssServices& services, std::int32_t year, std::uint32_t doy) {
    return std::max(0.0, services.clock()) > day_start_unix(year, doy) + 86400;
}

// Adds to `epochs` and `approx` across calls, so the days of one station accumulate. The first
// position found is kept and later files do not replace it. After an error the epochs of the
// earlier texts are still there, so the caller must discard them.
Status parse_rinex_texts(double ws, double we, const std::vector<std::string>& texts, std::vector<ObsEpoch>& epochs,
                         std::optional<std::array<double, 3>>& approx, std::vector<std::string>& warnings) {
    for (const auto& text : texts) {
        auto file = read_rinex_obs(text, ws, we);
        if (!file) return fail(file.error());
        warnings.insert(warnings.end(), file->warnings.begin(), file->warnings.end());
        if (!approx) approx = file->approx_position;
        for (auto& e : file->epochs) epochs.push_back(std::move(e));
    }
    return {};
}

// strong_order gives every double a place, NaN included; a plain < would break the ordering the
// sort requires as soon as one time is NaN. Epochs with equal times keep their reading order.
void sort_epochs(std::vector<ObsEpoch>& epochs) {
    std::stable_sort(epochs.begin(), epochs.end(),
                     [](const ObsEpoch& a, const ObsEpoch& b) { return std::strong_order(a.time, b.time) < 0; });
}

// Sorts within each satellite's list; entries with the same toe stay in the order in which the
// days were read.
void sort_ephemerides(EphemerisTable& eph) {
    for (auto& [prn, list] : eph)
        std::stable_sort(list.begin(), list.end(),
                         [](const GpsEphemeris& a, const GpsEphemeris& b) { return std::strong_order(a.toe, b.toe) < 0; });
}

// The checks come first, so a session that cannot succeed downloads nothing. Observations come
// before ephemerides, which are requested only once a station has been accepted.
Result<DgnssResult> rtk_session(const GnssServices& services, const BaseStation& chosen,
                                const std::vector<BaseStation>& nearby, const SessionParams& params,
                                const SessionSender& tx) {
    if (!chosen.has_archive)
        return fail(tr("Cette base n'a pas d'archive téléchargeable (temps réel seulement).",
                       "This base has no downloadable archive (real-time only)."));
    SessionRun run{services, params, tx, session_window(params), {}};
    const double ws = run.w.ws, we = run.w.we;
    // Because of the margins, this catches a t_last at least 1200 s before t_first, and the next
    // limit leaves at most 258000 s for the recording itself.
    if (we <= ws) return fail(tr("Fenêtre temporelle vide.", "Empty time window."));
    if (we - ws > 259200) return fail(tr("Session de plus de 3 jours : recalage non prévu.", "Session longer than 3 days: not supported."));
    const std::vector<ArchiveDay> days = archive_days(ws, we);

    // The chosen base stays at index 0, which the loop below relies on. At most 11 neighbours
    // follow, which bounds the downloads when no station has data.
    std::vector<BaseStation> candidates{chosen};
    for (auto& b : nearby_bases_except(nearby, chosen.id)) {
        if (candidates.size() >= 12) break;
        candidates.push_back(std::move(b));
    }

    std::vector<std::string> warnings;
    std::optional<std::size_t> accepted;
    std::vector<ObsEpoch> epochs;
    std::optional<std::array<double, 3>> approx;
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        const BaseStation& st = candidates[k];
        // Epochs and position start afresh for each station, since data of two bases must not mix.
        // The warnings are not cleared, so those read from a rejected station are passed on as
        // well.
        epochs.clear();
        approx.reset();
        for (const ArchiveDay& d : days) {
            send_progress(tx, fmt::format("{} {} — {}/{:03}…", tr("Téléchargement des observations de", "Downloading observations of"),
                                          st.id, d.year, d.doy));
            std::optional<std::string> daily;
            if (st.network == BaseNetwork::Euref) {
                auto r = run.euref_daily(st, d);
                if (!r) return fail(r.error());
                daily = std::move(*r);
                // Decided day by day: a session across midnight can use a daily file for its first
                // day and hourly ones for the second.
                if (!daily) {
                    const std::vector<int> hours = archive_hours(day_start_unix(d.year, d.doy), ws, we);
                    auto texts = run.euref_hourly(st, d, hours);
                    if (!texts) return fail(texts.error());
                    if (!texts->empty()) {
                        send_progress(tx, fmt::format("{} {}/{} — {}", tr("Heures NRT récupérées :", "NRT hours retrieved:"),
                                                      texts->size(), hours.size(), tr("analyse…", "parsing…")));
                        if (auto s = parse_rinex_texts(ws, we, *texts, epochs, approx, warnings); !s) return fail(s.error());
                    }
                }
            } else if (st.network == BaseNetwork::NoaaCors) {
                auto r = run.cors_daily(st, d);
                if (!r) return fail(r.error());
                daily = std::move(*r);
            }
            if (daily) {
                send_progress(tx, tr("Analyse des observations…", "Parsing observations…"));
                if (auto s = parse_rinex_texts(ws, we, {*daily}, epochs, approx, warnings); !s) return fail(s.error());
            }
        }
        // The count covers all the days together. At the 30 s step of the EUREF files, ten epochs
        // are about five minutes of data.
        if (epochs.size() >= 10) {
            if (k > 0)
                warnings.push_back(fmt::format("{} {} → {} ({:.0f} km).",
                                               tr("Pas de données pour la période sur", "No data for the period on"), chosen.id,
                                               st.id, st.distance_km));
            accepted = k;
            break;
        }
        if (k == 0 && candidates.size() > 1)
            send_progress(tx, tr("Pas assez de données sur cette base — essai des bases voisines…",
                                 "Not enough data on this base — trying nearby bases…"));
    }
    if (!accepted) {
        std::string text = tr("Trop peu d'époques de base dans la fenêtre de la session — vérifiez la date/heure de session.",
                              "Too few base epochs inside the session window — check the session date/time.");
        // True while the recording's end is less than two hours old: for one that ended at 12:00,
        // the note is added until 14:00.
        if (std::max(0.0, services.clock()) - 7200 < params.start_utc + params.t_last)
            text += " " + tr("NB : les archives des bases sont publiées en différé (EUREF : quelques minutes après chaque heure "
                             "UTC révolue ; NOAA CORS : le lendemain). Pour une session qui vient d'être enregistrée, réessayez "
                             "un peu plus tard.",
                             "Note: base archives are published with a delay (EUREF: a few minutes after each full UTC hour; "
                             "NOAA CORS: the next day). For a just-recorded session, try again a bit later.");
        return fail(text);
    }
    const BaseStation& base = candidates[*accepted];
    sort_epochs(epochs);

    EphemerisTable eph;
    for (const ArchiveDay& d : days) {
        send_progress(tx, fmt::format("{} {}/{:03}…", tr("Téléchargement des éphémérides", "Downloading ephemerides"), d.year, d.doy));
        // Alternative names for the day's broadcast file, in order of preference: the first one
        // present is read and the break skips the rest. A day with none is passed over; the
        // session fails only if the table is still empty after the last day.
        for (const char* prefix : {"BRDC00IGS_R", "BRDC00WRD_S", "BRDC00WRD_R"}) {
            const std::string name = fmt::format("{}_{}{:03}0000_01D_MN.rnx.gz", prefix, d.year, d.doy);
            const std::string url = fmt::format("{}/root_ftp/IGS/BRDC/{}/{:03}/{}", trim_slash(services.endpoints.euref), d.year, d.doy, name);
            auto text = run.fetch_text(day_is_complete(services, d.year, d.doy), url, name, nullptr);
            if (!text) return fail(text.error());
            if (!*text) continue;
            auto table = read_rinex_nav(**text, &warnings);
            if (!table) return fail(table.error());
            // A satellite seen on two days gets both lists end to end, which is why the table is
            // sorted after the loop.
            for (auto& [prn, list] : *table) {
                auto& dst = eph[prn];
                dst.insert(dst.end(), list.begin(), list.end());
            }
            break;
        }
    }
    if (eph.empty()) return fail(tr("Éphémérides broadcast indisponibles.", "Broadcast ephemerides unavailable."));
    sort_ephemerides(eph);

    return base_error_series(services, base, epochs, approx, eph, params, std::move(warnings), tx);
}

}  // namespace lum::gnss
