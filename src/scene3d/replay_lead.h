#pragma once
// The 3D view and the 3D Render replay on the application's one cursor. While both play, one
// moves it each frame by its frame time and speed, and the other follows: the one whose Play was
// pressed last, among those whose playback step ran in the frame before (a closed or collapsed
// window moves nothing, so the other takes over).

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>

namespace lum {

struct ReplayPlayer {
    bool playing = false;  // playing, its window open
    bool ran_last_frame = false;
    std::optional<std::chrono::steady_clock::time_point> started;  // none: before any stamped start
};

// The index of the player that moves the cursor this frame (the later one on a tie); none when
// none plays.
std::optional<std::size_t> replay_lead(std::span<const ReplayPlayer> players);

}  // namespace lum
