#pragma once
// The application state: everything the running program knows, owned by the GUI runner and
// touched only on the user-interface thread. Fields are grouped by concern; the defaults are
// those of a program that has just started.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/text.h"
#include "model/data.h"
#include "persistence/settings_types.h"
#include "persistence/start_note.h"
#include "shell/subsystem_states.h"
#include "windows/time_graph/plot_window.h"

namespace lum {

// One tile of the tile layout: a window by id, or the panel's GPS map.
struct Pane {
    enum class Kind : std::uint8_t { Window, Map };
    Kind kind = Kind::Window;
    std::uint64_t window_id = 0;
    static Pane window(std::uint64_t id) { return {Kind::Window, id}; }
    static Pane map() { return {Kind::Map, 0}; }
    bool operator==(const Pane&) const = default;
};

// The tile arrangement built from a pane list; its shape belongs to the tile layout.
struct TileTree {
    std::vector<Pane> panes;
    std::vector<float> shares;
};

// One tab of the central area. While the panel is active its windows and map live in the
// application state instead.
struct Panel {
    std::optional<MapView> map;
    std::optional<TileTree> tree;
    std::string name;
    std::vector<PlotWindow> windows;
    std::vector<Pane> panes;
};

// The track-elevation job under way: its one result, and what the worker and the frame share
// while it runs (the wait the server asked for, the user's cancel).
struct ElevationProgress {
    std::atomic<bool> cancel{false};
    std::atomic<double> wait_until{0.0};  // steady-clock seconds; 0 while not waiting
};
struct ElevationJob {
    ElevationJob(JobReceiver<std::vector<double>> receiver,
                 std::shared_ptr<ElevationProgress> shared = std::make_shared<ElevationProgress>())
        : rx(std::move(receiver)), progress(std::move(shared)) {}
    JobReceiver<std::vector<double>> rx;
    std::shared_ptr<ElevationProgress> progress;
};

struct AppState {
    // Recording and per-file state.
    std::optional<Dataset> dataset;
    std::optional<std::string> status_message;
    std::size_t curves_not_computed_said = 0;  // the count of the last notice of curves left out
    std::optional<std::string> warning_line;
    double cursor = 0.0;
    std::optional<Range2> shared_x_range;
    std::string last_layout_json;
    std::optional<double> layout_retry_at;  // steady seconds; set after a failed auto-save
    std::optional<std::string> layout_save_error;  // "Layout not saved: …" until an auto-save succeeds
    std::optional<ElevationJob> elevation_job;
    std::optional<std::vector<double>> elevation_values;
    std::optional<std::vector<ComputedChannel>> rtk_channels;
    // Held from a layout's application until its first frames are drawn.
    StartNote layout_note;
    int layout_note_frames = 0;
    bool skip_profile_layout = false;  // an earlier start died on it and it could not be moved aside

    // Panels, windows and the central area.
    std::vector<PlotWindow> windows;
    std::optional<MapView> map;
    std::vector<Panel> panels;
    std::size_t active_panel = 0;
    std::uint64_t next_window_id = 0;
    std::optional<std::size_t> renaming_tab;
    std::string rename_text;
    bool rename_focus = false;
    LayoutMode layout_mode = LayoutMode::Floating;
    std::optional<std::array<float, 4>> central_rect;  // min x, min y, max x, max y
    std::uint8_t arrange_frames = 0;
    std::uint8_t fit_frames = 0;  // frames asked in a row for windows to fit their content
    bool switcher_open = false;
    bool switcher_held = false;
    std::size_t switcher_index = 0;
    float switcher_angle = 0.0f;

    // Display settings.
    Lang lang = Lang::Fr;
    Theme theme = Theme::Dark;
    std::optional<float> channel_panel_width;  // as the user dragged it, kept in the preferences
    float channel_panel_width_at_press = 0.0f;
    std::uint8_t applied_theme = 255;  // none installed yet
    bool touch_mode = false;
    float touch_zoom = 1.4f;
    bool touch_zoom_applied = false;
    std::string maptiler_key;
    bool channel_sort_az = false;

    // Laps, compare mode, merge, aliases and glossary.
    LapConfig lap_config;
    std::vector<Lap> laps;
    std::vector<double> pending_cuts;
    bool split_mode = false;
    bool split_confirm_open = false;
    std::vector<std::size_t> lap_selection;
    std::vector<std::uint8_t> lap_tags;
    bool laps_edited = false;
    std::optional<Dataset> lap_view;
    std::optional<std::pair<std::vector<LapSegment>, double>> lap_view_segments;
    std::vector<Lap> lap_view_laps;
    bool compare_mode = false;
    std::vector<CompareFile> compared_files;
    std::vector<CompareSelection> compare_selections;
    std::optional<std::size_t> compare_focus;
    unsigned compare_color_next = 0;
    std::vector<MergeSource> merge_inputs;
    std::vector<AliasConfig> aliases = default_aliases();
    std::vector<std::string> alias_channels;
    std::size_t aliases_over_budget = 0;  // aliases the last alias pass had no room to copy
    std::map<std::string, std::string> glossary;
    std::string glossary_search;
    std::string channel_search;
    VirtualChannelEditor vchan_editor;

    // Other subsystems' states and dialog flags.
    std::optional<FusionConfig> fusion_config;
    bool fusion_open = false;
    bool fusion_notes_requested = false;  // the panel's note was clicked: open fusions.md
    RtkWindowState rtk_window;
    Scene3dState scene3d;
    EnvironmentViewState environment;
    bool laps_open = false;
    bool aliases_open = false;
    bool glossary_open = false;
    bool merge_open = false;
    bool about_open = false;
    bool maptiler_open = false;

    // The recording the windows show: the lap view while one exists.
    const Dataset* shown() const { return lap_view ? &*lap_view : dataset ? &*dataset : nullptr; }

    static std::vector<AliasConfig> default_aliases() {
        return {{"gps_lat", {}}, {"gps_lng", {}}, {"acc_y", {}}, {"acc_x", {}}};
    }
};

// The title of a new panel: "Panel n" / "Panneau n" in the current language.
std::string panel_title(std::size_t n);
// No window, no map, one empty panel: where a recording's windows start from.
void clear_to_one_panel(AppState& app);

// The state the creator builds: defaults, one panel named in the current language, and the
// given display settings.
AppState make_app_state(Lang lang, Theme theme);
// What the preferences file keeps of the state.
Prefs prefs_of(const AppState& app);

}  // namespace lum
