// The window carousel drawn over the central area, and the frame step that drives it.
#include "windows/frame/switcher_window.h"

#include <algorithm>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "map/map_window.h"
#include "platform/services.h"
#include "platform/painter.h"
#include "platform/ui.h"
#include "shell/theme.h"
#include "windows/frame/switcher.h"
#include "windows/frame/switcher_thumbs.h"

namespace lum {

namespace {

bool light_theme(Theme t) { return t == Theme::Light || t == Theme::Lab || t == Theme::Draft; }

ImVec2 v(Vec2f p) { return {p[0], p[1]}; }

// Through the one painter, which drops shapes the toolkit cannot draw.
void paint_thumbnail(ImDrawList* dl, const std::vector<ThumbShape>& shapes) {
    Painter painter(dl);
    for (const ThumbShape& s : shapes) {
        // Keeps a shape without points from reading points[0]; the kinds with two corners test the
        // count themselves.
        const PaintPoint at = s.points.empty() ? PaintPoint{0.0f, 0.0f} : s.points[0];
        switch (s.kind) {
            case ThumbShape::Kind::Polyline: painter.draw(paint_polyline(s.points, s.color, s.width)); break;
            case ThumbShape::Kind::Line:
                if (s.points.size() >= 2) painter.draw(paint_segment(s.points[0], s.points[1], s.color, s.width));
                break;
            case ThumbShape::Kind::Rect:
                if (s.points.size() >= 2) painter.draw(paint_rect(s.points[0], s.points[1], s.color, s.radius, true));
                break;
            case ThumbShape::Kind::Circle: painter.draw(paint_circle(at, s.radius, s.color, false, s.width)); break;
            case ThumbShape::Kind::Dot: painter.draw(paint_circle(at, s.radius, s.color, true)); break;
            case ThumbShape::Kind::Text:
                painter.draw(paint_text(at, s.centred ? TextAnchor::Centre : TextAnchor::TopLeft, TextFont::Proportional,
                                        s.size, s.color, s.text));
                break;
            case ThumbShape::Kind::Image:
                if (s.points.size() >= 2) painter.draw(paint_image(s.points[0], s.points[1], s.texture, s.color));
                break;
        }
    }
}

// Navigation keys of an open carousel; each flag is only ever set.
void popup_nav_keys(bool& next, bool& previous, bool& activate, bool& close) {
    // The single | makes both calls run; with || a press of the second key in the same frame would
    // stay unconsumed.
    if (ui::consume_key(ui::Key::Tab) | ui::consume_key(ui::Key::Right)) next = true;
    if (ui::consume_key(ui::Key::Tab, ui::ModShift) | ui::consume_key(ui::Key::Left)) previous = true;
    if (ui::consume_key(ui::Key::Enter)) activate = true;
    if (ui::consume_key(ui::Key::Escape)) close = true;
}

// Paints the carousel as one borderless toolkit window over r and reads the click on it. It closes
// nothing itself: it sets flags for finish_switcher, or moves app.switcher_index to another card.
void window_switcher(AppState& app, const SwitcherRect& r, SwitcherFlags& flags) {
    // The map is the entry after the last window: with three windows it is entry 3.
    std::size_t n = app.windows.size() + (app.map ? 1 : 0);
    const Palette& pal = current_palette();
    bool light = light_theme(app.theme);
    const Dataset* shown = app.shown();
    ImGui::SetNextWindowPos(ImVec2(r[0], r[1]));
    // Kept at 1 or more, because the toolkit reads a size of 0 as a request to fit the contents.
    ImGui::SetNextWindowSize(ImVec2(std::max(r[2] - r[0], 1.0f), std::max(r[3] - r[1], 1.0f)));
    ImGui::SetNextWindowFocus();
    ImGuiWindowFlags wf = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoMove |
                          ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav;
    // Both styles stay pushed until after End, and the PopStyleVar(2) there must match them
    // however Begin turns out.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    if (ImGui::Begin("##window_switcher", nullptr, wf)) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->AddRectFilled(ImVec2(r[0], r[1]), ImVec2(r[2], r[3]), IM_COL32(0, 0, 0, light ? 110 : 170));
        // Cards are painted in the order returned, later ones over earlier ones. The same list
        // serves the click test below, so a click is judged against the cards drawn in this frame.
        std::vector<SwitcherCard> cards = switcher_cards(n, app.switcher_angle, r);
        for (const SwitcherCard& c : cards) {
            float s = c.scale;
            dl->AddRectFilled(ImVec2(c.rect[0] + 7 * s, c.rect[1] + 9 * s), ImVec2(c.rect[2] + 7 * s, c.rect[3] + 9 * s),
                              IM_COL32(0, 0, 0, 70), 8.0f);
            auto q = card_face(c);
            dl->AddQuadFilled(v(q[0]), v(q[1]), v(q[2]), v(q[3]), ui::to_u32(pal[8]));
            bool front = c.d < 0.5f;
            dl->AddQuad(v(q[0]), v(q[1]), v(q[2]), v(q[3]), ui::to_u32(front ? pal[11] : pal[12]), front ? 2.0f : 1.0f);
            if (shown) {
                // Holds the shapes within the card; the last argument intersects this with the
                // clip already in force. It must be popped before the fade, which reaches 2 beyond
                // the card.
                dl->PushClipRect(ImVec2(c.rect[0], c.rect[1]), ImVec2(c.rect[2], c.rect[3]), true);
                const SwitcherRect inner{c.rect[0] + 6, c.rect[1] + 6, c.rect[2] - 6, c.rect[3] - 6};
                if (c.entry < app.windows.size())
                    paint_thumbnail(dl, switcher_thumbnail(app.windows[c.entry], *shown, app.cursor, inner, pal));
                else if (app.map)
                    draw_mini_track(*app.map, dl, c.rect);
                dl->PopClipRect();
            }
            // Painted last so that it covers the card's picture and border alike; an alpha of 0
            // skips it.
            if (std::uint8_t a = card_fade_alpha(c.d))
                dl->AddRectFilled(ImVec2(c.rect[0] - 2, c.rect[1] - 2), ImVec2(c.rect[2] + 2, c.rect[3] + 2),
                                  light ? IM_COL32(255, 255, 255, a) : IM_COL32(0, 0, 0, a), 4.0f);
        }
        std::string title = app.switcher_index < app.windows.size() ? app.windows[app.switcher_index].title
                                                                     : tr("Carte GPS", "GPS map");
        Vec2f anchor = switcher_title_anchor(r);
        auto centred = [&](ui::Font f, float size, float top, Rgba colour, const std::string& text) {
            // The converted string is both measured and drawn, so that the centring fits;
            // record_text gets the text as given.
            std::string t = ui::to_toolkit(text);
            ImFont* font = ui::font(f);
            ImVec2 ts = font->CalcTextSizeA(size, 1e9f, 0.0f, t.c_str());
            dl->AddText(font, size, ImVec2(anchor[0] - ts.x / 2, top), ui::to_u32(colour), t.c_str());
            ui::record_text(text, colour, true);
        };
        centred(ui::Font::Bold, 16.0f, anchor[1], Rgba{242, 245, 250, 255}, title);
        centred(ui::Font::Body, 11.5f, anchor[1] + 22.0f, Rgba{154, 164, 178, 255},
                tr("Tab / molette : parcourir · Entrée / clic : activer · Échap : fermer",
                   "Tab / wheel: browse · Enter / click: activate · Esc: close"));
        ImGui::SetCursorScreenPos(ImVec2(r[0], r[1]));
        ImGui::InvisibleButton("##switcher_layer", ImVec2(std::max(r[2] - r[0], 1.0f), std::max(r[3] - r[1], 1.0f)));
        if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
            ImVec2 m = ImGui::GetIO().MousePos;
            // A click beside the cards closes, one on the chosen card activates it, and one on
            // another card only makes that card the chosen one.
            std::optional<std::size_t> hit = switcher_hit(cards, {m.x, m.y});
            if (!hit)
                flags.close = true;
            else if (*hit == app.switcher_index)
                flags.activate = true;
            else
                app.switcher_index = *hit;
        }
    }
    // End is due even when Begin returned false.
    ImGui::End();
    ImGui::PopStyleVar(2);
}

}  // namespace

// The order matters: the toolkit's own list is cleared first, then input is gathered and the
// carousel drawn. finish_switcher comes last, also when nothing was drawn, so that flags set by a
// click reach it in the same frame.
void window_switcher_step(AppState& app) {
    // The toolkit opens a Ctrl+Tab window list of its own while the frame starts; the carousel
    // takes its place, so that list is dropped before it is drawn or moves the focus.
    GImGui->NavWindowingTarget = nullptr;
    GImGui->NavWindowingTargetAnim = nullptr;
    GImGui->NavWindowingToggleLayer = false;
    SwitcherInput in;
    in.ctrl_tab = ui::consume_key(ui::Key::Tab, ui::ModCtrl);
    // The press is consumed first and then dropped if ctrl_tab is set, so the two are never both
    // true.
    in.ctrl_shift_tab = ui::consume_key(ui::Key::Tab, ui::ModCtrl | ui::ModShift) && !in.ctrl_tab;
    const ImGuiIO& io = ImGui::GetIO();
    in.ctrl_down = io.KeyCtrl;
    in.dt = io.DeltaTime;
    // Tests the state from before this step's switcher_keys call; while the carousel is closed,
    // plain Tab, the arrows, Enter and Escape are not consumed here.
    if (app.switcher_open) {
        popup_nav_keys(in.next, in.previous, in.activate, in.close);
        in.wheel = io.MouseWheel;
    }
    SwitcherFlags flags;
    if (switcher_keys(app, in, flags)) {
        if (flags.repaint) platform::request_repaint_after(0.0);
        SwitcherRect r;
        if (app.central_rect) {
            r = *app.central_rect;
        } else {
            ImVec2 d = io.DisplaySize;
            r = {0.0f, 0.0f, d.x, d.y};
        }
        window_switcher(app, r, flags);
    }
    SwitcherFront front = finish_switcher(app, flags);
    // The toolkit takes a window's identity from ### onwards, so the name matches whatever title
    // stands before it. This comes after the carousel's own focus request and so overrides it.
    if (front.window_id) ImGui::SetWindowFocus(("###plot_window" + std::to_string(*front.window_id)).c_str());
    if (front.map_id) ImGui::SetWindowFocus(("###gps_map_window" + std::to_string(*front.map_id)).c_str());
}

}  // namespace lum
