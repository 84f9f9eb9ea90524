#pragma once
// Texts fitted to their places without the toolkit: the sizes the atlas rasterises large mono
// text at, a text's box from its anchor, and labels moved apart. Logic measures texts through a
// TextMeasure it is handed (the painter's where the toolkit runs).

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ellipsis.h"
#include "base/paint_shapes.h"

namespace lum {

// The sizes above the mono text size at which the font atlas holds the mono face rasterised
// (platform/fonts.h): a large number drawn at one of these is sharp, not an enlarged bitmap.
inline constexpr std::array<float, 7> kMonoDisplaySizes{16.0f, 20.0f, 24.0f, 32.0f, 40.0f, 48.0f, 64.0f};
// The largest of them not above `wanted` (the smallest when `wanted` is below all).
inline float mono_display_size(float wanted) {
    float best = kMonoDisplaySizes[0];
    for (float s : kMonoDisplaySizes)
        if (s <= wanted) best = s;
    return best;
}

// How wide and high a text is drawn: the painter's measure (platform/painter.h) where the toolkit
// runs; logic takes it as an argument so that it can fit texts to boxes.
using TextMeasure = std::function<PaintPoint(TextFont font, float size, std::string_view text)>;

// The top-left corner of a text of `size` whose `anchor` lies on `at` (the painter places texts so).
inline PaintPoint text_origin(PaintPoint at, TextAnchor anchor, PaintPoint size) {
    const int col = static_cast<int>(anchor) % 3, row = static_cast<int>(anchor) / 3;
    return {at[0] - size[0] * 0.5f * float(col), at[1] - size[1] * 0.5f * float(row)};
}

// Moves the texts among `shapes` down, each below any earlier one its box would cover, so that
// labels placed at shared points (two axes meeting at a corner) are all readable.
inline void separate_texts(std::vector<PaintShape>& shapes, const TextMeasure& measure) {
    std::vector<std::array<float, 4>> boxes;
    for (PaintShape& s : shapes) {
        if (s.kind != PaintShape::Kind::Text || s.points.empty()) continue;
        const PaintPoint size = measure(s.font, s.size, s.text);
        PaintPoint o = text_origin(s.points[0], s.anchor, size);
        for (std::size_t pass = 0; pass <= boxes.size(); ++pass) {
            bool moved = false;
            for (const auto& b : boxes)
                if (o[0] < b[2] && b[0] < o[0] + size[0] && o[1] < b[3] && b[1] < o[1] + size[1]) {
                    const float dy = b[3] + 1.0f - o[1];
                    o[1] += dy;
                    s.points[0][1] += dy;
                    moved = true;
                }
            if (!moved) break;
        }
        boxes.push_back({o[0], o[1], o[0] + size[0], o[1] + size[1]});
    }
}

// As separate_texts, inside `box` (left, top, right, bottom): each text first moved inside it
// (its left edge kept when it is wider), then, when it covers an earlier text, to the nearest
// height just below or above one where it covers none and stays inside (kept where it is when
// there is no such height).
inline void separate_texts_inside(std::vector<PaintShape>& shapes, std::array<float, 4> box, const TextMeasure& measure) {
    std::vector<std::array<float, 4>> boxes;
    for (PaintShape& s : shapes) {
        if (s.kind != PaintShape::Kind::Text || s.points.empty()) continue;
        const PaintPoint size = measure(s.font, s.size, s.text);
        PaintPoint o = text_origin(s.points[0], s.anchor, size);
        const PaintPoint was = o;
        o[0] = std::max(std::min(o[0], box[2] - size[0]), box[0]);
        o[1] = std::max(std::min(o[1], box[3] - size[1]), box[1]);
        const auto clear_at = [&](float y) {
            if (y < box[1] || y + size[1] > box[3]) return false;
            for (const auto& b : boxes)
                if (o[0] < b[2] && b[0] < o[0] + size[0] && y < b[3] && b[1] < y + size[1]) return false;
            return true;
        };
        // The free height nearest to where it was: its own, or just below or above an earlier text.
        if (!clear_at(o[1])) {
            float best = o[1], best_d = -1.0f;
            for (const auto& b : boxes)
                for (const float y : {b[3] + 1.0f, b[1] - 1.0f - size[1]})
                    if (clear_at(y) && (best_d < 0.0f || std::abs(y - o[1]) < best_d)) best = y, best_d = std::abs(y - o[1]);
            o[1] = best;
        }
        s.points[0][0] += o[0] - was[0];
        s.points[0][1] += o[1] - was[1];
        boxes.push_back({o[0], o[1], o[0] + size[0], o[1] + size[1]});
    }
}

// The fewest decimals a shortened number keeps: three significant digits, never more than the
// three it is written with ("1858", "30.6", "0.611"); none for zero or a value that is not finite.
inline int fewest_decimals(double value) {
    if (!std::isfinite(value) || value == 0.0) return 0;
    const int magnitude = int(std::floor(std::log10(std::abs(value))));
    return std::clamp(2 - magnitude, 0, 3);
}

// A text and the size it is drawn at.
struct FittedText {
    std::string text;
    float size = 0.0f;
};

// How a text holding numbers is fitted to its room, try after try: its numbers with fewer decimals
// first (3 down to 0, each number keeping its fewest_decimals), then the text smaller by steps of a
// point down to `smallest`, at the fewest decimals. The first try `fits` accepts; without one the
// last, at the smallest size (at `size` when that is not above it).
struct NumberFit {
    int decimals = 3;
    float size = 0.0f;
    bool fits = false;
};
inline NumberFit fit_numbers(float size, float smallest, const std::function<bool(int decimals, float size)>& fits) {
    for (int decimals = 3; decimals >= 0; --decimals)
        if (fits(decimals, size)) return {decimals, size, true};
    if (size <= smallest) return {0, size, false};
    for (float s = size - 1.0f;; s -= 1.0f) {
        const float tried = std::max(s, smallest);
        if (fits(0, tried)) return {0, tried, true};
        if (tried <= smallest) return {0, tried, false};
    }
}

// The one way a window fits a text to the room it has: at `size` when the text fits `room`
// (width, height), else smaller by steps of a point down to `smallest`; still too wide there, its
// first `cuttable` bytes (a name before its value) are cut with "…" so that the rest stays whole.
// `fits` is false when not even that fits at the smallest size; the caller then gives way
// elsewhere (leaves a label out, moves the text) rather than draw a number no one can read.
struct RoomFit {
    std::string text;
    float size = 0.0f;
    bool fits = false;
};
inline RoomFit fit_to_room(std::string_view text, std::size_t cuttable, TextFont font, float size, float smallest,
                           PaintPoint room, const TextMeasure& measure) {
    const auto inside = [&](std::string_view t, float s) {
        const PaintPoint m = measure(font, s, t);
        return m[0] <= room[0] + 0.01f && m[1] <= room[1] + 0.01f;
    };
    smallest = std::min(smallest, size);
    for (float s = size;; s = std::max(s - 1.0f, smallest)) {
        if (inside(text, s)) return {std::string(text), s, true};
        if (s <= smallest) break;
    }
    cuttable = std::min(cuttable, text.size());
    const std::string_view rest = text.substr(cuttable);
    const float rest_w = measure(font, smallest, rest)[0];
    std::string cut = cuttable == 0 ? std::string()
                                    : fit_with_ellipsis(text.substr(0, cuttable), std::max(room[0] - rest_w, 0.0f),
                                                        [&](std::string_view t) { return measure(font, smallest, t)[0]; });
    cut += rest;
    return {cut, smallest, inside(cut, smallest)};
}

// A usage hint over a plot that would take more lines than this is left out: in so small a plot it
// would cover the data it explains.
inline constexpr std::size_t kMostHintLines = 2;

// `text` wrapped to `max_width` (wrap_to_width), one text shape a line: the block of lines sits at
// `at` as one text with `anchor` would, each line aligned to the anchor's side.
inline std::vector<PaintShape> paint_wrapped_text(PaintPoint at, TextAnchor anchor, TextFont font, float size, Rgba c,
                                                  std::string_view text, float max_width, const TextMeasure& measure) {
    const std::vector<std::string> lines =
        wrap_to_width(text, max_width, [&](std::string_view t) { return measure(font, size, t)[0]; });
    const float line_h = measure(font, size, "0")[1];
    const int col = static_cast<int>(anchor) % 3, row = static_cast<int>(anchor) / 3;
    const float top = at[1] - line_h * float(lines.size()) * 0.5f * float(row);
    std::vector<PaintShape> out;
    for (std::size_t i = 0; i < lines.size(); ++i)
        out.push_back(paint_text({at[0], top + line_h * float(i)}, static_cast<TextAnchor>(col), font, size, c, lines[i]));
    return out;
}

}  // namespace lum
