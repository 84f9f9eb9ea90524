#pragma once

#include <cstdint>
#include <string>

namespace lum {

// Appends one code point as UTF-8 (the caller passes a valid scalar value).
void append_utf8(std::string& out, std::uint32_t code_point);

}  // namespace lum
