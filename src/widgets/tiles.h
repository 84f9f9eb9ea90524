#pragma once
// A grid of tiles with draggable splitters between columns and rows. The grid holds n tiles in
// ceil(sqrt(n)) columns, filled row by row; the sizes are shares of the area, columns first and
// then rows (`shares` = cols entries then rows entries), owned by the caller so they survive
// frames. The geometry is plain code; `draw_tile_grid` is the only function that draws.

#include <array>
#include <cstddef>
#include <functional>
#include <vector>

namespace lum {

struct TileGridShape {
    std::size_t cols = 0, rows = 0;
};
TileGridShape tile_grid_shape(std::size_t n);

// Equal shares for n tiles.
std::vector<float> default_tile_shares(std::size_t n);

using TileRect = std::array<float, 4>;  // x0, y0, x1, y1

inline constexpr float kTileGap = 6.0f;       // splitter thickness between tiles
inline constexpr float kTileMinSize = 40.0f;  // smallest column width or row height while dragging

// The rectangle of every tile, in tile order. Shares of the wrong length count as equal shares.
std::vector<TileRect> tile_cells(std::size_t n, const std::vector<float>& shares, const TileRect& area,
                                 float gap = kTileGap);

// Moves the splitter after column (or row) `index` by `delta` points; both neighbours keep at least
// `min_size` points (or half the pair when the pair is smaller). Returns whether the shares changed.
bool drag_tile_splitter(std::size_t n, std::vector<float>& shares, bool columns, std::size_t index, float delta,
                        const TileRect& area, float gap = kTileGap, float min_size = kTileMinSize);

// Draws the grid in the current window's remaining content region: every tile is a child window
// in which `draw_tile(k)` runs, with splitters between columns and rows.
void draw_tile_grid(const char* id, std::size_t n, std::vector<float>& shares,
                    const std::function<void(std::size_t)>& draw_tile);

}  // namespace lum
