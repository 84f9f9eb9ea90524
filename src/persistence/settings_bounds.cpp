#include "persistence/settings_bounds.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "base/utf8.h"

namespace lum {

SettingsCuts bound_glossary(std::vector<GlossaryEntry>& entries) {
    SettingsCuts c;
    if (entries.size() > kMaxGlossaryEntries) {
        c.dropped = entries.size() - kMaxGlossaryEntries;
        entries.resize(kMaxGlossaryEntries);
    }
    for (GlossaryEntry& e : entries)
        c.cut += cut_utf8(e.channel, kMaxSettingsNameBytes) + cut_utf8(e.description, kMaxSettingsTextBytes);
    return c;
}

namespace {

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

// What holding the lists inside the windows took away. `curves_left` is the room left for curves
// in the windows still to come.
struct WindowListCuts {
    std::size_t curves = 0, ref_lines = 0, areas = 0;
    std::size_t curves_left = kMaxLayoutCurves;

    void hold(WindowConfig& w) {
        for (std::vector<CurveConfig>* list : {&w.curves, &w.xy_x_curves}) {
            curves += keep_first(*list, std::min(kMaxWindowCurves, curves_left));
            curves_left -= list->size();
            for (CurveConfig& c : *list) ref_lines += keep_first(c.ref_lines, kMaxCurveRefLines);
        }
        areas += keep_first(w.area_heights, kMaxWindowAreas);
    }
};

// Names and formulas that no one types, and lists longer than anyone keeps: entries beyond the
// bounds are left out, names shortened. A formula is never shortened into another one: one too
// long is left out with its channel.
struct ListCuts {
    std::size_t aliases = 0, candidates = 0, formulas = 0, glossary = 0, names = 0, channel_settings = 0, cuts = 0;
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
    c.channel_settings = keep_first(layout.channel_cals, kMaxLayoutChannelSettings) +
                         keep_first(layout.channel_filters, kMaxLayoutChannelSettings);
    // A unit is shown beside the channel's name wherever the name is.
    for (ChannelCalConfig& cal : layout.channel_cals) c.names += cut_utf8(cal.unit, kMaxSettingsNameBytes);
    c.cuts = keep_first(layout.laps.manual, kMaxLapCuts);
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
    // A document with tabs never shows its single-panel windows: they are not kept.
    if (!layout.tabs.empty()) layout.windows.clear();
    std::size_t windows = 0;
    WindowListCuts inside;
    auto bound_windows = [&](std::vector<WindowConfig>& list) {
        windows_dropped += keep_first(list, kMaxLayoutWindows - std::min(windows, kMaxLayoutWindows));
        windows += list.size();
        for (WindowConfig& w : list) {
            replaced += sanitize_window(w);
            inside.hold(w);
        }
    };
    for (TabConfig& tab : layout.tabs) {
        bound_windows(tab.windows);
        replaced += sanitize_rect(tab.map_rect);
    }
    bound_windows(layout.windows);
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
    if (inside.curves > 0)
        clauses.push_back(trf("{} courbe(s) au-delà de {} par fenêtre ou {} en tout laissée(s) de côté",
                              "{} curve(s) beyond {} per window or {} in all left out", inside.curves,
                              kMaxWindowCurves, kMaxLayoutCurves));
    if (inside.ref_lines > 0)
        clauses.push_back(trf("{} ligne(s) de référence au-delà de {} par courbe laissée(s) de côté",
                              "{} reference line(s) beyond {} per curve left out", inside.ref_lines,
                              kMaxCurveRefLines));
    if (inside.areas > 0)
        clauses.push_back(trf("{} zone(s) au-delà de {} par fenêtre laissée(s) de côté",
                              "{} area(s) beyond {} per window left out", inside.areas, kMaxWindowAreas));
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
    if (lists.channel_settings > 0)
        clauses.push_back(trf("{} linéarisation(s) ou filtre(s) de canal au-delà de {} de chaque sorte laissé(s) de côté",
                              "{} linearization(s) or channel filter(s) beyond {} of each kind left out",
                              lists.channel_settings, kMaxLayoutChannelSettings));
    if (lists.cuts > 0)
        clauses.push_back(trf("{} coupe(s) manuelle(s) au-delà de {} laissée(s) de côté",
                              "{} manual cut(s) beyond {} left out", lists.cuts, kMaxLapCuts));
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

}  // namespace lum
