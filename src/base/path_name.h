#pragma once
// The file name part of a path held as text, written with either separator.

#include <cstddef>
#include <string_view>

namespace lum {

// The last component, trailing separators ignored; empty when there is none: an empty path, a
// root, ".", ".." or a bare drive ("C:").
inline std::string_view last_path_component(std::string_view path) {
    auto is_sep = [](char c) { return c == '/' || c == '\\'; };
    while (!path.empty() && is_sep(path.back())) path.remove_suffix(1);
    std::size_t cut = path.size();
    while (cut > 0 && !is_sep(path[cut - 1])) --cut;
    const std::string_view last = path.substr(cut);
    if (last == "." || last == "..") return {};
    if (cut == 0 && last.size() == 2 && last[1] == ':') return {};
    return last;
}

}  // namespace lum
