/*
 * Finds one box by descending a slash-separated path, scanning the boxes of each level in file
 * order and then narrowing the view to the payload of the match. Payloads are views into the
 * caller's bytes, which must outlive the result.
 */
#include "support/mp4_boxes.h"

#include <string>

namespace lum::test {

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
    if (at + 4 > b.size()) return 0;
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) | b[at + 3];
}

// There is no backtracking: if the first trak lacks the rest of the path, later ones are not
// tried. An empty path finds nothing.
std::optional<Mp4Box> find_mp4_box(std::span<const std::uint8_t> file, std::string_view path) {
    std::span<const std::uint8_t> level = file;
    std::uint64_t base = 0;
    std::optional<Mp4Box> found;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view want = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        found.reset();
        std::uint64_t at = 0;
        while (at + 8 <= level.size()) {
            std::uint64_t size = be32(level, at);
            std::uint64_t header = 8;
            // Size 1 means a 64-bit size follows the type; size 0 means the box runs to the end of
            // its level.
            if (size == 1) {
                if (at + 16 > level.size()) return std::nullopt;
                size = (std::uint64_t(be32(level, at + 8)) << 32) | be32(level, at + 12);
                header = 16;
            } else if (size == 0) {
                size = level.size() - at;
            }
            // Also keeps the scan moving, as a size below the header length could stall it.
            if (size < header || size > level.size() - at) return std::nullopt;
            const std::string type(reinterpret_cast<const char*>(level.data() + at + 4), 4);
            if (type == want) {
                found = Mp4Box{base + at, size, level.subspan(at + header, size - header)};
                break;
            }
            at += size;
        }
        if (!found) return std::nullopt;
        base = found->offset + (found->size - found->payload.size());
        level = found->payload;
    }
    return found;
}

}  // namespace lum::test
