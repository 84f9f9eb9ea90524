/*
 * Draws labels and widgets through the toolkit and, while recording is on, keeps a copy of what
 * was drawn for code that searches it. Text goes through to_toolkit, which shortens very long text
 * and swaps mapped emoji for private-use characters, while the record keeps the caller's original
 * wording. A widget is drawn first and recorded right after, because the record reads the
 * rectangle of the toolkit's last item. The recording switch, the record and the set of consumed
 * keys are globals shared by these functions; the record grows until clear_record, and the
 * consumed keys last until begin_frame_keys.
 */
#include "platform/ui.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>

#include <GLFW/glfw3.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "base/utf8.h"

namespace lum::ui {

namespace {

// Every code point above U+FFFF that a label of the program uses; the position gives the
// private-use stand-in. Append only: the order is the atlas order.
const std::vector<char32_t> kMapped = {
    0x1F30A, 0x1F310, 0x1F313, 0x1F39B, 0x1F3A0, 0x1F3AC, 0x1F3AF, 0x1F3C1, 0x1F446, 0x1F4BE, 0x1F4C2,
    0x1F4C8, 0x1F4C9, 0x1F4CA, 0x1F4CF, 0x1F4D0, 0x1F4D6, 0x1F4E1, 0x1F4F6, 0x1F50D, 0x1F50E, 0x1F511,
    0x1F517, 0x1F522, 0x1F550, 0x1F5B1, 0x1F5D1, 0x1F5D4, 0x1F5FA, 0x1F697, 0x1F9CA, 0x1F9EE,
};

bool g_recording = false;
FrameRecord g_record;
// One bit per toolkit key index, set by consume_key. key_pressed checks an index against the size
// of 512 before it reads a bit.
std::bitset<512> g_consumed;

// "Name##tab3" gives "Name", and a label that begins with "##" gives an empty text. The result
// points into the caller's text, so it must be copied to outlive it.
std::string_view visible_part(std::string_view label) {
    std::size_t p = label.find("##");
    return p == std::string_view::npos ? label : label.substr(0, p);
}

// Must follow the widget before another item is submitted: the rectangle is that of the toolkit's
// last item, whatever the label passed here says.
void push_item(std::string_view kind, std::string_view label, bool clicked, bool enabled, bool selected) {
    if (!g_recording) return;
    ItemRecord r;
    r.kind = std::string(kind);
    r.label = std::string(visible_part(label));
    r.id = std::string(label);
    r.min = ImGui::GetItemRectMin();
    r.max = ImGui::GetItemRectMax();
    r.clicked = clicked;
    // Also disabled inside a disabled group.
    r.enabled = enabled && (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0;
    r.selected = selected;
    g_record.items.push_back(std::move(r));
}

// The hook runs before the text is stored, so when it throws, the text is missing from the record.
// The position is the top left corner of the last item, which is why the labels below draw first
// and call this afterwards.
void push_text(std::string_view text, Rgba color, bool has_color) {
    if (!g_recording) return;
    if (g_text_recorded != nullptr) g_text_recorded(text);
    g_record.texts.push_back(TextRecord{std::string(text), color, has_color, ImGui::GetItemRectMin()});
}

int glfw_key(Key k) {
    switch (k) {
        case Key::Left: return GLFW_KEY_LEFT;
        case Key::Right: return GLFW_KEY_RIGHT;
        case Key::Up: return GLFW_KEY_UP;
        case Key::Down: return GLFW_KEY_DOWN;
        case Key::Enter: return GLFW_KEY_ENTER;
        case Key::Escape: return GLFW_KEY_ESCAPE;
        case Key::Insert: return GLFW_KEY_INSERT;
        case Key::Home: return GLFW_KEY_HOME;
        case Key::End: return GLFW_KEY_END;
        case Key::Tab: return GLFW_KEY_TAB;
        case Key::Plus: return GLFW_KEY_KP_ADD;
        case Key::Minus: return GLFW_KEY_MINUS;
        case Key::Equal: return GLFW_KEY_EQUAL;
        case Key::Delete: return GLFW_KEY_DELETE;
        case Key::Backspace: return GLFW_KEY_BACKSPACE;
        case Key::PageUp: return GLFW_KEY_PAGE_UP;
        case Key::PageDown: return GLFW_KEY_PAGE_DOWN;
        // Letters follow one another in both enumerations, so the distance from A carries over: D
        // is 3 after A and gives GLFW_KEY_A + 3. PageUp and PageDown come after Z in Key and need
        // their own cases above; a new key that is not a letter needs one too.
        default: return GLFW_KEY_A + (int(k) - int(Key::A));
    }
}

// The match is exact both ways: a modifier held but not asked for fails just as a missing one
// does, so Ctrl+S does not count as a plain S.
bool mods_match(std::uint8_t mods) {
    const ImGuiIO& io = ImGui::GetIO();
    return io.KeyCtrl == bool(mods & ModCtrl) && io.KeyShift == bool(mods & ModShift) &&
           io.KeyAlt == bool(mods & ModAlt);
}

// The toolkit reserves vertices for every byte of a line it draws, however little of it shows:
// a text longer than this is cut before it is handed over. An item's hidden identifier (from
// "##") is kept when it is short, so the item stays the same item.
constexpr std::size_t kMaxDrawnTextBytes = 4096;

// The visible part and the part from "##" on are limited separately, so a long visible text does
// not push the identifier out. Without "##", the first substr takes the whole text and nothing is
// appended.
std::string shortened_for_drawing(std::string_view text) {
    const std::size_t hidden = text.find("##");
    std::string shown(text.substr(0, hidden));
    if (cut_utf8(shown, kMaxDrawnTextBytes)) shown += "…";
    if (hidden != std::string_view::npos) {
        std::string id(text.substr(hidden));
        if (cut_utf8(id, kMaxDrawnTextBytes)) id += "…";
        shown += id;
    }
    return shown;
}

std::string with_private_use_emoji(std::string_view text) {
    // In UTF-8 the code points above U+FFFF start with a byte of 0xF0 or more, so text without
    // such a byte is copied without decoding.
    bool any = std::any_of(text.begin(), text.end(), [](char c) { return (unsigned char)c >= 0xF0; });
    if (!any) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = (unsigned char)text[i];
        // The size test keeps the three following bytes inside the text; a sequence cut off at the
        // end falls through and is copied as it stands. As an example, F0 9F 8C 8A gives 0x1F000 +
        // 0x300 + 0x0A = 0x1F30A, the first entry of kMapped, and so becomes 0xE000.
        if (c >= 0xF0 && c < 0xF8 && i + 3 < text.size()) {
            char32_t cp = (char32_t(c & 0x07) << 18) | (char32_t((unsigned char)text[i + 1] & 0x3F) << 12) |
                          (char32_t((unsigned char)text[i + 2] & 0x3F) << 6) |
                          char32_t((unsigned char)text[i + 3] & 0x3F);
            ImWchar pua = private_use_for(cp);
            if (pua != 0) {
                append_utf8(out, pua);
                i += 4;
                continue;
            }
        }
        // An unmapped character is copied one byte at a time. Its continuation bytes are below
        // 0xC0, so none of them is mistaken for the start of another sequence.
        out += text[i];
        ++i;
    }
    return out;
}

}  // namespace

// The limit counts the bytes of the whole text, hidden identifier included. Shortening comes
// first, so that the emoji pass walks the shortened text and not the full one.
std::string to_toolkit(std::string_view text) {
    if (text.size() > kMaxDrawnTextBytes) return with_private_use_emoji(shortened_for_drawing(text));
    return with_private_use_emoji(text);
}

ImWchar private_use_for(char32_t cp) {
    auto it = std::find(kMapped.begin(), kMapped.end(), cp);
    return it == kMapped.end() ? 0 : ImWchar(kPrivateUseBase + (it - kMapped.begin()));
}

const std::vector<char32_t>& mapped_code_points() { return kMapped; }

// Switching leaves the record's content alone; clear_record empties it.
void set_recording(bool on) { g_recording = on; }
bool recording() { return g_recording; }
FrameRecord& record() { return g_record; }
void clear_record() { g_record = FrameRecord{}; }
void record_text(std::string_view text, Rgba color, bool has_color) { push_text(text, color, has_color); }

// The area holds left, top, right and bottom in x, y, z and w. The size is kept at 1 or more for
// an empty area, and the minimum is lowered to the area so that it never exceeds the maximum: a
// minimum width of 400 in an area 300 wide becomes 300.
void fit_next_window(ImVec4 area, ImVec2 min_size) {
    const float w = std::max(1.0f, area.z - area.x), h = std::max(1.0f, area.w - area.y);
    ImGui::SetNextWindowSizeConstraints(ImVec2(std::min(min_size.x, w), std::min(min_size.y, h)), ImVec2(w, h));
}

void keep_window_inside(ImVec4 area) {
    const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
    // The right edge is applied first and the left edge last, so a window wider than the area
    // lines up with its left side. In an area from 0 to 800, a window 200 wide at 700 moves to
    // 600, while one 900 wide goes to 0 and not to -100. The next line does the same for the
    // height.
    const float x = std::max(area.x, std::min(pos.x, area.z - size.x));
    const float y = std::max(area.y, std::min(pos.y, area.w - size.y));
    if (x != pos.x || y != pos.y) ImGui::SetWindowPos(ImVec2(x, y));
}

bool content_fit_pending() {
    const ImGuiContext& g = *GImGui;
    for (const ImGuiWindow* w : g.Windows) {
        // Windows not drawn in this frame, or collapsed, have no fresh content extent to compare.
        if (!w->Active || w->Collapsed) continue;
        const bool always = (w->Flags & ImGuiWindowFlags_AlwaysAutoResize) != 0;
        const bool fit_x = always || w->AutoFitFramesX > 0, fit_y = always || w->AutoFitFramesY > 0;
        if (!fit_x && !fit_y) continue;
        // The content size the toolkit fits the window to in the next frame, measured as it does.
        const auto next = [](float explicit_size, float max_pos, float ideal_pos, float start) {
            // An explicitly set content size wins over the measured one; zero means none was set
            // for that axis.
            return explicit_size != 0.0f ? explicit_size : IM_FLOOR(std::max(max_pos, ideal_pos) - start);
        };
        const float x = next(w->ContentSizeExplicit.x, w->DC.CursorMaxPos.x, w->DC.IdealMaxPos.x, w->DC.CursorStartPos.x);
        const float y = next(w->ContentSizeExplicit.y, w->DC.CursorMaxPos.y, w->DC.IdealMaxPos.y, w->DC.CursorStartPos.y);
        // An axis counts just when the window is fitted along it. The half unit of tolerance keeps
        // rounding differences from asking for another frame.
        if ((fit_x && std::abs(x - w->ContentSizeIdeal.x) > 0.5f) || (fit_y && std::abs(y - w->ContentSizeIdeal.y) > 0.5f))
            return true;
    }
    return false;
}

// Unlike push_text, this takes the place from the caller and does not call g_text_recorded.
// Without a current window the clip rectangle keeps its unbounded defaults.
void record_text_at(std::string_view text, Rgba color, ImVec2 pos, ImVec2 size) {
    if (!g_recording) return;
    TextRecord r{std::string(text), color, true, pos, size};
    if (ImGui::GetCurrentContext() && ImGui::GetCurrentContext()->CurrentWindow) {
        const ImDrawList* dl = ImGui::GetWindowDrawList();
        r.clip_min = dl->GetClipRectMin();
        r.clip_max = dl->GetClipRectMax();
    }
    g_record.texts.push_back(std::move(r));
}

// Our colours are premultiplied by their alpha; the toolkit's renderer blends straight alpha,
// so a translucent colour handed over as it is would be darkened twice.
Rgba straight_alpha(Rgba c) {
    if (c.a == 255) return c;
    // Nothing can be recovered from a fully transparent colour, and the division below needs an
    // alpha other than zero.
    if (c.a == 0) return Rgba{0, 0, 0, 0};
    const unsigned a = c.a;
    // Adding half of the alpha rounds to the nearest value: 64 at alpha 128 gives (16320 + 64) /
    // 128 = 128. The cap at 255 covers a channel larger than its alpha, which a premultiplied
    // colour should not have.
    auto u = [a](std::uint8_t v) { return static_cast<std::uint8_t>(std::min(255u, (unsigned(v) * 255u + a / 2) / a)); };
    return Rgba{u(c.r), u(c.g), u(c.b), c.a};
}

ImU32 to_u32(Rgba c) {
    const Rgba s = straight_alpha(c);
    return IM_COL32(s.r, s.g, s.b, s.a);
}
ImVec4 to_vec4(Rgba c) {
    const Rgba s = straight_alpha(c);
    return ImVec4(s.r / 255.0f, s.g / 255.0f, s.b / 255.0f, s.a / 255.0f);
}

void push_font(Font f) { ImGui::PushFont(font(f)); }
void pop_font() { ImGui::PopFont(); }

bool button(std::string_view label, bool enabled) {
    ImGui::BeginDisabled(!enabled);
    bool clicked = ImGui::Button(to_toolkit(label).c_str());
    ImGui::EndDisabled();
    // EndDisabled has already restored the item flags here, so `enabled` carries the button's own
    // state and the flags checked in push_item carry that of a surrounding group.
    push_item("button", label, clicked, enabled, false);
    return clicked && enabled;
}

bool small_button(std::string_view label, bool enabled) {
    ImGui::BeginDisabled(!enabled);
    // Just the resting background is made transparent; the hovered and pressed colours still show.
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
    bool clicked = ImGui::SmallButton(to_toolkit(label).c_str());
    ImGui::PopStyleColor();
    ImGui::EndDisabled();
    push_item("small_button", label, clicked, enabled, false);
    return clicked && enabled;
}

bool selectable(std::string_view label, bool selected, bool enabled) {
    std::string t = to_toolkit(label);
    // A selectable of zero width would stretch over the rest of the line, so it is given the size
    // of its text. The last argument leaves the part from "##" on out of the measure.
    ImVec2 size = ImGui::CalcTextSize(t.c_str(), nullptr, true);
    ImGui::BeginDisabled(!enabled);
    bool clicked = ImGui::Selectable(t.c_str(), selected, ImGuiSelectableFlags_None, size);
    ImGui::EndDisabled();
    push_item("selectable", label, clicked, enabled, selected);
    return clicked && enabled;
}

bool selectable_dbl(std::string_view label, bool selected, bool* double_clicked) {
    std::string t = to_toolkit(label);
    ImVec2 size = ImGui::CalcTextSize(t.c_str(), nullptr, true);
    // The flag makes the selectable report the second press of a double click as well; without it
    // `dbl` could miss that press. `double_clicked` is written on each call, so it is false in a
    // frame without a click.
    bool clicked = ImGui::Selectable(t.c_str(), selected, ImGuiSelectableFlags_AllowDoubleClick, size);
    bool dbl = clicked && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    if (double_clicked) *double_clicked = dbl;
    push_item("selectable", label, clicked, true, selected);
    return clicked;
}

bool menu_item(std::string_view label, bool enabled, bool selected) {
    bool clicked = ImGui::MenuItem(to_toolkit(label).c_str(), nullptr, selected, enabled);
    push_item("menu_item", label, clicked, enabled, selected);
    return clicked && enabled;
}

bool begin_menu(std::string_view label, bool enabled) {
    std::string t = to_toolkit(label);
    // The place and size are taken before BeginMenu, since afterwards an open menu's popup is the
    // current window. The caller must call end_menu just when this returns true.
    ImVec2 pos = ImGui::GetCursorScreenPos();
    ImVec2 size = ImGui::CalcTextSize(t.c_str(), nullptr, true);
    bool open = ImGui::BeginMenu(t.c_str(), enabled);
    if (!open) {
        push_item("menu", label, false, enabled, false);
    } else if (g_recording) {
        // The open menu made its popup the current window, so the item's rectangle is ours to give.
        push_item("menu", label, true, enabled, true);
        // push_item has just appended this entry, so back() is the menu's own; its rectangle is
        // replaced by the one measured above.
        g_record.items.back().min = pos;
        g_record.items.back().max = ImVec2(pos.x + size.x + ImGui::GetStyle().ItemSpacing.x, pos.y + size.y);
    }
    return open;
}

void end_menu() { ImGui::EndMenu(); }

bool checkbox(std::string_view label, bool* value) {
    bool changed = ImGui::Checkbox(to_toolkit(label).c_str(), value);
    // The value is read after the toolkit has had the chance to flip it, so the record shows the
    // new state in the frame of the click.
    push_item("checkbox", label, changed, true, *value);
    return changed;
}

bool input_text(std::string_view id, std::string& text, float width, bool focus, bool* deactivated,
                std::string_view hint) {
    // The focus request applies to the next widget, so it has to come before the field.
    if (focus) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(width);
    std::string tid = to_toolkit(id);
    bool changed = hint.empty() ? ImGui::InputText(tid.c_str(), &text)
                                : ImGui::InputTextWithHint(tid.c_str(), to_toolkit(hint).c_str(), &text);
    // Asks about the last item, so it has to stay directly behind the field. The record's
    // `selected` then tells whether the field is being edited.
    if (deactivated) *deactivated = ImGui::IsItemDeactivated();
    push_item("input", id, changed, true, ImGui::IsItemActive());
    return changed;
}

void label(std::string_view text) {
    std::string t = to_toolkit(text);
    // The text is not a format string, so percent signs are drawn as they are.
    ImGui::TextUnformatted(t.c_str(), t.c_str() + t.size());
    push_text(text, {}, false);
}

void label_colored(Rgba color, std::string_view text) {
    std::string t = to_toolkit(text);
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(color));
    ImGui::TextUnformatted(t.c_str(), t.c_str() + t.size());
    ImGui::PopStyleColor();
    push_text(text, color, true);
}

// label_colored records the text while the font is still pushed. A g_text_recorded hook that
// throws there leaves the font on the toolkit's stack, one of those that unwind_toolkit_stacks
// pops.
void label_font(Font f, Rgba color, std::string_view text) {
    push_font(f);
    label_colored(color, text);
    pop_font();
}

void label_dimmed(std::string_view text) {
    std::string t = to_toolkit(text);
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextUnformatted(t.c_str(), t.c_str() + t.size());
    ImGui::PopStyleColor();
    push_text(text, {}, false);
}

void dot(Rgba color) {
    ImVec2 p = ImGui::GetCursorScreenPos();
    float h = ImGui::GetTextLineHeight();
    ImVec2 size(10.0f, std::max(10.0f, h));
    // The dummy item reserves the space and moves the cursor, so the position was read before it.
    // The area is as high as a text line, at least 10, which centres the dot on the text beside
    // it: a line of 16 puts it 8 down.
    ImGui::Dummy(size);
    if (ImGui::IsItemVisible()) {
        ImVec2 c(p.x + 5.0f, p.y + size.y * 0.5f);
        ImGui::GetWindowDrawList()->AddCircleFilled(c, 4.0f, to_u32(color), 12);
    }
}

void hover_text(std::string_view text) {
    // Disabled items count too, so that the reason why a button is greyed out can be read.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        // Wrapped, so that a long explanation stays inside the window instead of running off it.
        std::string t = to_toolkit(text);
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(ImGui::GetFontSize() * 40.0f);
        ImGui::TextUnformatted(t.c_str());
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
    // Goes to the newest recorded item, whether hovered or not, while the hover test above looks
    // at the toolkit's last item. Both are the same when this directly follows a widget that
    // records itself; plain labels add no item to the record.
    if (g_recording && !g_record.items.empty()) g_record.items.back().hover = std::string(text);
}

// True in the frame the button goes down over the item, not when it is released.
bool last_item_clicked() { return ImGui::IsItemClicked(ImGuiMouseButton_Left); }

void record_last_item(std::string_view kind, std::string_view label, bool clicked, bool enabled, bool selected) {
    push_item(kind, label, clicked, enabled, selected);
}

bool radio(std::string_view id, bool active) {
    const bool clicked = ImGui::RadioButton(to_toolkit(id).c_str(), active);
    push_item("radio", id, clicked, true, active);
    return clicked;
}

bool begin_combo(std::string_view id, std::string_view preview, float width) {
    ImGui::SetNextItemWidth(width);
    const bool open = ImGui::BeginCombo(to_toolkit(id).c_str(), to_toolkit(preview).c_str(), ImGuiComboFlags_HeightLarge);
    // For a combo, `clicked` in the record means that its list is open, and it stays true in each
    // frame while it is.
    push_item("combo", id, open, true, false);
    // The preview is stored as the hover text, so a hover_text call after this replaces it.
    if (recording()) record().items.back().hover = std::string(preview);
    return open;
}

bool begin_combo_as(std::string_view record_label, std::string_view id, std::string_view preview, float width,
                    ImGuiComboFlags flags) {
    ImGui::SetNextItemWidth(width);
    // Once open, the popup is the last item: the box's rectangle is taken from the layout.
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // Has to stand between SetNextItemWidth and BeginCombo, which uses up the requested width.
    const float w = ImGui::CalcItemWidth();
    const bool open = ImGui::BeginCombo(std::string(id).c_str(), to_toolkit(preview).c_str(), flags);
    if (g_recording) {
        ItemRecord r;
        r.kind = "combo";
        r.label = std::string(record_label);
        r.id = std::string(id);
        r.min = p;
        r.max = ImVec2(p.x + w, p.y + ImGui::GetFrameHeight());
        g_record.items.push_back(std::move(r));
    }
    return open;
}

void end_combo() { ImGui::EndCombo(); }

bool slider_double(std::string_view id, double* value, double lo, double hi, const char* format, float width) {
    ImGui::SetNextItemWidth(width);
    // The clamp flag also holds values typed into the slider to the range from lo to hi.
    const bool changed = ImGui::SliderScalar(to_toolkit(id).c_str(), ImGuiDataType_Double, value, &lo, &hi, format,
                                             ImGuiSliderFlags_AlwaysClamp);
    push_item("slider", id, changed, true, false);
    return changed;
}

bool drag_double(std::string_view id, double* value, float speed, double lo, double hi, const char* format, float width) {
    ImGui::SetNextItemWidth(width);
    const bool changed = ImGui::DragScalar(to_toolkit(id).c_str(), ImGuiDataType_Double, value, speed, &lo, &hi, format,
                                           ImGuiSliderFlags_AlwaysClamp);
    push_item("drag", id, changed, true, false);
    return changed;
}

void spinner() {
    const float r = ImGui::GetTextLineHeight() * 0.4f;
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // The radius is 0.4 of the line height, so 2.5 radii make the area as wide as it is high and
    // the arc sits in its middle.
    ImGui::Dummy(ImVec2(r * 2.5f, ImGui::GetTextLineHeight()));
    if (ImGui::IsItemVisible()) {
        const ImVec2 c(p.x + r * 1.25f, p.y + ImGui::GetTextLineHeight() * 0.5f);
        // The angle comes from the clock, at 6 radians a second or about one turn in 1.05 seconds,
        // so no state is kept between frames. The arc covers 4.2 radians, roughly two thirds of a
        // circle.
        const float a0 = static_cast<float>(ImGui::GetTime() * 6.0);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->PathArcTo(c, r, a0, a0 + 4.2f, 16);
        dl->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 2.0f);
    }
    push_text("⏳", {}, false);
}

void label_wrapped(std::string_view text, bool dimmed) {
    const std::string t = to_toolkit(text);
    if (dimmed) ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    // Zero means wrapping at the right edge of the window's content.
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(t.c_str(), t.c_str() + t.size());
    ImGui::PopTextWrapPos();
    if (dimmed) ImGui::PopStyleColor();
    push_text(text, {}, false);
}

void separator() { ImGui::Separator(); }

void separator_vertical() {
    ImGui::SameLine();
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine();
}

namespace {
// The content region is relative to the window, so its position is added to compare with the
// cursor in screen coordinates. Call it after SameLine, when the cursor stands where the next item
// would start.
bool fits_in_row(float width) {
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    return ImGui::GetCursorScreenPos().x + width <= right;
}
}  // namespace

void next_in_row(float next_width) {
    ImGui::SameLine();
    // With the right edge at 500 and the cursor at 420, an item 90 wide would end at 510, so
    // NewLine takes back the SameLine above.
    if (!fits_in_row(next_width)) ImGui::NewLine();
}

// The room asked for includes the separator and a gap on each side of it: with a spacing of 8, a
// group 100 wide needs 117. When the group wraps, no separator is drawn, so none is left hanging
// at the end of a row.
void next_group_in_row(float next_width) {
    ImGui::SameLine();
    // The separator and the spacing after it come before the group.
    if (!fits_in_row(next_width + 2.0f * ImGui::GetStyle().ItemSpacing.x + 1.0f)) {
        ImGui::NewLine();
        return;
    }
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine();
}

void same_line(float spacing) { ImGui::SameLine(0.0f, spacing); }

void spacing(float points) { ImGui::Dummy(ImVec2(0.0f, points)); }

int key_index(Key k) { return glfw_key(k); }

// A held key counts again at the toolkit's repeat rate. Plus is also accepted as Shift with
// Equals, and Enter from the keypad, both looked at when the key's own index shows no press.
bool key_pressed(Key k, std::uint8_t mods) {
    int idx = glfw_key(k);
    if (idx < 0 || idx >= 512 || g_consumed.test(std::size_t(idx))) return false;
    bool down = ImGui::IsKeyPressed(idx, true);
    if (!down && k == Key::Plus) down = ImGui::IsKeyPressed(GLFW_KEY_EQUAL, true) && ImGui::GetIO().KeyShift;
    if (!down && k == Key::Enter) down = ImGui::IsKeyPressed(GLFW_KEY_KP_ENTER, true);
    if (!down) return false;
    // Plus typed as Shift+Equals counts as Plus without modifiers.
    std::uint8_t want = mods;
    // Shift is part of typing Plus this way, so it is added to the expected modifiers: Plus with
    // ModCtrl then needs Ctrl+Shift+Equals, while the keypad key needs Ctrl alone.
    if (k == Key::Plus && !ImGui::IsKeyPressed(idx, true)) want |= ModShift;
    return mods_match(want);
}

bool consume_key(Key k, std::uint8_t mods) {
    if (!key_pressed(k, mods)) return false;
    // The mark goes on the key's own index even when the press came from its alternative.
    // key_pressed tests that index first, so both ways of typing the key are hidden from later
    // checks for it.
    g_consumed.set(std::size_t(glfw_key(k)));
    return true;
}

// Without this reset, a key consumed once would stay hidden in the frames that follow.
void begin_frame_keys() { g_consumed.reset(); }

}  // namespace lum::ui
