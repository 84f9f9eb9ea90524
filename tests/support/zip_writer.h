#pragma once
// Builds small ZIP archives in memory for test fixtures: stored or deflated entries, an archive
// comment, nested archives (add the bytes of one writer to another), and directory fields that
// lie on purpose so that a test can show the one byte that matters.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lum::test {

// What the central directory claims for one entry, in place of the true values.
struct ZipDirOverride {
    std::optional<std::uint16_t> method = std::nullopt;
    std::optional<std::uint32_t> compressed_size = std::nullopt;
    std::optional<std::uint32_t> uncompressed_size = std::nullopt;
    std::optional<std::uint32_t> local_offset = std::nullopt;
    std::optional<std::uint16_t> name_length = std::nullopt;
    std::string extra{};        // written into the directory entry's extra field
    std::string comment{};      // written into the directory entry's comment
    std::string local_extra{};  // written into the local header's extra field
};

class ZipWriter {
public:
    static constexpr std::uint16_t kStored = 0;
    static constexpr std::uint16_t kDeflate = 8;

    // Method 8 deflates `data` (raw DEFLATE); any other method writes `data` unchanged and
    // labels it with that method (0 stores it; 12 gives an entry that claims bzip2).
    ZipWriter& add(std::string name, std::span<const std::uint8_t> data, std::uint16_t method = kStored);
    ZipWriter& add(std::string name, std::string_view data, std::uint16_t method = kStored);
    ZipWriter& add(std::string name, const std::vector<std::uint8_t>& data, std::uint16_t method = kStored) {
        return add(std::move(name), std::span<const std::uint8_t>(data), method);
    }
    // Writes `payload` as the entry's data exactly as given, with the given method and declared
    // uncompressed size: for broken or hand-made DEFLATE streams.
    ZipWriter& add_raw(std::string name, std::span<const std::uint8_t> payload, std::uint16_t method,
                       std::uint32_t uncompressed_size);

    ZipWriter& set_comment(std::string comment);
    // Overrides what the directory declares for the entry added at `index` (0 = first).
    ZipWriter& override_entry(std::size_t index, ZipDirOverride fields);
    // Overrides the entry count and the directory offset of the end record.
    ZipWriter& override_count(std::uint16_t count);
    ZipWriter& override_directory_offset(std::uint32_t offset);

    // The whole archive: local headers and data, central directory, end record, comment.
    std::vector<std::uint8_t> bytes() const;

private:
    struct Entry {
        std::string name;
        std::vector<std::uint8_t> payload;
        std::uint16_t method = 0;
        std::uint32_t crc = 0;
        std::uint32_t uncompressed_size = 0;
        ZipDirOverride fields;
    };
    std::vector<Entry> entries_;
    std::string comment_;
    std::optional<std::uint16_t> count_ = std::nullopt;
    std::optional<std::uint32_t> directory_offset_ = std::nullopt;
};

// Raw DEFLATE (no zlib header) of `data` at the given zlib level.
std::vector<std::uint8_t> deflate_raw(std::span<const std::uint8_t> data, int level = 6);

}  // namespace lum::test
