#include "base/utf8.h"

#include <algorithm>
#include <cstdint>

namespace lum {

bool cut_utf8(std::string& text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return false;
    std::size_t end = max_bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    text.shrink_to_fit();
    return true;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

namespace {
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// utf8_lossy of `s`, appended to `out`.
void append_lossy(std::string& out, std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    while (i < n) {
        std::uint8_t c = byte(i);
        if (c < 0x80) {
            // Copy a run of ASCII at once.
            std::size_t j = i + 1;
            while (j < n && byte(j) < 0x80) ++j;
            out.append(s.substr(i, j - i));
            i = j;
            continue;
        }
        std::size_t need = 0;
        std::uint8_t lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t k = 1;
        bool ok = true;
        for (; k <= need; ++k) {
            if (i + k >= n) { ok = false; break; }
            std::uint8_t d = byte(i + k);
            std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
            if (d < l || d > h) { ok = false; break; }
        }
        if (ok) {
            out.append(s.substr(i, need + 1));
            i += need + 1;
        } else {
            // The valid prefix becomes one replacement; the offending byte starts afresh.
            out += kReplacement;
            i += k;
        }
    }
}

// Where the sequence that `s` may end in the middle of starts: a lead byte among the last three
// whose sequence runs past the end; s.size() when there is none.
std::size_t open_tail(std::string_view s) {
    for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
        const auto c = static_cast<std::uint8_t>(s[s.size() - back]);
        if (c < 0x80) break;
        if (c < 0xC2) continue;  // a continuation byte, or one that never leads
        const std::size_t need = c <= 0xDF ? 1 : c <= 0xEF ? 2 : c <= 0xF4 ? 3 : 0;
        return need >= back ? s.size() - back : s.size();
    }
    return s.size();
}

}  // namespace

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    append_lossy(out, s);
    return out;
}

void Utf8LossyAppender::feed(std::string_view bytes) {
    // A held sequence is settled by at most three more bytes; what it leaves open is held again.
    while (!held_.empty() && !bytes.empty()) {
        const std::size_t take = std::min<std::size_t>(3, bytes.size());
        std::string joined = held_ + std::string(bytes.substr(0, take));
        bytes.remove_prefix(take);
        const std::size_t cut = open_tail(joined);
        append_lossy(out_, std::string_view(joined).substr(0, cut));
        held_.assign(joined, cut);
    }
    const std::size_t cut = open_tail(bytes);
    append_lossy(out_, bytes.substr(0, cut));
    held_.append(bytes.substr(cut));
}

void Utf8LossyAppender::finish() {
    append_lossy(out_, held_);
    held_.clear();
}

}  // namespace lum
