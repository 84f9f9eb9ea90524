// Start-up: the file argument, the window, and the creator that builds the state.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app.h"
#include "app/map_key.h"
#include "persistence/settings_files.h"
#include "platform/http_client.h"
#include "platform/runner.h"
#include "platform/start_room.h"
#include "shell/layout_start.h"
#include "shell/open_save.h"
#include "shell/status_text.h"
#include "shell/theme.h"
#include "shell/user_guide.h"

namespace lum {

std::unique_ptr<AppState> app_creator(const std::optional<std::filesystem::path>& startup_path) {
    // Before anything reads the layout file: a start that died on it is not repeated. This one
    // takes its own note when it opens the recording (open_path, install_recording).
    const std::optional<DeadStartOutcome> dead = set_aside_layout_of_dead_start();
    const Prefs prefs = load_startup_prefs();
    const Lang lang = prefs.lang;
    const Theme theme = prefs.theme;
    apply_theme(std::uint8_t(theme));
    set_current_lang(lang);
    set_ui_theme_index(std::uint8_t(theme));
    auto app = std::make_unique<AppState>(make_app_state(lang, theme));
    app->channel_panel_width = prefs.channel_panel_width;
    app->skip_profile_layout = dead && dead->set_aside && dead->set_aside->error;
    if (startup_path) open_path(*app, *startup_path);
    if (const std::optional<std::string> notice = dead_start_notice(dead))
        app->status_message = app->status_message ? *notice + " · " + *app->status_message : *notice;
    return app;
}

int user_main(int argc, char** argv) {
    // Before any library that the window needs is loaded: where the address space cannot hold it,
    // the renderer would end the program with no word, or leave a window that never draws.
    const platform::StartRoom room = platform::current_start_room();
    const platform::StartPlan plan = platform::plan_start(room);
    if (!plan.fits) {
        set_current_lang(load_startup_prefs().lang);
        std::fprintf(stderr, "%s\n", platform::start_refusal_text(room, plan).c_str());
        return 1;
    }
    if (plan.render_threads) ::setenv("LP_NUM_THREADS", std::to_string(*plan.render_threads).c_str(), 1);
    // Further arguments are ignored; the path need not be valid text.
    std::optional<std::filesystem::path> startup;
    if (argc > 1) startup = std::filesystem::path(argv[1]);
    platform::WindowOptions options;
    options.app_name = "Lumorant";
    options.title = window_title();
    options.width = 1200;
    options.height = 800;
    options.min_width = 720;
    options.min_height = 480;
    options.fonts_before_window = room.address_limit.has_value();
    std::shared_ptr<AppState> app;
    // Before the start-up file, whose layout may carry a key to store.
    start_map_key(platform::make_system_secret_store());
    const int rc = platform::run_window(options, [&]() -> platform::FrameFn {
        app = app_creator(startup);
        return [&app] { update_frame(*app); };
    });
    platform::close_http_client();
    stop_map_key();
    remove_user_guide_dirs();
    return rc;
}

}  // namespace lum
