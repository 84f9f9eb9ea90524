#pragma once
// The one painter of the program: shapes (base/paint_shapes.h) drawn through a toolkit draw
// list and recorded while the wrapper records (ui.h), so that tests read the geometry drawn.
// A shape with a non-finite coordinate, width or radius is dropped: the toolkit crashes on a
// circle of non-finite radius and on a rounded rectangle with a non-finite corner.
//
// Use:
//   Painter p(ImGui::GetWindowDrawList());
//   p.push_clip({x0, y0}, {x1, y1});
//   p.draw(paint_segment({x0, y}, {x1, y}, colour, 1.0f));
//   p.pop_clip();

#include <span>
#include <string_view>

#include "base/paint_shapes.h"

struct ImDrawList;

namespace lum {

class Painter {
public:
    explicit Painter(ImDrawList* list) : list_(list) {}
    void push_clip(PaintPoint min, PaintPoint max);
    void pop_clip();
    void draw(const PaintShape& shape);
    void draw(std::span<const PaintShape> shapes) {
        for (const PaintShape& s : shapes) draw(s);
    }
    ImDrawList* list() const { return list_; }

private:
    ImDrawList* list_;
};

// The size of a text as the painter draws it.
PaintPoint paint_text_size(TextFont font, float size, std::string_view text);
// The top-left corner of a text of `size` whose `anchor` lies on `at`.
PaintPoint anchored_text_origin(PaintPoint at, TextAnchor anchor, PaintPoint size);

}  // namespace lum
