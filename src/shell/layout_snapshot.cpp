#include "shell/layout_snapshot.h"

#include <algorithm>
#include <map>

#include "analysis/aliases.h"
#include "base/files.h"
#include "base/guarded.h"
#include "base/text.h"
#include "persistence/settings_files.h"
#include "windows/frame/window_config.h"

namespace lum {
namespace {

bool blank(std::string_view s) {
    // A text that starts with a visible ASCII character is not blank; only the rest need the
    // full test, which knows the Unicode spaces.
    if (!s.empty() && static_cast<unsigned char>(s[0]) > 0x20 && static_cast<unsigned char>(s[0]) < 0x7F) return false;
    return trimmed_alias_target(s).empty();
}

// The glossary entries of the document, reusing the strings already in `out` (the auto-save
// hands back last frame's list so that 2 000 descriptions are not allocated again every frame).
void fill_glossary(const std::map<std::string, std::string>& glossary, std::vector<GlossaryEntry>& out) {
    std::size_t n = 0;
    // std::map keeps byte order already (upper case before lower case).
    for (const auto& [channel, text] : glossary) {
        if (blank(text)) continue;
        if (n < out.size()) {
            out[n].channel.assign(channel);
            out[n].description.assign(text);
        } else {
            out.push_back({channel, text});
        }
        ++n;
    }
    out.resize(n);
}

LayoutConfig snapshot_with(const AppState& app, std::vector<GlossaryEntry> glossary) {
    LayoutConfig c;
    if (!app.dataset) return c;
    c.tabs.reserve(app.panels.size());
    for (std::size_t i = 0; i < app.panels.size(); ++i) c.tabs.push_back(tab_to_config(app, i));
    c.active_tab = app.active_panel;
    c.mode = app.layout_mode;
    c.lang = app.lang;
    c.theme = app.theme;
    c.fusion = app.fusion_config;
    for (const Channel& ch : app.dataset->channels) {
        if (ch.cal) c.channel_cals.push_back({ch.name, ch.cal->scale, ch.cal->offset, ch.cal->unit});
        if (!ch.filter.is_none()) c.channel_filters.push_back({ch.name, ch.filter});
        if (ch.formula) c.virtual_channels.push_back({ch.name, *ch.formula});
    }
    // The map key lives in protected storage and the lap settings in the recording's own file.
    c.maptiler_key.clear();
    c.laps = LapConfig{};
    c.channel_sort_az = app.channel_sort_az;
    c.touch_mode = app.touch_mode;
    c.touch_zoom = app.touch_zoom;
    c.aliases = app.aliases;
    fill_glossary(app.glossary, glossary);
    c.glossary = std::move(glossary);
    return c;
}

}  // namespace

TabConfig tab_to_config(const AppState& app, std::size_t index) {
    TabConfig t;
    const Panel& panel = app.panels[index];
    t.name = panel.name;
    const bool live = index == app.active_panel;
    const std::vector<PlotWindow>& windows = live ? app.windows : panel.windows;
    const std::optional<MapView>& map = live ? app.map : panel.map;
    t.windows.reserve(windows.size());
    // A window that has not been placed since a layout was applied (every window of a panel not
    // shown yet) holds its place in pending_rect, which wins once it is placed.
    for (const PlotWindow& w : windows) {
        t.windows.push_back(window_to_config(w, *app.dataset));
        if (w.pending_rect) t.windows.back().rect = w.pending_rect;
    }
    if (map) {
        t.map_open = true;
        t.map_rect = map->pending_rect ? map->pending_rect : map->rect;
        t.map_lat = map->lat_channel;
        t.map_lng = map->lon_channel;
    }
    return t;
}

LayoutConfig snapshot_layout(const AppState& app) { return snapshot_with(app, {}); }

bool layout_autosave(AppState& app, double now_s, const LayoutWriter& write) {
    if (!app.dataset) return false;
    // Built every frame: one buffer per thread keeps its capacity, and after a write it swaps
    // with the text last written, so neither is allocated again.
    thread_local std::string text;
    thread_local std::vector<GlossaryEntry> glossary;
    text.clear();
    // A text that could not be built whole is not written over the last one.
    const Status built = guarded([&] {
        LayoutConfig doc = snapshot_with(app, std::move(glossary));
        Status st = layout_to_compact_json(doc, text);
        glossary = std::move(doc.glossary);
        return st;
    });
    if (!built) {
        app.layout_save_error = trf("Disposition non enregistrée : {}", "Layout not saved: {}", built.error());
        return false;
    }
    if (text == app.last_layout_json && !app.layout_retry_at) return false;
    if (app.layout_retry_at && now_s < *app.layout_retry_at) return false;
    const Status st = guarded([&] { return write(layout_path(), text); });
    if (st.ok()) {
        app.layout_retry_at.reset();
        app.layout_save_error.reset();
    } else {
        app.layout_retry_at = now_s + kLayoutRetrySeconds;
        app.layout_save_error = trf("Disposition non enregistrée : {}", "Layout not saved: {}", st.error());
    }
    app.last_layout_json.swap(text);
    return true;
}

double layout_retry_delay(const AppState& app, double now_s) {
    if (!app.layout_retry_at || !app.dataset) return -1.0;
    return std::max(0.0, *app.layout_retry_at - now_s);
}

}  // namespace lum
