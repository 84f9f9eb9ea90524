/*
 * Applies the user's compare and merge actions to the application state. Files are read into a
 * result first, and the lists in the state grow only once that has succeeded; failures end up in
 * the status line. Merging is the delicate part: the open recording is taken out of the state and
 * merged with the listed sources, then the user's windows, maps and laps are lifted off, the
 * merged recording is installed, and the set-up is put back with its channel names prefixed and
 * its times shifted.
 */
#include "shell/compare_actions.h"

#include <algorithm>

#include "analysis/align.h"
#include "analysis/compare.h"
#include "analysis/compare_prep.h"
#include "analysis/merge.h"
#include "analysis/vchan.h"
#include "base/guarded.h"
#include "base/text.h"
#include "importers/read_data_file.h"
#include "map/map_state.h"
#include "shell/hooks.h"
#include "shell/open_save.h"
#include "shell/rebind.h"

namespace lum {

void add_compared_file(AppState& app, const std::filesystem::path& path) {
    // Preparing the file copies its channels: behind the reader's door too.
    Result<CompareFile> r = guarded([&]() -> Result<CompareFile> {
        Result<Dataset> read = read_data_file(path);
        if (!read.ok()) return std::move(read).take_error();
        CompareFile f;
        f.data = std::move(read).value();
        // Prepared against the open recording, or against nothing when none is open; a failure in
        // here leaves the compared files as they were.
        prepare_compared_file(f.data, app.dataset ? &*app.dataset : nullptr);
        f.name = dataset_display_name(f.data);
        return f;
    });
    if (!r.ok()) {
        app.status_message = trf("Comparaison : {}", "Comparison: {}", r.error());
        return;
    }
    app.compared_files.push_back(std::move(r).value());
    // Clears the earlier message before the notice is considered, so the notice survives when
    // there is one.
    app.status_message.reset();
    // The file is added; what of it the derived budget had no room for is its formulas, named as such.
    const CompareFile& added = app.compared_files.back();
    if (std::optional<std::string> notice = formulas_not_computed_notice(added.data))
        app.status_message = trf("Comparaison : « {} » ajouté, {}", "Comparison: “{}” added, {}", added.name, *notice);
    recompute_laps(app);
}

// Asks align_selection for an offset and stores it. The index is used unchecked when writing, so i
// must refer to an existing selection. When an offset is found the status line ends up empty.
void align_compare_selection(AppState& app, std::size_t i) {
    if (!app.dataset) return;
    const std::vector<std::string> names = time_window_channel_names(app.windows, *app.dataset);
    const AlignContext ctx{&*app.dataset, app.laps, app.compared_files, app.compare_selections, names};
    const AlignOutcome o = align_selection(ctx, i);
    if (o.message) app.status_message = o.message;
    if (o.offset) {
        app.compare_selections[i].offset = *o.offset;
        app.status_message.reset();
    }
}

void untick_all_compare(AppState& app) {
    app.compare_selections.clear();
    app.compare_focus.reset();
}

void add_merge_file(AppState& app, const std::filesystem::path& path) {
    Result<Dataset> r = read_data_file(path);
    if (!r.ok()) {
        app.status_message = r.error();
        return;
    }
    const std::string text = path.string();
    MergeSource s;
    // Shared and const: the merge later reads it through a plain pointer, with no copy of the
    // recording.
    s.dataset = std::make_shared<const Dataset>(std::move(r).value());
    s.prefix = merge_prefix(merge_stem(text, "source"));
    s.name = merge_file_name(text);
    s.offset = 0.0;
    app.merge_inputs.push_back(std::move(s));
    app.status_message.reset();
}

namespace {

// Gives "base:speed" for prefix "base" and name "speed". An empty name stays empty, so that an
// unset channel does not turn into ":" with a prefix in front.
std::string prefixed(const std::string& prefix, const std::string& name) {
    return name.empty() ? name : prefix + ":" + name;
}

void prefix_all(CurveNames& names, const std::string& prefix) {
    for (WindowCurveNames& w : names) {
        for (std::string& n : w.curves) n = prefixed(prefix, n);
        for (std::string& n : w.x_curves) n = prefixed(prefix, n);
    }
}

void prefix_map(std::optional<MapView>& map, const std::string& prefix) {
    if (!map) return;
    map->lat_channel = prefixed(prefix, map->lat_channel);
    map->lon_channel = prefixed(prefix, map->lon_channel);
}

// What the user built on the recording open before a merge: its windows, panels and maps, its lap
// definition and its cursor.
struct BaseSetup {
    // Curves by name, for the active panel and the others. Names are what carries the bindings
    // over to the merged recording.
    AllCurveNames names;
    std::vector<PlotWindow> windows;
    std::optional<MapView> map;
    std::vector<Panel> panels;
    std::size_t active_panel = 0;
    std::uint64_t next_window_id = 0;
    LapConfig laps;
    bool laps_edited = false;
    // Times on the base's own clock, like the manual lap cuts and the cursor; all three need the
    // shift when restored.
    std::vector<double> pending_cuts;
    double cursor = 0.0;
};

// Must run while app.dataset is still the base, and the names must be saved before the windows are
// moved out, as both are needed to name the curves.
BaseSetup take_base_setup(AppState& app) {
    BaseSetup b;
    b.names = save_all_curve_names(app);
    b.windows = std::move(app.windows);
    b.map = std::move(app.map);
    b.panels = std::move(app.panels);
    b.active_panel = app.active_panel;
    b.next_window_id = app.next_window_id;
    b.laps = app.lap_config;
    b.laps_edited = app.laps_edited;
    b.pending_cuts = app.pending_cuts;
    b.cursor = app.cursor;
    return b;
}

// The set-up put back onto the merged recording: every curve bound to the base's prefixed channel
// of the same name (dropped when there is none), the maps on its GPS channels, and the lap cuts
// moved with the base's times.
void restore_base_setup(AppState& app, BaseSetup b, const std::string& prefix, double shift) {
    // Prefixes come first because the rebinding and the map tracks below look channels up under
    // their merged names.
    prefix_all(b.names.active, prefix);
    for (CurveNames& p : b.names.panels) prefix_all(p, prefix);
    prefix_map(b.map, prefix);
    for (Panel& p : b.panels) prefix_map(p.map, prefix);
    app.windows = std::move(b.windows);
    app.map = std::move(b.map);
    app.panels = std::move(b.panels);
    // Keeps the index inside the panels: with 3 of them the highest is 2. The empty case is
    // handled apart because size() − 1 would wrap around.
    app.active_panel = std::min(b.active_panel, app.panels.empty() ? 0 : app.panels.size() - 1);
    // The larger counter wins, so an id handed out on either side is not given to a new window.
    app.next_window_id = std::max(app.next_window_id, b.next_window_id);
    // Needs the windows and panels already back in the state, since it binds their curves.
    rebind_all_by_name(app, b.names);
    const Dataset& ds = *app.dataset;
    if (app.map) refresh_map_track(*app.map, ds);
    for (Panel& p : app.panels)
        if (p.map) refresh_map_track(*p.map, ds);
    LapConfig laps = std::move(b.laps);
    // If the merge moved the base by 12.5 s, a cut at 30 s now belongs at 42.5 s.
    for (double& t : laps.manual) t += shift;
    if (laps.trigger) laps.trigger->channel = prefixed(prefix, laps.trigger->channel);
    app.lap_config = std::move(laps);
    app.laps_edited = b.laps_edited;
    app.pending_cuts = std::move(b.pending_cuts);
    for (double& t : app.pending_cuts) t += shift;
    app.cursor = b.cursor + shift;
    // Comes last, once the lap definition, its trigger channel and the pending cuts all match the
    // merged recording.
    recompute_laps(app);
}

}  // namespace

void merge_loaded_recording(AppState& app) {
    app.merge_open = false;
    if (!app.dataset) return;
    // Taken out so that the merge can read it from a local; each failure path has to put it back.
    Dataset base = std::move(*app.dataset);
    app.dataset.reset();
    std::vector<MergeSource> added = std::move(app.merge_inputs);
    app.merge_inputs.clear();
    std::vector<MergeInput> in;
    // The base goes in first, which is why front() of the prefixes and shifts at the end refers to
    // it.
    in.push_back({&base, merge_prefix(merge_stem(base.source, "base")), 0.0});
    // The inputs are bare pointers into base and added, so both must stay alive and unmoved until
    // the merge returns.
    for (const MergeSource& s : added) in.push_back({s.dataset.get(), s.prefix, s.offset});
    Result<MergeOutput> r = guarded([&] { return merge_sources(in); });
    if (!r.ok()) {
        // Windows, maps and laps have not been touched yet, so returning the recording is enough
        // to restore the view.
        app.dataset = std::move(base);
        app.status_message = r.error();
        return;
    }
    MergeOutput out = std::move(r).value();
    // The merge's notes become the warnings of the new recording, replacing any it had.
    out.merged.warnings = std::move(out.notes);
    // The names are read against the base, before it goes.
    app.dataset = std::move(base);
    BaseSetup setup = take_base_setup(app);
    // The base is let go before the merged recording goes in; its set-up now lives only in the
    // local variable.
    app.dataset.reset();
    install_recording(app, std::move(out.merged), std::nullopt);
    restore_base_setup(app, std::move(setup), out.prefixes.front(), out.shifts.front());
}

MergeBase merge_base(const AppState& app) {
    if (!app.dataset) return {};
    return {dataset_display_name(*app.dataset), usable_epoch(*app.dataset)};
}

}  // namespace lum
