#pragma once
// The program's fonts: DejaVu Sans, Sans Bold and Sans Mono embedded in the executable, with
// Symbola merged in for the symbols DejaVu lacks, and the emoji above U+FFFF placed at their
// private-use stand-ins (ui.h). Two of them (ice cube, abacus) are missing from Symbola and
// are drawn here, as is the full-width plus that no font of the system has.

#include <imgui.h>

#include <cstdint>
#include <span>
#include <string_view>

namespace lum::ui {

// Adds the five fonts (body 13, bold 13, heading 16, small 11, mono 12.5 points) to the atlas,
// builds it and paints the emoji glyphs into its texture data, or takes all that from the atlas
// baked by the build when the program carries one (font_bake.h). Body is the default font. Needs
// no toolkit context: the window runner builds the atlas on a thread of its own while the window
// opens.
void build_fonts(ImFontAtlas& atlas);
// The same from the baked atlas `baked`, or by rasterising the glyphs when it is empty or was
// baked for other fonts.
void build_fonts(ImFontAtlas& atlas, std::span<const std::uint8_t> baked);

// The mono face rasterised at exactly `size` (one of kMonoDisplaySizes, base/paint_shapes.h) when
// it holds every character of `text` (as the toolkit receives it); none otherwise.
ImFont* mono_font_for(float size, std::string_view text);

// The glyph ranges used for every font (covers every text of the program).
const ImWchar* glyph_ranges();

// An atlas built once per process for headless use (tests share it between contexts).
ImFontAtlas* shared_font_atlas();

}  // namespace lum::ui
