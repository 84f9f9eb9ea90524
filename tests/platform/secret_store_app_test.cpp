// The map-service key in the running program: the stored key filling the field, typing stored
// once after a pause, a layout's key reaching the store, the note of a session-only key.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include <imgui_internal.h>

#include "app/app.h"
#include "app/map_key.h"
#include "base/files.h"
#include "persistence/settings_files.h"
#include "platform/gui_harness.h"
#include "platform/ui.h"
#include "platform/services.h"
#include "shell/open_save.h"

namespace lum {
namespace {

using platform::MemorySecretStore;
using test::GuiHarness;

// A store whose load waits until the test lets it answer.
class HeldStore : public MemorySecretStore {
public:
    // The lock is given back before the base load runs, so the gate does no more than delay the
    // answer; once open it stays open and later loads pass at once.
    std::optional<std::string> load() override {
        std::unique_lock lock(gate_mu_);
        gate_cv_.wait(lock, [&] { return open_; });
        lock.unlock();
        return MemorySecretStore::load();
    }
    void open() {
        {
            // Set under the lock, so a load that has just seen the gate shut cannot miss the
            // wake-up that follows.
            std::lock_guard lock(gate_mu_);
            open_ = true;
        }
        gate_cv_.notify_all();
    }

private:
    std::mutex gate_mu_;
    std::condition_variable gate_cv_;
    bool open_ = false;
};

// Opens the store when the test ends, even after a failed check, so the keeper's load can return.
struct OpenAtEnd {
    // Declare the opener after the KeyApp: it is then destroyed first and opens the gate before
    // ~KeyApp stops the keeper, whose load may still be waiting there.
    HeldStore& s;
    ~OpenAtEnd() { s.open(); }
};

Dataset key_test_recording() {
    Dataset ds;
    ds.source = "/logs/run.csv";
    ds.time = {0.0, 0.5, 1.0};
    Channel speed;
    speed.name = "speed";
    speed.values = {1, 2, 3};
    ds.channels = {speed};
    return ds;
}

// The program's state with the keeper over `store` on a clock the test moves.
struct KeyApp {
    GuiHarness h;
    std::unique_ptr<AppState> app;
    GuiHarness::Body body;
    double t = 100.0;
    explicit KeyApp(std::shared_ptr<MemorySecretStore> store, Lang lang = Lang::En) {
        std::error_code ec;
        // Files left by an earlier test would otherwise bring their layout and preferences into
        // this one.
        std::filesystem::remove(layout_path(), ec);
        std::filesystem::remove(prefs_path(), ec);
        // The clock and `body` hold `this`, so a KeyApp must stay where it was built.
        set_map_key_clock([this] { return t; });
        start_map_key(std::move(store), 1.0, 5.0);
        app = app_creator(std::nullopt);
        set_current_lang(lang);
        app->lang = lang;
        body = [this] { update_frame(*app); };
    }
    ~KeyApp() {
        // The keeper stops while the clock can still read `t`; the clock is taken away after it.
        stop_map_key();
        set_map_key_clock({});
        std::error_code ec;
        std::filesystem::remove(layout_path(), ec);
    }
    void frame() { h.frame(body); }
    void type(std::string_view text) {
        h.type_text(text);
        frame();
    }
};

TEST(MapKeyInTheProgram, StoredKeyFillsTheFieldUnlessOneWasTypedFirst) {
    struct Case {
        const char* name;
        bool type_first;
        std::string expected;
    };
    const Case cases[] = {
        {"nothing typed", false, "stored-k"},
        {"typed before the answer", true, "mine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = std::make_shared<HeldStore>();
        store->stored = "stored-k";
        KeyApp t(store);
        OpenAtEnd opener{*store};
        t.app->maptiler_open = true;
        t.frame();
        EXPECT_EQ(t.app->maptiler_key, "") << "the first frames do not wait on the store";
        if (c.type_first) {
            ASSERT_TRUE(t.h.click("maptiler_key", t.body));
            t.type("mine");
        }
        store->open();
        // The drain waits for the keeper's load, and the next frame is where the answer reaches
        // the field, or is dropped because of the typed key.
        drain_map_key();
        t.frame();
        EXPECT_EQ(t.app->maptiler_key, c.expected);
        t.t += 2.0;
        t.frame();
        drain_map_key();
        EXPECT_EQ(store->stored, c.expected);
        EXPECT_EQ(store->saves, c.type_first ? 1 : 0) << "a loaded key is not written back";
    }
}

TEST(MapKeyInTheProgram, TypingIsStoredOnceAfterThePauseAndNeverInTheLayout) {
    auto store = std::make_shared<MemorySecretStore>();
    KeyApp t(store);
    install_recording(*t.app, key_test_recording(), std::nullopt);
    t.app->maptiler_open = true;
    t.frame();
    ASSERT_TRUE(t.h.click("maptiler_key", t.body));
    // The keys land at 100.0, 100.4, 100.8 and 101.2 and the clock stops at 101.6: 1.6 after the
    // first key but 0.4 after the last, so the pause has to restart at each one.
    for (const char* k : {"s", "k", "-", "9"}) {
        t.type(k);
        t.t += 0.4;
    }
    t.frame();
    drain_map_key();
    EXPECT_EQ(store->saves, 0) << "still within the pause after the last keystroke";
    // With no input the runner draws no frame: the keeper asks for one.
    poll_map_key(*t.app);
    // A delay of zero or more is a request for a frame; a negative one means none was asked for.
    EXPECT_GE(platform::take_repaint_delay(), 0.0);

    // Now 102.6, which is 1.4 after the last key and past the pause of 1.0.
    t.t += 1.0;
    t.frame();
    drain_map_key();
    EXPECT_EQ(store->saves, 1);
    EXPECT_EQ(store->stored, "sk-9");
    poll_map_key(*t.app);
    EXPECT_LT(platform::take_repaint_delay(), 0.0) << "nothing left to wait for";

    EXPECT_FALSE(t.h.has_text_containing("sk-9"));
    EXPECT_EQ(read_file_text(layout_path()).value().find("sk-9"), std::string::npos);
    EXPECT_FALSE(t.app->status_message && t.app->status_message->find("sk-9") != std::string::npos);

    // An edit still in its pause is stored when the program ends.
    t.type("!");
    // The clock has not moved since the edit, so the second save can come from the stop alone.
    // ~KeyApp calls stop_map_key once more.
    stop_map_key();
    EXPECT_EQ(store->saves, 2);
    EXPECT_EQ(store->stored, "sk-9!");
}

TEST(MapKeyInTheProgram, NonEmptyKeyOfTheProfileLayoutIsStored) {
    struct Case {
        const char* layout;
        std::string expected_key;
        int saves;
    };
    // The leading space must survive, and an empty or absent key in the layout leaves the field as
    // it was.
    const Case cases[] = {
        {R"({"maptiler_key":" from-layout"})", " from-layout", 1},
        {R"({"maptiler_key":""})", "typed", 0},
        {"{}", "typed", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        auto store = std::make_shared<MemorySecretStore>();
        KeyApp t(store);
        drain_map_key();
        // Set without passing through the field, so it does not count as an edit: the last two
        // cases expect no save.
        t.app->maptiler_key = "typed";
        // Written after the KeyApp is built, since its constructor removes the layout file;
        // install_recording then reads it.
        ASSERT_TRUE(write_file_atomic(layout_path(), std::string_view(c.layout)).ok());
        install_recording(*t.app, key_test_recording(), std::nullopt);
        EXPECT_EQ(t.app->maptiler_key, c.expected_key);
        t.t += 2.0;
        t.frame();
        drain_map_key();
        EXPECT_EQ(store->saves, c.saves);
        if (c.saves) {
            EXPECT_EQ(store->stored, c.expected_key);
        }
        // The auto-save that follows carries no key.
        EXPECT_NE(read_file_text(layout_path()).value().find(R"("maptiler_key":"")"), std::string::npos);
    }
}

TEST(MapKeyInTheProgram, DialogSaysWhenTheKeyIsForThisSessionOnly) {
    const std::string en = "No protected storage answers: the key is kept for this session only.";
    const std::string fr = "Aucun stockage protégé ne répond : la clé ne sera gardée que pour cette session.";
    struct Case {
        bool answers;
        Lang lang;
        std::string shown;
        std::string absent;
    };
    const Case cases[] = {
        {true, Lang::En, "", en},
        {false, Lang::En, en, ""},
        {false, Lang::Fr, fr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        auto store = std::make_shared<MemorySecretStore>();
        store->answers = c.answers;
        KeyApp t(store, c.lang);
        drain_map_key();
        t.app->maptiler_open = true;
        t.frame();
        t.frame();
        // A case names the text it looks for and leaves the other empty, which skips that check.
        if (!c.shown.empty()) {
            EXPECT_TRUE(t.h.has_text(c.shown));
        }
        if (!c.absent.empty()) {
            EXPECT_FALSE(t.h.has_text(c.absent));
        }
        EXPECT_EQ(map_key_remembered(), c.answers);
    }
}

// The keyring answers after the dialog is on screen: the window grows to hold the note it adds,
// with no input.
TEST(MapKeyInTheProgram, TheDialogGrowsToHoldTheNoteOfALateAnswer) {
    auto store = std::make_shared<HeldStore>();
    store->answers = false;
    KeyApp t(store);
    OpenAtEnd opener{*store};
    t.app->maptiler_open = true;
    // These frames run while the load is still held, so the window takes its size without the
    // note.
    t.h.frames(3, t.body);
    const std::string note = "No protected storage answers: the key is kept for this session only.";
    ASSERT_FALSE(t.h.has_text(note));
    store->open();
    drain_map_key();
    // The frames the program asks for, one after the other, until it asks for none.
    for (int i = 0; i < 20; ++i) {
        // A repaint delay of 0.0 asks for another frame at once; any other value ends the loop,
        // and 20 frames bound it should the requests not stop.
        t.frame();
        if (t.h.repaint_delay() != 0.0) break;
    }
    // FindWindowByName and GetStyle read the current context, which has to be the harness's own.
    ImGui::SetCurrentContext(t.h.context());
    const ui::TextRecord* shown = t.h.find_text(note);
    ASSERT_NE(shown, nullptr);
    // The toolkit takes the id from ### onwards, so this finds the window whatever title is shown.
    const ImGuiWindow* win = ImGui::FindWindowByName("###maptiler_window");
    ASSERT_NE(win, nullptr);
    // Lower edge of the content area; the checks below allow one pixel of difference.
    const float bottom = win->Pos.y + win->Size.y - ImGui::GetStyle().WindowPadding.y;
    EXPECT_LE(shown->pos.y + ImGui::GetTextLineHeight(), bottom + 1.0f) << "the note is cut off";
    EXPECT_GE(win->Size.y + 1.0f, win->TitleBarHeight() + win->ContentSize.y + 2.0f * ImGui::GetStyle().WindowPadding.y)
        << "the window holds all it draws";
}

}  // namespace
}  // namespace lum
