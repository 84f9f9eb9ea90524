#pragma once
// Building outlines around a point from an Overpass API endpoint: OpenStreetMap ways tagged
// "building" within a radius, in local metres, each with a height from its tags.

#include <cstddef>
#include <future>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "scene3d/scene3d_services.h"
#include "scene3d/scene3d_state.h"

namespace lum {

std::string buildings_query(double lat, double lon, double radius_m);

// What one answer may hold: every wall of a building in reach is painted each frame. An outline
// of more points than OpenStreetMap lets a way have is left out whole; past the buildings or the
// points, the rest of the answer is. `SceneBuildings::left_out` then says how many and why.
inline constexpr std::size_t kMaxFootprintPoints = 2000;
// A city's answer (90 000 small buildings, about 450 000 points) stays whole.
inline constexpr std::size_t kMaxAnswerBuildings = 100'000;
inline constexpr std::size_t kMaxAnswerPoints = 500'000;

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
