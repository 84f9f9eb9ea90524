#pragma once
// Files written piece by piece and put in place whole.

#include <filesystem>
#include <span>

#include "base/files.h"
#include "base/result.h"

namespace lum {

// A file written piece by piece to a fresh file beside the target (create_save_temp), flushed and
// renamed over the target by commit(), so that a save which fails part way, or is abandoned (the
// writer goes without commit), leaves the old file as it was. Errors are the system's description,
// or that the target is not a regular file.
class AtomicFileWriter {
public:
    AtomicFileWriter() = default;
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
    ~AtomicFileWriter();
    Status open(const std::filesystem::path& path);
    Status write(std::span<const std::uint8_t> bytes);
    Status commit();

private:
    Status abandon(int err);
    SaveTemp temp_;
};

}  // namespace lum
