/*
 * Runs a ring of cards, one for each window plus one for the map if present, as state changes and
 * geometry with no drawing. switcher_keys turns a frame's input into a new index and eases the
 * angle towards it; switcher_cards then turns that angle into card positions, and switcher_hit
 * tests a point against them. finish_switcher must come last in the frame, since it reads the
 * flags gathered by switcher_keys and clears the open state in AppState.
 */
#include "windows/frame/switcher.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "shell/state.h"

namespace lum {

namespace {

// Brings v into [0, n) for n > 0. fmod keeps the sign of v, so a negative remainder is shifted up
// by n.
float wrap(float v, float n) {
    float r = std::fmod(v, n);
    if (r < 0.0f) r += n;
    if (r >= n) r = 0.0f;  // -tiny + n rounds to n
    return r;
}

// The map counts as the last entry, at index windows.size(); finish_switcher relies on that order.
std::size_t entry_count(const AppState& app) { return app.windows.size() + (app.map ? 1 : 0); }

}  // namespace

// A card that has just passed the front jumps to the back of the ring: entry 0 at angle 0.25 with
// n = 5 gives 4.75, not -0.25.
float ring_distance(std::size_t i, float angle, std::size_t n) {
    if (n == 0) return 0.0f;
    return wrap(float(i) - angle, float(n));
}

std::vector<SwitcherCard> switcher_cards(std::size_t n, float angle, const SwitcherRect& area) {
    float w = area[2] - area[0], h = area[3] - area[1];
    float cx = (area[0] + area[2]) * 0.5f, cy = (area[1] + area[3]) * 0.5f;
    std::vector<SwitcherCard> out;
    for (std::size_t i = 0; i < n; ++i) {
        float d = ring_distance(i, angle, n);
        if (d > kSwitcherHiddenBeyond) continue;
        SwitcherCard c;
        c.entry = i;
        c.d = d;
        c.scale = std::pow(0.86f, d);
        c.centre = {cx - 0.09f * w + 0.085f * w * d, cy + 0.07f * h - 0.06f * h * d};
        c.size = {0.44f * w * c.scale, 0.5f * h * c.scale};
        c.rect = {c.centre[0] - c.size[0] / 2, c.centre[1] - c.size[1] / 2, c.centre[0] + c.size[0] / 2,
                  c.centre[1] + c.size[1] / 2};
        out.push_back(c);
    }
    // Furthest first lets nearer cards paint over those behind, and switcher_hit walks the same
    // order in reverse.
    std::stable_sort(out.begin(), out.end(), [](const SwitcherCard& a, const SwitcherCard& b) { return a.d > b.d; });
    return out;
}

// The left edge grows to 1.10 of the rect's height and the right shrinks to 0.965. Hit tests still
// use the upright rect.
std::array<Vec2f, 4> card_face(const SwitcherCard& c) {
    float h = c.rect[3] - c.rect[1];
    return {Vec2f{c.rect[0], c.rect[1] - 0.05f * h}, Vec2f{c.rect[2], c.rect[1] + 0.0175f * h},
            Vec2f{c.rect[2], c.rect[3] - 0.0175f * h}, Vec2f{c.rect[0], c.rect[3] + 0.05f * h}};
}

std::uint8_t card_fade_alpha(float d) {
    if (!(d > 0.05f)) return 0;
    // The cap of 0.6 is reached at d = 3.75; d = 1 gives 40.
    return std::uint8_t(std::min(0.16f * d, 0.6f) * 255.0f);
}

Vec2f switcher_title_anchor(const SwitcherRect& area) {
    float w = area[2] - area[0], h = area[3] - area[1];
    float cx = (area[0] + area[2]) * 0.5f, cy = (area[1] + area[3]) * 0.5f;
    return {cx - 0.09f * w, cy + 0.07f * h + 0.25f * h + 24.0f};
}

std::optional<std::size_t> switcher_hit(const std::vector<SwitcherCard>& cards, Vec2f p) {
    for (auto it = cards.rbegin(); it != cards.rend(); ++it)
        if (p[0] >= it->rect[0] && p[0] <= it->rect[2] && p[1] >= it->rect[1] && p[1] <= it->rect[3])
            return it->entry;
    return std::nullopt;
}

std::size_t step_entry(std::size_t index, int step, std::size_t n) {
    if (n == 0) return 0;
    // Signed arithmetic lets a step back from 0 go negative before it is wrapped: index 0, step
    // -1, n = 5 gives -1, then 4.
    long long m = (long long)(index % n) + step;
    m %= (long long)n;
    if (m < 0) m += (long long)n;
    return std::size_t(m);
}

Eased ease_switcher_angle(std::size_t index, float angle, std::size_t n, float dt) {
    if (n == 0) return {angle, false};
    float nf = float(n);
    dt = std::clamp(dt, 0.0f, kSwitcherMaxStep);
    float d = wrap(float(index) - angle, nf);
    // More than half a ring ahead is shorter backwards. With n = 6, index 5 and angle 0, d goes
    // from 5 to -1, and a 0.05 s step moves the angle to 5.4.
    if (d > nf / 2.0f) d -= nf;
    float k = std::min(kSwitcherEaseRate * dt, 1.0f);
    return {wrap(angle + k * d, nf), std::fabs(d) > kSwitcherSettled};
}

std::vector<Vec2f> dial_arc_points(Vec2f centre, float r, int a, int b) {
    std::vector<Vec2f> out;
    // Both ends are included, and a > b gives no points. i = 20 lies at 90°, the top of the dial.
    for (int i = a; i <= b; ++i) {
        double theta = (210.0 - double(i) / 40.0 * 240.0) * std::numbers::pi / 180.0;
        out.push_back({centre[0] + r * float(std::cos(theta)), centre[1] - r * float(std::sin(theta))});
    }
    return out;
}

bool switcher_keys(AppState& app, const SwitcherInput& in, SwitcherFlags& flags) {
    std::size_t n = entry_count(app);
    bool recording = app.dataset.has_value();
    int step = in.ctrl_tab ? 1 : in.ctrl_shift_tab ? -1 : 0;
    if (step != 0 && n >= 2 && recording) {
        if (!app.switcher_open) {
            app.switcher_open = true;
            app.switcher_held = true;
            app.switcher_index = 0;
            app.switcher_angle = 0.0f;
        }
        // This also runs on the opening frame, so the first Ctrl+Tab already highlights entry 1,
        // and Ctrl+Shift+Tab the last one.
        app.switcher_index = step_entry(app.switcher_index, step, n);
    }
    if (!app.switcher_open) return false;
    if (n == 0 || !recording) {
        app.switcher_open = false;
        return false;
    }
    // Entries may have gone since the last frame, so the index is pulled back into range before it
    // is used.
    app.switcher_index = std::min(app.switcher_index, n - 1);
    bool next = in.next || in.wheel < -kSwitcherWheelThreshold;
    bool previous = in.previous || in.wheel > kSwitcherWheelThreshold;
    if (next) app.switcher_index = step_entry(app.switcher_index, 1, n);
    if (previous) app.switcher_index = step_entry(app.switcher_index, -1, n);
    flags.activate = flags.activate || in.activate;
    flags.close = flags.close || in.close;
    // Only an opening by Ctrl+Tab or Ctrl+Shift+Tab sets switcher_held, so letting go of Ctrl
    // picks the highlighted entry only then.
    if (app.switcher_held && !in.ctrl_down) flags.activate = true;
    Eased e = ease_switcher_angle(app.switcher_index, app.switcher_angle, n, in.dt);
    app.switcher_angle = e.angle;
    flags.repaint = e.repaint;
    return true;
}

SwitcherFront finish_switcher(AppState& app, const SwitcherFlags& flags) {
    SwitcherFront front;
    // Activation is handled before close, so with both flags set the chosen id is still returned.
    if (flags.activate) {
        if (app.switcher_index < app.windows.size())
            front.window_id = app.windows[app.switcher_index].id;
        else if (app.map)
            front.map_id = app.map->id;
        app.switcher_open = false;
        app.switcher_held = false;
    }
    if (flags.close) {
        app.switcher_open = false;
        app.switcher_held = false;
    }
    return front;
}

void open_switcher_from_menu(AppState& app) {
    app.switcher_open = true;
    app.switcher_held = false;
    app.switcher_index = 0;
    app.switcher_angle = 0.0f;
}

}  // namespace lum
