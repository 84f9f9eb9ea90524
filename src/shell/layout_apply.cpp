/*
 * Applies a layout document to the application state, and saves or loads one as a file. Both ways
 * of applying share one sequence: bound a copy of the document, set aliases and glossary, then
 * channel settings, formulas, panels, options and laps. Without a recording it stops after the
 * glossary. A layout loaded by the user is applied with the old session set aside, so a throw can
 * be undone; the one applied to an opened file also merges in the settings that file brought.
 */
#include "shell/layout_apply.h"

#include <algorithm>
#include <cstdint>
#include <map>

#include "analysis/aliases.h"
#include "analysis/vchan.h"
#include "base/guarded.h"
#include "base/memory_ceiling.h"
#include "base/text.h"
#include "persistence/settings_bounds.h"
#include "shell/layout_snapshot.h"
#include "persistence/settings_files.h"
#include "shell/hooks.h"
#include "shell/session_keep.h"
#include "shell/status_text.h"
#include "shell/view_openers.h"
#include "windows/frame/window_config.h"
#include "windows/time_graph/derived_series.h"

namespace lum {

void (*g_store_map_key)(const std::string& key) = nullptr;

namespace {

// The pointer goes into `ds.channels`, so it must not be kept across a push_back or erase there.
Channel* exact_channel(Dataset& ds, const std::string& name) {
    for (Channel& ch : ds.channels)
        if (ch.name == name) return &ch;
    return nullptr;
}

// A saved name is returned even when the recording has no such channel; the lookup runs only when
// nothing was saved.
std::string resolved_map_channel(const Dataset& ds, const std::optional<std::string>& saved, const char* standard) {
    if (saved) return *saved;
    const ChannelLookup found = find_channel(ds, standard);
    return found.found ? ds.channels[found.index].name : std::string(standard);
}

// An entry sets a calibration when it changes the values or names a unit: a unit alone is a
// setting the user made, and is kept like any other.
bool sets_cal(const ChannelCalConfig& c) { return c.scale != 1.0 || c.offset != 0.0 || !c.unit.empty(); }

// `keep`: where the formula channels' results go while the layout may still be refused.
void apply_channel_settings(Dataset& ds, const LayoutConfig& layout, SessionKeep* keep) {
    if (keep)
        keep->remove_formula_channels(ds);
    else
        std::erase_if(ds.channels, [](const Channel& ch) { return ch.formula.has_value(); });
    // Cleared on every remaining channel first, so one the layout does not mention ends with no
    // calibration and no filter.
    for (Channel& ch : ds.channels) {
        ch.cal.reset();
        ch.filter = Filter::none();
    }
    // Added before the calibrations and filters below, which can then find these channels by name.
    // A name already present is skipped, so a recorded channel is never replaced and the first of
    // two entries with one name wins.
    for (const auto& v : layout.virtual_channels) {
        if (exact_channel(ds, v.channel)) continue;
        Channel ch;
        ch.name = v.channel;
        ch.formula = v.formula;
        ds.channels.push_back(std::move(ch));
    }
    for (const auto& c : layout.channel_cals)
        if (Channel* ch = exact_channel(ds, c.channel)) ch->cal = ChannelCal{c.scale, c.offset, c.unit};
    for (const auto& f : layout.channel_filters)
        if (Channel* ch = exact_channel(ds, f.channel)) ch->filter = f.filter;
}

// Builds the panels in a local list and only then moves them into the state. A document without
// tabs gives one panel from its top-level windows and map flag.
void build_panels(AppState& app, const LayoutConfig& layout) {
    std::vector<PanelSeed> seeds;
    if (!layout.tabs.empty()) {
        for (std::size_t i = 0; i < layout.tabs.size(); ++i) seeds.push_back(tab_from_config(layout.tabs[i], i));
    } else {
        PanelSeed s;
        s.name = panel_title(1);
        s.windows = layout.windows;
        s.map_open = layout.map_open;
        seeds.push_back(std::move(s));
    }
    const Dataset& ds = *app.dataset;
    const DerivedBatch batch;  // every curve of the layout reads samples no window changes
    // Ids start again from 0, with maps and windows drawing on the same counter.
    std::uint64_t next = 0;
    std::vector<Panel> panels;
    for (const PanelSeed& seed : seeds) {
        Panel p;
        p.name = seed.name;
        for (const WindowConfig& wc : seed.windows)
            if (auto w = window_from_config(wc, ds, next)) p.windows.push_back(std::move(*w));
        if (seed.map_open) {
            MapView m = map_state_for_channels(ds, next++, resolved_map_channel(ds, seed.map_lat, "gps_lat"),
                                               resolved_map_channel(ds, seed.map_lng, "gps_lng"));
            m.pending_rect = seed.map_rect;
            p.map = std::move(m);
        }
        panels.push_back(std::move(p));
    }
    if (panels.empty()) {
        Panel p;
        p.name = panel_title(1);
        panels.push_back(std::move(p));
    }
    // Restored windows keep their saved titles, whose numbers may be above the ids given here (windows
    // on channels this recording lacks are left out): a new window is numbered past all of them.
    for (const Panel& p : panels)
        for (const PlotWindow& w : p.windows)
            if (const auto n = window_title_number(w.title); n && *n < UINT64_MAX) next = std::max(next, *n + 1);
    // If the counter stands at 3 and a restored title carries number 7, the next window gets 8. A
    // title number of UINT64_MAX is passed over because adding one would wrap to 0.
    app.next_window_id = next;

    // A saved index past the end selects the last panel: with three panels, 7 becomes 2. The list
    // has at least one panel here, so the subtraction cannot wrap.
    const std::size_t active = std::min<std::uint64_t>(layout.active_tab, panels.size() - 1);
    // The active panel's windows and map live in `app.windows` and `app.map`, and its own entry
    // stays empty. Code that walks all panels relies on this and skips the active index.
    app.windows = std::move(panels[active].windows);
    panels[active].windows.clear();
    app.map = std::move(panels[active].map);
    panels[active].map.reset();
    app.panels = std::move(panels);
    app.active_panel = active;
    app.renaming_tab.reset();
}

void apply_options(AppState& app, const LayoutConfig& layout) {
    app.layout_mode = layout.mode;
    // Fusion settings and the map key are replaced only when the layout has them; the other
    // options are overwritten each time.
    if (layout.fusion) app.fusion_config = layout.fusion;
    if (!layout.maptiler_key.empty()) {
        app.maptiler_key = layout.maptiler_key;
        if (g_store_map_key) g_store_map_key(layout.maptiler_key);
    }
    app.channel_sort_az = layout.channel_sort_az;
    app.touch_mode = layout.touch_mode;
    // A saved zoom of 4 becomes 2.5 and one of 0.5 becomes 1.
    app.touch_zoom = std::clamp(layout.touch_zoom, 1.0f, 2.5f);
}

}  // namespace

PanelSeed tab_from_config(const TabConfig& tab, std::size_t index) {
    PanelSeed s = tab;
    if (trimmed_alias_target(tab.name).empty()) s.name = panel_title(index + 1);
    return s;
}

namespace {

// `keep_file` holds the recording's own settings to put back after the document's.
struct FileSettings {
    std::vector<std::pair<std::string, ChannelCal>> cals;
    std::vector<std::pair<std::string, Filter>> filters;
    std::vector<Channel> formulas;
};

FileSettings file_settings(const Dataset& ds) {
    FileSettings s;
    for (const Channel& ch : ds.channels) {
        // A formula channel is kept as a whole channel, its calibration and filter included, so
        // these are not listed separately.
        if (ch.formula) {
            s.formulas.push_back(ch);
            continue;
        }
        if (ch.cal) s.cals.emplace_back(ch.name, *ch.cal);
        if (!ch.filter.is_none()) s.filters.emplace_back(ch.name, ch.filter);
    }
    return s;
}

// Runs after apply_channel_settings has put the layout's settings on the channels. Say the file
// scales a channel by 2 and the layout lists it with scale 1, offset 0 and no unit: that entry
// sets nothing, so it is dropped and the file's scale of 2 returns. With scale 3 in the layout, 3
// stays.
void restore_file_settings(Dataset& ds, const LayoutConfig& layout, const FileSettings& file) {
    auto layout_sets_cal = [&](const std::string& name) {
        return std::any_of(layout.channel_cals.begin(), layout.channel_cals.end(),
                           [&](const ChannelCalConfig& c) { return c.channel == name && sets_cal(c); });
    };
    auto layout_sets_filter = [&](const std::string& name) {
        return std::any_of(layout.channel_filters.begin(), layout.channel_filters.end(),
                           [&](const ChannelFilterConfig& f) { return f.channel == name && !f.filter.is_none(); });
    };
    auto layout_defines = [&](const std::string& name) {
        return std::any_of(layout.virtual_channels.begin(), layout.virtual_channels.end(),
                           [&](const VirtualChannelConfig& v) { return v.channel == name; });
    };
    // Removes identity calibrations the layout left on recorded channels, including those for
    // which the file has nothing to put back.
    for (Channel& ch : ds.channels) {
        if (ch.formula) continue;
        if (ch.cal && !layout_sets_cal(ch.name)) ch.cal.reset();
    }
    for (const auto& [name, cal] : file.cals)
        if (!layout_sets_cal(name))
            if (Channel* ch = exact_channel(ds, name)) ch->cal = cal;
    for (const auto& [name, filter] : file.filters)
        if (!layout_sets_filter(name))
            if (Channel* ch = exact_channel(ds, name)) ch->filter = filter;
    // The layout's formula wins over the file's for the same name.
    for (const Channel& f : file.formulas) {
        if (layout_defines(f.name) || exact_channel(ds, f.name)) continue;
        ds.channels.push_back(f);
    }
}

BoundCuts apply_layout_impl(AppState& app, const LayoutConfig& document, bool opened_file, SessionKeep* keep) {
    LayoutConfig layout = document;
    const BoundCuts cuts = bound_layout_cuts(layout);
    // An empty alias list or glossary in the document leaves the current one in place; a filled
    // one replaces it whole.
    if (!layout.aliases.empty()) app.aliases = layout.aliases;
    apply_aliases(app);
    if (!layout.glossary.empty()) {
        std::map<std::string, std::string> g;
        for (const auto& e : layout.glossary) g[e.channel] = e.description;
        app.glossary = std::move(g);
    }
    if (!app.dataset) return cuts;
    FileSettings file;
    // Must be read before apply_channel_settings, which clears calibrations and filters and
    // removes the formula channels.
    if (opened_file) file = file_settings(*app.dataset);
    apply_channel_settings(*app.dataset, layout, keep);
    if (opened_file) restore_file_settings(*app.dataset, layout, file);
    (void)eval_virtual_channels(*app.dataset);
    // Comes after the formulas are evaluated, since the windows are built against the channels'
    // data.
    build_panels(app, layout);
    apply_options(app, layout);
    // Comes after the panels are in place: it reads the channels of the new active map, and when
    // the lap view changes it prepares the new panels' curves and map tracks again.
    recompute_laps(app);
    return cuts;
}

}  // namespace

void apply_layout(AppState& app, const LayoutConfig& layout) {
    // Applied in place, the session as it was set aside beside it (sharing the recording's samples,
    // which no layout changes): it comes back if the layout cannot be applied whole.
    SessionKeep before(app, SessionKeep::Take::Layout);
    const DerivedAside old_derived;  // what the layout replaces does not take the new one's room
    BoundCuts cuts;
    try {
        cuts = apply_layout_impl(app, layout, false, &before);
    } catch (...) {
        // The old session is back before the exception leaves, so load_layout_from only has to
        // report the failure.
        before.put_back(app);
        throw;
    }
    // apply_aliases left this count in the state; it is copied so that the bounds notice can
    // include it.
    cuts.aliases_over_budget = app.aliases_over_budget;
    cuts.alias_budget_bytes = alias_copy_budget();
    // Asked for after the panels are built, so the count covers the new layout's curves. When
    // there is nothing to say, the status line keeps its text.
    std::optional<std::string> notice =
        join_notices(bounds_notice(cuts), derived_not_computed_notice(app));
    if (notice) app.status_message = std::move(notice);
}

BoundCuts apply_layout_to_opened_file(AppState& app, const LayoutConfig& layout) {
    // Without a SessionKeep, the old formula channels are erased rather than set aside.
    return apply_layout_impl(app, layout, true, nullptr);
}

void save_layout_as(AppState& app, const std::filesystem::path& path) {
    if (!app.dataset) return;
    const Status st = save_layout_file(snapshot_layout(app), path);
    if (!st.ok()) app.status_message = trf("Disposition non enregistrée : {}", "Layout not saved: {}", st.error());
}

void load_layout_from(AppState& app, const std::filesystem::path& path) {
    if (!app.dataset) return;
    // The user's own file is only read, never moved aside, whatever it is.
    Result<std::string> text = read_settings_file(path);
    if (!text.ok()) {
        app.status_message = trf("Disposition non chargée : {}", "Layout not loaded: {}", text.error());
        return;
    }
    Result<LayoutConfig> doc = parse_layout(*text);
    // A document that does not parse leaves both the session and the status line untouched.
    if (!doc.ok()) return;
    // Turns an exception rethrown by apply_layout into a Status, whose text is told apart below.
    const Status st = guarded([&]() -> Status {
        apply_layout(app, *doc);
        return {};
    });
    if (st.ok()) return;
    // The file was read: what the memory could not hold is the layout's application, not the file.
    if (st.error() == not_enough_memory_to_open())
        app.status_message = tr("Disposition non chargée : mémoire insuffisante pour l'appliquer",
                                "Layout not loaded: not enough memory to apply it");
    else
        app.status_message = trf("Disposition non chargée : {}", "Layout not loaded: {}", st.error());
}

}  // namespace lum
