#include "shell/layout_apply.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>

#include "analysis/aliases.h"
#include "analysis/vchan.h"
#include "base/text.h"
#include "base/utf8.h"
#include "persistence/settings_bounds.h"
#include "shell/layout_snapshot.h"
#include "persistence/settings_files.h"
#include "shell/hooks.h"
#include "shell/view_openers.h"
#include "windows/frame/window_config.h"

namespace lum {

void (*g_store_map_key)(const std::string& key) = nullptr;

namespace {

Channel* exact_channel(Dataset& ds, const std::string& name) {
    for (Channel& ch : ds.channels)
        if (ch.name == name) return &ch;
    return nullptr;
}

std::string resolved_map_channel(const Dataset& ds, const std::optional<std::string>& saved, const char* standard) {
    if (saved) return *saved;
    const ChannelLookup found = find_channel(ds, standard);
    return found.found ? ds.channels[found.index].name : std::string(standard);
}

// An entry sets a calibration when it changes the values or names a unit: a unit alone is a
// setting the user made, and is kept like any other.
bool sets_cal(const ChannelCalConfig& c) { return c.scale != 1.0 || c.offset != 0.0 || !c.unit.empty(); }

void apply_channel_settings(Dataset& ds, const LayoutConfig& layout) {
    std::erase_if(ds.channels, [](const Channel& ch) { return ch.formula.has_value(); });
    for (Channel& ch : ds.channels) {
        ch.cal.reset();
        ch.filter = Filter::none();
    }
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
    app.next_window_id = next;

    const std::size_t active = std::min<std::uint64_t>(layout.active_tab, panels.size() - 1);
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
    if (layout.fusion) app.fusion_config = layout.fusion;
    if (!layout.maptiler_key.empty()) {
        app.maptiler_key = layout.maptiler_key;
        if (g_store_map_key) g_store_map_key(layout.maptiler_key);
    }
    app.channel_sort_az = layout.channel_sort_az;
    app.touch_mode = layout.touch_mode;
    app.touch_zoom = std::clamp(layout.touch_zoom, 1.0f, 2.5f);
}

}  // namespace

PanelSeed tab_from_config(const TabConfig& tab, std::size_t index) {
    PanelSeed s;
    s.name = trimmed_alias_target(tab.name).empty() ? panel_title(index + 1) : tab.name;
    s.windows = tab.windows;
    s.map_open = tab.map_open;
    s.map_rect = tab.map_rect;
    s.map_lat = tab.map_lat;
    s.map_lng = tab.map_lng;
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
        if (ch.formula) {
            s.formulas.push_back(ch);
            continue;
        }
        if (ch.cal) s.cals.emplace_back(ch.name, *ch.cal);
        if (!ch.filter.is_none()) s.filters.emplace_back(ch.name, ch.filter);
    }
    return s;
}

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
    for (const Channel& f : file.formulas) {
        if (layout_defines(f.name) || exact_channel(ds, f.name)) continue;
        ds.channels.push_back(f);
    }
}

// A window's numbers that no screen can show: non-finite values take their default, places and
// sizes are held to ±kMaxLayoutPixels. Counts what was replaced.
std::size_t sanitize_rect(std::optional<RectConfig>& rect) {
    if (!rect) return 0;
    for (float v : *rect) {
        if (!std::isfinite(v)) {
            rect.reset();
            return 1;
        }
    }
    std::size_t changed = 0;
    for (float& v : *rect) {
        const float held = std::clamp(v, -kMaxLayoutPixels, kMaxLayoutPixels);
        changed += held != v;
        v = held;
    }
    return changed;
}

template <class T>
std::size_t finite_or_default(T& v, T fallback) {
    if (std::isfinite(v)) return 0;
    v = fallback;
    return 1;
}

std::size_t sanitize_window(WindowConfig& w) {
    static const WindowConfig d{};
    std::size_t n = sanitize_rect(w.rect);
    n += finite_or_default(w.step_ms, d.step_ms) + finite_or_default(w.table_hz, d.table_hz) +
         finite_or_default(w.gg_max, d.gg_max) + finite_or_default(w.fx3d_yaw, d.fx3d_yaw) +
         finite_or_default(w.fx3d_pitch, d.fx3d_pitch) + finite_or_default(w.fx3d_zoom, d.fx3d_zoom) +
         finite_or_default(w.xy_point_radius, d.xy_point_radius) + finite_or_default(w.rain_db, d.rain_db) +
         finite_or_default(w.xyz_yaw, d.xyz_yaw) + finite_or_default(w.xyz_pitch, d.xyz_pitch) +
         finite_or_default(w.xyz_zoom, d.xyz_zoom);
    if (std::any_of(w.area_heights.begin(), w.area_heights.end(), [](float h) { return !std::isfinite(h); })) {
        w.area_heights.clear();
        ++n;
    }
    return n;
}

// Keeps the first `max` entries of a list; how many were left out.
template <class T>
std::size_t keep_first(std::vector<T>& list, std::size_t max) {
    if (list.size() <= max) return 0;
    const std::size_t dropped = list.size() - max;
    list.resize(max);
    return dropped;
}

// Names and formulas that no one types, and lists longer than anyone keeps: entries beyond the
// bounds are left out, names shortened. A formula is never shortened into another one: one too
// long is left out with its channel.
struct ListCuts {
    std::size_t aliases = 0, candidates = 0, formulas = 0, glossary = 0, names = 0;
};

ListCuts bound_lists(LayoutConfig& layout) {
    ListCuts c;
    for (TabConfig& tab : layout.tabs) {
        c.names += cut_utf8(tab.name, kMaxSettingsNameBytes);
        for (WindowConfig& w : tab.windows) c.names += cut_utf8(w.title, kMaxSettingsNameBytes);
    }
    for (WindowConfig& w : layout.windows) c.names += cut_utf8(w.title, kMaxSettingsNameBytes);
    c.aliases = keep_first(layout.aliases, kMaxLayoutAliases);
    for (AliasConfig& a : layout.aliases) {
        c.names += cut_utf8(a.target, kMaxSettingsNameBytes);
        c.candidates += keep_first(a.candidates, kMaxAliasCandidates);
        for (AliasCandidate& cand : a.candidates) c.names += cut_utf8(cand.channel, kMaxSettingsNameBytes);
    }
    c.formulas = std::erase_if(layout.virtual_channels,
                               [](const VirtualChannelConfig& v) { return v.formula.size() > kMaxSettingsTextBytes; });
    c.formulas += keep_first(layout.virtual_channels, kMaxLayoutFormulas);
    for (VirtualChannelConfig& v : layout.virtual_channels) c.names += cut_utf8(v.channel, kMaxSettingsNameBytes);
    const SettingsCuts g = bound_glossary(layout.glossary);
    c.glossary = g.dropped;
    c.names += g.cut;
    return c;
}

}  // namespace

std::optional<std::string> bound_layout(LayoutConfig& layout) {
    std::size_t tabs_dropped = 0, windows_dropped = 0, replaced = 0;
    if (layout.tabs.size() > kMaxLayoutPanels) {
        tabs_dropped = layout.tabs.size() - kMaxLayoutPanels;
        for (std::size_t i = kMaxLayoutPanels; i < layout.tabs.size(); ++i)
            windows_dropped += layout.tabs[i].windows.size();
        layout.tabs.resize(kMaxLayoutPanels);
    }
    std::size_t windows = 0;
    auto bound_windows = [&](std::vector<WindowConfig>& list) {
        windows_dropped += keep_first(list, kMaxLayoutWindows - std::min(windows, kMaxLayoutWindows));
        windows += list.size();
        for (WindowConfig& w : list) replaced += sanitize_window(w);
    };
    for (TabConfig& tab : layout.tabs) {
        bound_windows(tab.windows);
        replaced += sanitize_rect(tab.map_rect);
    }
    if (layout.tabs.empty()) bound_windows(layout.windows);
    replaced += finite_or_default(layout.touch_zoom, LayoutConfig{}.touch_zoom);
    const ListCuts lists = bound_lists(layout);

    // One clause per kind of reduction that happened, in one sentence.
    std::vector<std::string> clauses;
    if (tabs_dropped + windows_dropped + replaced > 0)
        clauses.push_back(trf("{} onglet(s) et {} fenêtre(s) au-delà de {} onglets et {} fenêtres laissés de côté, {} "
                              "valeur(s) hors limites remplacée(s)",
                              "{} tab(s) and {} window(s) beyond {} tabs and {} windows left out, {} out-of-range "
                              "value(s) replaced",
                              tabs_dropped, windows_dropped, kMaxLayoutPanels, kMaxLayoutWindows, replaced));
    if (lists.aliases > 0)
        clauses.push_back(trf("{} alias au-delà de {} laissé(s) de côté", "{} alias(es) beyond {} left out",
                              lists.aliases, kMaxLayoutAliases));
    if (lists.candidates > 0)
        clauses.push_back(trf("{} canal(aux) équivalent(s) au-delà de {} par alias laissé(s) de côté",
                              "{} equivalent channel(s) beyond {} per alias left out", lists.candidates,
                              kMaxAliasCandidates));
    if (lists.formulas > 0)
        clauses.push_back(trf("{} canal(aux) calculé(s) au-delà de {} ou de formule plus longue que {} octets laissé(s) "
                              "de côté",
                              "{} formula channel(s) beyond {} or with a formula over {} bytes left out",
                              lists.formulas, kMaxLayoutFormulas, kMaxSettingsTextBytes));
    if (lists.glossary > 0)
        clauses.push_back(trf("{} entrée(s) de glossaire au-delà de {} laissée(s) de côté",
                              "{} glossary entry(ies) beyond {} left out", lists.glossary, kMaxGlossaryEntries));
    if (lists.names > 0)
        clauses.push_back(trf("{} nom(s) ou description(s) trop long(s) raccourci(s) ({} octets pour un nom, {} pour une "
                              "description)",
                              "{} name(s) or description(s) too long cut short ({} bytes for a name, {} for a "
                              "description)",
                              lists.names, kMaxSettingsNameBytes, kMaxSettingsTextBytes));
    if (clauses.empty()) return std::nullopt;
    std::string joined;
    for (const std::string& c : clauses) joined += (joined.empty() ? "" : "; ") + c;
    return trf("Disposition réduite : {}.", "Layout reduced: {}.", joined);
}

namespace {

void apply_layout_impl(AppState& app, const LayoutConfig& document, bool opened_file) {
    LayoutConfig layout = document;
    if (std::optional<std::string> notice = bound_layout(layout)) app.status_message = std::move(notice);
    if (!layout.aliases.empty()) app.aliases = layout.aliases;
    apply_aliases(app);
    if (!layout.glossary.empty()) {
        std::map<std::string, std::string> g;
        for (const auto& e : layout.glossary) g[e.channel] = e.description;
        app.glossary = std::move(g);
    }
    if (!app.dataset) return;
    FileSettings file;
    if (opened_file) file = file_settings(*app.dataset);
    apply_channel_settings(*app.dataset, layout);
    if (opened_file) restore_file_settings(*app.dataset, layout, file);
    (void)eval_virtual_channels(*app.dataset);
    build_panels(app, layout);
    apply_options(app, layout);
    recompute_laps(app);
}

}  // namespace

void apply_layout(AppState& app, const LayoutConfig& layout) { apply_layout_impl(app, layout, false); }

void apply_layout_to_opened_file(AppState& app, const LayoutConfig& layout) { apply_layout_impl(app, layout, true); }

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
    if (Result<LayoutConfig> doc = parse_layout(*text); doc.ok()) apply_layout(app, *doc);
}

}  // namespace lum
