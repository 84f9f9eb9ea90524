#pragma once
// The body of a curve window drawn by its kind: one drawing operation per kind, each handed the
// window, its body area, the recording and the shared cursor as its kind needs it (a reference
// for the kinds that move it, a copy for those that only show it). Also what the instrument
// bodies share: the empty-window texts and the settings access (right click, or the gear).

#include <array>
#include <functional>
#include <span>
#include <string>

#include "analysis/compare.h"
#include "model/data.h"
#include "windows/time_graph/plot_window.h"

namespace lum {

using BodyArea = std::array<float, 4>;  // left, top, right, bottom in screen points

void window_kind_dispatch(PlotWindow& window, const BodyArea& body, const Dataset& ds, double& cursor,
                          std::span<const OverlaySegment> overlays);

// The area an instrument draws in, allocated as one item that senses both buttons.
struct InstrumentResponse {
    std::string id;  // the identity text the menu and the gear derive theirs from
    BodyArea rect{};
    bool hovered = false;
    bool secondary_clicked = false;
};
InstrumentResponse instrument_area(const PlotWindow& window, std::string_view name, const BodyArea& rect);

// The kind's menu: in touch mode a gear 30 points left of the area's right edge and 4 below its
// top; otherwise a right click on the area opens it at the pointer.
void instrument_settings_access(const PlotWindow& window, const InstrumentResponse& response,
                                const std::function<void()>& menu);

// A text centred in the body: dimmed (placeholder) or plain (hint).
void instrument_placeholder(const BodyArea& body, std::string_view text);
void instrument_hint(const BodyArea& body, std::string_view text);

}  // namespace lum
