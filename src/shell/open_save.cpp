#include "shell/open_save.h"

#include <atomic>
#include <utility>

#include "base/guarded.h"
#include "base/huge_pages.h"
#include "base/path_name.h"
#include "base/ascii.h"
#include "importers/read_data_file.h"
#include "analysis/aliases.h"
#include "analysis/vchan.h"
#include "persistence/json_reader.h"
#include "persistence/settings_bounds.h"
#include "persistence/settings_files.h"
#include "platform/frame_loop.h"
#include "shell/layout_apply.h"
#include "shell/layout_snapshot.h"
#include "shell/layout_start.h"
#include "shell/hooks.h"
#include "shell/rebind.h"
#include "shell/session_keep.h"
#include "shell/status_text.h"

namespace lum {

bool has_cvx_extension(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    std::string_view ext = std::string_view(name).substr(dot + 1);
    return is_valid_utf8(ext) && ascii_iequals(ext, "cvx");
}

void open_path(AppState& app, const std::filesystem::path& path) {
    // The read holds the frame: the replays go on from its end, at the new recording's cursor.
    const platform::ModalWait hold;
    // A read that ends the process is told to the next start by the file's name.
    note_start_phase(app, StartPhase::Reading, path.string());
    // Installing copies channels too (aliases, the layout's curves): it runs behind the same door.
    const Status st = guarded([&]() -> Status {
        if (has_cvx_extension(path)) {
            Result<CvxContents> r = read_cvx_recording(path);
            if (!r.ok()) return std::move(r).take_error();
            CvxContents c = std::move(r).value();
            install_recording(app, std::move(c.dataset), std::move(c.extras));
            return {};
        }
        Result<Dataset> r = read_data_file(path);
        if (!r.ok()) return std::move(r).take_error();
        install_recording(app, std::move(r).value(), std::nullopt);
        return {};
    });
    if (!st.ok()) app.status_message = st.error();
}

namespace {
std::atomic<std::uint64_t> g_installed{0};
}  // namespace

std::uint64_t installed_recordings() { return g_installed.load(); }

namespace {

bool memory_failure(std::exception_ptr thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const std::bad_alloc&) {
        return true;
    } catch (const std::length_error&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The profile's layout on the recording just installed. A layout the memory cannot hold does not
// keep the recording from opening: the recording stays with its own settings, one empty panel and
// no result. Any other failure is the install's.
std::optional<BoundCuts> apply_profile_layout(AppState& app, const LayoutConfig& layout) {
    struct Own {
        std::optional<ChannelCal> cal;
        Filter filter;
    };
    std::vector<Own> own;
    std::vector<Channel> formulas;
    for (const Channel& ch : app.dataset->channels) {
        if (ch.formula) formulas.push_back(ch);
        else own.push_back({ch.cal, ch.filter});
    }
    const auto aliases = app.aliases;
    const auto glossary = app.glossary;
    const auto fusion = app.fusion_config;
    try {
        return apply_layout_to_opened_file(app, layout);
    } catch (...) {
        if (!memory_failure(std::current_exception())) throw;
    }
    clear_to_one_panel(app);
    Dataset& ds = *app.dataset;
    std::erase_if(ds.channels, [](const Channel& ch) { return ch.formula.has_value(); });
    for (std::size_t i = 0; i < ds.channels.size() && i < own.size(); ++i) {
        ds.channels[i].cal = own[i].cal;
        ds.channels[i].filter = own[i].filter;
    }
    for (Channel& f : formulas) ds.channels.push_back(std::move(f));
    app.aliases = aliases;
    app.glossary = glossary;
    app.fusion_config = fusion;
    apply_aliases(app);
    (void)eval_virtual_channels(ds);
    return std::nullopt;
}

// Installs into a state whose recording, windows and jobs were set aside.
void install_aside(AppState& app, Dataset recording, std::optional<CvxExtras> extras) {
    app.cursor = recording.time.empty() ? 0.0 : recording.time.front();
    app.shared_x_range.reset();
    app.warning_line = join_warnings(recording.warnings);
    app.dataset = std::move(recording);
    // What the recording brings with it is held to the layout's bounds before anything uses it,
    // so that no later save writes past them.
    BoundCuts cuts = bound_recording_settings(*app.dataset);
    if (extras) cuts += bound_alias_table(extras->aliases);
    clear_to_one_panel(app);
    app.status_message.reset();
    app.elevation_values.reset();
    app.rtk_channels.reset();
    app.compared_files.clear();
    app.compare_selections.clear();
    app.compare_color_next = 0;
    app.compare_focus.reset();
    app.split_mode = false;
    app.split_confirm_open = false;
    app.pending_cuts.clear();
    app.lap_config = LapConfig{};
    app.laps_edited = false;
    app.lap_selection.clear();
    app.lap_tags.clear();
    app.lap_view.reset();
    app.lap_view_segments.reset();
    app.lap_view_laps.clear();
    app.alias_channels.clear();
    apply_aliases(app);
    app.fusion_config = fusion_defaults_from_channels(*app.dataset);
    note_start_phase(app, StartPhase::Layout);
    ProfileLayout profile = app.skip_profile_layout ? ProfileLayout{} : load_profile_layout(layout_path());
    std::optional<std::string> kept_as;
    std::optional<std::string> layout_refused;
    if (profile.layout) {
        std::optional<BoundCuts> layout_cuts = apply_profile_layout(app, *profile.layout);
        if (layout_cuts) {
            // The first auto-save writes the layout as held: the file as it was is kept beside it.
            if (bounds_notice(*layout_cuts))
                if (const auto kept = keep_layout_copy(layout_path())) kept_as = kept->filename().string();
            cuts += *layout_cuts;
        } else {
            // The auto-save will write the bare arrangement: the user's layout is kept beside it.
            const auto kept = keep_layout_copy(layout_path());
            layout_refused = kept ? trf("Disposition non appliquée : mémoire insuffisante, gardée sous {}",
                                        "Layout not applied: not enough memory, kept as {}", kept->filename().string())
                                  : tr("Disposition non appliquée : mémoire insuffisante",
                                       "Layout not applied: not enough memory");
        }
    }
    note_start_phase(app, StartPhase::Extras);
    if (extras) {
        if (extras->laps) app.lap_config = *extras->laps;
        if (!extras->aliases.empty()) {
            app.aliases = std::move(extras->aliases);
            // The layout's windows are already bound: the copies they show may move or vanish.
            apply_aliases_rebinding(app);
        }
    }
    // The file's formula channels beside the layout's.
    cuts += bound_recording_settings(*app.dataset);
    cuts.aliases_over_budget = app.aliases_over_budget;
    cuts.alias_budget_bytes = alias_copy_budget();
    recompute_laps(app);
    std::optional<std::string> notice = join_notices(profile.notice, bounds_notice(cuts, kept_as));
    notice = join_notices(std::move(layout_refused), std::move(notice));
    app.status_message = join_notices(std::move(notice), derived_not_computed_notice(app));
    note_start_phase(app, StartPhase::FirstFrames);
    app.last_layout_json.clear();
    // The one empty panel standing in for a layout refused for memory is taken as written: the
    // auto-save writes the arrangement once the user changes it, never the stand-in over the layout.
    if (layout_refused) {
        try {
            std::string text;
            if (layout_to_compact_json(snapshot_layout(app), text).ok()) app.last_layout_json = std::move(text);
        } catch (...) {
            // A text of one empty panel that cannot be built leaves the next frame to try.
        }
    }
}

// After a failed install: the old recording's formulas and curves, whose room went to the new
// one, are built again; what finds no room stays named as not computed.
void rebuild_derived(AppState& app) noexcept {
    try {
        if (app.dataset) (void)eval_virtual_channels(*app.dataset);
        reprepare_curves(app);
    } catch (...) {
        // Left as not computed, which the status strip counts.
    }
}

}  // namespace

void install_recording(AppState& app, Dataset recording, std::optional<CvxExtras> extras) {
    // A merged recording comes with no read before it.
    if (!app.layout_note.held()) note_start_phase(app, StartPhase::Reading, recording.source);
    {
        // The new recording is built beside the old one, which comes back whole if it cannot be.
        SessionKeep before(app, SessionKeep::Take::Recording);
        // What the old session derived is a cache: its room goes to the new layout, not beside it.
        before.give_back_derived();
        const DerivedAside old_derived;  // the recording replaced does not take the new one's room
        try {
            install_aside(app, std::move(recording), std::move(extras));
        } catch (...) {
            before.put_back(app);
            rebuild_derived(app);
            throw;
        }
        // A running elevation job is abandoned: its result is never read.
        if (auto& job = before.replaced_elevation_job()) job->progress->cancel = true;  // its worker stops too
    }
    // Every time view starts over the new recording's whole range.
    ++g_installed;
    // The old recording's arrays are gone and no request will ask for blocks of their sizes soon.
    release_unused_memory();
}

std::string default_save_name(const std::string& source) {
    std::string_view name = last_path_component(source);
    std::size_t dot = name.rfind('.');
    std::string_view stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
    if (stem.empty() || !is_valid_utf8(stem)) stem = "capture";
    return std::string(stem) + ".cvx";
}

SaveContent save_content(const AppState& app) {
    SaveContent c;
    if (app.laps_edited && !app.laps.empty()) {
        StitchedSave joined = stitch_for_save(*app.dataset, app.laps);
        c.joined = std::move(joined.data);
        c.recording = &*c.joined;
        c.laps = std::move(joined.laps);
        return c;
    }
    c.recording = &*app.dataset;
    c.laps = app.lap_config;
    return c;
}

void save_cvx_to(AppState& app, const std::filesystem::path& path) {
    if (!app.dataset) return;
    const Status st = guarded([&]() -> Status {
        try {
            const SaveContent c = save_content(app);
            return write_cvx(path, *c.recording, c.laps, app.aliases);
        } catch (const std::bad_alloc&) {
            // Joining the remaining laps is the save's too.
            return fail(cvx_not_saved_no_memory());
        } catch (const std::length_error&) {
            return fail(cvx_not_saved_no_memory());
        }
    });
    if (st.ok())
        app.status_message.reset();
    else
        app.status_message = st.error();
}

std::vector<FileFilterSpec> open_dialog_filters() {
    return {
        {tr("Données (CSV, PDS, MAT, ZIP, ZTX, LD, CVX)", "Data (CSV, PDS, MAT, ZIP, ZTX, LD, CVX)"),
         {"csv", "pds", "mat", "zip", "ztx", "ld", "cvx"}},
        {"CSV", {"csv"}},
        {"Cosworth PDS", {"pds"}},
        {tr("Export Pi Toolbox (MAT/ZIP)", "Pi Toolbox export (MAT/ZIP)"), {"mat", "zip"}},
        {tr("Run WinTAX (ZIP/ZTX)", "WinTAX run (ZIP/ZTX)"), {"zip", "ztx"}},
        {"MoTeC (LD)", {"ld"}},
        {tr("Sauvegarde Corvex (CVX)", "Corvex save (CVX)"), {"cvx"}},
    };
}

std::vector<FileFilterSpec> save_dialog_filters() {
    return {{tr("Sauvegarde Corvex (CVX)", "Corvex save (CVX)"), {"cvx"}}};
}

}  // namespace lum
