#include "platform/start_room.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "base/run_pieces.h"
#include "base/text.h"

namespace lum::platform {

namespace {

constexpr std::uint64_t kMiB = std::uint64_t(1) << 20;
// The renderer's own maximum.
constexpr unsigned kMostRenderThreads = 32;

}  // namespace

std::uint64_t start_need(unsigned render_threads, unsigned cores) {
    // Measured under address limits on the demo recording, where each start either drew and took
    // clicks or failed (by chance below these figures: the renderer's start is not the same each
    // time): the program with the renderer's libraries, a window and its first frames with up to
    // two rasterising threads; then each further thread, and each worker past two.
    const std::uint64_t threads = render_threads > 2 ? render_threads - 2 : 0;
    const std::uint64_t workers = cores > 2 ? cores - 2 : 0;
    return 396 * kMiB + threads * 16 * kMiB + workers * 3 * kMiB;
}

StartPlan plan_start(const StartRoom& room) {
    const unsigned cores = std::max(1u, room.cores);
    const unsigned wanted = std::min(room.render_threads.value_or(cores), kMostRenderThreads);
    StartPlan plan;
    plan.need = start_need(wanted, cores);
    if (!room.address_limit || plan.need <= *room.address_limit) return plan;
    // What the user asked for is theirs: only the renderer's own choice is narrowed.
    if (!room.render_threads) {
        for (unsigned t = wanted; t-- > 0;) {
            if (start_need(t, cores) <= *room.address_limit) {
                plan.render_threads = t;
                plan.need = start_need(t, cores);
                return plan;
            }
        }
        plan.need = start_need(0, cores);
    }
    plan.fits = false;
    return plan;
}

StartRoom current_start_room() {
    StartRoom room;
    rlimit lim{};
    if (::getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) room.address_limit = lim.rlim_cur;
    room.cores = available_processors();
    if (const char* set = std::getenv("LP_NUM_THREADS"); set != nullptr && *set != '\0') {
        char* end = nullptr;
        const unsigned long n = std::strtoul(set, &end, 10);
        if (end != nullptr && *end == '\0') room.render_threads = unsigned(std::min<unsigned long>(n, kMostRenderThreads));
    }
    return room;
}

std::string start_refusal_text(const StartRoom& room, const StartPlan& plan) {
    // In the limit's own units: "prlimit --as=400000000" is a limit of 400 MB.
    constexpr std::uint64_t kMB = 1000 * 1000;
    const std::uint64_t limit_mb = room.address_limit.value_or(0) / kMB;
    const std::uint64_t need_mb = (plan.need + kMB - 1) / kMB;
    return trf("Lumorant ne peut pas démarrer : la limite d'espace d'adressage ({} Mo) est sous les {} Mo qu'il "
               "faut à la fenêtre et à son rendu.",
               "Lumorant cannot start: the address space limit ({} MB) is below the {} MB the window and its "
               "renderer need.",
               limit_mb, need_mb);
}

}  // namespace lum::platform
