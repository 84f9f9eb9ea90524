/*
 * Runs UI code in tests without a window, feeding it made-up input and keeping a record of what
 * each frame showed. Input calls change the toolkit's state or queue events, frame consumes them
 * while running the given body, and the lookups search the record of the last frame, so at least
 * one frame must run before anything can be found or clicked. Mouse buttons take one of two
 * routes: straight into the toolkit's io, or, once set_frame_seconds has been called, as timed
 * events through the platform's mouse queue. The harness also replaces process-wide services while
 * it lives.
 */
#include "platform/gui_harness.h"

#include <iterator>

#include <GLFW/glfw3.h>

#include "platform/fonts.h"
#include "platform/services.h"
#include "platform/toolkit_mouse.h"

namespace lum::test {

// Remembers the context and texture backend it replaces, so nested harnesses must end in reverse
// order of creation. The font atlas is handed in, so destroying this context does not free it.
GuiHarness::GuiHarness(float width, float height) {
    previous_ = ImGui::GetCurrentContext();
    ctx_ = ImGui::CreateContext(ui::shared_font_atlas());
    ImGui::SetCurrentContext(ctx_);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(width, height);
    io.DisplayFramebufferScale = ImVec2(1.0f, 1.0f);
    // Without a settings file, window positions from one test cannot reach the next, and nothing
    // is written to disk.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    io.DeltaTime = 1.0f / 60.0f;
    // The key indices of the window runner's backend.
    const int map[][2] = {
        {ImGuiKey_Tab, GLFW_KEY_TAB},          {ImGuiKey_LeftArrow, GLFW_KEY_LEFT},
        {ImGuiKey_RightArrow, GLFW_KEY_RIGHT}, {ImGuiKey_UpArrow, GLFW_KEY_UP},
        {ImGuiKey_DownArrow, GLFW_KEY_DOWN},   {ImGuiKey_PageUp, GLFW_KEY_PAGE_UP},
        {ImGuiKey_PageDown, GLFW_KEY_PAGE_DOWN}, {ImGuiKey_Home, GLFW_KEY_HOME},
        {ImGuiKey_End, GLFW_KEY_END},          {ImGuiKey_Insert, GLFW_KEY_INSERT},
        {ImGuiKey_Delete, GLFW_KEY_DELETE},    {ImGuiKey_Backspace, GLFW_KEY_BACKSPACE},
        {ImGuiKey_Space, GLFW_KEY_SPACE},      {ImGuiKey_Enter, GLFW_KEY_ENTER},
        {ImGuiKey_Escape, GLFW_KEY_ESCAPE},    {ImGuiKey_KeyPadEnter, GLFW_KEY_KP_ENTER},
        {ImGuiKey_A, GLFW_KEY_A},              {ImGuiKey_C, GLFW_KEY_C},
        {ImGuiKey_V, GLFW_KEY_V},              {ImGuiKey_X, GLFW_KEY_X},
        {ImGuiKey_Y, GLFW_KEY_Y},              {ImGuiKey_Z, GLFW_KEY_Z},
    };
    // KeyMap holds indices into KeysDown, the array press_key writes to; the two must agree on the
    // numbers or the toolkit misses keys such as Enter and the arrows.
    for (const auto& m : map) io.KeyMap[m[0]] = m[1];
    ui::set_recording(true);
    platform::set_file_dialogs(&dialogs_);
    previous_textures_ = platform::texture_backend();
    platform::set_texture_backend(textures_);
    // Zoom, a pending close request and queued URLs outlive a harness, so leftovers from earlier
    // code are cleared here.
    platform::set_zoom_factor(1.0f);
    platform::clear_close_request();
    (void)platform::take_open_url_requests();
}

GuiHarness::~GuiHarness() {
    // The dialogs are a member of this object, so the global pointer must go before the member
    // does.
    platform::set_file_dialogs(nullptr);
    platform::set_texture_backend(previous_textures_);
    ui::set_recording(false);
    ui::clear_record();
    ImGui::DestroyContext(ctx_);
    ImGui::SetCurrentContext(previous_);
}

// The order matters: button input goes in before NewFrame, the record is emptied before body fills
// it, and one-frame input is taken back only after Render.
void GuiHarness::frame(const Body& body) {
    ImGui::SetCurrentContext(ctx_);
    ImGuiIO& io = ImGui::GetIO();
    platform::MouseButtonQueue::Frame buttons;
    if (window_input_) {
        // The poll before the frame hands over what came while the last one was drawn.
        event_clock_.polling(time_);
        // Events are due against the time before this frame's step. With time_ at 0.2 and steps of
        // 0.1, an event at 0.25 waits for the next frame, when time_ is about 0.3.
        while (!timed_buttons_.empty() && timed_buttons_.front().time <= time_) {
            const TimedButton& e = timed_buttons_.front();
            // The stamp is made from the poll time, not from the event's own time, and falls
            // between the clock's polling and taken calls.
            mouse_queue_.push(e.button, e.down, event_clock_.stamp(time_), e.pos.x, e.pos.y);
            timed_buttons_.pop_front();
        }
        event_clock_.taken(time_);
        buttons = mouse_queue_.next_frame();
        platform::show_mouse_frame(io, buttons);
    }
    time_ += frame_seconds_;
    io.DeltaTime = float(frame_seconds_);
    ui::clear_record();
    ui::begin_frame_keys();
    ImGui::NewFrame();
    // Sits between NewFrame, which works out the toolkit's own click flags, and body, which reads
    // them.
    if (window_input_) platform::show_click_counts(io, buttons);
    body();
    ImGui::Render();
    // Replaces the record that find and its relatives point into, so pointers from before this
    // frame must not be used after it.
    last_ = ui::record();
    // URLs pile up over frames and the close flag sticks once set, while the repaint delay is that
    // of the latest frame alone.
    for (std::string& u : platform::take_open_url_requests()) urls_.push_back(std::move(u));
    if (platform::close_requested()) close_requested_ = true;
    repaint_delay_ = platform::take_repaint_delay();
    // A pressed key is down for exactly one frame, so pressing it again before the next frame
    // counts as a new press.
    for (int k : release_keys_) io.KeysDown[k] = false;
    release_keys_.clear();
    if (release_mods_) {
        io.KeyCtrl = io.KeyShift = io.KeyAlt = false;
        release_mods_ = false;
    }
    io.InputQueueCharacters.resize(0);
    io.MouseWheel = io.MouseWheelH = 0.0f;
}

void GuiHarness::frames(int n, const Body& body) {
    for (int i = 0; i < n; ++i) frame(body);
}

void GuiHarness::move_mouse(ImVec2 pos) {
    ImGui::SetCurrentContext(ctx_);
    ImGui::GetIO().MousePos = pos;
}

// Also switches buttons to the timed route, and no method here switches them back.
void GuiHarness::set_frame_seconds(double seconds) {
    frame_seconds_ = seconds;
    window_input_ = true;
}

// Keeps the queue sorted by time and puts equal times in order of arrival, so a press and a
// release at the same moment stay in that order. The mouse position is taken now, not when the
// event is delivered.
void GuiHarness::mouse_event_at(double time_s, bool down, int button) {
    ImGui::SetCurrentContext(ctx_);
    TimedButton e{time_s, down, button, ImGui::GetIO().MousePos};
    auto at = timed_buttons_.end();
    while (at != timed_buttons_.begin() && std::prev(at)->time > time_s) --at;
    timed_buttons_.insert(at, e);
}

void GuiHarness::press_mouse(int button) {
    ImGui::SetCurrentContext(ctx_);
    // An event at the current time_ is due in the very next frame.
    if (window_input_) mouse_event_at(time_, true, button);
    else ImGui::GetIO().MouseDown[button] = true;
}

void GuiHarness::release_mouse(int button) {
    ImGui::SetCurrentContext(ctx_);
    if (window_input_) mouse_event_at(time_, false, button);
    else ImGui::GetIO().MouseDown[button] = false;
}

void GuiHarness::press_key(ui::Key key, std::uint8_t mods) {
    ImGui::SetCurrentContext(ctx_);
    ImGuiIO& io = ImGui::GetIO();
    int idx = ui::key_index(key);
    io.KeysDown[idx] = true;
    release_keys_.push_back(idx);
    // Modifiers are assigned, not merged: of two keys pressed before one frame, the second decides
    // the modifiers for both.
    io.KeyCtrl = mods & ui::ModCtrl;
    io.KeyShift = mods & ui::ModShift;
    io.KeyAlt = mods & ui::ModAlt;
    release_mods_ = true;
}

void GuiHarness::scroll_wheel(float notches, float horizontal) {
    ImGui::SetCurrentContext(ctx_);
    ImGuiIO& io = ImGui::GetIO();
    io.MouseWheel += notches;
    io.MouseWheelH += horizontal;
}

void GuiHarness::type_text(std::string_view utf8) {
    ImGui::SetCurrentContext(ctx_);
    ImGui::GetIO().AddInputCharactersUTF8(std::string(utf8).c_str());
}

// Moves, presses and releases in separate frames, so body sees hover, press and release one after
// another. True means that the label was in the last record, not that the item reacted.
bool GuiHarness::click(std::string_view label, const Body& body, int nth) {
    const ui::ItemRecord* it = find(label, nth);
    if (it == nullptr) return false;
    move_mouse(it->center());
    frame(body);
    // A menu of a bar whose neighbour was open opens on hover alone; a click would close it again.
    const ui::ItemRecord* again = find(label, nth);
    if (again != nullptr && again->kind == "menu" && again->selected) {
        frame(body);
        return true;
    }
    press_mouse();
    frame(body);
    release_mouse();
    frame(body);
    return true;
}

bool GuiHarness::double_click(std::string_view label, const Body& body, int nth) {
    const ui::ItemRecord* it = find(label, nth);
    if (it == nullptr) return false;
    // The position is taken once, so both clicks land on the same spot even if the layout shifts
    // in between.
    ImVec2 p = it->center();
    move_mouse(p);
    frame(body);
    // The second press comes two frames after the first: with frames of 0.1 s they are 0.2 s
    // apart.
    for (int i = 0; i < 2; ++i) {
        press_mouse();
        frame(body);
        release_mouse();
        frame(body);
    }
    return true;
}

void GuiHarness::click_at(ImVec2 pos, const Body& body) {
    move_mouse(pos);
    frame(body);
    press_mouse();
    frame(body);
    release_mouse();
    frame(body);
}

// The count drops only on a matching label, because && skips the decrement otherwise. Among "OK",
// "Cancel", "OK", nth 1 passes the first, ignores "Cancel" and returns the third. A negative nth
// finds nothing.
const ui::ItemRecord* GuiHarness::find(std::string_view label, int nth) const {
    for (const ui::ItemRecord& r : last_.items)
        if (r.label == label && nth-- == 0) return &r;
    return nullptr;
}

std::vector<const ui::ItemRecord*> GuiHarness::find_all(std::string_view label) const {
    std::vector<const ui::ItemRecord*> out;
    for (const ui::ItemRecord& r : last_.items)
        if (r.label == label) out.push_back(&r);
    return out;
}

const ui::ItemRecord* GuiHarness::find_id(std::string_view id) const {
    for (const ui::ItemRecord& r : last_.items)
        if (r.id == id) return &r;
    return nullptr;
}

bool GuiHarness::has_text(std::string_view text) const { return find_text(text) != nullptr; }

// Searches within each text separately, so a phrase split over two recorded texts is not found.
bool GuiHarness::has_text_containing(std::string_view part) const {
    for (const ui::TextRecord& t : last_.texts)
        if (t.text.find(part) != std::string::npos) return true;
    return false;
}

const ui::TextRecord* GuiHarness::find_text(std::string_view text) const {
    for (const ui::TextRecord& t : last_.texts)
        if (t.text == text) return &t;
    return nullptr;
}

}  // namespace lum::test
