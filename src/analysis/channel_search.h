#pragma once
// The one rule by which channel lists are searched and sorted (channel panel, channel picker).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lum {

// Indices of the names that contain the trimmed query, case-insensitively, in channel order, or
// sorted by lower-cased name (stable) when `sort_az` is set.
std::vector<std::size_t> search_channels(const std::vector<std::string>& names, std::string_view query,
                                         bool sort_az);
// The alphabetical order: the lower-cased names compared byte by byte.
bool channel_name_order(const std::vector<std::string>& names, std::size_t a, std::size_t b);

// The full Unicode lower case of UTF-8 text; invalid bytes are kept as they are.
std::string lower_utf8(std::string_view s);

// "1000 Hz", "0.50 Hz", or empty for a rate that is zero or negative.
std::string sample_rate_text(double hz);

}  // namespace lum
