#pragma once
// The whole program run in the headless harness as on a fresh HOME: no saved preferences or
// layout, plot memory cleared, one language. Tests derive from it to add their own set-up.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "base/text.h"
#include "model/data.h"
#include "persistence/settings_files.h"
#include "platform/gui_harness.h"
#include "widgets/plot.h"

namespace lum::test {

struct AppHarness {
    GuiHarness h;
    std::unique_ptr<AppState> app;
    GuiHarness::Body body;

    // `startup`: the file the program is started on, as on its command line; `size`: the window's,
    // in points (a touch size shrinks it).
    explicit AppHarness(Lang lang = Lang::En, const std::optional<std::filesystem::path>& startup = std::nullopt,
                        ImVec2 size = ImVec2(1200.0f, 800.0f))
        : h(size.x, size.y) {
        std::error_code ec;
        std::filesystem::remove(prefs_path(), ec);
        std::filesystem::remove(layout_path(), ec);
        reset_plot_memory();
        set_current_lang(lang);
        app = app_creator(startup);
        app->lang = lang;
        body = [this] { update_frame(*app); };
    }
    ~AppHarness() {
        std::error_code ec;
        std::filesystem::remove(layout_path(), ec);
        reset_plot_memory();
    }
    AppHarness(const AppHarness&) = delete;
    AppHarness& operator=(const AppHarness&) = delete;

    void frame() { h.frame(body); }
    bool click(std::string_view label) { return h.click(label, body); }
};

// A small recording on a shared axis of four stamps, each named channel holding 1, 2, 3, 4.
inline Dataset recording_with(const std::vector<std::string>& names, std::string source = "/logs/run7.csv") {
    Dataset ds;
    ds.source = std::move(source);
    ds.time = {0.0, 0.5, 1.0, 1.5};
    for (const std::string& n : names) {
        Channel c;
        c.name = n;
        c.values = {1, 2, 3, 4};
        ds.channels.push_back(c);
    }
    return ds;
}

}  // namespace lum::test
