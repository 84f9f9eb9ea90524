// The per-frame update: one call per step, in the fixed order.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include <imgui_internal.h>

#include "app/app.h"
#include "app/hooks.h"
#include "app/map_key.h"
#include "persistence/settings_files.h"
#include "platform/file_dialog.h"
#include "platform/frame_loop.h"
#include "platform/panel_layout.h"
#include "platform/services.h"
#include "platform/toolkit_stacks.h"
#include "platform/ui.h"
#include "base/files.h"
#include "base/guarded.h"
#include "scene3d/replay_lead.h"
#include "shell/elevation_job.h"
#include "shell/layout_snapshot.h"
#include "shell/layout_start.h"
#include "shell/hooks.h"
#include "shell/open_save.h"
#include "shell/theme.h"
#include "shell/user_guide.h"
#include "widgets/plot.h"
#include "windows/frame/window_frame_window.h"
#include "windows/time_graph/curve_edits.h"

namespace lum {

namespace {

// A native dialog or a file read held the frame: neither replay counts that wait.
void resume_replays_after_modal(AppState& app) {
    app.environment.resume_after_modal();
    app.scene3d.resume_after_modal(ImGui::GetFrameCount());
}

void sync_gpu_state(AppState& app) {
    app.environment.render_state = toolkit_render_state();
}

void sync_language_and_theme(AppState& app) {
    set_current_lang(app.lang);
    set_ui_theme_index(std::uint8_t(app.theme));
    if (std::uint8_t(app.theme) != app.applied_theme) {
        apply_theme(std::uint8_t(app.theme));
        app.applied_theme = std::uint8_t(app.theme);
    }
}

void touch_zoom(AppState& app) {
    if (app.touch_mode) {
        float want = std::clamp(app.touch_zoom, 1.0f, 2.5f);
        if (std::fabs(platform::zoom_factor() - want) > 0.001f) platform::set_zoom_factor(want);
        app.touch_zoom_applied = true;
    } else if (app.touch_zoom_applied) {
        platform::set_zoom_factor(1.0f);
        app.touch_zoom_applied = false;
    }
}

// A dialog window with a close button that clears `open`. A size of 0 on an axis fits the content
// on the frames `size_cond` gives it (the first use, or every frame).
bool begin_dialog(const std::string& title, const char* ident, bool& open, ImVec2 default_size,
                  ImGuiWindowFlags flags = 0, ImGuiCond size_cond = ImGuiCond_FirstUseEver) {
    ImGui::SetNextWindowSize(default_size, size_cond);
    std::string label = ui::to_toolkit(title) + "###" + ident;
    bool visible = ImGui::Begin(label.c_str(), &open, flags | ImGuiWindowFlags_NoSavedSettings);
    ui::record_text(title);
    return visible;
}

void about_step(AppState& app) {
    if (!app.about_open) return;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    std::string title = tr("À propos de Lumorant", "About Lumorant");
    std::string label = ui::to_toolkit(title) + "###about_window";
    bool open = app.about_open;
    if (ImGui::Begin(label.c_str(), &open,
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
        ui::record_text(title);
        draw_about_window(app);
    }
    ImGui::End();
    if (!open) app.about_open = false;
}

void status_step(AppState& app) {
    // Any page that no browser opened (the guide, other documents) says where it is.
    for (const std::string& url : platform::take_failed_opens()) app.status_message = no_browser_message(url);
    // A dialog asked later in a frame that could not open asked for the next frame, which says it.
    for (std::string& failure : platform::take_dialog_failures()) app.status_message = std::move(failure);
    ui::begin_bottom_panel("##status_strip");
    draw_status_panel(app);
    ui::end_panel();
}

// Escape closes the topmost open popup or menu (not a modal dialog) and is spent on it.
void escape_closes_popup() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    if (g.OpenPopupStack.Size == 0) return;
    const ImGuiWindow* top = g.OpenPopupStack.back().Window;
    if (top != nullptr && (top->Flags & ImGuiWindowFlags_Modal) != 0) return;
    if (ui::consume_key(ui::Key::Escape)) ImGui::ClosePopupToLevel(g.OpenPopupStack.Size - 1, true);
}

void side_panels_step(AppState& app, bool& fusion_run_requested) {
    const float width = ui::begin_side_panel("##channel_panel", ui::Side::Left,
                                             app.channel_panel_width.value_or(kChannelPanelWidth), kChannelPanelMinWidth);
    show_channel_panel(app);
    ui::end_panel();
    // A width the user dragged is kept once the button is let go (not one the window's size forced).
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) app.channel_panel_width_at_press = width;
    if (ImGui::IsMouseReleased(ImGuiMouseButton_Left) && std::abs(width - app.channel_panel_width_at_press) > 0.5f &&
        width >= kChannelPanelMinWidth && width <= kChannelPanelMaxWidth) {
        app.channel_panel_width = width;
        save_prefs(prefs_of(app));
    }
    if (app.dataset && app.compare_mode) {
        ui::begin_side_panel("##compare_panel", ui::Side::Right, 260.0f, 96.0f);
        show_compare_panel(app);
        ui::end_panel();
    }
    if (app.dataset && app.fusion_config)
        fusion_run_requested =
            show_fusion_window(app.fusion_open, *app.dataset, *app.fusion_config, &app.fusion_notes_requested);
    if (std::exchange(app.fusion_notes_requested, false)) show_fusion_notes(app);
}

void tab_bar_step(AppState& app) {
    std::vector<std::string> names;
    names.reserve(app.panels.size());
    for (const Panel& p : app.panels) names.push_back(p.name);
    const ImGuiStyle& st = ImGui::GetStyle();
    ui::begin_bottom_panel("##tab_bar", ImGui::GetFrameHeight() + 4.0f + st.WindowPadding.y * 2.0f);
    TabBarResult result;
    ui::spacing(2.0f - st.ItemSpacing.y);
    draw_tab_bar(names, app.renaming_tab, app.rename_text, app.rename_focus, app.active_panel, app.panels.size() >= 2,
                 result);
    ui::end_panel();
    apply_tab_requests(app, result);
}

void window_feed(AppState& app) {
    // The plots remember their bounds and the shared time axis under their ids, which a new
    // recording's windows take again: forget them, so that its views start at its whole range.
    static std::uint64_t views_of = 0;
    if (views_of != installed_recordings()) {
        reset_plot_memory();
        views_of = installed_recordings();
    }
    const std::vector<Lap>& laps = app.lap_view ? app.lap_view_laps : app.laps;
    const std::size_t curves_left = layout_curves_left(app);
    for (PlotWindow& w : app.windows) {
        w.curves_left = curves_left;
        w.linked_zoom = app.shared_x_range;
        w.laps = laps;
        w.cut_marks = app.pending_cuts;
        w.touch = app.touch_mode;
    }
    if (app.map) {
        app.map->gate = app.lap_config.gate;
        app.map->highlight = app.shared_x_range;
    }
}

struct WindowRequests {
    std::vector<double> cuts;
    std::optional<Range2> zoom;
};

WindowRequests read_back(AppState& app) {
    for (const PlotWindow& w : app.windows)
        if (w.kind == WindowKind::Time && !w.fx3d) {  // a 3-D view draws no time graph: its view is stale
            app.shared_x_range = w.view_x;
            break;
        }
    WindowRequests out;
    double offset_sum = 0.0;
    for (PlotWindow& w : app.windows) {
        if (w.cut_request) out.cuts.push_back(*w.cut_request);
        if (w.zoom_request) out.zoom = w.zoom_request;
        if (w.offset_drag) offset_sum += *w.offset_drag;
        if (std::exchange(w.curve_refused, false)) app.status_message = curve_bound_text();
        w.cut_request.reset();
        w.zoom_request.reset();
        w.offset_drag.reset();
    }
    if (offset_sum != 0.0 && app.compare_focus && *app.compare_focus < app.compare_selections.size())
        app.compare_selections[*app.compare_focus].offset += offset_sum;
    return out;
}

void gate_capture(AppState& app) {
    if (!app.map || !app.map->gate_captured) return;
    app.lap_config.gate = *app.map->gate_captured;
    app.map->gate_captured.reset();
    recompute_laps(app);
}

void dialogs_step(AppState& app) {
    if (app.laps_open) {
        // As tall as what it holds (ticking Trigger adds rows), never more than the screen, and
        // above the central area's windows however they were last focused.
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        ImGui::SetNextWindowSizeConstraints(ImVec2(430, 0), ImVec2(std::max(vp->WorkSize.x, 430.0f), vp->WorkSize.y));
        const bool shown = begin_dialog(tr("🏁  Laps (découpe)", "🏁  Laps (split)"), "laps_window", app.laps_open,
                                        ImVec2(430, 0), ImGuiWindowFlags_AlwaysAutoResize);
        keep_above_central_windows();
        if (shown) {
            LapsWindowResult r = show_laps_window(app);
            if (r.recompute) recompute_laps(app);
            if (r.zoom) zoom_windows_to_range(app.windows, app.cursor, (*r.zoom)[0], (*r.zoom)[1]);
        }
        ImGui::End();
    }
    if (app.aliases_open) {
        if (begin_dialog(tr("🔗  Alias de canaux", "🔗  Channel aliases"), "aliases_window", app.aliases_open,
                         ImVec2(560, 0))) {
            if (show_aliases_window(app.dataset ? &*app.dataset : nullptr, app.aliases)) {
                apply_alias_table(app);
                recompute_laps(app);
            }
        }
        ImGui::End();
    }
    if (app.glossary_open) {
        if (begin_dialog(tr("📖  Glossaire des canaux", "📖  Channel glossary"), "glossary_window",
                         app.glossary_open, ImVec2(560, 460)))
            show_glossary_window(app.dataset ? &*app.dataset : nullptr, app.glossary, app.glossary_search,
                                 app.status_message);
        ImGui::End();
    }
}

void views_3d_step(AppState& app) {
    const Dataset* shown = app.shown();
    if (shown == nullptr) return;
    app.scene3d.maptiler_key = app.maptiler_key;
    // One view moves the shared cursor; the other follows at its speed.
    const std::int64_t frame = ImGui::GetFrameCount();
    Scene3dState& view = app.scene3d;
    EnvironmentViewState& render = app.environment;
    const ReplayPlayer players[2] = {
        {view.open && view.playing, view.played_frame == frame - 1, view.play_started},
        {render.open && render.playing, render.played_frame == frame - 1, render.play_started}};
    const std::optional<std::size_t> lead = replay_lead(players);
    view.led_rate = lead == 1u ? std::optional<double>(render.speed) : std::nullopt;
    render.led_rate = lead == 0u ? std::optional<double>(view.speed) : std::nullopt;
    const ImVec4 screen = ui::central_rect();
    show_scene3d_window(app.scene3d, *shown, app.cursor, screen);
    show_environment_window(app.environment, *shown, app.cursor, screen);
}

void maptiler_step(AppState& app) {
    poll_map_key(app);
    if (!app.maptiler_open) return;
    // As tall as its content, which grows when the keyring's answer adds the session-only note.
    if (begin_dialog(tr("🔑  Clé MapTiler", "🔑  MapTiler key"), "maptiler_window", app.maptiler_open, ImVec2(440, 0),
                     ImGuiWindowFlags_NoResize, ImGuiCond_Always))
        draw_maptiler_dialog(app);
    ImGui::End();
}

void layout_autosave_step(AppState& app) {
    const double now = steady_seconds();
    const std::optional<std::string> said = app.layout_save_error;
    (void)layout_autosave(app, now, [](const std::filesystem::path& path, std::string_view text) {
        return write_file_atomic(path, text);
    });
    // The status strip is drawn before this step: a failure that comes or goes shows on the next
    // frame, drawn at once. A failed save is retried when its delay is over, input or not.
    if (app.layout_save_error != said) platform::request_repaint_after(0.0);
    if (const double delay = layout_retry_delay(app, now); delay >= 0.0) platform::request_repaint_after(delay);
}

// A window sized to its content lags it by a frame: one whose content changed in this frame (a
// worker's answer taken in) gets the frames it needs to fit, with the mouse left still. A window
// whose size never settles gets a few.
void content_fit_step(AppState& app) {
    constexpr std::uint8_t kMostFitFrames = 6;
    if (!ui::content_fit_pending()) {
        app.fit_frames = 0;
    } else if (app.fit_frames < kMostFitFrames) {
        ++app.fit_frames;
        platform::request_repaint_after(0.0);
    }
}

// The strip is drawn before the windows: a notice they changed shows on the next frame, drawn at once.
void curves_left_out_step(AppState& app) {
    const std::optional<std::string> said = app.status_message;
    say_curves_left_out_by_drawing(app);
    if (app.status_message != said) platform::request_repaint_after(0.0);
}

void frame_steps(AppState& app) {
    escape_closes_popup();
    sync_gpu_state(app);                                      // 1
    sync_language_and_theme(app);                             // 2
    touch_zoom(app);                                          // 3
    if (app.split_mode) lap_cut_keys(app);                    // 4
    draw_top_panel(app);                                      // 5
    about_step(app);                                          // 6
    if (app.merge_open) merge_window_step(app);               // 7
    status_step(app);                                         // 8
    bool fusion_run_requested = false;
    side_panels_step(app, fusion_run_requested);              // 9-11
    tab_bar_step(app);                                        // 12
    window_feed(app);                                         // 13
    retry_curves_not_computed(app);                           // 14
    refresh_stale_caches(app.windows, app.shown(), app.compare_mode);
    draw_central_area(app);                                   // 15
    curves_left_out_step(app);
    WindowRequests requests = read_back(app);                 // 16-17
    if (!requests.cuts.empty()) apply_cut_requests(app, std::move(requests.cuts));
    gate_capture(app);                                        // 18
    if (requests.zoom)                                        // 19
        zoom_windows_to_range(app.windows, app.cursor, (*requests.zoom)[0], (*requests.zoom)[1]);
    dialogs_step(app);                                        // 20-22
    if (app.split_confirm_open) split_confirm_step(app);      // 23
    window_switcher_step(app);                                // 24
    views_3d_step(app);                                       // 25
    maptiler_step(app);                                       // 26
    apply_calibration_requests(app);                          // 27
    show_function_reference(app.vchan_editor.function_reference);  // 28
    if (app.dataset && app.vchan_editor.open) virtual_channels_step(app);  // 29
    if (app.rtk_window.open && app.dataset) rtk_window_step(app);          // 30
    if (fusion_run_requested && app.fusion_config) fusion_run_step(app);   // 31
    poll_elevation_job(app);                                  // 32
    layout_autosave_step(app);                                // 33
    content_fit_step(app);
}

}  // namespace

void update_frame(AppState& app) {
    const platform::ModalWaitListener modal_waits([&app] { resume_replays_after_modal(app); });
    count_layout_frame(app);  // the frame before this one was drawn whole
    // Those first frames come without input, so that the note does not outlive them.
    if (app.layout_note.held()) platform::request_repaint_after(0.0);
    ui::begin_panels();
    // Every action of the frame (a menu entry, a dialog's result, a window's request) runs here:
    // what one throws is said in the status strip, the windows it left open are closed with what
    // they pushed, and the program goes on. Installing a recording or a layout puts the state back
    // before it throws.
    const platform::ToolkitStacks at_start = platform::record_toolkit_stacks();
    const Status done = guarded([&app]() -> Status {
        frame_steps(app);
        return {};
    });
    if (!done.ok()) {
        app.status_message = done.error();
        platform::unwind_toolkit_stacks(at_start);
        platform::request_repaint_after(0.0);
    }
}

}  // namespace lum
