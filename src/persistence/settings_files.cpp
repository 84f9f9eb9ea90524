/*
 * Finds the user's settings files, turns their text into records and back, and moves an unusable
 * layout out of the way. Loading takes two steps: read_settings_file gives the text, then a parse
 * function gives the record, and the loaders turn a failure of either step into nothing, into
 * defaults or into a notice. The kept copies of a layout are named by layout_backup_path alone,
 * and make_room_for_copy has to run before a new copy takes the NAME.bak place.
 */
#include "persistence/settings_files.h"

#include <cstdlib>

#include "base/files.h"
#include "base/guarded.h"
#include "base/text.h"
#include "persistence/settings_bounds.h"
#include "persistence/settings_json.h"

namespace lum {
namespace {

std::filesystem::path profile_file(const char* hidden_name, const char* bare_name) {
    // A variable that exists but is empty still wins: the hidden name in the working directory.
    if (const char* profile = std::getenv("USERPROFILE")) return std::filesystem::path(profile) / hidden_name;
    if (const char* home = std::getenv("HOME")) return std::filesystem::path(home) / hidden_name;
    return bare_name;
}

// Every settings document (layout, preferences, glossary) is read here.
template <class T, class Fn>
Result<T> parse_with(std::string_view text, Fn read) {
    return guarded([&]() -> Result<T> {
        T value{};
        // The reader fills `value` in place, so a failure may leave it half filled; it is then
        // dropped here and the caller gets the error alone.
        Status st = parse_json_document(text, [&](JsonReader& r) { return read(r, value); });
        if (!st.ok()) return std::move(st).take_error();
        return value;
    });
}

template <class T, class Fn>
std::string pretty(const T& value, Fn write) {
    // The writer puts its text into `out`, which therefore has to be declared before it and
    // outlive it.
    std::string out;
    JsonWriter w(out, JsonWriter::Style::Pretty);
    write(w, value);
    return out;
}

}  // namespace

std::filesystem::path prefs_path() { return profile_file(".corvex_viewer_prefs.json", "corvex_prefs.json"); }
std::filesystem::path layout_path() { return profile_file(".corvex_viewer_layout.json", "corvex_layout.json"); }

Result<LayoutConfig> parse_layout(std::string_view text) { return parse_with<LayoutConfig>(text, read_layout_config); }
Result<Prefs> parse_prefs(std::string_view text) { return parse_with<Prefs>(text, read_prefs); }
Result<std::vector<GlossaryEntry>> parse_glossary(std::string_view text) {
    return parse_with<std::vector<GlossaryEntry>>(text, read_glossary);
}

Status layout_to_compact_json(const LayoutConfig& layout, std::string& out) {
    JsonWriter w(out);
    write_layout_config(w, layout);
    return {};
}

std::string layout_to_pretty_json(const LayoutConfig& layout) { return pretty(layout, write_layout_config); }
std::string prefs_to_pretty_json(const Prefs& prefs) { return pretty(prefs, write_prefs); }
std::string glossary_to_pretty_json(const std::vector<GlossaryEntry>& entries) {
    return pretty(entries, write_glossary);
}

Result<std::string> read_settings_file(const std::filesystem::path& path) {
    // The bound is 256 << 20, or 268 435 456 bytes.
    return guarded([&] { return read_file_text(path, kMaxSettingsFileBytes); });
}

std::optional<LayoutConfig> load_layout_file(const std::filesystem::path& path) {
    auto text = read_settings_file(path);
    // Both failures end as the same empty result and the file stays where it is;
    // load_profile_layout is the one that keeps the reason and moves the file aside.
    if (!text.ok()) return std::nullopt;
    auto doc = parse_layout(*text);
    if (!doc.ok()) return std::nullopt;
    return std::move(doc).value();
}

std::filesystem::path layout_backup_path(const std::filesystem::path& path, int n) {
    std::filesystem::path out = path;
    // Appends to the whole name instead of replacing the extension: for "a.json", 0 gives
    // "a.json.bak" and 2 gives "a.json.2.bak", in the same directory.
    out += n == 0 ? std::string(".bak") : "." + std::to_string(n) + ".bak";
    return out;
}

ProfileLayout load_profile_layout(const std::filesystem::path& path) {
    ProfileLayout out;
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as a
    // file and is set aside, not taken for a missing one.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return out;
    auto text = read_settings_file(path);
    std::string reason;
    if (!text.ok()) {
        reason = text.error();
    } else {
        auto doc = parse_layout(*text);
        if (doc.ok()) {
            out.layout = std::move(doc).value();
            return out;
        }
        reason = doc.error();
    }
    // The move comes first because the notice tells how it went; `layout` stays empty.
    out.notice = set_aside_notice(set_layout_aside(path), reason);
    return out;
}

namespace {

// The oldest copy goes, the others move down one place: NAME.bak is free for the newest.
void make_room_for_copy(const std::filesystem::path& path) {
    // Three places, numbered 0 to 2.
    constexpr int kKept = 3;
    std::error_code ec;
    std::filesystem::remove(layout_backup_path(path, kKept - 1), ec);
    // Goes from the oldest end: 1 to 2, then 0 to 1. The other way round, the newest copy would
    // overwrite the next before that one had moved. A place with no copy only sets `ec`, which is
    // ignored.
    for (int n = kKept - 1; n > 0; --n)
        std::filesystem::rename(layout_backup_path(path, n - 1), layout_backup_path(path, n), ec);
}

}  // namespace

std::optional<std::filesystem::path> keep_layout_copy(const std::filesystem::path& path) {
    std::error_code ec;
    // Checked before any copy moves down, so a missing file costs no older copy. Unlike
    // set_layout_aside this follows a link, and the copy holds the contents of its target.
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    make_room_for_copy(path);
    std::filesystem::path kept = layout_backup_path(path, 0);
    // copy_file without options refuses a target that exists.
    std::filesystem::remove(kept, ec);  // one that could not be moved down
    if (!std::filesystem::copy_file(path, kept, ec) || ec) return std::nullopt;
    return kept;
}

std::optional<SetAside> set_layout_aside(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return std::nullopt;
    // The file becomes the newest copy.
    make_room_for_copy(path);
    SetAside out;
    out.kept = layout_backup_path(path, 0);
    // On failure the file is still at `path`, and `kept` names only the place it was meant for.
    std::filesystem::rename(path, out.kept, ec);
    if (ec) out.error = ec.value();
    return out;
}

std::optional<std::string> set_aside_notice(const std::optional<SetAside>& done, std::string_view reason) {
    // Nothing was there to move, so there is nothing to tell.
    if (!done) return std::nullopt;
    if (done->error)
        return trf("Fichier de disposition illisible ({}), et impossible à mettre de côté : {}. Disposition par "
                   "défaut.",
                   "Unreadable layout file ({}), and it could not be set aside: {}. Default layout used.", reason,
                   system_error_text(*done->error));
    return trf("Fichier de disposition illisible ({}) : gardé sous {}. Disposition par défaut.",
               "Unreadable layout file ({}): kept as {}. Default layout used.", reason, done->kept.filename().string());
}

Status save_layout_file(const LayoutConfig& layout, const std::filesystem::path& path) {
    return guarded([&] { return write_file_atomic(path, layout_to_pretty_json(layout)); });
}

Prefs load_startup_prefs() {
    if (auto text = read_settings_file(prefs_path()); text.ok()) {
        // The layout stands in for the whole preferences file, not for single keys: preferences
        // that parse are returned as they are.
        if (auto prefs = parse_prefs(*text); prefs.ok()) return *prefs;
    }
    Prefs out;
    if (auto layout = load_layout_file(layout_path())) {
        out.lang = layout->lang;
        out.theme = layout->theme;
    }
    return out;
}

std::pair<Lang, Theme> load_startup_settings() {
    const Prefs p = load_startup_prefs();
    return {p.lang, p.theme};
}

void save_prefs(const Prefs& prefs) {
    // A failed write is dropped: the choice stays in force until the program ends.
    (void)write_file_atomic(prefs_path(), prefs_to_pretty_json(prefs));
}

}  // namespace lum
