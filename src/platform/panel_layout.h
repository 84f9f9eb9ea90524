#pragma once
// Panels around the central area, in the order they are added: each takes its strip from the
// rectangle that is still free (top, bottom, left or right edge); what remains is the central
// area. Panels are borderless toolkit windows that cannot be moved; side panels can be
// resized by their inner edge.
//
// Use, once per frame:
//   ui::begin_panels();
//   if (ui::begin_top_menu_bar()) { ...; ui::end_top_menu_bar(); }
//   ui::begin_bottom_panel("status"); ...; ui::end_panel();
//   if (ui::begin_side_panel("channels", ui::Side::Left, 200, 96)) ...; ui::end_panel();
//   ImVec4 r = ui::central_rect();   // min x, min y, max x, max y

#include <imgui.h>

namespace lum::ui {

enum class Side { Left, Right };

// The fill of every panel (the theme sets it).
void set_panel_fill(ImVec4 c);

void begin_panels();
bool begin_top_menu_bar();
void end_top_menu_bar();
// A strip along the bottom as high as one row of widgets plus the window margins, or
// `height` points when it is given.
void begin_bottom_panel(const char* id, float height = 0.0f);
// A strip along a side, `default_width` wide at first and at least `min_width`; its width this frame.
float begin_side_panel(const char* id, Side side, float default_width, float min_width);
void end_panel();
ImVec4 central_rect();
// Fills the central area with a window that stays behind floating windows.
void begin_central_panel(const char* id);
void end_central_panel();

}  // namespace lum::ui
