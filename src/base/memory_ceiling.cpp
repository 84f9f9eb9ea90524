/*
 * Works out, in bytes, the most memory the process could be given and the address space it may
 * still map. Both answers consult one process-wide atomic override first: non-zero, it replaces
 * the former and lifts the bound on the latter. A system query that fails adds no bound.
 */
#include "base/memory_ceiling.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <limits>

#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include "base/text.h"

namespace lum {

namespace {
std::atomic<std::uint64_t> g_override{0};  // 0: none
}  // namespace

// The value replaced is kept and put back on destruction, so nested overrides must end in reverse
// order; zero bytes suspends an outer one.
MemoryCeilingOverride::MemoryCeilingOverride(std::uint64_t bytes) : previous_(g_override.exchange(bytes)) {}
MemoryCeilingOverride::~MemoryCeilingOverride() { g_override.store(previous_); }

std::uint64_t memory_ceiling() {
    if (const std::uint64_t held = g_override.load(); held != 0) return held;
    std::uint64_t ceiling = std::numeric_limits<std::uint64_t>::max();
    struct sysinfo info {};
    // The totals count units of mem_unit bytes; a unit of zero is taken as one.
    if (::sysinfo(&info) == 0)
        ceiling = (static_cast<std::uint64_t>(info.totalram) + info.totalswap) * std::max<std::uint64_t>(info.mem_unit, 1);
    for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        struct rlimit lim {};
        if (::getrlimit(resource, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
            ceiling = std::min<std::uint64_t>(ceiling, lim.rlim_cur);
    }
    return ceiling;
}

std::uint64_t address_room_left() {
    constexpr std::uint64_t kNoBound = std::numeric_limits<std::uint64_t>::max();
    if (g_override.load() != 0) return kNoBound;
    struct rlimit lim {};
    if (::getrlimit(RLIMIT_AS, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return kNoBound;
    // The first field of statm: the pages mapped, as the limit counts them.
    unsigned long long pages = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return kNoBound;
    const bool read = std::fscanf(f, "%llu", &pages) == 1;
    std::fclose(f);
    if (!read) return kNoBound;
    const std::uint64_t mapped = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    // A limit at or below what is mapped gives 0, where the unsigned subtraction could wrap.
    return lim.rlim_cur > mapped ? lim.rlim_cur - mapped : 0;
}

std::string not_enough_memory_to_open() {
    return tr("Mémoire insuffisante pour ouvrir ce fichier.", "Not enough memory to open this file.");
}

}  // namespace lum
