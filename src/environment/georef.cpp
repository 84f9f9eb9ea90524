/*
 * Turns a model placement into its JSON sidecar, its 3 x 3 matrix and local metres, and derives
 * one from an export's metadata.xml. On that last path find_metadata_xml picks the file,
 * parse_metadata_xml checks its size and encoding, parse_metadata_xml_text extracts the origin,
 * and georef_from_enu_origin converts it to a record. Failures on the sidecar's reading side
 * collapse to an empty optional, whereas metadata.xml failures carry a message meant for the user.
 * The functions keep no state between calls.
 */
#include "environment/georef.h"

#include <cmath>
#include <system_error>
#include <vector>

#include "base/files.h"
#include "base/text.h"
#include "gnss/wgs84.h"
#include "importers/import_text.h"
#include "persistence/json_reader.h"
#include "persistence/json_writer.h"

namespace lum {

namespace {

constexpr double kA = gnss::kWgs84A;
constexpr double kE2 = gnss::kWgs84E2;
constexpr double kA1mE2 = gnss::kWgs84B1E2;
using gnss::kDegToRad;
using gnss::kRadToDeg;

// The position in this list is the field number that the switch in georef_from_json receives, so
// the two must be reordered together.
constexpr std::string_view kKeys[] = {"lat", "lon", "alt", "yaw_deg", "pitch_deg", "roll_deg", "scale", "z_up", "axes"};
constexpr RecordShape kShape{"struct GeoRef", kKeys, 0b1111111};

// JSON has no form for NaN or infinity, so such a value has to be replaced before it is written.
double finite_or(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

struct Radii {
    double n;       // prime vertical
    double m;       // meridian
    double cos_lat;
};

// Takes degrees. With w = 1 - e² sin²(lat), the radii are a / w^0.5 and a(1 - e²) / w^1.5, the
// latter computed as w * sw. At the equator w is 1 and n is the full semi-major axis.
Radii radii_at(double lat0) {
    const double phi = lat0 * kDegToRad;
    const double s = std::sin(phi);
    const double w = 1.0 - kE2 * s * s;
    const double sw = std::sqrt(w);
    return {kA / sw, kA1mE2 / (w * sw), std::cos(phi)};
}

// A product of two column-major matrices.
Mat3 mul(const Mat3& a, const Mat3& b) {
    Mat3 out{};
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) {
            double s = 0.0;
            // Element (r, k) of `a` sits at 3 * k + r and element (k, c) of `b` at 3 * c + k;
            // swapping the indices would multiply the transposes.
            for (int k = 0; k < 3; ++k) s += a[3 * k + r] * b[3 * c + k];
            out[3 * c + r] = s;
        }
    return out;
}

// Builds a column-major matrix from rows.
Mat3 rows(double a, double b, double c, double d, double e, double f, double g, double h, double i) {
    // The second argument is row 0, column 1, and so lands at index 3.
    return {a, d, g, b, e, h, c, f, i};
}

// Splits at every comma; each trimmed piece must be a decimal number.
std::optional<std::vector<double>> parse_numbers(std::string_view text) {
    std::vector<double> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string_view piece =
            trim_white_space(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        auto v = parse_decimal(piece);
        if (!v) return std::nullopt;
        out.push_back(*v);
        // The end is tested after the piece is stored, so "1,2," has a third, empty piece to
        // parse. Callers check the count themselves.
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

}  // namespace

std::filesystem::path georef_path(const std::filesystem::path& model) {
    std::filesystem::path out = model;
    // Appended rather than swapped for the extension, so site.ply and site.obj keep separate
    // sidecars.
    out += ".georef.json";
    return out;
}

std::string georef_to_json(const GeoRef& g) {
    std::string out;
    {
        JsonWriter w(out, JsonWriter::Style::Pretty);
        w.begin_object();
        w.field_f64("lat", finite_or(g.lat, 0.0));
        w.field_f64("lon", finite_or(g.lon, 0.0));
        w.field_f64("alt", finite_or(g.alt, 0.0));
        w.field_f64("yaw_deg", finite_or(g.yaw_deg, 0.0));
        w.field_f64("pitch_deg", finite_or(g.pitch_deg, 0.0));
        w.field_f64("roll_deg", finite_or(g.roll_deg, 0.0));
        // The fallback is 1 because a scale of 0 would collapse the model to a point.
        w.field_f64("scale", finite_or(g.scale, 1.0));
        w.field_bool("z_up", g.z_up);
        w.field_u64("axes", g.axes);
        w.end_object();
    }
    return out;
}

std::optional<GeoRef> georef_from_json(std::string_view text) {
    GeoRef g;
    Status st = parse_json_document(text, [&](JsonReader& r) {
        // The array form that other records accept is no sidecar.
        if (r.peek() != JsonReader::Kind::Object) return r.fail_type(kShape.expecting);
        // Each number indexes kKeys; `default` stands for 8, the axes. An axes code above 3 is
        // kept as read and left to effective_axes to resolve.
        return read_record(r, kShape, [&](std::size_t field) {
            switch (field) {
                case 0: return r.read_f64(g.lat);
                case 1: return r.read_f64(g.lon);
                case 2: return r.read_f64(g.alt);
                case 3: return r.read_f64(g.yaw_deg);
                case 4: return r.read_f64(g.pitch_deg);
                case 5: return r.read_f64(g.roll_deg);
                case 6: return r.read_f64(g.scale);
                case 7: return r.read_bool(g.z_up);
                default: return r.read_u8(g.axes);
            }
        });
    });
    if (!st) return std::nullopt;
    return g;
}

std::optional<GeoRef> load_georef(const std::filesystem::path& model) {
    auto text = read_file_text(georef_path(model), kSidecarMaxBytes);
    if (!text) return std::nullopt;
    return georef_from_json(*text);
}

Status save_georef(const GeoRef& g, const std::filesystem::path& model) {
    const std::filesystem::path path = georef_path(model);
    Status st = write_file_atomic(path, georef_to_json(g));
    if (!st) return fail(trf("{} : {}", "{}: {}", path.string(), st.error()));
    return {};
}

// With axes 0 and z_up set the result is 2; with axes 7 it is 1, whatever z_up says.
int effective_axes(const GeoRef& g) {
    if (g.axes >= 1 && g.axes <= 3) return g.axes;
    if (g.axes == 0) return g.z_up ? kAxesZUp : kAxesYDown;
    return kAxesYDown;
}

Mat3 georef_model_matrix(const GeoRef& g) {
    Mat3 a;
    // Each matrix brings the source's up direction to +z. Y up maps (x, y, z) to (x, -z, y), so
    // (0, 1, 0) becomes (0, 0, 1); Y down maps it to (x, z, -y), so (0, -1, 0) does.
    switch (effective_axes(g)) {
        case kAxesZUp: a = rows(1, 0, 0, 0, 1, 0, 0, 0, 1); break;
        case kAxesYUp: a = rows(1, 0, 0, 0, 0, -1, 0, 1, 0); break;
        default: a = rows(1, 0, 0, 0, 0, 1, 0, -1, 0); break;
    }
    const double psi = g.yaw_deg * kDegToRad, theta = g.pitch_deg * kDegToRad, phi = g.roll_deg * kDegToRad;
    const double cy = std::cos(psi), sy = std::sin(psi);
    const double cp = std::cos(theta), sp = std::sin(theta);
    const double cr = std::cos(phi), sr = std::sin(phi);
    const Mat3 rz = rows(cy, -sy, 0, sy, cy, 0, 0, 0, 1);
    const Mat3 ry = rows(cp, 0, sp, 0, 1, 0, -sp, 0, cp);
    const Mat3 rx = rows(1, 0, 0, 0, cr, -sr, 0, sr, cr);
    // The rightmost factor acts first: axis conversion, roll, pitch, then yaw. Another order would
    // turn models that have more than one non-zero angle differently. A yaw of 90° takes east to
    // north.
    Mat3 m = mul(rz, mul(ry, mul(rx, a)));
    for (double& v : m) v *= g.scale;
    return m;
}

// A longitude step shrinks with the cosine of lat0: 0.001° is about 111.3 m at the equator and
// 55.8 m at 60°.
std::pair<double, double> latlon_to_local(double lat, double lon, double lat0, double lon0) {
    const Radii r = radii_at(lat0);
    return {r.n * r.cos_lat * (lon - lon0) * kDegToRad, r.m * (lat - lat0) * kDegToRad};
}

// Undoes latlon_to_local only when given the same lat0, since both take their radii there. lat0
// must stay off the poles, where cos_lat goes to zero and divides the east offset.
std::pair<double, double> local_to_latlon(double east, double north, double lat0, double lon0) {
    const Radii r = radii_at(lat0);
    return {lat0 + (north / r.m) * kRadToDeg, lon0 + (east / (r.n * r.cos_lat)) * kRadToDeg};
}

std::optional<std::filesystem::path> find_metadata_xml(const std::filesystem::path& model) {
    std::filesystem::path dir = model.parent_path();
    for (int level = 0; level < 4; ++level) {
        // The error_code overloads make an unreadable folder count as one without the file instead
        // of throwing.
        std::error_code ec;
        const std::filesystem::path candidate = dir / "metadata.xml";
        if (std::filesystem::is_regular_file(candidate, ec)) {
            const std::uintmax_t size = std::filesystem::file_size(candidate, ec);
            // A candidate that is too large does not end the search; the folders above are still
            // tried.
            if (!ec && size <= kSidecarMaxBytes) return candidate;
        }
        // A bare file name has an empty parent, so only the working directory is tried. The root
        // is its own parent and would be tested again.
        if (dir.empty() || dir == dir.root_path()) break;
        dir = dir.parent_path();
    }
    return std::nullopt;
}

// The result is a view into `text`, which must outlive it. Because the closing bracket is part of
// the match, "SRS" does not stop at <SRSOrigin>.
std::optional<std::string_view> xml_tag_text(std::string_view text, std::string_view name) {
    const std::string open = fmt::format("<{}>", name);
    const std::string close = fmt::format("</{}>", name);
    const std::size_t a = text.find(open);
    if (a == std::string_view::npos) return std::nullopt;
    const std::size_t from = a + open.size();
    const std::size_t b = text.find(close, from);
    if (b == std::string_view::npos) return std::nullopt;
    return trim_white_space(text.substr(from, b - from));
}

Result<EnuOrigin> parse_metadata_xml_text(std::string_view text) {
    if (!is_valid_utf8(text)) return fail(tr("metadata.xml : texte non UTF-8.", "metadata.xml: text is not UTF-8."));
    auto srs = xml_tag_text(text, "SRS");
    if (!srs) return fail(tr("metadata.xml : balise <SRS> absente.", "metadata.xml: missing <SRS> tag."));
    if (srs->substr(0, 4) != "ENU:")
        return fail(trf("metadata.xml : repère non géré — « {} ».", "metadata.xml: unsupported reference frame — “{}”.", *srs));
    const std::string_view rest = srs->substr(4);
    auto latlon = parse_numbers(rest);
    // The comparisons are negated so that NaN, which fails `<=`, is refused along with
    // out-of-range angles. "ENU:48.5,2.25" gives latitude 48.5 and longitude 2.25.
    if (!latlon || latlon->size() != 2 || !(std::fabs((*latlon)[0]) <= 90.0) || !(std::fabs((*latlon)[1]) <= 180.0))
        return fail(trf("metadata.xml : origine ENU illisible — « {} ».", "metadata.xml: unreadable ENU origin — “{}”.", rest));
    EnuOrigin o;
    o.lat = (*latlon)[0];
    o.lon = (*latlon)[1];
    // Without this tag the offsets stay 0 and the model origin is the ENU origin itself.
    if (auto origin = xml_tag_text(text, "SRSOrigin")) {
        auto xyz = parse_numbers(*origin);
        // A non-finite offset would carry on into every placement and sidecar.
        if (!xyz || xyz->size() != 3 || !std::isfinite((*xyz)[0]) || !std::isfinite((*xyz)[1]) || !std::isfinite((*xyz)[2]))
            return fail(trf("metadata.xml : <SRSOrigin> illisible — « {} ».", "metadata.xml: unreadable <SRSOrigin> — “{}”.", *origin));
        o.x = (*xyz)[0];
        o.y = (*xyz)[1];
        o.z = (*xyz)[2];
    }
    return o;
}

std::string metadata_too_large_text() {
    return trf("metadata.xml trop grand (plus de {} Mo)", "metadata.xml too large (over {} MB)", kSidecarMaxBytes >> 20);
}

Result<EnuOrigin> parse_metadata_xml(const std::filesystem::path& path) {
    std::error_code ec;
    // Tested ahead of the read to give the specific message; if the size cannot be had, the read
    // below reports the problem.
    if (const std::uintmax_t size = std::filesystem::file_size(path, ec); !ec && size > kSidecarMaxBytes)
        return fail(metadata_too_large_text());
    auto text = read_file_text(path, kSidecarMaxBytes);
    if (!text) return fail(trf("{} : {}", "{}: {}", path.string(), text.error()));
    // Checked here as well as in the text parser so that the message names the file.
    if (!is_valid_utf8(*text))
        return fail(trf("{} : {}", "{}: {}", path.string(), "stream did not contain valid UTF-8"));
    return parse_metadata_xml_text(*text);
}

GeoRef georef_from_enu_origin(const EnuOrigin& origin, std::optional<double> reference_alt) {
    GeoRef g;
    auto [lat, lon] = local_to_latlon(origin.x, origin.y, origin.lat, origin.lon);
    g.lat = lat;
    g.lon = lon;
    // A z of 120 with a reference of 100 gives 20; without a reference z is used as it is.
    g.alt = origin.z - reference_alt.value_or(0.0);
    g.scale = 1.0;
    g.axes = kAxesZUp;
    g.z_up = true;
    return g;
}

}  // namespace lum
