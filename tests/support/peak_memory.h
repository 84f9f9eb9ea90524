#pragma once
// The peak resident size a test step reaches, and the address space it maps, read from the
// system's own counters.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/threads.h"

namespace lum::test {

// Peak resident memory grown since the mark, in bytes; where the system keeps no mark, none.
struct PeakMark {
    static std::optional<std::uint64_t> status(std::string_view key) {
        std::ifstream in("/proc/self/status");
        for (std::string line; std::getline(in, line);)
            if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':')
                return std::stoull(line.substr(key.size() + 1)) * 1024;
        return std::nullopt;
    }
    PeakMark() {
        std::ofstream out("/proc/self/clear_refs");
        out << "5";
        out.flush();
        if (out.good()) start = status("VmRSS");
    }
    std::optional<std::uint64_t> grown() const {
        const auto peak = status("VmHWM");
        if (!start || !peak) return std::nullopt;
        return *peak > *start ? *peak - *start : 0;
    }
    std::optional<std::uint64_t> start;
};

// The address space the process maps while `step` runs, above what it mapped before, sampled
// every fraction of a millisecond: what an address limit counts, where the resident size misses a
// buffer whose pages were handed back but which is still mapped. None where the system does not
// tell it.
template <class Step>
std::optional<std::uint64_t> mapped_growth_during(Step&& step) {
    const auto before = PeakMark::status("VmSize");
    if (!before) {
        step();
        return std::nullopt;
    }
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> peak{*before};
    auto sample = [&] {
        if (const auto now = PeakMark::status("VmSize")) peak = std::max(peak.load(), *now);
    };
    OwnedThread sampler = start_owned_thread(
        "vm sampler", kWaiterStack,
        [&] {
            while (!done) {
                sample();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        },
        log_thread_failure("vm sampler"));
    step();
    sample();
    done = true;
    if (sampler.joinable()) sampler.join();
    return peak > *before ? peak - *before : 0;
}

}  // namespace lum::test
