/*
 * Keeps the process-wide language in one atomic, French until set, and quotes names by it.
 */
#include "base/text.h"

#include <atomic>

namespace lum {

namespace {
std::atomic<std::uint8_t> g_lang{static_cast<std::uint8_t>(Lang::Fr)};
}

// Relaxed order is enough: the flag publishes no other data.
Lang current_lang() { return static_cast<Lang>(g_lang.load(std::memory_order_relaxed)); }

void set_current_lang(Lang lang) { g_lang.store(static_cast<std::uint8_t>(lang), std::memory_order_relaxed); }

std::string quote_name(std::string_view name) {
    std::string out;
    // In UTF-8 either pair of marks fits the 8 extra bytes.
    out.reserve(name.size() + 8);
    if (current_lang() == Lang::En) {
        out += "\u201C";
        out += name;
        out += "\u201D";
    } else {
        out += "\u00AB ";
        out += name;
        out += " \u00BB";
    }
    return out;
}

}  // namespace lum
