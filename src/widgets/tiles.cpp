/*
 * Turns a tile count and a list of shares into rectangles, and draws them as child windows with
 * draggable gaps between them. The shares are the state that lasts between frames: the cells are
 * computed from them, the tiles are drawn, then the splitters are laid over the gaps. A drag
 * rewrites the shares after that frame's cells are fixed, so the new sizes show on the next call.
 * Unusable shares fall back to equal ones on the way, so the geometry works with whatever vector
 * the caller holds.
 */
#include "widgets/tiles.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <imgui.h>

namespace lum {

// Takes the smallest column count whose square reaches n, then rounds the rows up: n = 5 gives 3
// columns and 2 rows, with the last cell left empty. Integer steps avoid the rounding of a square
// root.
TileGridShape tile_grid_shape(std::size_t n) {
    if (n == 0) return {};
    std::size_t cols = 1;
    while (cols * cols < n) ++cols;
    return {cols, (n + cols - 1) / cols};
}

std::vector<float> default_tile_shares(std::size_t n) {
    TileGridShape s = tile_grid_shape(n);
    std::vector<float> out;
    out.insert(out.end(), s.cols, 1.0f / float(s.cols));
    out.insert(out.end(), s.rows, 1.0f / float(s.rows));
    return out;
}

namespace {

// Normalised shares of one axis, falling back to equal shares for missing or unusable values.
std::vector<float> axis_shares(const std::vector<float>& shares, std::size_t offset, std::size_t count,
                               bool usable) {
    // Equal shares stay in `out` until every value has passed, so one zero, negative or non-finite
    // share resets this axis while the other axis keeps its own.
    std::vector<float> out(count, 1.0f / float(count));
    if (!usable) return out;
    float sum = 0.0f;
    for (std::size_t i = 0; i < count; ++i) {
        float v = shares[offset + i];
        if (!(v > 0.0f) || !std::isfinite(v)) return out;
        sum += v;
    }
    for (std::size_t i = 0; i < count; ++i) out[i] = shares[offset + i] / sum;
    return out;
}

// Start and end of every segment of one axis.
std::vector<std::array<float, 2>> segments(float lo, float hi, const std::vector<float>& s, float gap) {
    // Expects at least one share, as size() − 1 would wrap. With 0 … 206, a gap of 6 and two equal
    // shares, 200 points are left and the segments are 0 … 100 and 106 … 206.
    float avail = std::max(0.0f, hi - lo - gap * float(s.size() - 1));
    std::vector<std::array<float, 2>> out;
    float x = lo;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The last segment ends exactly at `hi`, so rounding in the shares leaves no sliver at the
        // edge.
        float end = i + 1 == s.size() ? hi : x + s[i] * avail;
        out.push_back({x, std::max(x, end)});
        x = end + gap;
    }
    return out;
}

}  // namespace

std::vector<TileRect> tile_cells(std::size_t n, const std::vector<float>& shares, const TileRect& area, float gap) {
    TileGridShape s = tile_grid_shape(n);
    if (n == 0) return {};
    bool usable = shares.size() == s.cols + s.rows;
    auto cs = segments(area[0], area[2], axis_shares(shares, 0, s.cols, usable), gap);
    auto rs = segments(area[1], area[3], axis_shares(shares, s.cols, s.rows, usable), gap);
    std::vector<TileRect> out;
    out.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        const auto& c = cs[k % s.cols];
        const auto& r = rs[k / s.cols];
        out.push_back({c[0], r[0], c[1], r[1]});
    }
    return out;
}

bool drag_tile_splitter(std::size_t n, std::vector<float>& shares, bool columns, std::size_t index, float delta,
                        const TileRect& area, float gap, float min_size) {
    TileGridShape s = tile_grid_shape(n);
    std::size_t count = columns ? s.cols : s.rows;
    // The last column or row has no neighbour after it and so no splitter.
    if (index + 1 >= count || delta == 0.0f || !std::isfinite(delta)) return false;
    bool usable = shares.size() == s.cols + s.rows;
    std::vector<float> cs = axis_shares(shares, 0, s.cols, usable);
    std::vector<float> rs = axis_shares(shares, s.cols, s.rows, usable);
    std::vector<float>& axis = columns ? cs : rs;
    float length = columns ? area[2] - area[0] : area[3] - area[1];
    float avail = length - gap * float(count - 1);
    if (!(avail > 0.0f)) return false;
    float a = axis[index] * avail, b = axis[index + 1] * avail;
    float pair = a + b;
    // A pair narrower than twice the minimum is held at half each: 60 points with a minimum of 40
    // gives lo = 30. This also keeps the clamp's bounds in order.
    float lo = std::min(min_size, pair / 2.0f);
    float na = std::clamp(a + delta, lo, pair - lo);
    if (na == a) return false;
    axis[index] = na / avail;
    axis[index + 1] = (pair - na) / avail;
    // Both axes are written back, columns first, so a vector of the wrong length leaves here
    // complete and normalised.
    shares = cs;
    shares.insert(shares.end(), rs.begin(), rs.end());
    return true;
}

void draw_tile_grid(const char* id, std::size_t n, std::vector<float>& shares,
                    const std::function<void(std::size_t)>& draw_tile) {
    if (n == 0) return;
    ImGui::PushID(id);
    ImVec2 origin = ImGui::GetCursorScreenPos();
    ImVec2 size = ImGui::GetContentRegionAvail();
    TileRect area{origin.x, origin.y, origin.x + std::max(size.x, 1.0f), origin.y + std::max(size.y, 1.0f)};
    std::vector<TileRect> cells = tile_cells(n, shares, area);
    for (std::size_t k = 0; k < n; ++k) {
        const TileRect& r = cells[k];
        ImGui::SetCursorScreenPos(ImVec2(r[0], r[1]));
        ImGui::PushID(int(k));
        if (ImGui::BeginChild("##tile", ImVec2(std::max(r[2] - r[0], 1.0f), std::max(r[3] - r[1], 1.0f)), true,
                              ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse))
            draw_tile(k);
        // ImGui wants EndChild after BeginChild even when that returned false.
        ImGui::EndChild();
        ImGui::PopID();
    }
    // Splitters: the gap after each column but the last spans the whole height, and likewise rows.
    TileGridShape s = tile_grid_shape(n);
    for (int axis = 0; axis < 2; ++axis) {
        bool columns = axis == 0;
        std::size_t count = columns ? s.cols : s.rows;
        for (std::size_t i = 0; i + 1 < count; ++i) {
            // The first cell of column i is cell i; the first cell of row i is cell i × cols.
            const TileRect& before = cells[columns ? i : i * s.cols];
            ImVec2 pos = columns ? ImVec2(before[2], area[1]) : ImVec2(area[0], before[3]);
            ImVec2 extent = columns ? ImVec2(kTileGap, area[3] - area[1]) : ImVec2(area[2] - area[0], kTileGap);
            if (extent.x < 1.0f || extent.y < 1.0f) continue;
            ImGui::SetCursorScreenPos(pos);
            // The offset keeps row splitter IDs apart from column ones, as long as there are at
            // most 1000 column splitters.
            ImGui::PushID(int(axis * 1000 + int(i)));
            ImGui::InvisibleButton("##split", extent);
            if (ImGui::IsItemHovered() || ImGui::IsItemActive())
                ImGui::SetMouseCursor(columns ? ImGuiMouseCursor_ResizeEW : ImGuiMouseCursor_ResizeNS);
            if (ImGui::IsItemActive()) {
                ImVec2 d = ImGui::GetIO().MouseDelta;
                drag_tile_splitter(n, shares, columns, i, columns ? d.x : d.y, area);
            }
            ImU32 col = ImGui::GetColorU32(ImGui::IsItemActive()    ? ImGuiCol_SeparatorActive
                                           : ImGui::IsItemHovered() ? ImGuiCol_SeparatorHovered
                                                                    : ImGuiCol_Separator);
            ImGui::GetWindowDrawList()->AddRectFilled(pos, ImVec2(pos.x + extent.x, pos.y + extent.y), col);
            ImGui::PopID();
        }
    }
    // The cursor ends below the grid, and the empty item makes ImGui count the moved position as
    // content.
    ImGui::SetCursorScreenPos(ImVec2(area[0], area[3]));
    ImGui::Dummy(ImVec2(0, 0));
    ImGui::PopID();
}

}  // namespace lum
