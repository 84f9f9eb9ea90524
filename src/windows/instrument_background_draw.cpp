// Paints the themed background of a plot or instrument area.
#include <imgui.h>

#include "platform/ui.h"
#include "shell/theme.h"
#include "windows/instrument_background.h"
#include "windows/instrument_background_draw.h"

namespace lum {

void instrument_background(ImDrawList* painter, float x0, float y0, float x1, float y1) {
    const BackgroundPaint p = instrument_background_paint(ui_theme_index(), {x0, y0, x1, y1});
    painter->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y1), ui::to_u32(p.fill), 0.0f);
    for (const auto& l : p.lines) painter->AddLine(ImVec2(l.a[0], l.a[1]), ImVec2(l.b[0], l.b[1]), ui::to_u32(l.color), 1.0f);
}

}  // namespace lum
