#pragma once
// The application: start-up, the per-frame update and what it draws around the windows
// (menu bar, status strip, tab bar, About window). The state itself is shell/state.h.

#include <filesystem>
#include <memory>
#include <optional>

#include "shell/panels.h"
#include "shell/state.h"

namespace lum {

// The program's entry: the optional file argument, the window, the runner.
int user_main(int argc, char** argv);

// Called once after the window exists: start-up settings, theme, language, state, start-up file.
std::unique_ptr<AppState> app_creator(const std::optional<std::filesystem::path>& startup_path);

// One frame, every step in its fixed order.
void update_frame(AppState& app);

// Themes: installs the style of `theme_code` into the current toolkit context.
void apply_theme(std::uint8_t theme_code);

// Menu bar and menus.
void draw_top_panel(AppState& app);
void draw_menu_bar(AppState& app, bool has_recording, bool has_gps);
void draw_file_menu(AppState& app, bool has_recording);
void draw_language_menu(AppState& app);
void draw_theme_menu(AppState& app);

// Files through the native dialogs.
void open_file_dialog(AppState& app);
void save_cvx_dialog(AppState& app);

// Status strip.
void draw_status_panel(AppState& app);
void draw_split_banner(Rgba red, Rgba amber, const std::vector<double>& pending_cuts);
void draw_reference_banner(Rgba red, Rgba amber);
// The recording, the cursor, the messages and the load warning, which give way to the version
// label at the right end (cut with "…", whole in their hovers); a click dismisses the warning.
void draw_status_bar(AppState& app, Rgba blue, Rgba grey, Rgba amber, Rgba red);
void draw_version_label(Rgba grey);

// Panel tab bar: draws the row and reports what was clicked.
void draw_tab_bar(const std::vector<std::string>& names, std::optional<std::size_t> renaming_tab,
                  std::string& rename_text, bool& rename_focus, std::size_t active_panel, bool can_close,
                  TabBarResult& result);

// About window content, and the documents opened with the desktop's opener: the user guide and
// the fusion modes' notes.
void draw_about_window(AppState& app);
void show_user_guide(AppState& app);
void show_fusion_notes(AppState& app);

// The fixed status colours.
inline constexpr Rgba kStatusGrey{139, 149, 164, 255};
inline constexpr Rgba kStatusBlue{77, 141, 255, 255};
inline constexpr Rgba kStatusAmber{245, 166, 35, 255};
inline constexpr Rgba kStatusRed{220, 80, 80, 255};

}  // namespace lum
