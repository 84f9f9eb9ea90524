#include "base/ellipsis.h"

#include <vector>

namespace lum {

std::string fit_with_ellipsis(std::string_view text, float max_width,
                              const std::function<float(std::string_view)>& width_of) {
    if (width_of(text) <= max_width) return std::string(text);
    // Byte offsets where a character starts (never inside a multi-byte sequence).
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) cuts.push_back(i);
    auto fits = [&](std::size_t k) { return width_of(std::string(text.substr(0, cuts[k])) + "…") <= max_width; };
    // Widths grow with the prefix: the last cut that fits, by bisection.
    std::size_t lo = 0, hi = cuts.size();
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (fits(mid)) lo = mid + 1;
        else hi = mid;
    }
    if (lo == 0) return "…";
    return std::string(text.substr(0, cuts[lo - 1])) + "…";
}

}  // namespace lum
