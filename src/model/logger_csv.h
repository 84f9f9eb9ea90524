#pragma once
// Corvex logger CSV captures: a time-stamp column, then one column per channel on one shared axis.

#include <filesystem>

#include "base/result.h"
#include "model/data.h"

namespace lum {

Result<Dataset> read_logger_csv(const std::filesystem::path& path);

}  // namespace lum
