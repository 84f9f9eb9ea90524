#pragma once
// What the dispatch reads from a path's name and an archive's directory to pick a reader.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lum {

// The text after the last "." of the path's last component, lower-cased in ASCII. Empty when
// the component has no ".", when its only "." comes first (".ld"), for "." and "..", and when the
// extension is not valid UTF-8.
std::string data_file_extension(const std::filesystem::path& path);

// The path's last component when it is valid UTF-8 text.
std::optional<std::string> last_component_utf8(const std::filesystem::path& path);

// Whether an archive entry's name, in any folder and letter case, ends with ".mat".
bool is_mat_entry_name(std::string_view name);

}  // namespace lum
