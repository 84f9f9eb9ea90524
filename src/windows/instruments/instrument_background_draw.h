#pragma once
// Painting of the themed plot background (GUI library); the numbers come from instrument_background.h.

struct ImDrawList;

namespace lum {

class Painter;

// Fills (x0, y0, x1, y1) with the plot background of the current theme and its pattern.
void instrument_background(Painter& painter, float x0, float y0, float x1, float y1);
void instrument_background(ImDrawList* list, float x0, float y0, float x1, float y1);

}  // namespace lum
