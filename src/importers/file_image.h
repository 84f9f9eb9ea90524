#pragma once
// A whole data file in memory of its own, for the readers that decode from its bytes: read in
// one pass into pages made present beforehand (huge ones for a large file), so that the read
// takes no page fault per 4 KiB and decoding from it misses the address cache far less; the
// part a reader is done with can be handed back while it decodes the rest.

#include <cstdint>
#include <filesystem>

#include "base/byte_cursor.h"
#include "base/result.h"

namespace lum {

class FileImage {
public:
    FileImage() = default;
    FileImage(const FileImage&) = delete;
    FileImage& operator=(const FileImage&) = delete;
    ~FileImage();

    // Reads the file when it is a regular file; a FIFO or a device is refused before a byte is
    // read. The error is the system's description (a folder is named as such), or that the file
    // is not a regular file, as read_file_bytes gives them.
    Status load(const std::filesystem::path& path);

    Bytes bytes() const { return Bytes(base_, static_cast<std::size_t>(size_)); }

    // No byte below `offset` is read again: the whole pages below it go back to the system.
    void release_below(std::uint64_t offset);

private:
    bool grow(std::uint64_t want);
    void unmap();

    std::uint8_t* base_ = nullptr;
    std::uint64_t mapped_ = 0;
    std::uint64_t size_ = 0;
    std::uint64_t released_ = 0;
};

}  // namespace lum
