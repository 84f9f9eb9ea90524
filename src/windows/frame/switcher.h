#pragma once
// The window carousel as plain code: which entry is highlighted, how the ring turns towards it,
// where each perspective card sits, and which card a click hits. Drawing is in switcher_window.cpp.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace lum {

struct AppState;

using Vec2f = std::array<float, 2>;
using SwitcherRect = std::array<float, 4>;  // x0, y0, x1, y1

inline constexpr float kSwitcherWheelThreshold = 0.3f;
inline constexpr float kSwitcherEaseRate = 12.0f;
inline constexpr float kSwitcherMaxStep = 0.05f;
inline constexpr float kSwitcherSettled = 0.002f;
inline constexpr float kSwitcherHiddenBeyond = 6.5f;

// One card: its entry, its distance d behind the front (fractional while turning) and its place.
struct SwitcherCard {
    std::size_t entry = 0;
    float d = 0.0f;
    float scale = 1.0f;
    Vec2f centre{};
    Vec2f size{};
    SwitcherRect rect{};
};

// Distance of entry i behind the front for a rotation `angle`: (i − angle) mod n in [0, n).
float ring_distance(std::size_t i, float angle, std::size_t n);

// The cards to draw over `area`, back to front (largest d first); entries beyond 6.5 are left out.
std::vector<SwitcherCard> switcher_cards(std::size_t n, float angle, const SwitcherRect& area);

// The slanted face: top-left, top-right, bottom-right, bottom-left.
std::array<Vec2f, 4> card_face(const SwitcherCard& card);

// Alpha of the fade over a card behind the front, 0 for the front card.
std::uint8_t card_fade_alpha(float d);

// Top edge of the title under the front card at rest, and its centre x.
Vec2f switcher_title_anchor(const SwitcherRect& area);

// The entry whose card contains the point, testing the front card first.
std::optional<std::size_t> switcher_hit(const std::vector<SwitcherCard>& cards, Vec2f point);

// (a + step) mod n in [0, n), for n > 0.
std::size_t step_entry(std::size_t index, int step, std::size_t n);

// One easing step of the rotation towards `index`, the short way round; `dt` is capped at 0.05 s.
struct Eased {
    float angle = 0.0f;
    bool repaint = false;  // the remaining turn was above the settling threshold
};
Eased ease_switcher_angle(std::size_t index, float angle, std::size_t n, float dt);

// Points of the gauge dial for i in a..=b: angle 210° − (i / 40) × 240°, y downwards.
std::vector<Vec2f> dial_arc_points(Vec2f centre, float radius, int a, int b);

// What the switcher step reads of this frame's input.
struct SwitcherInput {
    bool ctrl_tab = false, ctrl_shift_tab = false;
    bool next = false, previous = false, activate = false, close = false;  // the navigation keys
    bool ctrl_down = false;
    float wheel = 0.0f;  // scroll deltas summed over the frame
    float dt = 0.0f;
};

// Opening keys, navigation, Ctrl release and easing. Returns whether the carousel is to be drawn;
// `activate` and `close` carry the flags on to the drawing and then to `finish_switcher`.
struct SwitcherFlags {
    bool activate = false, close = false, repaint = false;
};
bool switcher_keys(AppState& app, const SwitcherInput& in, SwitcherFlags& flags);

// What to bring to the front after an activation.
struct SwitcherFront {
    std::optional<std::uint64_t> window_id;
    std::optional<std::uint64_t> map_id;
};
SwitcherFront finish_switcher(AppState& app, const SwitcherFlags& flags);

// The View menu's opening: first entry, rotation at 0, no activation on Ctrl release.
void open_switcher_from_menu(AppState& app);

}  // namespace lum
