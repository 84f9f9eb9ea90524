#pragma once
// Texts fitted to a width: shortened (the longest start of the text, cut between characters,
// followed by "…", that fits) or wrapped onto lines. The width of a text is the caller's (a font
// measures it).

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lum {

// `text` itself when it fits in `max_width`; else its longest start (whole UTF-8 characters) with
// "…" appended that fits; "…" alone when even one character does not.
std::string fit_with_ellipsis(std::string_view text, float max_width,
                              const std::function<float(std::string_view)>& width_of);

// `text` on as few lines as fit in `max_width`, broken at spaces: never before a digit (the padding
// of a number stays with it) nor before a "·" or "—" separator, which ends its line. A word wider
// than the width is broken between characters; each line holds at least one character.
std::vector<std::string> wrap_to_width(std::string_view text, float max_width,
                                       const std::function<float(std::string_view)>& width_of);

}  // namespace lum
