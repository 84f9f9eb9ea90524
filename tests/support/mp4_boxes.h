#pragma once
// Walks the boxes of an MP4 file, so that a test can look at one table of the movie box.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace lum::test {

struct Mp4Box {
    std::uint64_t offset = 0;  // of the box header in the file
    std::uint64_t size = 0;    // whole box, header included
    std::span<const std::uint8_t> payload;
};

// The box at a path such as "moov/trak/mdia/minf/stbl/stsz"; the first match at each level.
// Sample-description children are not walked (stsd holds entries, not boxes).
std::optional<Mp4Box> find_mp4_box(std::span<const std::uint8_t> file, std::string_view path);

// A big-endian 32-bit value at an offset of a payload (0 when outside it).
std::uint32_t be32(std::span<const std::uint8_t> bytes, std::size_t offset);

}  // namespace lum::test
