/*
 * Finds base stations near a position by reading three public catalogues, and reads the coordinate
 * file of a single CORS site. Each catalogue has its own text parser, which drops records it
 * cannot use. find_nearby_bases fetches the catalogues one after the other, turns a failing one
 * into a note, and merges the rest into one list sorted by distance. EPN entries already carry
 * their reference coordinates, while those of a CORS site take a later call to ngs_coordinates.
 * Downloaded bodies go through body_text before a parser sees them.
 */
#include "gnss/base_catalogues.h"

#include <algorithm>
#include <charconv>
#include <compare>
#include <cmath>
#include <unordered_map>

#include <fmt/format.h>

#include "base/text.h"
#include "base/utf8.h"
#include "gnss/rinex_text.h"
#include "gnss/spp.h"
#include "persistence/json_reader.h"

namespace lum::gnss {
namespace {

// The views point into `line`, so its text must outlive them. Runs of white space give no empty
// token, and a blank line gives an empty vector.
std::vector<std::string_view> tokens(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_space(line[i])) ++i;
        const std::size_t b = i;
        while (i < line.size() && !is_space(line[i])) ++i;
        if (i > b) out.push_back(line.substr(b, i - b));
    }
    return out;
}

// Changes A to Z alone, whatever the locale, so the bytes of a multi-byte UTF-8 character pass
// through untouched.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Callers append a path that begins with a slash, so an endpoint configured with or without
// trailing slashes gives the same URL.
std::string trim_slash(std::string base) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

std::string body_text(const FetchOutcome& o) {
    return utf8_lossy(std::string_view(reinterpret_cast<const char*>(o.body.data()), o.body.size()));
}

// Decodes a year:day:seconds field and ignores the seconds: "15:183:43200" gives 2015 + 182 /
// 365.25, about 2015.498. A field that does not have this form falls back to 2010.0, the default
// of StationReference.
double epn_epoch(std::string_view last) {
    const auto c1 = last.find(':');
    if (c1 == std::string_view::npos) return 2010.0;
    const auto c2 = last.find(':', c1 + 1);
    const auto yy = catalogue_number(last.substr(0, c1));
    const auto ddd = catalogue_number(last.substr(c1 + 1, c2 == std::string_view::npos ? std::string_view::npos : c2 - c1 - 1));
    if (!yy || !ddd) return 2010.0;
    // Two-digit years turn over at 80: 79 means 2079 and 80 means 1980.
    const double year = *yy < 80 ? *yy + 2000 : *yy + 1900;
    return year + (*ddd - 1) / 365.25;
}

// Reads a value only when it has the kind wanted; anything else is skipped.
bool read_attributes(JsonReader& r, BaseStation& st, bool& keep) {
    std::optional<std::string> site, status;
    std::optional<double> lat, lon;
    // The callback has to consume exactly one value for each key, by reading or skipping it, or
    // the reader would lose its place in the object.
    const bool ok = read_members(r, [&](std::string_view key) {
        const std::string k(key);
        const JsonReader::Kind kind = r.peek();
        if ((k == "SITEID" || k == "STATUS") && kind == JsonReader::Kind::String) {
            std::string v;
            if (!r.read_string(v)) return false;
            (k == "SITEID" ? site : status) = std::move(v);
            return true;
        }
        if ((k == "LAT" || k == "LON") && kind == JsonReader::Kind::Number) {
            double v = 0;
            if (!r.read_f64(v)) return false;
            (k == "LAT" ? lat : lon) = v;
            return true;
        }
        // A known key whose value has another kind clears what an earlier duplicate stored, so the
        // last occurrence decides even when it is unusable.
        if (k == "SITEID") site.reset();
        if (k == "STATUS") status.reset();
        if (k == "LAT") lat.reset();
        if (k == "LON") lon.reset();
        return r.skip_value();
    });
    if (!ok) return false;
    // A site needs an identifier of the right form and both coordinates. The status is optional,
    // and one that contains "decommission" in any letter case drops the site.
    keep = site && lat && lon && cors_site_id_ok(*site) &&
           !(status && ascii_lower(*status).find("decommission") != std::string::npos);
    if (keep) {
        st.id = ascii_lower(*site);
        st.info = status.value_or("");
        st.lat = *lat;
        st.lon = *lon;
        st.has_archive = true;
        st.network = BaseNetwork::NoaaCors;
    }
    return true;
}

// Returns false only when reading the JSON fails. A feature that is merely unusable returns true
// and adds no station, so the rest of the page is still read.
bool read_feature(JsonReader& r, ArcgisPage& page) {
    if (r.peek() != JsonReader::Kind::Object) return r.skip_value();
    BaseStation st;
    bool keep = false;
    const bool ok = read_members(r, [&](std::string_view key) {
        if (key == "attributes" && r.peek() == JsonReader::Kind::Object) return read_attributes(r, st, keep);
        // A repeated "attributes" that is not an object withdraws the station an earlier one had
        // prepared.
        if (key == "attributes") keep = false;
        return r.skip_value();
    });
    if (!ok) return false;
    if (keep) page.stations.push_back(std::move(st));
    return true;
}

bool read_page(JsonReader& r, ArcgisPage& page) {
    if (r.peek() != JsonReader::Kind::Object) return r.skip_value();
    return read_members(r, [&](std::string_view key) {
        if (key == "features") {
            // A repeated "features" key starts over, so stations and count always describe the
            // same array.
            page.stations.clear();
            page.feature_count = 0;
            if (r.peek() != JsonReader::Kind::Array) return r.skip_value();
            return read_elements(r, [&] {
                // Counted before the feature is examined, because the count moves the offset of
                // the next request and the service numbers skipped features too.
                ++page.feature_count;
                return read_feature(r, page);
            });
        }
        // peek leaves the value in place, so skip_value below still has to consume it. Anything
        // but a literal true counts as false.
        if (key == "exceededTransferLimit") page.exceeded = r.peek() == JsonReader::Kind::True;
        return r.skip_value();
    });
}

}  // namespace

const char* network_label(BaseNetwork n) {
    switch (n) {
        case BaseNetwork::Euref: return "EUREF/EPN";
        case BaseNetwork::NoaaCors: return "NOAA CORS";
        case BaseNetwork::Centipede: return "Centipede-RTK";
    }
    return "";
}

std::optional<double> catalogue_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::string_view body = s;
    // std::from_chars accepts a minus sign but no plus, so a leading plus is removed here. A
    // second sign after it is refused, otherwise "+-5" would read as -5.
    if (body.front() == '+') {
        body.remove_prefix(1);
        if (!body.empty() && (body.front() == '-' || body.front() == '+')) return std::nullopt;
    }
    const std::string_view digits = !body.empty() && body.front() == '-' ? body.substr(1) : body;
    // The first character after the sign must be a digit or a point, which keeps out the "inf" and
    // "nan" that std::from_chars would accept.
    if (digits.empty() || !((digits.front() >= '0' && digits.front() <= '9') || digits.front() == '.')) return std::nullopt;
    double v = 0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
    // Trailing characters such as the "m" of "12m" make the whole text invalid, and so does a
    // number outside the range of double.
    if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
    return v;
}

// A station takes two successive lines: one with its identifier and position, then one with its
// velocity. `pending` carries the position from the first to the second.
std::vector<std::pair<std::string, StationReference>> read_epn_ssc(std::string_view text) {
    struct Pending {
        std::string id;
        double x, y, z, epoch;
    };
    std::optional<Pending> pending;
    std::vector<std::pair<std::string, StationReference>> out;
    std::unordered_map<std::string, std::size_t> index;
    for_each_line(text, [&](std::string_view line) {
        const auto t = tokens(line);
        if (t.size() >= 8) {
            // The column of the position is not fixed, so each run of three numbers is tried.
            // Starting at 2 leaves room for the identifier, which is the token just before the
            // run.
            for (std::size_t i = 2; i + 2 < t.size(); ++i) {
                const auto x = catalogue_number(t[i]);
                if (!x) continue;
                const auto y = catalogue_number(t[i + 1]);
                const auto z = catalogue_number(t[i + 2]);
                if (!y || !z) continue;
                const double r = std::sqrt(*x * *x + *y * *y + *z * *z);
                // The distance from the Earth's centre tells a position from other numbers:
                // 4'000'000, 3'000'000 and 4'000'000 give about 6'403'124 m and pass, while small
                // figures such as codes or sigmas do not.
                if (!(r >= 6'200'000.0 && r < 6'600'000.0)) continue;
                // A token under four characters is no identifier. Leaving the loop lets the line
                // go on to the velocity step below, where it also ends a pending record.
                if (t[i - 1].size() < 4) break;
                // Overwrites a position still waiting for its velocity, so that earlier one is
                // dropped.
                pending = Pending{std::string(t[i - 1]), *x, *y, *z, epn_epoch(t.back())};
                return true;
            }
        }
        if (pending) {
            if (t.size() >= 4) {
                const auto vx = catalogue_number(t[1]);
                const auto vy = catalogue_number(t[2]);
                const auto vz = catalogue_number(t[3]);
                // Speeds must stay below 1 m/year on each axis, which stops a line of other
                // numbers from being taken for a velocity.
                if (vx && vy && vz && std::fabs(*vx) < 1.0 && std::fabs(*vy) < 1.0 && std::fabs(*vz) < 1.0) {
                    const StationReference ref{pending->x, pending->y, pending->z, *vx, *vy, *vz, pending->epoch};
                    if (auto it = index.find(pending->id); it != index.end()) {
                        // Overwriting in place keeps the station's original rank in the list while
                        // the newer solution replaces its values.
                        out[it->second].second = ref;
                    } else {
                        index.emplace(pending->id, out.size());
                        out.emplace_back(pending->id, ref);
                    }
                }
            }
            // The line after a position closes the record whether or not it held a velocity, so a
            // velocity further down cannot attach to the wrong station.
            pending.reset();
        }
        return true;
    });
    return out;
}

BaseStation station_entry(const std::string& id, const StationReference& ref) {
    const Geodetic g = ecef_to_geodetic(ref.x, ref.y, ref.z);
    BaseStation st;
    // Carrying the reference along lets base_error_series use it directly, with no further
    // download.
    st.reference = ref;
    st.id = id;
    st.info = "30 s";
    // ecef_to_geodetic gives radians, while BaseStation holds degrees, as haversine_km expects.
    st.lat = g.lat * 57.29577951308232;
    st.lon = g.lon * 57.29577951308232;
    st.has_archive = true;
    st.network = BaseNetwork::Euref;
    return st;
}

Result<ArcgisPage> read_arcgis_page(std::string_view body) {
    const std::string text = utf8_lossy(body);
    JsonReader r(text);
    ArcgisPage page;
    // Valid JSON whose top level is not an object is no error here: it gives an empty page, which
    // ends the paging in find_nearby_bases.
    if (!read_page(r, page) || !r.finish()) return fail(fmt::format("JSON ArcGIS : {}", r.error_text()));
    return page;
}

bool cors_site_id_ok(std::string_view id) {
    return id.size() == 4 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
           });
}

std::vector<BaseStation> read_sourcetable(std::string_view text) {
    std::vector<BaseStation> out;
    for_each_line(text, [&](std::string_view line) {
        if (line.size() < 4 || line.substr(0, 4) != "STR;") return true;
        std::vector<std::string_view> f;
        std::size_t pos = 0;
        for (;;) {
            const auto semi = line.find(';', pos);
            // Empty fields are kept, because the fields are addressed by position: "STR;A;;B"
            // gives four fields, the third one empty.
            f.push_back(line.substr(pos, semi == std::string_view::npos ? std::string_view::npos : semi - pos));
            if (semi == std::string_view::npos) break;
            pos = semi + 1;
        }
        if (f.size() < 11) return true;
        const auto lat = catalogue_number(f[9]);
        const auto lon = catalogue_number(f[10]);
        // Zero for both coordinates is taken as a position that was not filled in. A single zero
        // is accepted, since the equator and the prime meridian are real places.
        if (!lat || !lon || (*lat == 0.0 && *lon == 0.0)) return true;
        BaseStation st;
        st.id = std::string(f[1]);
        st.info = tr("temps réel (NTRIP) seulement", "real-time (NTRIP) only");
        st.lat = *lat;
        st.lon = *lon;
        // Places the entry under the separate real-time quota of find_nearby_bases.
        st.has_archive = false;
        st.network = BaseNetwork::Centipede;
        out.push_back(std::move(st));
        return true;
    });
    return out;
}

std::optional<double> value_after_key(std::string_view text, std::string_view key) {
    const auto k = text.find(key);
    if (k == std::string_view::npos) return std::nullopt;
    const auto eq = text.find('=', k + key.size());
    if (eq == std::string_view::npos) return std::nullopt;
    // The number has to end at white space: "X = 12.5 m" gives 12.5, but "12.5m" is refused as a
    // whole. The equals sign may stand on a later line than the key.
    const auto t = tokens(text.substr(eq + 1));
    if (t.empty()) return std::nullopt;
    return catalogue_number(t.front());
}

Result<StationReference> read_ngs_coord(std::string_view text) {
    const auto pos = text.find("ITRF2014 POSITION");
    if (pos == std::string_view::npos) return fail(tr("section ITRF2014 absente", "ITRF2014 section missing"));
    const std::string_view section = text.substr(pos);
    StationReference ref;
    if (auto e = section.find("EPOCH"); e != std::string_view::npos) {
        // Steps over the five letters of "EPOCH", then any blanks and opening parentheses. The
        // digits end at the first other character, such as a closing parenthesis. Without a
        // readable number the epoch stays 2010.0.
        std::size_t i = e + 5;
        while (i < section.size() && (section[i] == ' ' || section[i] == '(')) ++i;
        std::size_t j = i;
        while (j < section.size() && ((section[j] >= '0' && section[j] <= '9') || section[j] == '.')) ++j;
        ref.epoch = catalogue_number(section.substr(i, j - i)).value_or(2010.0);
    }
    // The search begins at the position heading and takes the first match, which matters because
    // "X " also occurs inside "VX ".
    const auto x = value_after_key(section, "X ");
    if (!x) return fail("X absent");
    const auto y = value_after_key(section, "Y ");
    if (!y) return fail("Y absent");
    const auto z = value_after_key(section, "Z ");
    if (!z) return fail("Z absent");
    ref.x = *x, ref.y = *y, ref.z = *z;
    const auto v = text.find("ITRF2014 VELOCITY");
    // Without a velocity section the view is empty, the three lookups find nothing and the
    // velocity is zero, so the position is used unchanged at any date.
    const std::string_view vel = v == std::string_view::npos ? std::string_view{} : text.substr(v);
    ref.vx = value_after_key(vel, "VX ").value_or(0.0);
    ref.vy = value_after_key(vel, "VY ").value_or(0.0);
    ref.vz = value_after_key(vel, "VZ ").value_or(0.0);
    return ref;
}

// Takes degrees; `k` converts them to radians. One degree of latitude along a meridian gives 12742
// * asin(sin(0.5°)), about 111.2 km. Longitudes on either side of 180° need no special case, since
// the squared sine repeats every 360° of difference.
double haversine_km(double lat0, double lon0, double lat, double lon) {
    const double k = 0.017453292519943295;
    const double a = std::sin(k * (lat - lat0) / 2);
    const double b = std::sin(k * (lon - lon0) / 2);
    return 12742.0 * std::asin(std::sqrt(a * a + std::cos(k * lat0) * std::cos(k * lat) * b * b));
}

Result<BaseSearch> find_nearby_bases(const GnssServices& services, double lat, double lon,
                                     const std::function<void(BaseNetwork)>& querying) {
    std::vector<BaseStation> list;
    std::vector<std::string> notes;
    const GnssEndpoints& ep = services.endpoints;
    const auto turn_to = [&](BaseNetwork n) {
        // The callback is optional, and calling an empty std::function would throw.
        if (querying) querying(n);
    };

    // EPN coordinate file.
    turn_to(BaseNetwork::Euref);
    {
        std::optional<std::string> failure;
        const FetchOutcome o = http_get_retry(services, trim_slash(ep.epn) + "/pub/station/coord/EPN/EPN_A_IGS14.SSC",
                                              {.catalogue_deadline = catalogue_deadline(services),
                                               .max_body_bytes = services.catalogue_max_body_bytes});
        if (o.failed()) {
            failure = o.error;
        } else if (o.absent()) {
            failure = tr("fichier SSC introuvable", "SSC file not found");
        } else {
            const auto entries = read_epn_ssc(body_text(o));
            // A file that arrives but yields no station counts as a failure, so the user gets a
            // note instead of a silent gap.
            if (entries.empty()) failure = tr("SSC EPN illisible.", "Unreadable EPN SSC.");
            for (const auto& [id, ref] : entries) list.push_back(station_entry(id, ref));
        }
        if (failure) notes.push_back("EUREF : " + *failure);
    }

    // Checked after each catalogue, so that cancelling ends the search with its own message
    // instead of a partial list or a list of failed downloads.
    if (services.cancelled()) return fail(cancelled_text());
    // CORS feature service, page by page.
    turn_to(BaseNetwork::NoaaCors);
    {
        std::optional<std::string> failure;
        // Pages collect here first and join the main list only when the paging ends without a
        // failure; an error on the third page discards the first two.
        std::vector<BaseStation> cors;
        std::size_t offset = 0;
        // Built once before the loop, so the pages share one deadline instead of each getting a
        // new one.
        const FetchOptions within{.catalogue_deadline = catalogue_deadline(services),
                                  .max_body_bytes = services.catalogue_max_body_bytes};
        for (;;) {
            const std::string url = fmt::format(
                "{}/C8EMgrsFcRFL6LrL/arcgis/rest/services/NOAA_CORS_Network_Test/FeatureServer/0/"
                "query?where=1%3D1&outFields=SITEID,LAT,LON,STATUS&returnGeometry=false&resultOffset={}&f=json",
                trim_slash(ep.arcgis), offset);
            const FetchOutcome o = http_get_retry(services, url, within);
            if (o.failed()) {
                failure = o.error;
                break;
            }
            if (o.absent()) {
                failure = "service ArcGIS introuvable";
                break;
            }
            auto page = read_arcgis_page(body_text(o));
            if (!page) {
                failure = page.error();
                break;
            }
            for (auto& st : page->stations) cors.push_back(std::move(st));
            offset += page->feature_count;
            // An empty page ends the loop even if the service reports more, since the offset would
            // no longer move. The bound of 20000 stops a service that never reports its end.
            if (!(page->exceeded && page->feature_count > 0 && offset <= 20000)) break;
        }
        if (!failure && cors.empty()) failure = "catalogue vide.";
        if (failure)
            notes.push_back("NOAA CORS : " + *failure);
        else
            for (auto& st : cors) list.push_back(std::move(st));
    }

    if (services.cancelled()) return fail(cancelled_text());
    // NTRIP source table.
    turn_to(BaseNetwork::Centipede);
    {
        std::optional<std::string> failure;
        const FetchOutcome o = http_get_retry(services, trim_slash(ep.ntrip) + "/",
                                              {.plain_http = true, .caster = true,
                                               .catalogue_deadline = catalogue_deadline(services),
                                               .max_body_bytes = services.catalogue_max_body_bytes});
        if (o.failed()) {
            failure = o.error;
        } else if (o.absent()) {
            failure = "caster injoignable";
        } else {
            auto rt = read_sourcetable(body_text(o));
            if (rt.empty()) failure = "sourcetable vide.";
            for (auto& st : rt) list.push_back(std::move(st));
        }
        if (failure) notes.push_back("Centipede : " + *failure);
    }

    if (services.cancelled()) return fail(cancelled_text());
    // Failed catalogues become an error only when no station was found at all; otherwise their
    // notes travel with the result.
    if (list.empty()) {
        std::string joined;
        for (const auto& n : notes) joined += (joined.empty() ? "" : " — ") + n;
        return fail(tr("Aucun catalogue de bases accessible.", "No base catalogue reachable.") + " " + joined);
    }
    for (auto& st : list) st.distance_km = haversine_km(lat, lon, st.lat, st.lon);
    std::stable_sort(list.begin(), list.end(), [](const BaseStation& a, const BaseStation& b) {
        // std::strong_order also ranks NaN, which a plain < would not do consistently, as the sort
        // requires. Equal distances keep the order in which the catalogues were queried.
        return std::strong_order(a.distance_km, b.distance_km) < 0;
    });
    BaseSearch out;
    std::size_t archives = 0, realtime = 0;
    for (auto& st : list) {
        // Each kind has its own counter, and only the one for this station's kind advances. As the
        // list is sorted, the nearest 12 and nearest 5 are kept, and many close archive stations
        // cannot crowd out the real-time ones.
        if (st.has_archive ? archives++ < 12 : realtime++ < 5) out.stations.push_back(std::move(st));
    }
    out.notes = std::move(notes);
    return out;
}

Result<StationReference> ngs_coordinates(const GnssServices& services, std::string_view site_id) {
    const std::string id = ascii_lower(site_id);
    // The identifier becomes part of the request path, so one of the wrong form is refused before
    // any request, with the same message as an absent file.
    if (!cors_site_id_ok(id)) return fail(tr("fichier coord introuvable", "coord file not found"));
    const FetchOutcome o =
        http_get_retry(services, fmt::format("{}/corsdata/coord/coord_14/{}_14.coord.txt", trim_slash(services.endpoints.ngs), id),
                       {.max_body_bytes = services.catalogue_max_body_bytes});
    if (o.failed()) return fail(o.error);
    if (o.absent()) return fail(tr("fichier coord introuvable", "coord file not found"));
    return read_ngs_coord(body_text(o));
}

}  // namespace lum::gnss
