/*
 * Gives the scene's background jobs what they share on the way to a web service: a client filled
 * from the environment, one GET that goes through the client's replaceable fetch, and helpers for
 * URLs, error texts and tile numbers. A failed response's text passes through redact_keys and then
 * redact_secret before it becomes a message. Numbers computed as doubles reach integers through
 * saturate_i64, which has a defined result for every input.
 */
#include "scene3d/scene3d_services.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/text.h"

namespace lum {

// A variable that is unset and one set to empty text both leave the default host in place. The
// timeouts are not read from the environment.
SceneEndpoints scene_endpoints_from_environment() {
    SceneEndpoints e;
    if (const char* v = std::getenv("LUMORANT_MAPTILER_URL"); v && *v) e.maptiler = v;
    if (const char* v = std::getenv("LUMORANT_WORLD_IMAGERY_URL"); v && *v) e.world_imagery = v;
    if (const char* v = std::getenv("LUMORANT_OSM_TILES_URL"); v && *v) e.osm_tiles = v;
    if (const char* v = std::getenv("LUMORANT_OVERPASS_URL"); v && *v) e.overpass = v;
    return e;
}

// Hands on the same fetch, so a test that replaces it catches the elevation requests too.
ElevationClient SceneClient::elevation_client() const {
    ElevationClient c;
    c.endpoints = elevation;
    c.fetch = fetch;
    return c;
}

SceneClient scene_client_from_environment() {
    SceneClient c;
    c.endpoints = scene_endpoints_from_environment();
    c.elevation = elevation_endpoints_from_environment();
    c.tiles = shared_tile_cache();
    return c;
}

// Only the connect timeout comes from the endpoints; the caller passes the total one, because
// Overpass needs a longer wait than the tile hosts.
platform::HttpResponse scene_get(const SceneClient& client, std::string url, long timeout_ms, std::size_t max_body_bytes) {
    platform::HttpRequest req;
    req.url = std::move(url);
    req.headers = {{"Accept", "*/*"}, {"User-Agent", std::string(kSceneUserAgent)}};
    req.connect_timeout_ms = client.endpoints.connect_timeout_ms;
    req.timeout_ms = timeout_ms;
    req.max_body_bytes = max_body_bytes;
    return client.fetch(req);
}

std::string scene_base(std::string_view base) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return std::string(base);
}

// Matches "key=" in any case, also as the end of a longer name such as "apikey=". "?key=abc&x=1"
// becomes "?key=***&x=1".
std::string redact_keys(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // The length test comes first and keeps text[i + 3] in range.
        const bool at_key = i + 4 <= text.size() && (text[i] == 'k' || text[i] == 'K') &&
                            (text[i + 1] == 'e' || text[i + 1] == 'E') && (text[i + 2] == 'y' || text[i + 2] == 'Y') &&
                            text[i + 3] == '=';
        if (!at_key) {
            out += text[i++];
            continue;
        }
        out.append(text.substr(i, 4));
        i += 4;
        std::size_t j = i;
        while (j < text.size() && text[j] != '&' && text[j] != '#' && text[j] != ' ' && text[j] != '"' &&
               text[j] != '\'' && text[j] != '\n' && text[j] != '\r' && text[j] != '\t' && text[j] != ')' &&
               text[j] != '>')
            ++j;
        // An empty value gets no stars: "key=&x=1" stays as it is.
        if (j > i) out += "***";
        i = j;
    }
    return out;
}

std::string redact_secret(std::string_view text, std::string_view secret) {
    if (secret.empty()) return std::string(text);
    // Longest form first: the encoded one holds the typed one's letters and digits.
    std::vector<std::string> forms{percent_encode_query(secret), std::string(secret)};
    // A secret with nothing to encode has two equal forms; "a+b" has "a%2Bb" and "a+b".
    if (forms[0] == forms[1]) forms.pop_back();
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        bool hit = false;
        for (const std::string& f : forms)
            if (ascii_iequals(text.substr(i, f.size()), f)) {
                out += "***";
                i += f.size();
                hit = true;
                break;
            }
        if (!hit) out += text[i++];
    }
    return out;
}

// The text goes in as an argument, so braces inside it are printed and not read as format fields.
std::string network_failure_text(const platform::HttpResponse& response, std::string_view secret) {
    return fmt::format(fmt::runtime(tr("réseau : {}", "network: {}")), redact_secret(redact_keys(response.error), secret));
}

std::string percent_encode_query(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char ch : text) {
        // A signed char from 0x80 up would be negative and index kHex out of bounds.
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string trim_key(std::string_view key) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!key.empty() && space(key.front())) key.remove_prefix(1);
    while (!key.empty() && space(key.back())) key.remove_suffix(1);
    return std::string(key);
}

// NaN and out-of-range values are caught before the cast, which would be undefined behaviour for
// them.
std::int64_t saturate_i64(double v) {
    if (std::isnan(v)) return 0;
    // The constant is 2^63, one above the largest int64; a double cannot hold 2^63 - 1, hence >=
    // and not >.
    if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

std::int64_t round_i64(double v) { return saturate_i64(std::round(v)); }

// x grows eastwards from longitude -180 and y southwards; the whole part is the tile, the fraction
// the place inside it. Latitude 0, longitude 0 with 4 tiles gives {2, 2}. Nothing is clamped:
// longitude 180 gives x = tiles, one past the last column, and y runs away towards the poles.
std::array<double, 2> mercator_tile(double lat, double lon, double tiles) {
    const double phi = lat * 0.017453292519943295;
    const double x = (lon + 180.0) / 360.0 * tiles;
    const double y = (1.0 - std::log(std::tan(phi) + 1.0 / std::cos(phi)) / 3.141592653589793) / 2.0 * tiles;
    return {x, y};
}

}  // namespace lum
