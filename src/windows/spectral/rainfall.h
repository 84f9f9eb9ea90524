#pragma once
// The rainfall window's data: each lane's spectrogram turned into a heat image over a dynamic
// range, the keys that decide when an image is rebuilt or only recoloured, and the geometry and
// texts of the lanes. The window (rainfall_window.cpp) draws and owns the textures.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/spectral.h"
#include "model/data.h"
#include "windows/time_graph/plot_window.h"

namespace lum {

inline constexpr std::uint64_t kRainfallFftMin = 64;
inline constexpr std::uint64_t kRainfallFftMax = 4096;
inline constexpr std::uint64_t kRainfallColumns = 4096;

std::uint64_t rainfall_effective_fft_length(std::uint64_t requested);
// `rain_db` clamped to [20, 140] (the default 80 for NaN).
float rainfall_dynamic_range(float rain_db);
// The recording's span (else (0, 1)), replaced by the followed zoom when it runs forward.
Range2 rainfall_view_range(const PlotWindow& window, const Dataset& ds);

// The level in dB of every pixel of a lane's image (row 0 the highest bin), with the peak level.
struct RainfallLevels {
    std::size_t width = 0, height = 0;
    std::vector<float> levels;
    float top = 0.0f;
};
RainfallLevels rainfall_levels(const SpectrogramColumns& columns);
// Where a level falls on the heat ramp: (level − (top − dynamic_range)) / dynamic_range in [0, 1],
// NaN at 0.
float rainfall_heat_x(float level, float top, float dynamic_range);
// Straight RGBA of the heat colour of every level over `dynamic_range` dB below `top`: each pixel is
// exactly heat_color_straight(rainfall_heat_x(level, top, dynamic_range)).
void rainfall_pixels(std::span<const float> levels, float top, float dynamic_range, std::vector<std::uint8_t>& rgba);
// The same into `rgba`, exactly four bytes a level.
void rainfall_pixels(std::span<const float> levels, float top, float dynamic_range, std::span<std::uint8_t> rgba);

// Writes a lane's colours over its dynamic range into its texture in place, `strip_bytes` of rows
// at a time through one buffer kept across calls, so a recolour neither allocates nor copies the
// whole image. False when the lane has no texture of its image's size or the texture refused a strip.
inline constexpr std::size_t kRainfallStripBytes = 256 * 1024;
bool rainfall_recolour_texture(const RainfallCurveState& state, std::size_t strip_bytes = kRainfallStripBytes);

// What a frame's refresh did.
struct RainfallRefresh {
    std::size_t rebuilt = 0;     // new spectrograms
    std::size_t recoloured = 0;  // same image, new dynamic range
    std::size_t refused = 0;     // no room in the derived budget: left empty
};
// Brings `rain_cache` to one entry per curve and each entry to the curve's current inputs. Entries
// whose image changed hold the new pixels in `pixels` until the window uploads them; a rebuilt
// entry keeps its texture for that upload to replace, an entry emptied or dropped releases it. A
// recoloured entry whose texture has the image's size is only marked `recolour_texture`: the
// window writes the colours into the texture strip by strip, with no copy of the whole image.
RainfallRefresh refresh_rainfall_states(PlotWindow& window, const Dataset& ds);

// The time under pointer x in a lane area starting at `left`, `width` wide, over the view range.
double rainfall_click_time(Range2 view, float left, float width, float pointer_x);
// Screen x of a time over the view range.
float rainfall_time_x(Range2 view, float left, float width, double t);
// "500 Hz", "0.25 Hz", none for a rate of 0 or below.
std::optional<std::string> rainfall_top_frequency_text(double sample_rate);
// The channel label with the grid-cap suffix when the lane's analysis was cut.
std::string rainfall_lane_label(const PlotCurve& curve, const Dataset& ds, const RainfallCurveState& state);

}  // namespace lum
