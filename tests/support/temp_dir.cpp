/*
 * Makes a uniquely named directory on construction, fills it through write and removes it with its
 * contents on destruction. The free functions find the checkout, the build tree and the recordings
 * kept beside the checkout.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace lum::test {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "lumorant-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the string's own writable buffer. On failure
    // path_ stays empty, which the destructor checks.
    char* dir = ::mkdtemp(tmpl.data());
    if (dir != nullptr) path_ = dir;
}

TempDir::~TempDir() {
    std::error_code ec;
    // With an error code, a failed removal does not throw out of the destructor.
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(std::string_view name, std::string_view content) const {
    auto p = path_ / name;
    // The name may hold subfolders, which are made first.
    std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary);
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
    return p;
}

std::filesystem::path TempDir::write(std::string_view name, const std::vector<std::uint8_t>& content) const {
    return write(name, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
}

std::filesystem::path source_dir() { return LUMORANT_SOURCE_DIR; }
std::filesystem::path binary_dir() { return LUMORANT_BINARY_DIR; }

std::filesystem::path realdata_path(std::string_view relative) {
    // A checkout elsewhere names the folder itself.
    if (const char* dir = std::getenv("LUMORANT_REALDATA"); dir && *dir) return std::filesystem::path(dir) / relative;
    const std::filesystem::path beside = std::filesystem::path(LUMORANT_SOURCE_DIR) / ".." / "shared" / "realdata";
    // A worktree checked out one folder deeper finds the same files one level up.
    const std::filesystem::path above = std::filesystem::path(LUMORANT_SOURCE_DIR) / ".." / ".." / "shared" / "realdata";
    // When neither folder exists, the path beside the checkout is returned.
    if (!std::filesystem::exists(beside) && std::filesystem::exists(above)) return above / relative;
    return beside / relative;
}

}  // namespace lum::test
