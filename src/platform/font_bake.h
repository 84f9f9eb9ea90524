#pragma once
// A font atlas built once by the build and carried inside the program: rasterising its glyphs
// took most of a core for the length of the start, for the same pixels every time.

#include <imgui.h>

#include <cstdint>
#include <span>
#include <vector>

namespace lum::ui {

// The texture, the glyphs and the placed rectangles of a built atlas, compressed, with a
// fingerprint of what the atlas was asked for.
std::vector<std::uint8_t> bake_font_atlas(const ImFontAtlas& atlas);

// Builds `atlas`, whose fonts and custom rectangles are added and not built yet, from a baked one
// made for the same fonts and rectangles: the same texture and glyphs as Build() then the custom
// glyphs' painting. False, with nothing built, when the baked atlas was made for something else.
bool restore_font_atlas(ImFontAtlas& atlas, std::span<const std::uint8_t> baked);

// The atlas the program carries, or nothing (in the tool that bakes it).
std::span<const std::uint8_t> baked_font_atlas();

}  // namespace lum::ui
