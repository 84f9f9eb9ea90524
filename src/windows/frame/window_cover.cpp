/*
 * Decides whether a box is fully covered by cutting each covering box out of what is still visible
 * of it and seeing whether anything remains. The remainder is a list of non-overlapping boxes,
 * replaced after each cut.
 */
#include "windows/frame/window_cover.h"

#include <algorithm>
#include <vector>

namespace lum {

namespace {

// Written as a negation so that a NaN coordinate also counts as empty.
bool empty(const ScreenBox4& b) { return !(b[0] < b[2] && b[1] < b[3]); }

// The parts of `b` outside `cut`: up to four boxes.
void subtract(const ScreenBox4& b, const ScreenBox4& cut, std::vector<ScreenBox4>& out) {
    const ScreenBox4 in{std::max(b[0], cut[0]), std::max(b[1], cut[1]), std::min(b[2], cut[2]), std::min(b[3], cut[3])};
    if (empty(in)) {
        out.push_back(b);
        return;
    }
    // Cutting {4,4,20,6} from {0,0,10,10} leaves {0,0,10,4}, {0,6,10,10} and {0,4,4,6}; the right
    // piece has no width and is dropped.
    const ScreenBox4 pieces[] = {
        {b[0], b[1], b[2], in[1]},    // above the cut
        {b[0], in[3], b[2], b[3]},    // below it
        {b[0], in[1], in[0], in[3]},  // left of it
        {in[2], in[1], b[2], in[3]},  // right of it
    };
    for (const ScreenBox4& p : pieces)
        if (!empty(p)) out.push_back(p);
}

}  // namespace

bool box_hidden(ScreenBox4 box, ScreenBox4 display, std::span<const ScreenBox4> above) {
    constexpr std::size_t kMaxPieces = 48;
    const ScreenBox4 shown{std::max(box[0], display[0]), std::max(box[1], display[1]), std::min(box[2], display[2]),
                           std::min(box[3], display[3])};
    if (empty(shown)) return true;
    std::vector<ScreenBox4> left{shown}, next;
    for (const ScreenBox4& cut : above) {
        next.clear();
        for (const ScreenBox4& piece : left) subtract(piece, cut, next);
        left.swap(next);
        if (left.empty()) return true;
        if (left.size() > kMaxPieces) return false;
    }
    return false;
}

}  // namespace lum
