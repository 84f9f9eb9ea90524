#pragma once
// A directory that lives for one test.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lum::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path file(std::string_view name) const { return path_ / name; }
    // Writes a file inside the directory and returns its path.
    std::filesystem::path write(std::string_view name, std::string_view content) const;
    std::filesystem::path write(std::string_view name, const std::vector<std::uint8_t>& content) const;

private:
    std::filesystem::path path_;
};

// The checkout and the build tree; kept out of every test file's flags so a clone elsewhere
// reuses the compiler cache.
std::filesystem::path source_dir();
std::filesystem::path binary_dir();

// Path of a file under ../shared/realdata next to the checkout, or under $LUMORANT_REALDATA when set.
std::filesystem::path realdata_path(std::string_view relative);

}  // namespace lum::test
