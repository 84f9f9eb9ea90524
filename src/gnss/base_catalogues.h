#pragma once
// Public base-station catalogues: the EPN coordinate file, the NOAA CORS feature service and an
// NTRIP caster's source table, read into candidate stations around a position; and the official
// coordinates of a CORS site from the national geodetic survey's coordinate file.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "gnss/gnss_fetch.h"

namespace lum::gnss {

// ECEF position (m) and velocity (m/year) valid at `epoch` (decimal year).
struct StationReference {
    double x = 0, y = 0, z = 0;
    double vx = 0, vy = 0, vz = 0;
    double epoch = 2010.0;
};

enum class BaseNetwork : unsigned char { Euref, NoaaCors, Centipede };

// "EUREF/EPN", "NOAA CORS", "Centipede-RTK".
const char* network_label(BaseNetwork n);

struct BaseStation {
    std::optional<StationReference> reference;
    std::string id;
    std::string info;
    double lat = 0;
    double lon = 0;
    double distance_km = 0;
    bool has_archive = false;
    BaseNetwork network = BaseNetwork::Euref;
};

struct BaseSearch {
    std::vector<BaseStation> stations;  // nearest first
    std::vector<std::string> notes;     // one per catalogue that failed
};

// The usual decimal syntax (sign, point, exponent), the whole text; no words for infinity or NaN.
std::optional<double> catalogue_number(std::string_view s);

// Station identifier to reference coordinates, in the order first seen; the last solution wins.
std::vector<std::pair<std::string, StationReference>> read_epn_ssc(std::string_view text);

BaseStation station_entry(const std::string& id, const StationReference& ref);

struct ArcgisPage {
    std::vector<BaseStation> stations;
    std::size_t feature_count = 0;  // elements of "features", skipped ones included
    bool exceeded = false;          // "exceededTransferLimit": true
};

// One page of the CORS feature service; an error when the body is not JSON.
Result<ArcgisPage> read_arcgis_page(std::string_view body);

// Whether a CORS site identifier is usable in paths and file names: four ASCII letters or digits.
bool cors_site_id_ok(std::string_view id);

// The "STR;" records of a caster's source table.
std::vector<BaseStation> read_sourcetable(std::string_view text);

// The number after the first "=" that follows the first occurrence of `key`.
std::optional<double> value_after_key(std::string_view text, std::string_view key);

// The ITRF2014 position, velocity and epoch of a coordinate file.
Result<StationReference> read_ngs_coord(std::string_view text);

// Queries the three catalogues in turn, telling `querying` of each before its query; at most 12
// stations with archives and 5 real-time ones.
Result<BaseSearch> find_nearby_bases(const GnssServices& services, double lat, double lon,
                                     const std::function<void(BaseNetwork)>& querying = {});

Result<StationReference> ngs_coordinates(const GnssServices& services, std::string_view site_id);

// Great-circle distance (haversine, Earth diameter 12742 km).
double haversine_km(double lat0, double lon0, double lat, double lon);

}  // namespace lum::gnss
