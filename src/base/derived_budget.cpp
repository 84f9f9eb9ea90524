/*
 * Keeps two process-wide sums, bytes held and bytes set aside, and measures their difference
 * against a share of the memory ceiling.
 */
#include "base/derived_budget.h"

#include <atomic>

#include "base/memory_ceiling.h"

namespace lum {

namespace {
std::atomic<std::uint64_t> g_held{0};
std::atomic<std::uint64_t> g_aside{0};
}  // namespace

std::uint64_t derived_budget() { return memory_ceiling() / 4; }

std::uint64_t derived_bytes_held() {
    const std::uint64_t held = g_held.load(), aside = g_aside.load();
    // Holders may give back bytes while these are still set aside; without the test the unsigned
    // difference would wrap to a huge count.
    return held > aside ? held - aside : 0;
}

std::uint64_t derived_room() {
    const std::uint64_t budget = derived_budget(), held = derived_bytes_held();
    return held < budget ? budget - held : 0;
}

bool take_derived(std::uint64_t bytes) {
    const std::uint64_t budget = derived_budget();
    std::uint64_t held = g_held.load();
    for (;;) {
        const std::uint64_t aside = g_aside.load();
        const std::uint64_t counted = held > aside ? held - aside : 0;
        if (counted > budget || bytes > budget - counted) return false;
        // A failed exchange reloads held and the room is checked again, so two threads cannot both
        // take the same bytes.
        if (g_held.compare_exchange_weak(held, held + bytes)) return true;
    }
}

void count_derived(std::uint64_t bytes) { g_held.fetch_add(bytes); }

void give_derived(std::uint64_t bytes) { g_held.fetch_sub(bytes); }

DerivedAside::DerivedAside() : bytes_(derived_bytes_held()) { g_aside.fetch_add(bytes_); }
DerivedAside::~DerivedAside() { g_aside.fetch_sub(bytes_); }

}  // namespace lum
