#pragma once
// Headless GUI harness for tests: a toolkit context with a display size, our built font atlas
// and no renderer. It runs frames of real drawing code with scripted mouse and keyboard input
// and finds items through the wrapper's record (ui.h), which it turns on.
//
// Use:
//   lum::test::GuiHarness h;                       // 1200 × 800 points
//   auto body = [&] { lum::update_frame(app); };
//   h.frame(body);                                 // one frame
//   h.click("📂  Open file…", body);               // hover, press, release on the item
//   EXPECT_TRUE(h.has_text("No data — File ▸ Open file…"));
//   const lum::ui::ItemRecord* b = h.find("Quit");
// Each query looks at the items and texts of the last frame. File dialogs answer from
// `dialogs()` (a ScriptedFileDialogs installed for the harness's lifetime); addresses sent to
// the browser are collected in `opened_urls()`. Textures go to `textures()`, a counting fake
// installed for the harness's lifetime.

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "platform/file_dialog.h"
#include "platform/frame_loop.h"
#include "platform/textures.h"
#include "platform/ui.h"

namespace lum::test {

class GuiHarness {
public:
    using Body = std::function<void()>;

    explicit GuiHarness(float width = 1200.0f, float height = 800.0f);
    ~GuiHarness();
    GuiHarness(const GuiHarness&) = delete;
    GuiHarness& operator=(const GuiHarness&) = delete;

    // Runs one frame (or n) of `body` with the input queued so far.
    void frame(const Body& body);
    void frames(int n, const Body& body);

    // Frames as slow as a heavy window's: each takes `seconds` of the harness's clock (and of the
    // toolkit's frame time), and the mouse buttons take the window's own path: handed over at the
    // poll before the first frame that starts after them, stamped as the window stamps them, shown
    // one transition per button and frame. Until this is called frames take 1/60 s and buttons are
    // set directly.
    void set_frame_seconds(double seconds);
    // The harness's clock: when the next frame starts.
    double now() const { return time_; }
    // With slow frames: a button goes down or up at `time_s` on the clock, where the pointer then is.
    void mouse_event_at(double time_s, bool down, int button = 0);

    // Input for the next frame.
    void move_mouse(ImVec2 pos);
    void press_mouse(int button = 0);
    void release_mouse(int button = 0);
    // Holds the key (and modifiers) down for the next frame and releases it after that frame.
    void press_key(ui::Key key, std::uint8_t mods = ui::ModNone);
    void type_text(std::string_view utf8);
    // Turns the wheel by `notches` (up positive, fractions allowed) for the next frame only.
    void scroll_wheel(float notches, float horizontal = 0.0f);

    // Moves to the item's centre, presses and releases: three frames, the click lands in the
    // third. A menu that opens on hover alone is not clicked (two frames). `nth` picks among items with the same label. Returns false when no such item was
    // drawn in the last frame.
    bool click(std::string_view label, const Body& body, int nth = 0);
    // As click, with a second click right after (a double-click).
    bool double_click(std::string_view label, const Body& body, int nth = 0);
    // A click at a screen position.
    void click_at(ImVec2 pos, const Body& body);

    // Queries on the last frame.
    const ui::ItemRecord* find(std::string_view label, int nth = 0) const;
    std::vector<const ui::ItemRecord*> find_all(std::string_view label) const;
    // By the whole identity the caller gave (label with its "##" suffix), for fields without a label.
    const ui::ItemRecord* find_id(std::string_view id) const;
    bool has_text(std::string_view text) const;            // a text equal to this one
    bool has_text_containing(std::string_view part) const;  // a text containing this part
    const ui::TextRecord* find_text(std::string_view text) const;
    const ui::FrameRecord& last() const { return last_; }

    platform::ScriptedFileDialogs& dialogs() { return dialogs_; }
    // Addresses handed to the browser since the harness started.
    const std::vector<std::string>& opened_urls() const { return urls_; }
    bool close_requested() const { return close_requested_; }
    // The wait for the next frame the last frame asked of the frame loop (negative: none).
    double repaint_delay() const { return repaint_delay_; }
    const platform::CountingTextures& textures() const { return *textures_; }
    ImGuiContext* context() const { return ctx_; }

private:
    ImGuiContext* ctx_ = nullptr;
    ImGuiContext* previous_ = nullptr;
    ui::FrameRecord last_;
    platform::ScriptedFileDialogs dialogs_;
    std::shared_ptr<platform::CountingTextures> textures_ = std::make_shared<platform::CountingTextures>();
    std::shared_ptr<platform::TextureBackend> previous_textures_;
    std::vector<std::string> urls_;
    bool close_requested_ = false;
    double repaint_delay_ = -1.0;
    std::vector<int> release_keys_;
    bool release_mods_ = false;
    double time_ = 0.0;
    double frame_seconds_ = 1.0 / 60.0;
    bool window_input_ = false;
    struct TimedButton {
        double time;
        bool down;
        int button;
        ImVec2 pos;
    };
    std::deque<TimedButton> timed_buttons_;
    platform::EventClock event_clock_;
    platform::MouseButtonQueue mouse_queue_;
};

}  // namespace lum::test
