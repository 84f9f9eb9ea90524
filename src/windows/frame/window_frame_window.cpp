/*
 * Runs one floating plot window per call: it settles flags, size and position before ImGui's
 * Begin, draws the title row and the body, then pulls the window back into the central area and
 * reports its rectangle. Clicks in the title row only set flags on the window; a maximize request
 * is turned into a placement on the next call, before Begin. Whether a window is covered is judged
 * from the rectangles and stacking order ImGui kept from the last frame, and a covered window
 * skips both title and body. The title row is measured first and drawn second, with the buttons
 * that do not fit moved to a popup menu.
 */
#include "windows/frame/window_frame_window.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "base/ellipsis.h"
#include "base/text.h"
#include "platform/ui.h"
#include "shell/theme.h"
#include "windows/frame/title_layout.h"
#include "windows/frame/window_cover.h"
#include "windows/frame/window_frame.h"
#include "windows/frame/window_kind_dispatch_ui.h"

namespace lum {

namespace {

struct SquareButton {
    bool clicked = false;
    // Opposite corners of the glyph, the middle 40 % of the square; the caller draws its symbol
    // between them.
    ImVec2 g0, g1;
    ImU32 stroke = 0;
};

// Places an invisible button at the cursor and paints a background only under the pointer. The
// symbol is left to the caller, which draws it over that background.
SquareButton title_bar_button(const char* id) {
    const float s = std::clamp(ImGui::GetFrameHeight(), 16.0f, 22.0f);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    SquareButton b;
    b.clicked = ImGui::InvisibleButton(id, ImVec2(s, s));
    const bool hovered = ImGui::IsItemHovered(), held = ImGui::IsItemActive();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (hovered)
        dl->AddRectFilled(p, ImVec2(p.x + s, p.y + s),
                          ImGui::GetColorU32(held ? ImGuiCol_ButtonActive : ImGuiCol_ButtonHovered),
                          ImGui::GetStyle().FrameRounding);
    b.g0 = ImVec2(p.x + 0.3f * s, p.y + 0.3f * s);
    b.g1 = ImVec2(p.x + 0.7f * s, p.y + 0.7f * s);
    b.stroke = ImGui::GetColorU32(ImGuiCol_Text);
    return b;
}

}  // namespace

bool close_button() {
    const SquareButton b = title_bar_button("##close");
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddLine(b.g0, b.g1, b.stroke, 1.0f);
    dl->AddLine(ImVec2(b.g1.x, b.g0.y), ImVec2(b.g0.x, b.g1.y), b.stroke, 1.0f);
    // Lines on the draw list are not items, so the invisible button is still ImGui's last item
    // here.
    ui::record_last_item("button", "close_button", b.clicked);
    return b.clicked;
}

bool maximize_button() {
    const SquareButton b = title_bar_button("##maximize");
    ImGui::GetWindowDrawList()->AddRect(b.g0, b.g1, b.stroke, 0.0f, ImDrawFlags_None, 1.0f);
    ui::record_last_item("button", "maximize_button", b.clicked);
    return b.clicked;
}

// The width a button will take when drawn, needed before anything is placed. The square kinds
// repeat the clamp of title_bar_button; if the two differed, buttons would be laid out at one size
// and drawn at another.
float title_button_width(const TitleButton& b) {
    const std::string t = ui::to_toolkit(b.label);
    switch (b.kind) {
        case TitleButton::Kind::Close:
        case TitleButton::Kind::Maximize: return std::clamp(ImGui::GetFrameHeight(), 16.0f, 22.0f);
        case TitleButton::Kind::Button:
            return ImGui::CalcTextSize(t.c_str(), nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2.0f;
        case TitleButton::Kind::Toggle: return ImGui::CalcTextSize(t.c_str(), nullptr, true).x;
    }
    return 0.0f;
}

// Works in two passes over the same list: buttons given a position are drawn in the bar, the rest
// become menu entries. Either way the result is the index in `buttons`, so the caller need not
// know where the click fell. A toggle's state is only read here; changing it is up to the caller.
TitleRow title_bar_buttons(std::span<const TitleButton> buttons, bool from_right, const TitleMenu& menu) {
    const ImGuiStyle& st = ImGui::GetStyle();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float row = ImGui::GetFrameHeight();
    const float right = p.x + std::max(ImGui::GetContentRegionAvail().x, 0.0f);
    // Same order and length as `buttons`; the positions in the layout are looked up by the same
    // index.
    std::vector<float> widths;
    for (const TitleButton& b : buttons) widths.push_back(title_button_width(b));
    const std::string menu_text = ui::to_toolkit(menu.label);
    const float menu_w = ImGui::CalcTextSize(menu_text.c_str(), nullptr, true).x + st.FramePadding.x * 2.0f;
    const TitleBarLayout lay =
        layout_title_bar(widths, TitleBarMenu{menu_w, menu.always}, TitleBarRoom{p.x, right, st.ItemSpacing.x, from_right});

    TitleRow out;
    out.top = p.y;
    out.height = row;
    out.title_left = lay.title_left;
    out.title_right = lay.title_right;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (!lay.x[i]) continue;
        const TitleButton& b = buttons[i];
        bool clicked = false;
        switch (b.kind) {
            case TitleButton::Kind::Close:
            case TitleButton::Kind::Maximize:
                // Squares stop growing at 22, so they are centred in the row: with a frame height
                // of 30 they start 4 below its top.
                ImGui::SetCursorScreenPos(ImVec2(*lay.x[i], p.y + (row - widths[i]) * 0.5f));
                clicked = b.kind == TitleButton::Kind::Close ? close_button() : maximize_button();
                break;
            case TitleButton::Kind::Button:
                ImGui::SetCursorScreenPos(ImVec2(*lay.x[i], p.y));
                clicked = ui::button(b.label);
                break;
            case TitleButton::Kind::Toggle:
                ImGui::SetCursorScreenPos(ImVec2(*lay.x[i], p.y + (row - ImGui::GetTextLineHeight()) * 0.5f));
                clicked = ui::selectable(b.label, b.selected);
                break;
        }
        if (!b.hover.empty()) ui::hover_text(b.hover);
        if (clicked) out.clicked = i;
    }
    if (lay.menu_x) {
        // Built from the label with its identity suffix, so two bars with different suffixes have
        // different popups. OpenPopup and BeginPopup must get the same text.
        const std::string popup = menu.label + "_menu";
        ImGui::SetCursorScreenPos(ImVec2(*lay.menu_x, p.y));
        if (ui::button(menu.label)) ImGui::OpenPopup(popup.c_str());
        if (!menu.hover.empty()) ui::hover_text(menu.hover);
        if (ImGui::BeginPopup(popup.c_str())) {
            bool any = false;
            for (std::size_t i = 0; i < buttons.size(); ++i) {
                if (lay.x[i]) continue;
                const TitleButton& b = buttons[i];
                const bool square = b.kind == TitleButton::Kind::Close || b.kind == TitleButton::Kind::Maximize;
                // Close and Maximize have no text of their own in the bar, so their hover text
                // names them here.
                if (ui::menu_item(square ? b.hover : b.label, true, b.kind == TitleButton::Kind::Toggle && b.selected))
                    out.clicked = i;
                any = true;
            }
            if (menu.contents) {
                // The separator is drawn only if at least one moved button stands above the menu's
                // own entries.
                if (any) ui::separator();
                menu.contents();
            }
            ImGui::EndPopup();
        }
    }
    // Back to the start of the row, since the buttons left the cursor wherever the last one was
    // drawn.
    ImGui::SetCursorScreenPos(p);
    return out;
}

// Widths are measured on the converted text, as it will be drawn, while the cut is made on the
// original.
std::string title_fitted(std::string_view title, float room) {
    const auto width_of = [](std::string_view s) {
        const std::string t = ui::to_toolkit(s);
        return ImGui::CalcTextSize(t.c_str(), nullptr, true).x;
    };
    const std::string t = fit_with_ellipsis(title, std::max(room, 0.0f), width_of);
    // The shortened text may still be too wide when the room is smaller than the ellipsis itself;
    // nothing is shown then.
    return width_of(t) > room ? std::string() : t;
}

void window_title_buttons(const std::string& title, WindowKind kind, bool& open, bool& maximize_request,
                          bool& fit_request) {
    // The positions in this list are the numbers compared with `clicked` below: 0 closes, 1
    // maximizes, 2 fits. A button inserted before the end shifts them.
    std::vector<TitleButton> buttons{
        {TitleButton::Kind::Close, "", tr("Fermer", "Close")},
        {TitleButton::Kind::Maximize, "", tr("Agrandir au maximum", "Maximize")},
    };
    if (kind == WindowKind::Xy)
        buttons.push_back({TitleButton::Kind::Button, "Auto-zoom", tr("Recadrer sur l'étendue des données", "Fit to the data extent")});
    const TitleRow r = title_bar_buttons(buttons, false, TitleMenu{"»##title_more", tr("Autres boutons", "More buttons"), false, {}});
    // With no click the optional is empty and equals none of these numbers, so the flags keep
    // their values.
    if (r.clicked == 0u) open = false;
    if (r.clicked == 1u) maximize_request = true;
    if (r.clicked == 2u) fit_request = true;
    // The title in what the buttons leave, cut rather than run under anything.
    ImGui::SetCursorScreenPos(ImVec2(r.title_left, r.top));
    ImGui::AlignTextToFramePadding();
    ui::label_colored(current_palette()[10], title_fitted(title, r.title_right - r.title_left));
}

// Padding on both sides of each axis, the difference between the outer size and the inner size a
// placement request holds.
FrameMargins window_frame_margins() {
    const ImGuiStyle& st = ImGui::GetStyle();
    return {st.WindowPadding.x * 2.0f, st.WindowPadding.y * 2.0f};
}

float window_title_height() {
    // The row is as high as the taller of square and frame: a frame height of 30 gives 30 (square
    // 22), one of 12 gives 16.
    const float row = std::max(std::clamp(ImGui::GetFrameHeight(), 16.0f, 22.0f), ImGui::GetFrameHeight());
    return ImGui::GetStyle().WindowPadding.y + row;
}

// Draws the content first and handles drag and drop over the same rectangle afterwards, so the
// grey veil lies on top of what was drawn directly into this window.
void plot_window_body(PlotWindow& w, const Dataset& shown, double& cursor, std::span<const OverlaySegment> overlays) {
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // At least one unit each way, so the drawing and the drop target never get an empty or
    // inverted rectangle.
    const ImRect body(p0, ImVec2(p0.x + std::max(avail.x, 1.0f), p0.y + std::max(avail.y, 1.0f)));
    window_kind_dispatch(w, {body.Min.x, body.Min.y, body.Max.x, body.Max.y}, shown, cursor, overlays);

    // Kept until the end of the function, so the curve list does not change while the body is
    // being handled; the new curve is first drawn on the next frame.
    std::optional<std::size_t> dropped;
    if (ImGui::BeginDragDropTargetCustom(body, ImGui::GetID("body_drop"))) {
        // Non-null only once the matching payload is released over the body. The size is checked
        // before the bytes are read as an index.
        if (const ImGuiPayload* pl = ImGui::AcceptDragDropPayload(kChannelPayload))
            if (pl->DataSize == int(sizeof(std::size_t))) dropped = *static_cast<const std::size_t*>(pl->Data);
        ImGui::EndDragDropTarget();
    }
    // Only channels can be dropped: anything else being dragged greys the body out.
    const ImGuiPayload* dragged = ImGui::GetDragDropPayload();
    const bool greyed = dragged && !dragged->IsDataType(kChannelPayload);
    if (greyed)
        ImGui::GetWindowDrawList()->AddRectFilled(body.Min, body.Max, ImGui::GetColorU32(ImGuiCol_ModalWindowDimBg));
    if (ui::recording()) {
        ui::ItemRecord zone;
        zone.kind = "drop_zone";
        zone.label = zone.id = "body_drop";
        zone.min = body.Min;
        zone.max = body.Max;
        zone.enabled = !greyed;
        ui::record().items.push_back(std::move(zone));
    }
    // The lap view keeps the loaded recording's channel list, so the index holds for both.
    if (dropped) add_dropped_channel(w, shown, *dropped);
}

// Collects the rectangles of the windows in front of `self` and leaves the geometry to box_hidden.
bool box_under_windows_above(const ImGuiWindow* self, ScreenBox4 box) {
    const ImGuiContext& g = *GImGui;
    std::vector<ScreenBox4> above;
    bool past = false;
    // ImGui keeps this list from back to front, so only windows after `self` can cover it. If
    // `self` is not in the list nothing is collected, and only the display bounds count.
    for (const ImGuiWindow* o : g.Windows) {
        if (o == self) {
            past = true;
            continue;
        }
        if (!past || !o->WasActive || o->Hidden || (o->Flags & (ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_Tooltip)))
            continue;
        above.push_back({o->Pos.x, o->Pos.y, o->Pos.x + o->Size.x, o->Pos.y + o->Size.y});
    }
    const ImVec2 d = g.IO.DisplaySize;
    return box_hidden(box, {0.0f, 0.0f, d.x, d.y}, above);
}

namespace {

// Whether the last frame left no pixel of `self` on screen: wholly under the windows drawn above
// it, or outside the display.
bool hidden_last_frame(const ImGuiWindow* self) {
    return box_under_windows_above(self, {self->Pos.x, self->Pos.y, self->Pos.x + self->Size.x, self->Pos.y + self->Size.y});
}

}  // namespace

std::optional<ShownFrame> show_plot_window(PlotWindow& w, const Dataset& shown, double& cursor,
                                           const ScreenRect& central, std::span<const OverlaySegment> overlays) {
    if (!w.open) return std::nullopt;
    const FrameMargins margins = window_frame_margins();
    // Consumed before Begin, where position and size can still be set; the button that raises it
    // is drawn after Begin and so acts one frame later.
    if (w.maximize_request) {
        w.maximize_request = false;
        w.placement_request = maximize_placement(central, margins);
    }
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoCollapse |
                             ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar |
                             ImGuiWindowFlags_NoScrollWithMouse;
    // ImGui takes the identity from "###" onward, so a changed title keeps the same window, with
    // its position and size.
    const std::string label = ui::to_toolkit(w.title) + "###plot_window" + std::to_string(w.id);
    // Null until the window has been drawn once; it then counts as neither maximized nor covered.
    const ImGuiWindow* before = ImGui::FindWindowByName(label.c_str());
    if (before)
        if (fills_area({before->Pos.x, before->Pos.y, before->Pos.x + before->Size.x, before->Pos.y + before->Size.y},
                       central))
            flags |= ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize;
    // Under other windows its body would be drawn for nobody: its curves wait until it shows again.
    w.covered = before && !w.placement_request && !w.maximize_request && hidden_last_frame(before);
    // Nor its frame: a software renderer fills every pixel of every window, seen or not.
    if (w.covered) {
        // A covered window still goes through Begin and End, which keeps it alive and in its place
        // in the stacking order.
        ImGui::SetNextWindowBgAlpha(0.0f);
        flags |= ImGuiWindowFlags_NoResize;
    }
    ImGui::SetNextWindowSize(ImVec2(kNewWindowSize[0], kNewWindowSize[1]), ImGuiCond_FirstUseEver);
    if (w.placement_request) {
        ImGui::SetNextWindowPos(ImVec2(w.placement_request->pos[0], w.placement_request->pos[1]), ImGuiCond_Always);
        if (w.placement_request->size) {
            const auto sz = *w.placement_request->size;  // inner size
            // A maximized window gets back the margins maximize_placement took off: in an area 800
            // wide with margins of 16, inner 784 becomes outer 800, which fills_area recognises on
            // the next frame.
            ImGui::SetNextWindowSize(ImVec2(sz[0] + margins.x, sz[1] + margins.y), ImGuiCond_Always);
            flags |= ImGuiWindowFlags_NoResize;
        }
        // Used once; kept, it would force the window back every frame and the user could not move
        // it.
        w.placement_request.reset();
    }
    ShownFrame out;
    // Begin reads the border size, so the style is needed only around that call. `covered` must
    // not change before the matching pop.
    if (w.covered) ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    const bool began = ImGui::Begin(label.c_str(), nullptr, flags);
    if (w.covered) ImGui::PopStyleVar();
    if (began && !w.covered) {
        ImGui::PushID(static_cast<int>(w.id));
        window_title_buttons(w.title, w.kind, w.open, w.maximize_request, w.fit_request);
        ImGui::Separator();
        plot_window_body(w, shown, cursor, overlays);
        ImGui::PopID();
    }
    ImGuiWindow* win = ImGui::GetCurrentWindow();
    ImVec2 pos = win->Pos, size = win->Size;
    // Kept inside the central area: a window pushed past its edges comes back next frame.
    const float cx0 = central[0], cy0 = central[1];
    // A window wider than the area would put the upper limit below the lower one, which std::clamp
    // does not allow. With an area from 0 to 800 and a width of 1000 the limit becomes 0, not
    // -200, and the window stays at the left edge.
    const float cx1 = std::max(central[2] - size.x, cx0), cy1 = std::max(central[3] - size.y, cy0);
    const ImVec2 kept(std::clamp(pos.x, cx0, cx1), std::clamp(pos.y, cy0, cy1));
    if (kept.x != pos.x || kept.y != pos.y) ImGui::SetWindowPos(kept);
    out.dragging = GImGui->MovingWindow == win;
    if (out.dragging && ImGui::IsMousePosValid()) {
        // Reported where the pointer takes the window, not where last frame's snap put it: a
        // window on an edge would otherwise snap onto that edge again and never leave it.
        const ImVec2 m = ImGui::GetIO().MousePos, off = GImGui->ActiveIdClickOffset;
        pos = ImVec2(std::clamp(m.x - off.x, cx0, cx1), std::clamp(m.y - off.y, cy0, cy1));
    }
    // Required even when Begin returned false.
    ImGui::End();
    out.outer = {pos.x, pos.y, pos.x + size.x, pos.y + size.y};
    return out;
}

void keep_above_central_windows() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    ImGuiWindow* self = ImGui::GetCurrentWindow();
    // Goes from the front down to this window, so only windows drawn above it are looked at.
    for (int i = g.Windows.Size - 1; i >= 0 && g.Windows[i] != self; --i) {
        // Matches the identity part of the label, the one show_plot_window builds, whatever the
        // visible title is.
        const std::string_view name = g.Windows[i]->Name;
        if (g.Windows[i]->Active && (name.find("###plot_window") != std::string_view::npos ||
                                     name.find("###gps_map_window") != std::string_view::npos)) {
            // One raise puts this window above all the others, and it reorders the list being
            // walked, so the loop ends here.
            ImGui::BringWindowToDisplayFront(self);
            return;
        }
    }
}

}  // namespace lum
