/*
 * Brings the bytes of an observation or navigation file to plain RINEX text in two steps, first
 * undoing gzip and then Compact RINEX, each only when its mark is found.
 */
#include "gnss/rinex_load.h"

#include <string_view>

#include "base/utf8.h"
#include "gnss/crinex.h"
#include "gnss/gunzip.h"
#include "gnss/rinex_text.h"

namespace lum {

Result<std::string> rinex_text_from_bytes(std::span<const std::uint8_t> bytes) {
    std::string text;
    if (bytes.size() >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b) {
        // Decoded to text as it inflates: the inflated bytes are never held beside their text.
        auto r = gunzip_text(bytes);
        if (!r) return std::move(r).take_error();
        text = std::move(*r);
    } else {
        text = utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    const std::string_view first = std::string_view(text).substr(0, text.find('\n'));
    if (first.find("COMPACT RINEX") == std::string_view::npos) return text;
    double version = 0.0;
    if (auto f = gnss::column(first, 0, 4)) version = gnss::parse_float(*f).value_or(0.0);
    // A version that cannot be read counts as 0 and so goes to the version 1 decoder, as "1.0"
    // does; "3.0" goes to the other.
    return version >= 3 ? read_crinex_v3(text) : read_crinex_v1(text);
}

}  // namespace lum
