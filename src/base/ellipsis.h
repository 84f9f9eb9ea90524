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

// The widths given to pieces laid out one after the other in a row of `room`, each after its own
// gap (a separator): every piece whole when all fit. Otherwise as many pieces as can have their
// least width (`leasts[i]`, or the whole piece when narrower) keep a place, from the first on, and
// each of them in turn takes what the ones after it leave; the others get 0 and are left out with
// their gaps. All three lists have one entry a piece.
std::vector<float> share_row(const std::vector<float>& widths, const std::vector<float>& gaps,
                             const std::vector<float>& leasts, float room);

// `text` on as few lines as fit in `max_width`, broken at spaces: never before a digit (the padding
// of a number stays with it) nor before a "·" or "—" separator, which ends its line. A word wider
// than the width is broken between characters; each line holds at least one character.
std::vector<std::string> wrap_to_width(std::string_view text, float max_width,
                                       const std::function<float(std::string_view)>& width_of);

}  // namespace lum
