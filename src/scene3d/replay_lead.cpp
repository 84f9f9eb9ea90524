/*
 * Scans the players once, keeping the index of the best playing one so far.
 */
#include "scene3d/replay_lead.h"

#include <tuple>

namespace lum {

std::optional<std::size_t> replay_lead(std::span<const ReplayPlayer> players) {
    std::optional<std::size_t> lead;
    for (std::size_t i = 0; i < players.size(); ++i) {
        const ReplayPlayer& p = players[i];
        if (!p.playing) continue;
        if (lead) {
            const ReplayPlayer& q = players[*lead];
            // Having run last frame outranks a newer start, and an unset start sorts before any
            // stamped one.
            if (std::tuple(p.ran_last_frame, p.started) < std::tuple(q.ran_last_frame, q.started)) continue;
        }
        lead = i;
    }
    return lead;
}

}  // namespace lum
