/*
 * Takes extensions and names out of paths and recognises .mat entries from the characters alone,
 * without touching the file system; text taken from a path is refused when it is not valid UTF-8.
 */
#include "importers/sniff.h"

#include <cstdint>

namespace lum {

namespace {

// `lo` and `hi` narrow the second byte where the lead byte alone would let in overlong forms,
// surrogates or values past U+10FFFF: ED A0 80 fails because A0 is above 9F.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<std::uint8_t>(s[i]);
        std::size_t need = 0;
        std::uint8_t lo = 0x80, hi = 0xBF;
        if (c < 0x80) need = 0;
        else if (c >= 0xC2 && c <= 0xDF) need = 1;
        else if (c == 0xE0) need = 2, lo = 0xA0;
        else if (c == 0xED) need = 2, hi = 0x9F;
        else if (c >= 0xE1 && c <= 0xEF) need = 2;
        else if (c == 0xF0) need = 3, lo = 0x90;
        else if (c == 0xF4) need = 3, hi = 0x8F;
        else if (c >= 0xF1 && c <= 0xF3) need = 3;
        else return false;
        // i is below the size here, so the subtraction cannot wrap; a sequence cut short by the
        // end is refused before its bytes are read.
        if (s.size() - i - 1 < need) return false;
        for (std::size_t k = 1; k <= need; ++k) {
            auto d = static_cast<std::uint8_t>(s[i + k]);
            if (k == 1 ? (d < lo || d > hi) : (d < 0x80 || d > 0xBF)) return false;
        }
        i += need + 1;
    }
    return true;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string data_file_extension(const std::filesystem::path& path) {
    std::string_view s = path.native();
    // "run.ztx/" names the folder run.ztx.
    while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
    auto slash = s.rfind('/');
    std::string_view last = slash == std::string_view::npos ? s : s.substr(slash + 1);
    if (last == "." || last == "..") return {};
    auto dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    std::string ext(last.substr(dot + 1));
    if (!valid_utf8(ext)) return {};
    for (char& c : ext) c = ascii_lower(c);
    return ext;
}

// A path ending in '/' has an empty filename, which is valid text: the result is then an empty
// string, not nullopt.
std::optional<std::string> last_component_utf8(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    if (!valid_utf8(name)) return std::nullopt;
    return name;
}

bool is_mat_entry_name(std::string_view name) {
    // Full Unicode lower-casing maps only A-Z onto the ASCII letters of ".mat", so comparing the
    // last four bytes in ASCII gives the same answer.
    if (name.size() < 4) return false;
    std::string_view tail = name.substr(name.size() - 4);
    return tail[0] == '.' && ascii_lower(tail[1]) == 'm' && ascii_lower(tail[2]) == 'a' && ascii_lower(tail[3]) == 't';
}

}  // namespace lum
