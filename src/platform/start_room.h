#pragma once
// Whether the address space that a limit leaves holds the window. The software renderer (Mesa's
// llvmpipe) ends the program with a segmentation fault when the system refuses it memory while
// the window is made, or leaves a window that never draws; it starts one rasterising thread per
// core, each taking its share. Under a limit the start takes fewer of those threads where that
// makes it fit, and is refused with a message where even none would.

#include <cstdint>
#include <optional>
#include <string>

namespace lum::platform {

struct StartRoom {
    std::optional<std::uint64_t> address_limit;  // bytes, none without a limit
    unsigned cores = 1;                           // those the program may run on
    std::optional<unsigned> render_threads;       // as the user set them (LP_NUM_THREADS)
};

struct StartPlan {
    bool fits = true;
    // The renderer's threads to ask for, when fewer than it would start by itself.
    std::optional<unsigned> render_threads;
    std::uint64_t need = 0;  // bytes with the threads chosen; the least there is when it does not fit
};

// The address space the program takes up to its first frames, with `render_threads` rasterising
// threads and a worker a core.
std::uint64_t start_need(unsigned render_threads, unsigned cores);
StartPlan plan_start(const StartRoom& room);

// The limit, cores and setting of this process.
StartRoom current_start_room();
// The message of a start that does not fit, in the current language.
std::string start_refusal_text(const StartRoom& room, const StartPlan& plan);

}  // namespace lum::platform
