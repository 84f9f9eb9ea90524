/*
 * Writes pages embedded in the program to disk and builds the address and messages that go with
 * them. A request picks a file name and a page, finds or makes the private directory of the
 * parent, then writes the file there; a failure at any step returns as the result's error. The
 * directories are remembered per parent until remove_user_guide_dirs. That map is reached without
 * a lock, so these calls must come from one thread at a time.
 */
#include "shell/user_guide.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <system_error>

#include "base/files.h"

extern "C" {
// Each page comes with its own size, so no terminating zero is needed.
extern const unsigned char lum_embed_guide_en[];
extern const unsigned long lum_embed_guide_en_size;
extern const unsigned char lum_embed_guide_fr[];
extern const unsigned long lum_embed_guide_fr_size;
extern const unsigned char lum_embed_fusions_en[];
extern const unsigned long lum_embed_fusions_en_size;
extern const unsigned char lum_embed_fusions_fr[];
extern const unsigned long lum_embed_fusions_fr_size;
}

namespace lum {

namespace {

// One private directory per parent for the life of the process, so a second request
// overwrites the same file.
std::map<std::filesystem::path, std::filesystem::path>& private_dirs() {
    static std::map<std::filesystem::path, std::filesystem::path> dirs;
    return dirs;
}

Result<std::filesystem::path> private_dir(const std::filesystem::path& parent) {
    auto& dirs = private_dirs();
    auto it = dirs.find(parent);
    std::error_code ec;
    // symlink_status does not follow links, so a link at the remembered path does not count as the
    // directory and a new one is made.
    if (it != dirs.end() && std::filesystem::is_directory(std::filesystem::symlink_status(it->second, ec)))
        return it->second;
    // mkdtemp creates the directory with mode 0700 and fails rather than reuse an existing name.
    std::string tmpl = (parent / "lumorant-guide-XXXXXX").string();
    // mkdtemp replaces the trailing X's in `tmpl` itself, so afterwards the string holds the real
    // name. errno is read at once, before another call can change it.
    if (::mkdtemp(tmpl.data()) == nullptr) return fail(system_error_text(errno));
    // Recorded only after success, so a failed attempt leaves the map as it was.
    dirs[parent] = tmpl;
    return std::filesystem::path(tmpl);
}

// A view of static bytes, not a copy; it stays valid for the whole run.
std::string_view embedded(const unsigned char* bytes, unsigned long size) {
    return {reinterpret_cast<const char*>(bytes), std::size_t(size)};
}

// The path is returned only once the write has succeeded; errors of either step pass through
// unchanged.
Result<std::filesystem::path> write_page_in(const std::filesystem::path& parent, std::string_view name,
                                            std::string_view page) {
    Result<std::filesystem::path> dir = private_dir(parent);
    if (!dir.ok()) return std::move(dir).take_error();
    std::filesystem::path path = dir.value() / std::string(name);
    Status st = write_file_atomic(path, page);
    if (!st.ok()) return std::move(st).take_error();
    return path;
}

Result<std::filesystem::path> write_page(std::string_view name, std::string_view page) {
    std::error_code ec;
    // The error_code overload reports a missing temporary directory as a value instead of
    // throwing.
    std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
    if (ec) return fail(system_error_text(ec.value()));
    return write_page_in(tmp, name, page);
}

}  // namespace

// Any language but English gets the French name. guide_page makes the same choice, so name and
// content stay paired.
std::string_view guide_file_name(Lang lang) {
    return lang == Lang::En ? "Lumorant_help_en.html" : "Lumorant_aide_fr.html";
}

std::string_view guide_page(Lang lang) {
    if (lang == Lang::En) return embedded(lum_embed_guide_en, lum_embed_guide_en_size);
    return embedded(lum_embed_guide_fr, lum_embed_guide_fr_size);
}

Result<std::filesystem::path> write_user_guide_in(const std::filesystem::path& parent, Lang lang) {
    return write_page_in(parent, guide_file_name(lang), guide_page(lang));
}

Result<std::filesystem::path> write_user_guide(Lang lang) { return write_page(guide_file_name(lang), guide_page(lang)); }

std::string_view fusion_notes_file_name() { return "fusions.md"; }

std::string_view fusion_notes_page(Lang lang) {
    if (lang == Lang::En) return embedded(lum_embed_fusions_en, lum_embed_fusions_en_size);
    return embedded(lum_embed_fusions_fr, lum_embed_fusions_fr_size);
}

// The name does not depend on the language, so writing the notes in the other language replaces
// the page already on disk.
Result<std::filesystem::path> write_fusion_notes_in(const std::filesystem::path& parent, Lang lang) {
    return write_page_in(parent, fusion_notes_file_name(), fusion_notes_page(lang));
}

Result<std::filesystem::path> write_fusion_notes(Lang lang) {
    return write_page(fusion_notes_file_name(), fusion_notes_page(lang));
}

// Errors are dropped and the map is cleared regardless, so the next request starts with a new
// directory.
void remove_user_guide_dirs() {
    for (const auto& [parent, dir] : private_dirs()) {
        std::error_code ec;
        // Only a directory of ours: never follow a link put in its place.
        if (std::filesystem::is_directory(std::filesystem::symlink_status(dir, ec))) std::filesystem::remove_all(dir, ec);
    }
    private_dirs().clear();
}

std::string file_url(const std::filesystem::path& path) {
    std::string s = path.string();
    for (char& c : s)
        if (c == '\\') c = '/';
    // An absolute POSIX path already starts with the slash of the empty host.
    if (!s.empty() && s.front() == '/') return "file://" + s;
    // A drive path has no leading slash, so the third one is added here.
    return "file:///" + s;
}

std::string no_browser_message(std::string_view url) {
    constexpr std::string_view kFile = "file://";
    std::string where(url.substr(0, kFile.size()) == kFile ? url.substr(kFile.size()) : url);
    return trf("Aucun navigateur web trouvé — la page est ici : {}", "No web browser found — the page is at: {}", where);
}

std::string guide_error_message(std::string_view description) {
    return trf("Impossible d'ouvrir l'aide : {}", "Cannot open the help: {}", description);
}

}  // namespace lum
