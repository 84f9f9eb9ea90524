// Paints the themed background of a plot or instrument area.
#include <imgui.h>

#include "platform/painter.h"
#include "shell/theme.h"
#include "windows/instruments/instrument_background.h"
#include "windows/instruments/instrument_background_draw.h"

namespace lum {

// The fill goes first and covers the whole area, so the pattern lines, drawn in the order the
// paint lists them, stay visible on top of it.
void instrument_background(Painter& painter, float x0, float y0, float x1, float y1) {
    const BackgroundPaint p = instrument_background_paint(ui_theme_index(), {x0, y0, x1, y1});
    painter.draw(paint_rect({x0, y0}, {x1, y1}, p.fill, 0.0f, true));
    for (const auto& l : p.lines) painter.draw(paint_segment(l.a, l.b, l.color, 1.0f));
}

// Wraps the raw draw list in a Painter for this one call and hands over to the overload above.
void instrument_background(ImDrawList* list, float x0, float y0, float x1, float y1) {
    Painter p(list);
    instrument_background(p, x0, y0, x1, y1);
}

}  // namespace lum
