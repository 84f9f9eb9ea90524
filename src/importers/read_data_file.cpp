#include "importers/read_data_file.h"

#include "model/logger_csv.h"

namespace lum {

Result<Dataset> read_data_file(const std::filesystem::path& path) { return read_logger_csv(path); }

}  // namespace lum
