#pragma once
// Placement of an imported 3D model on the Earth: the record, its sidecar file next to the model,
// the model matrix, the origin given by a photogrammetry export's metadata.xml and the WGS84
// conversions between latitude/longitude and local metres (x east, y north, z up).

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace lum {

struct GeoRef {
    double lat = 0.0;
    double lon = 0.0;
    double alt = 0.0;
    double yaw_deg = 0.0;
    double pitch_deg = 0.0;
    double roll_deg = 0.0;
    double scale = 1.0;
    bool z_up = false;   // consulted only while `axes` is 0
    std::uint8_t axes = 0;  // AxisConvention code
    bool operator==(const GeoRef&) const = default;
};

// Axis conventions of source models (the values of GeoRef::axes).
enum AxisConvention : std::uint8_t { kAxesUnset = 0, kAxesYDown = 1, kAxesZUp = 2, kAxesYUp = 3 };

// Origin of an export's local east/north/up frame and the model origin's offset in it.
struct EnuOrigin {
    double lat = 0.0;
    double lon = 0.0;
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

// 3 x 3 matrix for column vectors, stored column by column: m[3 * col + row].
using Mat3 = std::array<double, 9>;

// site.ply -> site.ply.georef.json, in the same folder.
std::filesystem::path georef_path(const std::filesystem::path& model);

// The sidecar text: pretty JSON, members in field order. A non-finite member is written as its
// default (0, or 1 for the scale) so that every file written reads back.
std::string georef_to_json(const GeoRef& g);
// None when the text is not a valid sidecar.
std::optional<GeoRef> georef_from_json(std::string_view text);

// The most a placement sidecar or a metadata.xml is read from (a real one is a few hundred
// bytes): a larger one is treated as absent.
inline constexpr std::uint64_t kSidecarMaxBytes = std::uint64_t{1} << 20;

// None when the sidecar is missing, unreadable, over kSidecarMaxBytes or invalid.
std::optional<GeoRef> load_georef(const std::filesystem::path& model);
// Replaces the sidecar atomically; the error is "{path}: {system error}" for the window to show.
Status save_georef(const GeoRef& g, const std::filesystem::path& model);

// 1, 2 or 3: `axes` when it is 1 to 3, else decided by `z_up` while unset, else 1.
int effective_axes(const GeoRef& g);
// M = scale * Rz(yaw) * Ry(pitch) * Rx(roll) * A, A the axis conversion.
Mat3 georef_model_matrix(const GeoRef& g);

// (east, north) in metres of (lat, lon) around (lat0, lon0), radii at lat0; and the inverse.
std::pair<double, double> latlon_to_local(double lat, double lon, double lat0, double lon0);
std::pair<double, double> local_to_latlon(double east, double north, double lat0, double lon0);

// The first regular file named metadata.xml of at most kSidecarMaxBytes in the model's folder or
// up to three levels above.
std::optional<std::filesystem::path> find_metadata_xml(const std::filesystem::path& model);
// "metadata.xml too large (over 1 MB)", in the current language.
std::string metadata_too_large_text();
// Reads the ENU origin of a metadata.xml of at most kSidecarMaxBytes; the error is a user message.
Result<EnuOrigin> parse_metadata_xml(const std::filesystem::path& path);
Result<EnuOrigin> parse_metadata_xml_text(std::string_view text);
// Content of the first <name>...</name> (exact opening tag, no attributes), trimmed.
std::optional<std::string_view> xml_tag_text(std::string_view text, std::string_view name);

// Places the model origin at the export's origin offset; alt relative to the reference altitude.
GeoRef georef_from_enu_origin(const EnuOrigin& origin, std::optional<double> reference_alt);

}  // namespace lum
