#pragma once
// The one entry point that opens any data file by its extension and content.

#include <filesystem>

#include "base/result.h"
#include "model/cvx.h"
#include "model/data.h"

namespace lum {

// Every reader is called through one door: a file larger than the memory this machine could give
// (memory_ceiling) is refused with "Not enough memory to open this file." before a byte of it is
// held, a format's identifying bytes (the .ld header, the .mat header, a ZIP archive's end record)
// are checked before the rest is read, and what a reader throws becomes its message (guarded).
Result<Dataset> read_data_file(const std::filesystem::path& path);

// The cvx reader through the same door, with what the file stores beside the recording.
Result<CvxContents> read_cvx_recording(const std::filesystem::path& path);

}  // namespace lum
