/*
 * Asks an Overpass server for building outlines around a point and turns the JSON answer into
 * footprints in local metres, each with a height. The job fetches, the fetch builds the query and
 * hands the body to the parser, and the parser walks the document through nested reader callbacks
 * instead of building a tree. Each element is gathered in a Way, then becomes a building, is
 * counted as left out, or is dropped. The callbacks return false only when reading itself fails,
 * so an unwanted item returns true and the walk goes on.
 */
#include "scene3d/scene3d_buildings.h"

#include <cmath>
#include <string>
#include <vector>

#include <fast_float/fast_float.h>
#include <fmt/format.h>

#include "base/text.h"
#include "gnss/wgs84.h"
#include "persistence/json_reader.h"

namespace lum {

namespace {

using gnss::kEarthRadius;
constexpr double kRadPerDeg = 0.017453292519943295;

using Kind = JsonReader::Kind;

// One element while its members arrive, in whatever order they come. Whether it is usable is
// decided after the last one, since "type" may follow "geometry".
struct Way {
    bool is_way = false;
    bool has_geometry = false;
    std::vector<std::array<double, 2>> points;
    std::size_t read_points = 0;  // kept or not: only kMaxFootprintPoints + 1 are kept
    std::optional<BuildingTags> tags;
};

// The answer's buildings with what the bounds left out.
struct Kept {
    SceneBuildings* out = nullptr;
    std::size_t points = 0;
    std::size_t long_outlines = 0;
    std::size_t over_count = 0;   // left out past kMaxAnswerBuildings
    std::size_t over_points = 0;  // left out past kMaxAnswerPoints
};

// {"lat": …, "lon": …}; entries lacking a number for either are left out.
bool read_geometry(JsonReader& r, Way& w, double lat0, double lon0) {
    // The cosine is taken once, at the request's latitude, which makes a flat local grid: x east,
    // y north, origin at (lat0, lon0). At 60° north a degree of longitude is worth half a degree
    // of latitude.
    const double cos0 = std::cos(lat0 * kRadPerDeg);
    return read_elements(r, [&] {
        if (r.peek() != Kind::Object) return r.skip_value();
        std::optional<double> lat, lon;
        const bool ok = read_members(r, [&](std::string_view key) {
            std::optional<double>* slot = key == "lat" ? &lat : key == "lon" ? &lon : nullptr;
            // A "lat" or "lon" that is not a number leaves its slot empty, so this entry alone is
            // lost and not the whole answer.
            if (!slot || r.peek() != Kind::Number) return r.skip_value();
            double v = 0;
            if (!r.read_f64(v)) return false;
            *slot = v;
            return true;
        });
        // The count goes on past the limit while the stored points stop at 2001. The extra place
        // is for a closing point that repeats the first one, which read_element removes.
        if (ok && lat && lon && ++w.read_points <= kMaxFootprintPoints + 1)
            w.points.push_back({(*lon - lon0) * kRadPerDeg * kEarthRadius * cos0, (*lat - lat0) * kRadPerDeg * kEarthRadius});
        return ok;
    });
}

bool read_tags(JsonReader& r, Way& w) {
    // Tags of another kind leave w.tags empty, which building_height turns into its default.
    if (r.peek() != Kind::Object) return r.skip_value();
    BuildingTags tags;
    const bool ok = read_members(r, [&](std::string_view key) {
        std::optional<std::string>* slot = key == "height" ? &tags.height : key == "building:levels" ? &tags.levels : nullptr;
        if (!slot || r.peek() != Kind::String) return r.skip_value();
        std::string v;
        if (!r.read_string(v)) return false;
        *slot = std::move(v);
        return true;
    });
    if (!ok) return false;
    w.tags = std::move(tags);
    return true;
}

bool read_element(JsonReader& r, Kept& kept, double lat0, double lon0) {
    if (r.peek() != Kind::Object) return r.skip_value();
    Way w;
    const bool ok = read_members(r, [&](std::string_view key) {
        if (key == "type") {
            if (r.peek() != Kind::String) {
                // The last "type" wins: one that is not text undoes an earlier "way".
                w.is_way = false;
                return r.skip_value();
            }
            std::string type;
            if (!r.read_string(type)) return false;
            w.is_way = type == "way";
            return true;
        }
        if (key == "geometry") {
            // A repeated "geometry" replaces the earlier one, so the points and their count start
            // again.
            w.points.clear();
            w.read_points = 0;
            w.has_geometry = r.peek() == Kind::Array;
            return w.has_geometry ? read_geometry(r, w, lat0, lon0) : r.skip_value();
        }
        if (key == "tags") {
            w.tags.reset();
            return read_tags(r, w);
        }
        return r.skip_value();
    });
    if (!ok) return false;
    if (!w.is_way || !w.has_geometry) return true;
    auto& p = w.points;
    // Beyond 2001 entries the stored points are only a part of the outline, so the closing test
    // below would compare the first point with one that is not the last. At exactly 2001 the last
    // is stored, and removing it as a repeat leaves an allowed 2000.
    if (w.read_points > kMaxFootprintPoints + 1) {
        ++kept.long_outlines;
        return true;
    }
    // A closed way ends on its first point; a repeat within 1 cm on both axes goes, so that no
    // wall of almost no length remains.
    if (p.size() > 1 && std::abs(p.front()[0] - p.back()[0]) < 0.01 && std::abs(p.front()[1] - p.back()[1]) < 0.01)
        p.pop_back();
    // Fewer than three corners enclose no area; such a way is dropped without being counted.
    if (p.size() < 3) return true;
    if (p.size() > kMaxFootprintPoints) {
        ++kept.long_outlines;
        return true;
    }
    // Once a bound is reached the rest of the answer is left out, whatever its size.
    if (kept.over_count > 0 || kept.out->buildings.size() >= kMaxAnswerBuildings) {
        ++kept.over_count;
        return true;
    }
    // The first building that does not fit closes the list for smaller ones too: with 499,990
    // points held, an outline of 20 is refused, and so is a following one of 4. As the list then
    // stops growing, over_count and over_points are never both above zero.
    if (kept.over_points > 0 || kept.points + p.size() > kMaxAnswerPoints) {
        ++kept.over_points;
        return true;
    }
    // The size must be read before p is moved into the building.
    kept.points += p.size();
    kept.out->buildings.push_back(Building{std::move(p), building_height(w.tags)});
    return true;
}

}  // namespace

// "out geom" puts the coordinates inside each way, which is what read_element expects, and 600
// caps how many ways come back. Six decimals are about 11 cm of latitude.
std::string buildings_query(double lat, double lon, double radius_m) {
    return fmt::format("[out:json][timeout:25];way[\"building\"](around:{:.0f},{:.6f},{:.6f});out geom 600;", radius_m,
                       lat, lon);
}

// Takes the leading run of digits, minus signs and points, with a comma read as a point, and
// checks its form before converting. "12,5 m" gives 12.5; "12-15" gives none because of the inner
// minus, and "1.234,5" gives none because it holds two points.
std::optional<double> parse_tag_number(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    std::string prefix;
    for (char c : text) {
        if (c == ',') c = '.';
        if (!((c >= '0' && c <= '9') || c == '-' || c == '.')) break;
        prefix += c;
    }
    std::size_t i = 0;
    if (i < prefix.size() && prefix[i] == '-') ++i;
    bool digits = false, dot = false;
    for (; i < prefix.size(); ++i) {
        if (prefix[i] == '.') {
            if (dot) return std::nullopt;
            dot = true;
        } else if (prefix[i] == '-') {
            return std::nullopt;
        } else {
            digits = true;
        }
    }
    if (!digits) return std::nullopt;
    double v = 0.0;  // the point whatever the process locale says
    fast_float::from_chars(prefix.data(), prefix.data() + prefix.size(), v);
    return v;
}

// A height that does not parse falls through to the levels. Height "1" is raised to 2, levels "4"
// give 12, and levels "0" give 2.5.
double building_height(const std::optional<BuildingTags>& tags) {
    if (!tags) return 5.0;
    if (tags->height)
        if (const auto v = parse_tag_number(*tags->height)) return std::min(std::max(*v, 2.0), 400.0);
    if (tags->levels)
        if (const auto v = parse_tag_number(*tags->levels)) return std::min(std::max(*v * 3.0, 2.5), 400.0);
    return 5.0;
}

Result<SceneBuildings> parse_buildings_answer(std::string_view body, double lat, double lon) {
    SceneBuildings out;
    out.lat = lat;
    out.lon = lon;
    bool elements = false;
    Kept kept{&out};
    const Status st = parse_json_document(body, [&](JsonReader& r) {
        if (r.peek() != Kind::Object) return r.skip_value();
        return read_members(r, [&](std::string_view key) {
            if (key != "elements" || r.peek() != Kind::Array) return r.skip_value();
            elements = true;
            // A second "elements" array replaces the first, counts included.
            out.buildings.clear();
            kept = Kept{&out};
            return read_elements(r, [&] { return read_element(r, kept, lat, lon); });
        });
    });
    if (!st) return fail(fmt::format(fmt::runtime(tr("réponse illisible : {}", "unreadable response: {}")), st.error()));
    // An empty array is a valid answer without buildings; only a document lacking the array fails
    // here.
    if (!elements) return fail(tr("réponse sans « elements »", "response without “elements”"));
    // Short enough for the error line: "⚠ buildings : " and this stay under its 89 characters.
    std::vector<std::string> parts;
    if (kept.long_outlines > 0)
        parts.push_back(fmt::format(fmt::runtime(tr("{} contour(s) > {} points", "{} outline(s) > {} points")),
                                    kept.long_outlines, kMaxFootprintPoints));
    if (kept.over_count > 0)
        parts.push_back(fmt::format(fmt::runtime(tr("{} immeuble(s) après {}", "{} building(s) past {}")),
                                    kept.over_count, kMaxAnswerBuildings));
    if (kept.over_points > 0)
        parts.push_back(fmt::format(fmt::runtime(tr("{} immeuble(s) après {} points", "{} building(s) past {} points")),
                                    kept.over_points, kMaxAnswerPoints));
    if (!parts.empty()) {
        std::string joined;
        for (const std::string& part : parts) joined += (joined.empty() ? "" : ", ") + part;
        out.left_out = fmt::format(fmt::runtime(tr("écartés : {}", "left out: {}")), joined);
    }
    return out;
}

Result<SceneBuildings> fetch_buildings(const SceneClient& client, double lat, double lon, double radius_m) {
    const std::string url = fmt::format("{}/api/interpreter?data={}", scene_base(client.endpoints.overpass),
                                        percent_encode_query(buildings_query(lat, lon, radius_m)));
    const platform::HttpResponse resp = scene_get(client, url, client.endpoints.overpass_timeout_ms);
    if (!resp.answered) return fail(network_failure_text(resp));
    // Any status under 400 goes on to the parser, which refuses a body that is not the expected
    // JSON.
    if (resp.status >= 400) return fail(fmt::format("Overpass : HTTP {}", resp.status));
    return parse_buildings_answer(resp.body, lat, lon);
}

// The promise gets its value on failure too, as errors travel inside the Result. The search radius
// is fixed here at 400 m.
void buildings_job(std::promise<Result<SceneBuildings>> sender, SceneClient client, double lat, double lon) {
    sender.set_value(fetch_buildings(client, lat, lon, 400.0));
}

}  // namespace lum
