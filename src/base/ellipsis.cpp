#include "base/ellipsis.h"

#include <algorithm>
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

std::vector<float> share_row(const std::vector<float>& widths, const std::vector<float>& gaps,
                             const std::vector<float>& leasts, float room) {
    const std::size_t n = widths.size();
    float total = 0.0f;
    for (std::size_t i = 0; i < n; ++i) total += gaps[i] + widths[i];
    if (total <= room) return widths;
    // The pieces that keep a place: as many as have their least widths within the room.
    std::vector<float> least(n);
    std::size_t kept = 0;
    float needed = 0.0f;
    for (; kept < n; ++kept) {
        least[kept] = std::min(leasts[kept], widths[kept]);
        if (needed + gaps[kept] + least[kept] > room) break;
        needed += gaps[kept] + least[kept];
    }
    std::vector<float> out(n, 0.0f);
    float left = room;
    for (std::size_t i = 0; i < kept; ++i) {
        needed -= gaps[i] + least[i];  // what the kept pieces after this one still need
        out[i] = std::clamp(left - gaps[i] - needed, least[i], widths[i]);
        left -= gaps[i] + out[i];
    }
    return out;
}

namespace {

bool continues_utf8(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The longest start of `word` (whole characters, at least one) that fits.
std::size_t fitting_prefix(std::string_view word, float max_width,
                           const std::function<float(std::string_view)>& width_of) {
    std::size_t best = 0;
    for (std::size_t i = 1; i <= word.size(); ++i) {
        if (i < word.size() && continues_utf8(word[i])) continue;
        if (best > 0 && width_of(word.substr(0, i)) > max_width) break;
        best = i;
    }
    return best;
}

}  // namespace

std::vector<std::string> wrap_to_width(std::string_view text, float max_width,
                                       const std::function<float(std::string_view)>& width_of) {
    // Unbreakable pieces, each with the spaces that came before it.
    struct Piece {
        std::string_view gap, word;
    };
    std::vector<Piece> pieces;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t word_at = std::min(text.find_first_not_of(' ', at), text.size());
        if (word_at == text.size()) break;
        std::size_t end = word_at;
        // A piece runs to a space followed by text it may break before.
        while (end < text.size()) {
            end = std::min(text.find(' ', end), text.size());
            const std::size_t next = std::min(text.find_first_not_of(' ', end), text.size());
            if (next == text.size()) break;
            const std::string_view rest = text.substr(next);
            const bool joined = (rest[0] >= '0' && rest[0] <= '9') || rest.starts_with("·") || rest.starts_with("—");
            if (!joined) break;
            end = next;
        }
        pieces.push_back({text.substr(at, word_at - at), text.substr(word_at, end - word_at)});
        at = end;
    }
    std::vector<std::string> lines;
    for (const Piece& p : pieces) {
        if (!lines.empty()) {
            const std::string joined = lines.back() + std::string(p.gap) + std::string(p.word);
            if (width_of(joined) <= max_width) {
                lines.back() = joined;
                continue;
            }
        }
        std::string_view word = p.word;
        while (!word.empty()) {
            const std::size_t n = fitting_prefix(word, max_width, width_of);
            lines.emplace_back(word.substr(0, n));
            word.remove_prefix(n);
        }
    }
    return lines;
}

}  // namespace lum
