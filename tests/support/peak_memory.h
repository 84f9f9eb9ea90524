#pragma once
// The peak resident size a test step reaches, read from the system's own counters.

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace lum::test
