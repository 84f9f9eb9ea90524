#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lum {

// Appends one code point as UTF-8 (the caller passes a valid scalar value).
void append_utf8(std::string& out, std::uint32_t code_point);

// UTF-8 with each invalid sequence (maximal ill-formed subpart) replaced by U+FFFD, the way
// common decoders do: names and texts read from files in unknown encodings.
std::string utf8_lossy(std::string_view bytes);

}  // namespace lum
