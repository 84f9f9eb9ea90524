#pragma once
// Texts of the window title, the status bar and the version label.

#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "model/data.h"

namespace lum {

// "0144": the build number with at least four digits.
std::string build_number_text();
// "Lumorant — v0144"
std::string window_title();
// "Lumorant · v0144"
std::string version_label_text();

// The last component of a recording's source path, or the whole text when it has none (empty,
// a bare root or drive, or a last step "..").
std::string status_file_name(std::string_view source);

// The largest number of values of any channel; without channels, the shared axis length.
std::size_t status_sample_count(const Dataset& ds);

// "name  ·  N samples  ·  M channels" in the current language.
std::string status_summary(const Dataset& ds);

// "t = 12.500 s"
std::string cursor_readout(double cursor);

// The recording's warnings joined with " · ", or nothing when there is none.
std::optional<std::string> join_warnings(const std::vector<std::string>& warnings);
// Two notices joined with " · ", either alone when the other is none.
std::optional<std::string> join_notices(std::optional<std::string> first, std::optional<std::string> second);

}  // namespace lum
