#pragma once
// The thin layer through which every label and widget call of the program passes.
//
// Why: the toolkit decodes 16-bit characters only, so the emoji above U+FFFF that start many
// labels are mapped to private-use code points whose glyphs the font atlas holds (fonts.h).
// Callers keep writing the labels exactly as users read them. And since the toolkit has no
// test hooks, this layer can record every item it draws (label, identity, rectangle, enabled,
// clicked, selected, hover text) and every text, which the headless harness (gui_harness.h)
// searches.
//
// Use:
//   if (ui::button(tr("Ouvrir", "Open"))) ...
//   ui::hover_text(tr("…", "…"));          // attaches to the last item
//   ui::label_colored(red, message);
//   if (ui::begin_menu("File")) { if (ui::menu_item("Quit")) ...; ui::end_menu(); }
// A label may carry a hidden identity suffix as in the toolkit ("Name##tab3"); the record keeps
// the visible part in `label` and the whole text in `id`.

#include <array>
#include <cfloat>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "base/paint_shapes.h"
#include "base/rgba.h"

namespace lum::ui {

// ---- Emoji mapping ----

// The text as handed to the toolkit: code points above U+FFFF that the atlas knows become
// their private-use stand-ins; other text is returned unchanged.
std::string to_toolkit(std::string_view text);
// The private-use stand-in of a code point above U+FFFF, or 0 when it has none.
ImWchar private_use_for(char32_t cp);
// Every mapped code point, in private-use order (the glyph builder walks it).
const std::vector<char32_t>& mapped_code_points();
inline constexpr ImWchar kPrivateUseBase = 0xE000;

// ---- Record for tests ----

struct ItemRecord {
    std::string kind;   // "button", "selectable", "menu", "menu_item", "checkbox", "input", ...
    std::string label;  // visible label as written by the caller
    std::string id;     // label with its identity suffix
    ImVec2 min{0, 0};
    ImVec2 max{0, 0};
    bool enabled = true;
    bool clicked = false;
    bool selected = false;
    std::string hover;  // hover text attached to the item
    ImVec2 center() const { return {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f}; }
};

struct TextRecord {
    std::string text;
    Rgba color;
    bool has_color = false;
    ImVec2 pos{0, 0};
    ImVec2 size{0, 0};  // known for texts painted at a place of their own (record_text_at)
    // The clip rectangle it was painted under (record_text_at): what of it shows.
    ImVec2 clip_min{-FLT_MAX, -FLT_MAX}, clip_max{FLT_MAX, FLT_MAX};
};

struct FrameRecord {
    std::vector<ItemRecord> items;
    std::vector<TextRecord> texts;
    std::vector<PaintShape> shapes;  // what the painter drew (platform/painter.h)
    // Beside each shape, the clip rectangle (min x, min y, max x, max y) it was painted under.
    std::vector<std::array<float, 4>> shape_clips;
};

// Recording is off in the program and on in the harness.
void set_recording(bool on);
bool recording();
FrameRecord& record();
void clear_record();
// Adds a text drawn by other means (painted in a plot, ...), so tests see it too.
void record_text(std::string_view text, Rgba color = {}, bool has_color = false);
// A text painted straight into a draw list, with the rectangle it covers.
void record_text_at(std::string_view text, Rgba color, ImVec2 pos, ImVec2 size);
// Tests: called with each text as it is recorded, where the code that drew it still holds what it
// pushed (a font, a colour, a child window); what it throws leaves from there.
inline void (*g_text_recorded)(std::string_view text) = nullptr;

// Before Begin: the next window is never larger than `area` (a side panel may narrow it) nor, where
// the area has room, smaller than `min_size`.
void fit_next_window(ImVec4 area, ImVec2 min_size);
// Moves the current window back inside `area` (x0, y0, x1, y1) when it has left it.
void keep_window_inside(ImVec4 area);
// A window sized to its content is fitted to what the frame before drew: whether one drawn in
// this frame (all windows ended) holds content of another size than it was fitted to, so that
// the next frame gives it another size. Content that a worker's answer filled in is then still
// cut until a frame follows.
bool content_fit_pending();

// ---- Colours and fonts ----

// Our premultiplied colours in the toolkit's straight-alpha form.
Rgba straight_alpha(Rgba c);
ImU32 to_u32(Rgba c);
ImVec4 to_vec4(Rgba c);

enum class Font : std::uint8_t { Body, Bold, Heading, Small, Mono };
// Falls back to the toolkit's current font when the atlas was built without ours.
ImFont* font(Font f);
void push_font(Font f);
void pop_font();

// ---- Widgets ----

bool button(std::string_view label, bool enabled = true);
// A small button without frame ("×").
bool small_button(std::string_view label, bool enabled = true);
// A toggle drawn selected when current; also the entries of exclusive choices.
bool selectable(std::string_view label, bool selected, bool enabled = true);
// `double_clicked` receives whether this frame's click was a double-click.
bool selectable_dbl(std::string_view label, bool selected, bool* double_clicked);
bool menu_item(std::string_view label, bool enabled = true, bool selected = false);
bool begin_menu(std::string_view label, bool enabled = true);
void end_menu();
bool checkbox(std::string_view label, bool* value);
// A single-line text field; returns true when the text changed. `deactivated` receives whether
// it lost the keyboard focus in this frame; `focus` asks for the focus once.
bool input_text(std::string_view id, std::string& text, float width, bool focus = false,
                bool* deactivated = nullptr, std::string_view hint = {});

void label(std::string_view text);
void label_colored(Rgba color, std::string_view text);
void label_font(Font f, Rgba color, std::string_view text);
void label_dimmed(std::string_view text);
// A filled circle of radius 4 centred in a 10 × 10 area that does not react to clicks.
void dot(Rgba color);

// Hover text of the last item (shown while hovered, always recorded).
void hover_text(std::string_view text);
// True when the last item was clicked; for items drawn by other means (labels that act).
bool last_item_clicked();
// Records the last toolkit item under `kind`/`label` (for widgets drawn directly).
void record_last_item(std::string_view kind, std::string_view label, bool clicked, bool enabled = true,
                      bool selected = false);

// Widgets of choices and numbers; each records itself under its kind and id.
bool radio(std::string_view id, bool active);  // "radio"; true when clicked
// "combo": the closed box shows `preview`; between begin (true while open) and end_combo,
// entries are selectables.
bool begin_combo(std::string_view id, std::string_view preview, float width);
// The same under the toolkit id `id` (hidden, "##…"), recorded under `record_label` over the closed
// box as laid out, with the toolkit's combo `flags`.
bool begin_combo_as(std::string_view record_label, std::string_view id, std::string_view preview, float width,
                    ImGuiComboFlags flags = 0);
void end_combo();
bool slider_double(std::string_view id, double* value, double lo, double hi, const char* format, float width);  // "slider"
bool drag_double(std::string_view id, double* value, float speed, double lo, double hi, const char* format,
                 float width);  // "drag"
// A small turning arc for work in progress; records the text "⏳".
void spinner();
// Text wrapped at the window's width.
void label_wrapped(std::string_view text, bool dimmed = false);

void separator();           // in a vertical layout
void separator_vertical();  // between items of a row
// The next item of a row that wraps: on the same line when `next_width` still fits before the
// window's right edge, else at the start of the next line.
void next_in_row(float next_width);
// Between groups of a row that wraps: a vertical separator, or a new line when the next group
// (`next_width` wide) would not fit.
void next_group_in_row(float next_width);
void same_line(float spacing = -1.0f);
void spacing(float points);  // vertical space

// ---- Keys ----

enum class Key : std::uint8_t {
    Left, Right, Up, Down, Enter, Escape, Insert, Home, End, Tab, Plus, Minus, Equal, Delete, Backspace,
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    PageUp, PageDown
};
enum Mods : std::uint8_t { ModNone = 0, ModCtrl = 1, ModShift = 2, ModAlt = 4 };

// The key was pressed in this frame with exactly these modifiers and was not consumed yet.
bool key_pressed(Key k, std::uint8_t mods = ModNone);
// As key_pressed, and removes the press so that later checks in this frame do not see it.
bool consume_key(Key k, std::uint8_t mods = ModNone);
// The toolkit's key index of a key (what the backend writes into KeysDown).
int key_index(Key k);
// Forgets this frame's consumed keys; called by the runner and the harness at each frame start.
void begin_frame_keys();

}  // namespace lum::ui
