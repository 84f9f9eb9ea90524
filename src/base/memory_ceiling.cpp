#include "base/memory_ceiling.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include <sys/resource.h>
#include <sys/sysinfo.h>

#include "base/text.h"

namespace lum {

namespace {
std::atomic<std::uint64_t> g_override{0};  // 0: none
}  // namespace

MemoryCeilingOverride::MemoryCeilingOverride(std::uint64_t bytes) : previous_(g_override.exchange(bytes)) {}
MemoryCeilingOverride::~MemoryCeilingOverride() { g_override.store(previous_); }

std::uint64_t memory_ceiling() {
    if (const std::uint64_t held = g_override.load(); held != 0) return held;
    std::uint64_t ceiling = std::numeric_limits<std::uint64_t>::max();
    struct sysinfo info {};
    if (::sysinfo(&info) == 0)
        ceiling = (static_cast<std::uint64_t>(info.totalram) + info.totalswap) * std::max<std::uint64_t>(info.mem_unit, 1);
    for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        struct rlimit lim {};
        if (::getrlimit(resource, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
            ceiling = std::min<std::uint64_t>(ceiling, lim.rlim_cur);
    }
    return ceiling;
}

std::string not_enough_memory_to_open() {
    return tr("Mémoire insuffisante pour ouvrir ce fichier.", "Not enough memory to open this file.");
}

}  // namespace lum
