#pragma once
// Texts shortened to a width: the longest start of the text, cut between characters, followed by
// "…", that fits. The width of a text is the caller's (a font measures it).

#include <functional>
#include <string>
#include <string_view>

namespace lum {

// `text` itself when it fits in `max_width`; else its longest start (whole UTF-8 characters) with
// "…" appended that fits; "…" alone when even one character does not.
std::string fit_with_ellipsis(std::string_view text, float max_width,
                              const std::function<float(std::string_view)>& width_of);

}  // namespace lum
