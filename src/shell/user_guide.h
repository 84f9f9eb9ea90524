#pragma once
// The user guide and the fusion modes' notes: one page per language embedded in the program,
// written to a directory that only this user can write and opened with the desktop's opener.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/text.h"

namespace lum {

// "Lumorant_help_en.html" / "Lumorant_aide_fr.html"
std::string_view guide_file_name(Lang lang);
std::string_view guide_page(Lang lang);

// Writes the page of `lang` into the process's private guide directory (created under the
// temporary directory with mode 0700 on first use, again if it vanished) and returns its path.
// The error is the system's description of the failure.
Result<std::filesystem::path> write_user_guide(Lang lang);
// The same under a given parent directory instead of the system's temporary one.
Result<std::filesystem::path> write_user_guide_in(const std::filesystem::path& parent, Lang lang);

// "fusions.md" in both languages (the name the fusion panel's note gives), the page of the
// current language; written beside the user guide.
std::string_view fusion_notes_file_name();
std::string_view fusion_notes_page(Lang lang);
Result<std::filesystem::path> write_fusion_notes(Lang lang);
Result<std::filesystem::path> write_fusion_notes_in(const std::filesystem::path& parent, Lang lang);

// Removes the private guide directories written by this process (at exit); a later request
// makes a new one.
void remove_user_guide_dirs();

// "file:///tmp/x.html" for "/tmp/x.html", "file:///C:/Temp/x.html" for "C:\Temp\x.html";
// backslashes become slashes, nothing else is escaped.
std::string file_url(const std::filesystem::path& path);

// The status-line text when no browser opened `url`: a file address is given as its path, so the
// user can open the page by hand.
std::string no_browser_message(std::string_view url);

// The status-line text when the guide cannot be written.
std::string guide_error_message(std::string_view description);

}  // namespace lum
