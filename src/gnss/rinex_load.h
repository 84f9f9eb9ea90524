#pragma once
// Turns the bytes of a RINEX file as published (plain, gzip or Compact RINEX, or both) into
// RINEX text: gzip by its magic bytes, Compact RINEX by its first line, whose version picks the
// decoder.

#include <cstdint>
#include <span>
#include <string>

#include "base/result.h"

namespace lum {

Result<std::string> rinex_text_from_bytes(std::span<const std::uint8_t> bytes);

}  // namespace lum
