/*
 * Holds settings to fixed limits in place and counts what each limit took away. For a layout,
 * bound_layout_cuts first trims tabs, then windows and the lists inside them, and last the lists
 * and names held by the layout itself. The tallies gather in a BoundCuts, which bounds_notice
 * turns into one sentence, or into nothing when no clause applies. Aliases go through the same
 * helper whether they come from a layout or from a table of their own. A recording is treated
 * differently: its channels stay, and just the formula, calibration or filter that breaks a limit
 * is taken off.
 */
#include "persistence/settings_bounds.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "base/utf8.h"

namespace lum {

// Trims the list before shortening texts, so entries that are left out never add to the cut count.
// dropped counts entries, while cut sums what the shortening of channel names and descriptions
// reports.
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

BoundCuts& BoundCuts::operator+=(const BoundCuts& o) {
    tabs += o.tabs;
    windows += o.windows;
    replaced += o.replaced;
    curves += o.curves;
    ref_lines += o.ref_lines;
    areas += o.areas;
    aliases += o.aliases;
    candidates += o.candidates;
    formulas += o.formulas;
    channel_settings += o.channel_settings;
    lap_cuts += o.lap_cuts;
    glossary += o.glossary;
    names += o.names;
    long_keyed += o.long_keyed;
    plain_formulas += o.plain_formulas;
    aliases_over_budget += o.aliases_over_budget;
    // This is a limit and not a tally, so merging takes the larger one: two results that both
    // carry 1048576 stay at 1048576, where a sum would make the notice announce twice the budget.
    alias_budget_bytes = std::max(alias_budget_bytes, o.alias_budget_bytes);
    return *this;
}

// Returns 1 when a rectangle was present and had to be removed, otherwise 0, so callers can add
// the result straight to their count. One bad number discards the whole rectangle, as the
// remaining three would not describe a usable place.
std::size_t bound_rect(std::optional<RectConfig>& rect) {
    if (!rect) return 0;
    const RectConfig& r = *rect;
    auto within = [](float v, float lo, float hi) { return v >= lo && v <= hi; };  // false for NaN
    // Both ends of each range are accepted, so a size of exactly 0 stays. Places may range from
    // kMinRectPlace to kMaxRectPlace, sizes start at 0.
    if (within(r[0], kMinRectPlace, kMaxRectPlace) && within(r[1], kMinRectPlace, kMaxRectPlace) &&
        within(r[2], 0.0f, kMaxRectSize) && within(r[3], 0.0f, kMaxRectSize))
        return 0;
    rect.reset();
    return 1;
}

namespace {

// Replaces NaN and infinities and nothing else: a finite value stays however large it is. The 0 or
// 1 returned lets callers sum over many fields.
template <class T>
std::size_t finite_or_default(T& v, T fallback) {
    if (std::isfinite(v)) return 0;
    v = fallback;
    return 1;
}

// Returns the number of replacements and not a yes or no: a window with a bad rectangle and two
// non-finite numbers gives 3. The fallbacks come from a default-constructed WindowConfig, so a
// changed default there is followed here without an edit.
std::size_t sanitize_window(WindowConfig& w) {
    static const WindowConfig d{};
    std::size_t n = bound_rect(w.rect);
    n += finite_or_default(w.step_ms, d.step_ms) + finite_or_default(w.table_hz, d.table_hz) +
         finite_or_default(w.gg_max, d.gg_max) + finite_or_default(w.fx3d_yaw, d.fx3d_yaw) +
         finite_or_default(w.fx3d_pitch, d.fx3d_pitch) + finite_or_default(w.fx3d_zoom, d.fx3d_zoom) +
         finite_or_default(w.xy_point_radius, d.xy_point_radius) + finite_or_default(w.rain_db, d.rain_db) +
         finite_or_default(w.xyz_yaw, d.xyz_yaw) + finite_or_default(w.xyz_pitch, d.xyz_pitch) +
         finite_or_default(w.xyz_zoom, d.xyz_zoom);
    // One non-finite height empties the whole list and counts once: {0.5, NaN, infinity} becomes
    // an empty list and adds 1 to n, not 2.
    if (std::any_of(w.area_heights.begin(), w.area_heights.end(), [](float h) { return !std::isfinite(h); })) {
        w.area_heights.clear();
        ++n;
    }
    // The only 32-bit numbers of a curve: a number past their range reads as infinite.
    static const CurveConfig c{};
    for (std::vector<CurveConfig>* list : {&w.curves, &w.xy_x_curves})
        for (CurveConfig& curve : *list)
            n += finite_or_default(curve.man_top, c.man_top) + finite_or_default(curve.man_bottom, c.man_bottom);
    return n;
}

// Keeps the first `max` entries of a list; how many were left out.
template <class T>
std::size_t keep_first(std::vector<T>& list, std::size_t max) {
    // Leaving early here also protects the subtraction below, which is unsigned and would wrap for
    // a list shorter than max.
    if (list.size() <= max) return 0;
    const std::size_t dropped = list.size() - max;
    list.resize(max);
    return dropped;
}

// What holding the lists inside the windows took away. `curves_left` is the room left for curves
// in the windows still to come.
struct WindowListCuts {
    // These totals run across windows, so one instance has to serve the whole layout; a fresh one
    // per window would restart curves_left at its full value.
    std::size_t curves = 0, ref_lines = 0, areas = 0;
    std::size_t curves_left = kMaxLayoutCurves;

    // The two curve lists draw on the same remaining room, w.curves first. With 3 curves left and
    // a per-window limit above that, a window with 5 entries in w.curves and 2 in xy_x_curves
    // keeps 3 and 0, and curves grows by 2 and then 2.
    void hold(WindowConfig& w) {
        for (std::vector<CurveConfig>* list : {&w.curves, &w.xy_x_curves}) {
            curves += keep_first(*list, std::min(kMaxWindowCurves, curves_left));
            // Cannot go below zero, since the line above has just cut the list to at most
            // curves_left entries.
            curves_left -= list->size();
            // Runs on the curves that remain; reference lines that went away with a dropped curve
            // are not counted separately.
            for (CurveConfig& c : *list) ref_lines += keep_first(c.ref_lines, kMaxCurveRefLines);
        }
        areas += keep_first(w.area_heights, kMaxWindowAreas);
    }
};

// A channel's name past the name bound names no channel the program keeps a setting of.
bool long_name(const std::string& name) { return name.size() > kMaxSettingsNameBytes; }

// Each list is trimmed before its names are shortened, so c.names covers entries that are kept.
// Dropped aliases count in c.aliases, dropped candidates of a kept alias in c.candidates.
void bound_aliases(std::vector<AliasConfig>& aliases, BoundCuts& c) {
    c.aliases += keep_first(aliases, kMaxLayoutAliases);
    for (AliasConfig& a : aliases) {
        c.names += cut_utf8(a.target, kMaxSettingsNameBytes);
        c.candidates += keep_first(a.candidates, kMaxAliasCandidates);
        for (AliasCandidate& cand : a.candidates) c.names += cut_utf8(cand.channel, kMaxSettingsNameBytes);
    }
}

// Names and formulas that no one types, and lists longer than anyone keeps: entries beyond the
// bounds are left out, names shortened. A formula is never shortened into another one: one too
// long is left out with its channel; a calibration or filter is never moved to another channel by
// shortening the name it is kept under: one under a name too long is left out.
void bound_lists(LayoutConfig& layout, BoundCuts& c) {
    for (TabConfig& tab : layout.tabs) {
        c.names += cut_utf8(tab.name, kMaxSettingsNameBytes);
        for (WindowConfig& w : tab.windows) c.names += cut_utf8(w.title, kMaxSettingsNameBytes);
    }
    for (WindowConfig& w : layout.windows) c.names += cut_utf8(w.title, kMaxSettingsNameBytes);
    bound_aliases(layout.aliases, c);
    // Overlong formulas go first so that they take no place under the limit. If the limit were 3
    // and one of 4 formulas were too long, the 3 others would all stay and c.formulas would be 1;
    // trimming first could lose a good one.
    c.formulas += std::erase_if(layout.virtual_channels,
                                [](const VirtualChannelConfig& v) { return v.formula.size() > kMaxSettingsTextBytes; });
    c.formulas += keep_first(layout.virtual_channels, kMaxLayoutFormulas);
    for (VirtualChannelConfig& v : layout.virtual_channels) c.names += cut_utf8(v.channel, kMaxSettingsNameBytes);
    const SettingsCuts g = bound_glossary(layout.glossary);
    c.glossary += g.dropped;
    c.names += g.cut;
    // Removal by name length comes before the trim below for the same reason: an entry that cannot
    // stay must not push out one that can.
    c.long_keyed += std::erase_if(layout.channel_cals, [](const ChannelCalConfig& v) { return long_name(v.channel); }) +
                    std::erase_if(layout.channel_filters, [](const ChannelFilterConfig& v) { return long_name(v.channel); });
    // The limit applies to calibrations and filters separately, while both losses add to a single
    // count.
    c.channel_settings += keep_first(layout.channel_cals, kMaxLayoutChannelSettings) +
                          keep_first(layout.channel_filters, kMaxLayoutChannelSettings);
    // A unit is shown beside the channel's name wherever the name is.
    for (ChannelCalConfig& cal : layout.channel_cals) c.names += cut_utf8(cal.unit, kMaxSettingsNameBytes);
    c.lap_cuts += keep_first(layout.laps.manual, kMaxLapCuts);
}

}  // namespace

// The order matters: each stage works on what the previous one kept, so nothing inside a dropped
// tab or window is repaired, shortened or counted on its own.
BoundCuts bound_layout_cuts(LayoutConfig& layout) {
    BoundCuts cuts;
    if (layout.tabs.size() > kMaxLayoutPanels) {
        cuts.tabs = layout.tabs.size() - kMaxLayoutPanels;
        // The windows of the dropped tabs must be counted before the resize below destroys them.
        for (std::size_t i = kMaxLayoutPanels; i < layout.tabs.size(); ++i) cuts.windows += layout.tabs[i].windows.size();
        layout.tabs.resize(kMaxLayoutPanels);
    }
    // A document with tabs never shows its single-panel windows: they are not kept.
    if (!layout.tabs.empty()) layout.windows.clear();
    std::size_t windows = 0;
    WindowListCuts inside;
    auto bound_windows = [&](std::vector<WindowConfig>& list) {
        // windows is the number kept so far, over all tabs. If the limit were 10 with 8 kept, a
        // list of 5 would keep 2 and add 3 to cuts.windows. The inner min keeps the unsigned
        // subtraction from wrapping.
        cuts.windows += keep_first(list, kMaxLayoutWindows - std::min(windows, kMaxLayoutWindows));
        windows += list.size();
        for (WindowConfig& w : list) {
            // Trimming comes before the repair, so a non-finite height beyond kMaxWindowAreas is
            // cut off first and does not cause the remaining heights to be cleared.
            inside.hold(w);
            cuts.replaced += sanitize_window(w);
        }
    };
    // Tabs are visited in order, so earlier ones use up the shared room for windows and curves
    // first.
    for (TabConfig& tab : layout.tabs) {
        bound_windows(tab.windows);
        cuts.replaced += bound_rect(tab.map_rect);
    }
    // Has nothing to do when there are tabs, as the list was emptied above.
    bound_windows(layout.windows);
    cuts.replaced += finite_or_default(layout.touch_zoom, LayoutConfig{}.touch_zoom);
    cuts.curves = inside.curves;
    cuts.ref_lines = inside.ref_lines;
    cuts.areas = inside.areas;
    bound_lists(layout, cuts);
    return cuts;
}

// Gives nullopt when no count was raised. The single-panel windows discarded in favour of tabs are
// not counted, so they produce no notice.
std::optional<std::string> bound_layout(LayoutConfig& layout) { return bounds_notice(bound_layout_cuts(layout)); }

BoundCuts bound_alias_table(std::vector<AliasConfig>& aliases) {
    BoundCuts c;
    bound_aliases(aliases, c);
    return c;
}

// Room is handed out in channel order, with a separate counter for each kind of setting. A refused
// setting does not advance its counter, so it takes no place from later channels.
BoundCuts bound_recording_settings(Dataset& ds) {
    BoundCuts c;
    std::size_t formulas = 0, cals = 0, filters = 0;
    for (Channel& ch : ds.channels) {
        const bool long_named = long_name(ch.name);
        if (ch.formula) {
            // The equality test suffices because the counter rises by one at a time and stops at
            // the limit.
            if (long_named || ch.formula->size() > kMaxSettingsTextBytes || formulas == kMaxLayoutFormulas) {
                ch.formula.reset();
                ++c.plain_formulas;
            } else {
                ++formulas;
            }
        }
        if (ch.cal) {
            // The name is tested before the limit, so a long-named channel counts in long_keyed
            // even when the room is already used up.
            if (long_named) {
                ch.cal.reset();
                ++c.long_keyed;
            } else if (cals == kMaxLayoutChannelSettings) {
                ch.cal.reset();
                ++c.channel_settings;
            } else {
                ++cals;
                c.names += cut_utf8(ch.cal->unit, kMaxSettingsNameBytes);
            }
        }
        // Channels without a filter use none of the room, and Filter::none() is how a refused one
        // is taken away.
        if (!ch.filter.is_none()) {
            if (long_named) {
                ch.filter = Filter::none();
                ++c.long_keyed;
            } else if (filters == kMaxLayoutChannelSettings) {
                ch.filter = Filter::none();
                ++c.channel_settings;
            } else {
                ++filters;
            }
        }
    }
    return c;
}

// Clauses follow the fixed order of the tests below, each giving its count together with the limit
// that was applied.
std::optional<std::string> bounds_notice(const BoundCuts& cuts, const std::optional<std::string>& kept_as) {
    // One clause per kind of reduction that happened, in one sentence.
    std::vector<std::string> clauses;
    // Only the counts that are not zero: a status line cut at the window's edge still shows them.
    if (cuts.replaced > 0)
        clauses.push_back(trf("{} valeur(s) hors limites remplacée(s)", "{} out-of-range value(s) replaced",
                              cuts.replaced));
    if (cuts.tabs > 0)
        clauses.push_back(trf("{} onglet(s) au-delà de {} laissé(s) de côté", "{} tab(s) beyond {} left out", cuts.tabs,
                              kMaxLayoutPanels));
    if (cuts.windows > 0)
        clauses.push_back(trf("{} fenêtre(s) au-delà de {} laissée(s) de côté", "{} window(s) beyond {} left out",
                              cuts.windows, kMaxLayoutWindows));
    if (cuts.curves > 0)
        clauses.push_back(trf("{} courbe(s) au-delà de {} par fenêtre ou {} en tout laissée(s) de côté",
                              "{} curve(s) beyond {} per window or {} in all left out", cuts.curves, kMaxWindowCurves,
                              kMaxLayoutCurves));
    if (cuts.ref_lines > 0)
        clauses.push_back(trf("{} ligne(s) de référence au-delà de {} par courbe laissée(s) de côté",
                              "{} reference line(s) beyond {} per curve left out", cuts.ref_lines, kMaxCurveRefLines));
    if (cuts.areas > 0)
        clauses.push_back(trf("{} zone(s) au-delà de {} par fenêtre laissée(s) de côté",
                              "{} area(s) beyond {} per window left out", cuts.areas, kMaxWindowAreas));
    if (cuts.aliases > 0)
        clauses.push_back(trf("{} alias au-delà de {} laissé(s) de côté", "{} alias(es) beyond {} left out",
                              cuts.aliases, kMaxLayoutAliases));
    // The shift by 20 turns bytes into whole units of 1048576, rounding down: 67108864 is shown as
    // 64.
    if (cuts.aliases_over_budget > 0)
        clauses.push_back(trf("{} alias laissé(s) de côté, leurs copies dépassant {} Mo",
                              "{} alias(es) left out, their copies going past {} MB", cuts.aliases_over_budget,
                              cuts.alias_budget_bytes >> 20));
    if (cuts.candidates > 0)
        clauses.push_back(trf("{} canal(aux) équivalent(s) au-delà de {} par alias laissé(s) de côté",
                              "{} equivalent channel(s) beyond {} per alias left out", cuts.candidates,
                              kMaxAliasCandidates));
    if (cuts.formulas > 0)
        clauses.push_back(trf("{} canal(aux) calculé(s) au-delà de {} ou de formule plus longue que {} octets laissé(s) "
                              "de côté",
                              "{} formula channel(s) beyond {} or with a formula over {} bytes left out", cuts.formulas,
                              kMaxLayoutFormulas, kMaxSettingsTextBytes));
    if (cuts.plain_formulas > 0)
        clauses.push_back(trf("{} canal(aux) calculé(s) au-delà de {}, ou de nom ou de formule trop long, gardé(s) sans "
                              "leur formule",
                              "{} formula channel(s) beyond {}, or with a name or formula too long, kept without their "
                              "formula",
                              cuts.plain_formulas, kMaxLayoutFormulas));
    if (cuts.channel_settings > 0)
        clauses.push_back(trf("{} linéarisation(s) ou filtre(s) de canal au-delà de {} de chaque sorte laissé(s) de côté",
                              "{} linearization(s) or channel filter(s) beyond {} of each kind left out",
                              cuts.channel_settings, kMaxLayoutChannelSettings));
    if (cuts.long_keyed > 0)
        clauses.push_back(trf("{} linéarisation(s) ou filtre(s) d'un canal de nom plus long que {} octets laissé(s) de "
                              "côté",
                              "{} linearization(s) or channel filter(s) of a channel named over {} bytes left out",
                              cuts.long_keyed, kMaxSettingsNameBytes));
    if (cuts.lap_cuts > 0)
        clauses.push_back(trf("{} coupe(s) manuelle(s) au-delà de {} laissée(s) de côté",
                              "{} manual cut(s) beyond {} left out", cuts.lap_cuts, kMaxLapCuts));
    if (cuts.glossary > 0)
        clauses.push_back(trf("{} entrée(s) de glossaire au-delà de {} laissée(s) de côté",
                              "{} glossary entry(ies) beyond {} left out", cuts.glossary, kMaxGlossaryEntries));
    if (cuts.names > 0)
        clauses.push_back(trf("{} nom(s) ou description(s) trop long(s) raccourci(s) ({} octets pour un nom, {} pour une "
                              "description)",
                              "{} name(s) or description(s) too long cut short ({} bytes for a name, {} for a "
                              "description)",
                              cuts.names, kMaxSettingsNameBytes, kMaxSettingsTextBytes));
    // Tested before kept_as is looked at, so the name of a kept original never produces a notice
    // by itself.
    if (clauses.empty()) return std::nullopt;
    std::string joined;
    // The separator goes in front of each clause except the first, so two clauses a and b give "a;
    // b" with nothing trailing.
    for (const std::string& c : clauses) joined += (joined.empty() ? "" : "; ") + c;
    if (kept_as) joined += trf(", original gardé sous {}", ", original kept as {}", *kept_as);
    return trf("Disposition réduite : {}.", "Layout reduced: {}.", joined);
}

}  // namespace lum
