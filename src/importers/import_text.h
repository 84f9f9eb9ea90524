#pragma once
// Text helpers shared by the PDS and WinTAX readers: lossy decoding, trimming and the one
// decimal number grammar their fields use.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/byte_cursor.h"
#include "base/utf8.h"

namespace lum {

// utf8_lossy over raw bytes.
inline std::string utf8_lossy(Bytes bytes) {
    return utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Removes characters of the Unicode White_Space set at both ends of valid UTF-8 text.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_leading_white_space(std::string_view text);

// An optional sign; digits with an optional point and fraction (at least one digit) and an
// optional exponent; or inf, infinity, nan in any letter case. Nothing else, no white space.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace lum
