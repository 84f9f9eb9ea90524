/*
 * Moves windows and maps between the live application state and the panel records, and applies the
 * tab bar's requests with those moves. The active panel's content lives in `app.windows` and
 * `app.map` while its own record is empty. A switch therefore stashes first, then activates;
 * activating alone would overwrite the live content.
 */
#include "shell/panels.h"

#include <algorithm>
#include <utility>

#include "base/utf8.h"
#include "persistence/settings_bounds.h"

namespace lum {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && is_space(s[b])) ++b;
    while (e > b && is_space(s[e - 1])) --e;
    // Text made only of spaces ends with b == e and gives an empty string; "  a b " gives b = 2, e
    // = 5 and "a b".
    return s.substr(b, e - b);
}

}  // namespace

void stash_active_panel(AppState& app) {
    Panel& p = app.panels[app.active_panel];
    p.windows = std::move(app.windows);
    p.map = std::move(app.map);
    // A moved-from optional still holds a value, so the map must be reset explicitly for the live
    // state to be empty.
    app.windows.clear();
    app.map.reset();
}

void activate_panel(AppState& app, std::size_t index) {
    app.active_panel = index;
    Panel& p = app.panels[index];
    app.windows = std::move(p.windows);
    app.map = std::move(p.map);
    p.windows.clear();
    p.map.reset();
}

void new_panel(AppState& app) {
    app.renaming_tab.reset();
    stash_active_panel(app);
    Panel p;
    p.name = panel_title(app.panels.size() + 1);
    app.panels.push_back(std::move(p));
    // No activation is needed: the stash left the live windows and map empty, which is what a new
    // panel holds.
    app.active_panel = app.panels.size() - 1;
}

std::size_t layout_curves_left(const AppState& app) {
    std::size_t n = 0;
    auto count = [&n](const std::vector<PlotWindow>& windows) {
        for (const PlotWindow& w : windows) n += w.curves.size() + w.xy_x_curves.size();
    };
    count(app.windows);
    for (const Panel& p : app.panels) count(p.windows);
    // The active panel's record is empty, so its curves are counted once, through the live
    // windows. Capping n keeps the unsigned subtraction from wrapping when the limit is exceeded.
    return kMaxLayoutCurves - std::min(n, kMaxLayoutCurves);
}

void apply_tab_requests(AppState& app, const TabBarResult& r) {
    if (r.double_clicked && *r.double_clicked < app.panels.size()) {
        std::size_t i = *r.double_clicked;
        app.rename_text = app.panels[i].name;
        app.renaming_tab = i;
        app.rename_focus = true;
    }
    if (r.commit && app.renaming_tab) {
        std::size_t i = *app.renaming_tab;
        std::string t = trim(app.rename_text);
        (void)cut_utf8(t, kMaxSettingsNameBytes);  // as a layout keeps it
        // A blank name keeps the old one; the rename ends either way.
        if (!t.empty() && i < app.panels.size()) app.panels[i].name = std::move(t);
        app.renaming_tab.reset();
    }
    if (r.clicked && *r.clicked != app.active_panel && *r.clicked < app.panels.size()) {
        app.renaming_tab.reset();
        stash_active_panel(app);
        activate_panel(app, *r.clicked);
    }
    if (r.add_clicked) new_panel(app);
    if (r.close && app.panels.size() >= 2 && *r.close < app.panels.size()) {
        std::size_t j = *r.close;
        std::size_t a = app.active_panel;
        app.renaming_tab.reset();
        // Stashing before the erase puts the live windows into their record: they go with it if
        // the active panel is the one closed, and otherwise survive the shift of indices.
        stash_active_panel(app);
        app.panels.erase(app.panels.begin() + std::ptrdiff_t(j));
        std::size_t n = app.panels.size();
        // Closing the active panel selects its right neighbour, or the new last one: with 4
        // panels, closing active 1 gives 1, closing active 3 gives min(3, 2) = 2. Closing 0 while
        // 2 is active gives 1, the same panel at its shifted index.
        std::size_t next = a == j ? std::min(j, n - 1) : j < a ? a - 1 : a;
        activate_panel(app, next);
    }
}

}  // namespace lum
