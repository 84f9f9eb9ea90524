#pragma once
// The one entry point that opens any data file by its extension and content.

#include <filesystem>

#include "base/result.h"
#include "model/data.h"

namespace lum {

Result<Dataset> read_data_file(const std::filesystem::path& path);

}  // namespace lum
