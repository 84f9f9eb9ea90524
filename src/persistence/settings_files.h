#pragma once
// The settings files of the user's profile (preferences, layout) and whole settings documents.
//
// Use:
//   auto [lang, theme] = load_startup_settings();         // at start-up; never fails
//   save_prefs(Prefs{theme, lang});                        // when the user picks either
//   std::string text; layout_to_compact_json(doc, text);  // auto-save: compare, then write
//   if (auto doc = load_layout_file(layout_path())) ...   // nothing when missing or rejected
//   Status st = save_layout_file(doc, chosen_path);       // pretty form, Layout > Save as
//
// Files are read whole as UTF-8; a file that is missing, unreadable, not UTF-8 or rejected by the
// reading rules counts as absent (the profile's layout file is kept aside then, see
// load_profile_layout). Files are replaced atomically (a temporary file in the
// same directory, flushed, renamed over the old one), so a failed write leaves the old file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "persistence/settings_types.h"

namespace lum {

// `USERPROFILE` when it exists (even empty), else `HOME`, joined with ".corvex_viewer_prefs.json";
// "corvex_prefs.json" in the working directory when neither exists. Touches no file.
std::filesystem::path prefs_path();
// The same rule with ".corvex_viewer_layout.json", else "corvex_layout.json".
std::filesystem::path layout_path();

// The preferences file's language and theme; else those of the layout file; else (Fr, Dark).
std::pair<Lang, Theme> load_startup_settings();
// The same, with the preferences file's other fields (none without the file).
Prefs load_startup_prefs();
// Writes the pretty preferences document to prefs_path(); a write error is dropped.
void save_prefs(const Prefs& prefs);

// The text of a preferences, layout or glossary file: a regular file of at most
// kMaxSettingsFileBytes (settings_bounds.h), so a FIFO, a device or a huge file is not read; the
// error says why.
Result<std::string> read_settings_file(const std::filesystem::path& path);

std::optional<LayoutConfig> load_layout_file(const std::filesystem::path& path);

// The profile's layout file at start: its document, or none when the file is missing. A file that
// exists but gives no document (cut short, empty, not JSON, a byte-order mark, not a regular
// file, too large) is moved aside as NAME.bak, the older ones becoming NAME.1.bak and NAME.2.bak
// (three at most, newest first), so that no auto-save overwrites it; `notice` then says so for
// the status line. A link is moved aside itself, never what it points to.
struct ProfileLayout {
    std::optional<LayoutConfig> layout;
    std::optional<std::string> notice;
};
ProfileLayout load_profile_layout(const std::filesystem::path& path);
// Moves the layout file aside as load_profile_layout does with an unreadable one (none when there
// is no file), and the notice of that for the status line, naming `reason`.
struct SetAside {
    std::filesystem::path kept;  // NAME.bak
    std::optional<int> error;    // the system's error number when the move failed
};
std::optional<SetAside> set_layout_aside(const std::filesystem::path& path);
std::optional<std::string> set_aside_notice(const std::optional<SetAside>& done, std::string_view reason);
// Keeps a copy of the layout file as NAME.bak, the older copies moving down as set_layout_aside
// does, while the file stays in place: a layout cut to the bounds, before an auto-save writes
// over it. The copy's path, or none when there is no file or it could not be copied.
std::optional<std::filesystem::path> keep_layout_copy(const std::filesystem::path& path);
// Where the n-th newest kept copy of an unreadable file goes: NAME.bak, NAME.1.bak, NAME.2.bak.
std::filesystem::path layout_backup_path(const std::filesystem::path& path, int n);
// Writes the pretty layout document; the error is the system's description of the failure.
Status save_layout_file(const LayoutConfig& layout, const std::filesystem::path& path);

// Appends the compact text of the layout document to `out`. Cannot fail by itself.
Status layout_to_compact_json(const LayoutConfig& layout, std::string& out);
std::string layout_to_pretty_json(const LayoutConfig& layout);
std::string prefs_to_pretty_json(const Prefs& prefs);
// The glossary file: a pretty JSON array of GlossaryEntry.
std::string glossary_to_pretty_json(const std::vector<GlossaryEntry>& entries);

// Whole documents by the reading rules; the error text names the fault, line and column.
Result<LayoutConfig> parse_layout(std::string_view text);
Result<Prefs> parse_prefs(std::string_view text);
Result<std::vector<GlossaryEntry>> parse_glossary(std::string_view text);

}  // namespace lum
