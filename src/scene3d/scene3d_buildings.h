#pragma once
// Building outlines around a point from an Overpass API endpoint: OpenStreetMap ways tagged
// "building" within a radius, in local metres, each with a height from its tags.

#include <future>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "scene3d/scene3d_services.h"
#include "scene3d/scene3d_state.h"

namespace lum {

std::string buildings_query(double lat, double lon, double radius_m);

// A number at the start of a tag ("12,5", "12 m"); none when there is none.
std::optional<double> parse_tag_number(std::string_view text);

// The height of a way from its tags: "height" (2 … 400), else "building:levels" × 3 (2.5 … 400), else 5.
struct BuildingTags {
    std::optional<std::string> height, levels;  // present only when the tag is a JSON text
};
double building_height(const std::optional<BuildingTags>& tags);

// The Overpass answer read as buildings around (lat, lon).
Result<SceneBuildings> parse_buildings_answer(std::string_view body, double lat, double lon);

Result<SceneBuildings> fetch_buildings(const SceneClient& client, double lat, double lon, double radius_m);

void buildings_job(std::promise<Result<SceneBuildings>> sender, SceneClient client, double lat, double lon);

}  // namespace lum
